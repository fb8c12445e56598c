// IntervalListOpsTest.cpp: padding, merging, splitting, contig checks and targets of an
// IntervalList.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/ref/IntervalTestUtil.h"
#include "readdata/ref/IntervalList.h"
#include "testutil/ShellCommand.h"

namespace {

using intervaltest::Row;
using intervaltest::rowsOf;
using intervaltest::TempFile;

// Loads from a TempFile that is local to this call, so the list must have taken in all it needs
// before the return. Tests that compare a message holding the path keep a TempFile of their own.
bool loadFile(IntervalList& list, const std::string& name, const std::string& content) {
  TempFile file(name, content);
  return list.load(file.path());
}

// Region strings are 1-based with the end included, so c:51-500 becomes [50, 500) and c:71-70
// becomes the empty [70, 70). Padding moves start and end apart by the amount, and a negative
// amount moves them towards each other.
TEST(IntervalListOpsTest, PadWidensAndNarrowsNonEmptyIntervals) {
  struct Case {
    std::int32_t amount;
    Row first;  // [50, 500) after padding; the empty [70, 70) never changes
  };
  // Results are clamped at 0, not wrapped: 100 turns start 50 into 0, and -600 turns end 500 into
  // 0. With -300 the ends cross, giving start 350 and end 200, and pad keeps that inverted row.
  // INT32_MIN gives start 50 + 2147483648 = 2147483698, which a signed 32-bit sum could not hold.
  const Case cases[] = {
      {0, {"c", 50, 500, 0, ""}},      {100, {"c", 0, 600, 0, ""}},
      {-100, {"c", 150, 400, 0, ""}},  {-300, {"c", 350, 200, 0, ""}},
      {-600, {"c", 650, 0, 0, ""}},    {INT32_MIN, {"c", 2147483698u, 0, 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    IntervalList list;
    ASSERT_TRUE(list.parseRegions("c:51-500,c:71-70"));
    list.pad(c.amount);
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{c.first, {"c", 70, 70, 0, ""}}));
    // The empty [70, 70) goes too: after -100 it lies outside [150, 400), yet one row is left.
    list.sortMerge();  // drops what narrowing emptied or inverted
    EXPECT_EQ(rowsOf(list).size(), c.amount < -200 ? 0u : 1u);
  }

  // Widening a whole-contig region keeps it whole instead of wrapping its end.
  IntervalList whole;
  // A bare contig name runs from 0 to kIntervalToEnd. For d the end would become 4294967290 + 100,
  // beyond the largest 32-bit value, so it stops at kIntervalToEnd.
  ASSERT_TRUE(whole.parseRegions("c,d:4294967200-4294967290"));
  whole.pad(100);
  EXPECT_EQ(rowsOf(whole), (std::vector<Row>{{"c", 0, kIntervalToEnd, 0, ""},
                                             {"d", 4294967099u, kIntervalToEnd, 0, ""}}));
  // Narrowing near the top empties the interval instead of wrapping its start to 0.
  whole.pad(-300);
  // The end marker is narrowed like an ordinary number: c becomes [300, 4294966995) and no longer
  // reaches the end. The end of d also falls to 4294966995, already below its old start
  // 4294967099, so the merge drops d.
  whole.sortMerge();
  EXPECT_EQ(rowsOf(whole), (std::vector<Row>{{"c", 300, 4294966995u, 0, ""}}));
}

// On c, [0, 10) and [10, 20) only touch and still join, while [5, 8) is swallowed without adding a
// separator because it has no name. The empty [30, 30) disappears together with its name z. On d a
// gap of one base, 10 to 11, keeps the rows apart.
TEST(IntervalListOpsTest, SortMergeJoinsTouchingAndNamesInSortOrder) {
  IntervalList list;
  ASSERT_TRUE(loadFile(list, "t.bed",
                       "c\t10\t20\tb\nc\t0\t10\ta\nc\t5\t8\nc\t30\t30\tz\n"
                       "d\t5\t10\tx\nd\t11\t12\ty\n"));
  list.sortMerge();
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"c", 0, 20, 0, "a|b"},
                                            {"d", 5, 10, 0, "x"},
                                            {"d", 11, 12, 0, "y"}}));
}

// The shared fixture holds book-ended, nested, duplicate and random intervals; merging
// must give what `bedtools merge` gives for the same file.
TEST(IntervalListOpsTest, SortMergeAgreesWithBedtoolsMerge) {
  const std::string fixture =
      std::string(KESTROVA_TEST_DATA) + "/readdata/ref/intervals/merge_cases.bed";
  // bedtools merge needs its input sorted by contig and start, hence the sort in front. Its stderr
  // is folded into the output, and the status of the pipeline is that of bedtools, the last
  // command.
  std::string cmd = "sort -k1,1 -k2,2n '" + fixture + "' | bedtools merge -i - 2>&1";
  CommandResult merged = runCommand(cmd);
  ASSERT_EQ(merged.status, 0) << "bedtools merge failed";
  std::vector<std::string> expected;
  std::istringstream lines(merged.out);
  // getline strips the newline, so it is put back to give these lines the same form as those built
  // from the ranges below.
  for (std::string line; std::getline(lines, line);) expected.push_back(line + "\n");

  IntervalList list;
  ASSERT_TRUE(list.load(fixture));
  list.sortMerge();
  RegionMap ranges;
  list.getContigRanges(ranges);
  std::vector<std::string> got;
  for (const auto& [contig, intervals] : ranges)
    for (const Interval& iv : intervals)
      got.push_back(contig + "\t" + std::to_string(iv.start) + "\t" + std::to_string(iv.end) + "\n");
  // Both sides are sorted as text, so the order of contigs does not matter, but a missing, extra
  // or repeated interval still shows.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  // Guards against a comparison of two empty or nearly empty lists, which would pass without
  // testing anything.
  EXPECT_GT(got.size(), 100u);
  EXPECT_EQ(got, expected);
}

TEST(IntervalListOpsTest, SplitOverlapsMovesBoundaryToMiddle) {
  IntervalList list;
  ASSERT_TRUE(list.parseRegions("c:1-100,c:61-200,d:1-100,d:101-200,e:1-10,e:10-10"));
  list.splitOverlaps();
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"c", 0, 80, 0, ""},
                                            {"c", 80, 200, 0, ""},
                                            {"d", 0, 100, 0, ""},
                                            {"d", 100, 200, 0, ""},
                                            {"e", 0, 10, 0, ""},    // overlap of one base:
                                            {"e", 10, 10, 0, ""}}));  // the middle rounds up
}

// The number of bins is the length divided by the bin size, rounded down, so pieces are never
// shorter than the bin size unless the interval already was. A length of 599 gives one bin of 300
// and stays whole with its plain name, while 600 gives two.
TEST(IntervalListOpsTest, SplitLongCutsIntoNamedBins) {
  IntervalList list;
  ASSERT_TRUE(loadFile(list, "t.bed",
                       "c\t1000\t2000\tt\nc\t0\t599\tu\nc\t0\t600\nc\t0\t900\tw\nc\t40\t40\n"));
  IntervalList unsplit;
  ASSERT_TRUE(unsplit.parseRegions("c:1-1000"));
  unsplit.splitLong(0);  // no bins to cut into: nothing changes
  EXPECT_EQ(rowsOf(unsplit).size(), 1u);

  // The 1000 bases of t make 3 bins with bounds at 1000 + 1000/3 = 1333 and 1000 + 2000/3 = 1666,
  // so the last bin is one base longer. Named rows get _0, _1 and so on, unnamed ones stay
  // unnamed, and the rows keep their input order.
  list.splitLong(300);
  EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"c", 1000, 1333, 0, "t_0"},
                                            {"c", 1333, 1666, 0, "t_1"},
                                            {"c", 1666, 2000, 0, "t_2"},
                                            {"c", 0, 599, 0, "u"},
                                            {"c", 0, 300, 0, ""},
                                            {"c", 300, 600, 0, ""},
                                            {"c", 0, 300, 0, "w_0"},
                                            {"c", 300, 600, 0, "w_1"},
                                            {"c", 600, 900, 0, "w_2"},
                                            {"c", 40, 40, 0, ""}}));
}

TEST(IntervalListOpsTest, ContigRangesAppendInContigIndexOrder) {
  IntervalList list;
  ASSERT_TRUE(list.parseRegions("chr2:1-10,chr1:5,chr2:20-30"));
  RegionMap ranges;
  // Stands for an interval the caller already had; the one from the list must come after it, at
  // position 1.
  ranges["chr1"].push_back({nullptr, 100, 200});  // the map is added to, not cleared
  list.getContigRanges(ranges);
  ASSERT_EQ(ranges.size(), 2u);
  ASSERT_EQ(ranges["chr1"].size(), 2u);
  EXPECT_EQ(ranges["chr1"][1].start, 4u);
  // For const char* operands EXPECT_EQ compares addresses, not text. The added interval must
  // therefore point at the map's own key, and is valid only as long as that entry exists.
  EXPECT_EQ(ranges["chr1"][1].contig, ranges.find("chr1")->first.c_str());
  ASSERT_EQ(ranges["chr2"].size(), 2u);
  EXPECT_EQ(ranges["chr2"][1].end, 30u);
}

// Builds contigs that start at 0 and end at their length. Callers pass string literals, so the
// names outlive the vector.
std::vector<Contig> contigs(std::initializer_list<std::pair<const char*, std::uint32_t>> list) {
  std::vector<Contig> out;
  for (const auto& [name, length] : list) out.push_back({name, 0, length});
  return out;
}

TEST(IntervalListOpsTest, CheckContigsWithoutHeader) {
  const auto ref = contigs({{"chr1", 1000}, {"chr2", 500}});
  IntervalList regions;
  EXPECT_TRUE(regions.checkContigs(ref, false));  // empty list
  // NO_COOR is accepted although the reference lacks it. The two unknown contigs are both
  // reported, in name order and not in the order given.
  ASSERT_TRUE(regions.parseRegions("chr1:1-10,NO_COOR,chr9,chr8"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(regions.checkContigs(ref, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Interval: Contig chr8 is not present in reference\n"
            "Error: Interval: Contig chr9 is not present in reference\n");
  EXPECT_TRUE(regions.checkContigs(ref, true));  // reads are checked against the reference

  IntervalList bed;
  TempFile file("t.bed", "chr9\t0\t10\nchr1\t0\t5\n");
  ASSERT_TRUE(bed.load(file.path()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(bed.checkContigs(ref, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Interval: Contig chr9 from file " + file.path() +
                " is not present in reference\n");

  // An argument that could not be opened was read as a region string: when it
  // names no contig but looks like a file, the file is what is missing.
  IntervalList missing;
  // A dot alone does not make a name look like a file: no.such.contig is reported as a contig,
  // while nosuch.bed and the path with slashes are reported as files that cannot be opened.
  ASSERT_TRUE(missing.parseRegions("nosuch.bed,/no/such/dir/t.interval_list,chr1,no.such.contig"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.checkContigs(ref, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Interval: Cannot open interval file /no/such/dir/t.interval_list: No such file or directory\n"
            "Error: Interval: Contig no.such.contig is not present in reference\n"
            "Error: Interval: Cannot open interval file nosuch.bed: No such file or directory\n");

  // An interval that starts past its contig's end selects nothing.
  IntervalList past;
  // Starts are compared 0-based with the length: chr2:501 starts at 500, equal to the length 500,
  // and is refused, whereas chr2:400- starts at 399 and passes. The message shows the 1-based
  // start again.
  ASSERT_TRUE(past.parseRegions("chr1:1-1000,chr2:400-,chr2:501-600,chr1:1001"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(past.checkContigs(ref, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Interval: chr1:1001 starts past the end of contig chr1 (length 1000)\n"
            "Error: Interval: chr2:501 starts past the end of contig chr2 (length 500)\n");
}

const char kHeader3[] =
    "@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chr3\tLN:300\n"
    "chr2\t1\t10\t+\tt\n";

// Against a reference the header must agree in number, order, names and lengths of contigs.
TEST(IntervalListOpsTest, CheckContigsHeaderAgainstReference) {
  IntervalList list;
  ASSERT_TRUE(loadFile(list, "t.interval_list", kHeader3));
  EXPECT_TRUE(list.checkContigs(contigs({{"chr1", 1000}, {"chr2", 500}, {"chr3", 300}}), false));
  struct Case {
    std::vector<Contig> ref;
    const char* message;
  };
  // Each case expects exactly one message, so the check stops at the first difference: swapping
  // chr2 and chr3 changes two positions but reports only contig 1, counted from 0.
  const Case cases[] = {
      {contigs({{"chr1", 1000}, {"chr2", 500}}),
       "interval list header and ref contigs have different number of contigs, 3 vs 2\n"},
      {contigs({{"chr1", 1000}, {"chr3", 300}, {"chr2", 500}}),
       "interval list header and ref contigs have different contig name for contig 1, chr2 vs "
       "chr3\n"},
      {contigs({{"chr1", 1000}, {"chr2", 501}, {"chr3", 300}}),
       "interval list header and ref contigs have different length for contig chr2, 500 vs 501\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.checkContigs(c.ref, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }

  // Region strings on a contig the header lacks are checked by name as well.
  ASSERT_TRUE(list.parseRegions("chrZ:1-5"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list.checkContigs(contigs({{"chr1", 1000}, {"chr2", 500}, {"chr3", 300}}), false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Contig chrZ from file"),
            std::string::npos);
}

// Reads may use a subset of the header's contigs, even none, but those present must keep the
// header's order and lengths. Leaving out chr2 is therefore fine, while chr3 before chr1 is not.
TEST(IntervalListOpsTest, CheckContigsHeaderAgainstReads) {
  IntervalList list;
  ASSERT_TRUE(loadFile(list, "t.interval_list", kHeader3));
  EXPECT_TRUE(list.checkContigs({}, true));
  EXPECT_TRUE(list.checkContigs(contigs({{"chr1", 1000}, {"chr3", 300}}), true));
  struct Case {
    std::vector<Contig> reads;
    const char* message;
  };
  const Case cases[] = {
      {contigs({{"chr3", 300}, {"chr1", 1000}}),
       "Contig chr1 in bam files is out of order compared to interval list file header\n"},
      {contigs({{"chr1", 1000}, {"chrM", 16569}}),
       "Contig chrM in bam files is not in interval list file header\n"},
      {contigs({{"chr1", 999}}),
       "Contig chr1 in bam file has different size then in the interval list file header\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.checkContigs(c.reads, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// Targets come from loaded rows, so a list filled from region strings alone throws.
TEST(IntervalListOpsTest, TargetsPerContigSortedAndRebuiltAfterChange) {
  IntervalList regions;
  ASSERT_TRUE(regions.parseRegions("chr1:1-10"));
  try {
    regions.getTargets();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: Interval list has no target information");
  }

  IntervalList list;
  ASSERT_TRUE(loadFile(list, "t.interval_list",
                       std::string(kHeader3) + "chr2\t1\t5\t-\tu\nchr1\t50\t60\t+\tv\n"));
  const TargetMap& targets = list.getTargets();
  ASSERT_EQ(targets.size(), 3u);  // every header contig, chr3 without targets
  EXPECT_TRUE(targets.at("chr3").empty());
  ASSERT_EQ(targets.at("chr2").size(), 2u);
  EXPECT_EQ(targets.at("chr2")[0].name, "u");  // [0, 5) sorts before [0, 10)
  EXPECT_EQ(targets.at("chr2")[0].reverseStrand, 1);
  // The merge ignores strand: t on plus and u on minus become one target, named in sort order with
  // the shorter u first. The targets are fetched anew afterwards, not read through the earlier
  // reference.
  list.sortMerge();
  ASSERT_EQ(list.getTargets().at("chr2").size(), 1u);
  EXPECT_EQ(list.getTargets().at("chr2")[0].name, "u|t");
}

}  // namespace
