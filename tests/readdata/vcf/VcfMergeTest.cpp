// VcfMergeTest.cpp: sorted runs from many files and ranges, and from the
// line collector, merge into one indexed VCF in line order; the same bytes
// with any thread count; deletions found from inside; odd inputs refused; the
// collector's file is recorded as temporary.
#include "readdata/vcf/VcfMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/files/RunFiles.h"
#include "readdata/vcf/VcfLineRecord.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunningPool.h"
#include "testutil/RunFolders.h"
#include "testutil/SameText.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

const char kHead[] = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// A line of the test set: its contig's index, position and text.
struct Line {
  std::int32_t contig, position;
  std::string text;  // with its newline
};

// Lines over `contigs`: SNPs, deletions reaching far (by REF or by END),
// equal positions and exact duplicates.
std::vector<Line> makeLines(const std::vector<std::string>& contigs, std::size_t count, std::uint64_t seed) {
  Lcg rng(seed);
  std::vector<Line> lines;
  for (std::size_t i = 0; i < count; ++i) {
    auto c = static_cast<std::int32_t>(rng.next(static_cast<std::uint32_t>(contigs.size())));
    auto pos = static_cast<std::int32_t>(1 + rng.next(200000));
    std::string ref = "A", info = "DP=" + std::to_string(rng.next(50));
    std::uint32_t kind = rng.next(100);
    if (kind < 5) ref = std::string(2 + rng.next(3000), 'C');
    if (kind >= 95) info += ";END=" + std::to_string(pos + 1000 + static_cast<std::int32_t>(rng.next(20000)));
    std::string text = contigs[static_cast<std::size_t>(c)] + "\t" + std::to_string(pos) + "\t.\t" + ref +
                       "\tG\t" + std::to_string(rng.next(99)) + "\t.\t" + info + "\n";
    lines.push_back({c, pos, text});
    if (rng.next(50) == 0) lines.push_back(lines.back());
  }
  return lines;
}

bool lineLess(const Line& a, const Line& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.position != b.position) return a.position < b.position;
  return a.text < b.text;
}

std::vector<Contig> contigsOf(const std::vector<std::string>& names) {
  std::vector<Contig> list;
  for (const std::string& n : names) list.push_back({n.c_str(), 0, 300000});
  return list;
}

std::string joined(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) s += l.text;
  return s;
}

std::string body(const std::string& text) {
  std::string out;
  for (const std::string& l : dataLines(text)) out += l + "\n";
  return out;
}

std::string run(const std::string& command) {
  CommandResult r = runCommand(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.out;
}

}  // namespace

// Runs cut from files at stream ranges (whole files, several ranges of one
// file, BGZF virtual offsets) merge in line order, byte for byte the same
// with any thread count and a compressing pool; tabix and bcftools read the
// result, and regions that start inside a deletion find it.
TEST(VcfMergeTest, RunsMergeInLineOrder) {
  TempDir dir;
  RunningPool pool(4);
  const std::vector<std::string> names{"chr2", "chr1", "chrX", "chr10"};
  const std::vector<Contig> contigs = contigsOf(names);
  std::vector<Line> lines = makeLines(names, 6000, 3);
  std::vector<Line> expected = lines;
  std::stable_sort(expected.begin(), expected.end(), lineLess);

  // The lines dealt to four collectors (like four engines), which write
  // sorted runs of about 40 KB to their temporary files.
  VcfFileRanges ranges;
  for (int w = 0; w < 4; ++w) {
    VcfLineRecordHelper helper("MergeTest", dir.file(w % 2 ? "out.vcf.gz" : "out.vcf"), dir.path(), 40000);
    for (std::size_t i = static_cast<std::size_t>(w); i < lines.size(); i += 4)
      helper.addLine(lines[i].contig, lines[i].position, lines[i].text.c_str(),
                     static_cast<std::int32_t>(lines[i].text.size()));
    helper.close();
    ASSERT_EQ(helper.ranges.size(), 1u);  // one file per collector
    const auto& runs = helper.ranges.begin()->second;
    EXPECT_GT(runs.size(), 3u);
    EXPECT_EQ(runs.front().first, 0);
    for (std::size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r].first, runs[r - 1].second);
    ranges.insert(helper.ranges.begin(), helper.ranges.end());
  }

  VCFHeader header;
  for (const std::string& n : names) header.addEntry("contig", n.c_str(), "length", "300000", nullptr);
  header.addInfo("DP", "1", "Integer", "\"Depth\"");
  header.addInfo("END", "1", "Integer", "\"End\"");
  std::string reference;
  for (int threads : {0, 1, 3, 8}) {
    for (const char* ext : {".vcf", ".vcf.gz"}) {
      SCOPED_TRACE(std::to_string(threads) + ext);
      const std::string out = dir.file("merged" + std::to_string(threads) + ext);
      mergeVcfFiles("MergeTest", contigs, ranges, out.c_str(), &header, threads,
                    threads == 8 ? pool.get() : nullptr);
      const std::string text = fileText(out);
      ASSERT_EQ(body(text), joined(expected));
      if (reference.empty()) reference = text;
      EXPECT_SAME_TEXT(text, reference);
    }
  }

  // bcftools reads it; tabix through our index answers like through its
  // own, also for regions that start inside deletions (found by their span).
  const std::string merged = dir.file("merged8.vcf.gz"), peer = dir.file("peer.vcf.gz");
  std::string err;
  runPeer("bcftools view -H " + merged, dir.file("err"), err);
  EXPECT_EQ(err, "");
  fs::copy_file(merged, peer);
  run("tabix -p vcf " + peer);
  std::string regions;
  int inside = 0;
  Lcg rng(9);
  for (const Line& l : lines) {
    std::size_t ref = l.text.find('\t', l.text.find('\t', l.text.find('\t') + 1) + 1);
    std::size_t refLength = l.text.find('\t', ref + 1) - ref - 1;
    bool end = l.text.find("END=") != std::string::npos;
    if ((refLength > 500 || end) && inside < 40) {
      regions += " " + names[static_cast<std::size_t>(l.contig)] + ":" + std::to_string(l.position + 400) + "-" +
                 std::to_string(l.position + 400 + rng.next(30));
      ++inside;
    }
  }
  for (int i = 0; i < 20; ++i) {
    std::uint32_t start = 1 + rng.next(200000);
    regions += " " + names[rng.next(4)] + ":" + std::to_string(start) + "-" + std::to_string(start + rng.next(5000));
  }
  const std::string expectedAnswer = run("tabix " + peer + regions);
  EXPECT_GT(std::count(expectedAnswer.begin(), expectedAnswer.end(), '\n'), 40);
  EXPECT_SAME_TEXT(run("tabix " + merged + regions), expectedAnswer);
  const std::string plain = dir.file("merged1.vcf");
  for (const std::string& r : {std::string("chr1:1-300000"), std::string("chrX:100000-100500")}) {
    std::size_t colon = r.find(':'), dash = r.find('-');
    Region region{r.substr(0, colon), static_cast<std::uint32_t>(std::stoul(r.substr(colon + 1)) - 1),
                  static_cast<std::uint32_t>(std::stoul(r.substr(dash + 1)))};
    EXPECT_EQ(indexedLines(plain, region), scannedLines(fileText(plain), region)) << r;
  }
}

TEST(VcfMergeTest, WholeFilesAndOddRanges) {
  TempDir dir;
  const std::vector<std::string> names{"a", "b"};
  const std::vector<Contig> contigs = contigsOf(names);
  const std::string one = dir.file("one.vcf"), two = dir.file("two.vcf");
  writeFile(one, std::string(kHead) + "b\t5\t.\tA\tG\t.\t.\t.\nunlisted\t3\nb\t9\t.\tA\tG\t.\t.\t.\n");
  writeFile(two, "##fileformat=VCFv4.1\n##source=two\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                 "a\t7\t.\tA\tG\t.\t.\t.\nb\t5\t.\tA\tG\t.\t.\t.\n");
  // The paths' order does not matter; the header is the first path's (in
  // path order); identical lines are all written; an unlisted contig's line
  // is dropped however short.
  const std::string out = dir.file("out.vcf");
  mergeVcfFiles("MergeTest", contigs, std::vector<std::string>{two, one, two}, out.c_str(), nullptr, 2, nullptr);
  const std::string text = fileText(out);
  EXPECT_EQ(text.substr(0, text.find("#CHROM")), "##fileformat=VCFv4.2\n");
  EXPECT_EQ(body(text), "a\t7\t.\tA\tG\t.\t.\t.\na\t7\t.\tA\tG\t.\t.\t.\nb\t5\t.\tA\tG\t.\t.\t.\n"
                        "b\t5\t.\tA\tG\t.\t.\t.\nb\t5\t.\tA\tG\t.\t.\t.\nb\t9\t.\tA\tG\t.\t.\t.\n");

  // Ranges: (0, 0) and (0, -1) are the whole file; (s, s) is nothing; a file
  // without ranges only lends its header.
  const std::int64_t mid = static_cast<std::int64_t>(std::string(kHead).size());
  VcfFileRanges ranges{{one, {{0, 0}, {mid, mid}}}, {two, {}}};
  mergeVcfFiles("MergeTest", contigs, ranges, out.c_str(), nullptr, 0, nullptr);
  EXPECT_EQ(body(fileText(out)), "b\t5\t.\tA\tG\t.\t.\t.\nb\t9\t.\tA\tG\t.\t.\t.\n");
  // An empty map without a header: no header lines, no records, an index.
  mergeVcfFiles("MergeTest", contigs, VcfFileRanges{}, out.c_str(), nullptr, 0, nullptr);
  EXPECT_EQ(fileText(out), "");
  EXPECT_TRUE(fs::exists(out + ".idx"));

  // A line longer than any buffer is read whole.
  const std::string longLine = "a\t1\t.\tA\tG\t.\t.\tX=" + std::string(3000000, 'x') + "\n";
  writeFile(dir.file("long.vcf"), std::string(kHead) + longLine);
  mergeVcfFiles("MergeTest", contigs, std::vector<std::string>{dir.file("long.vcf"), one}, out.c_str(), nullptr, 0,
                nullptr);
  EXPECT_EQ(body(fileText(out)).substr(0, longLine.size()), longLine);

  // A last line without a newline gets one: it is not glued to the next
  // record.
  writeFile(dir.file("cut.vcf"), std::string(kHead) + "a\t5\t.\tA\tG\t.\t.\t.\na\t6\t.\tA");
  mergeVcfFiles("MergeTest", contigs, std::vector<std::string>{dir.file("cut.vcf"), two}, out.c_str(), nullptr, 0,
                nullptr);
  EXPECT_EQ(body(fileText(out)), "a\t5\t.\tA\tG\t.\t.\t.\na\t6\t.\tA\na\t7\t.\tA\tG\t.\t.\t.\n"
                                 "b\t5\t.\tA\tG\t.\t.\t.\n");

  // Refused: a listed line without its columns, a range that ends inside a
  // line, a file that cannot be opened; none leaves an output behind.
  writeFile(dir.file("short.vcf"), std::string(kHead) + "a\t5\t.\n");
  struct Case {
    std::string input, message;
  };
  const Case cases[] = {
      {dir.file("short.vcf"), "MergeTest: " + dir.file("short.vcf") + " is corrupted"},
      {dir.file("absent.vcf"), "MergeTest: Cannot not open file " + dir.file("absent.vcf")},
  };
  for (const Case& c : cases) {
    const std::string bad = dir.file("bad.vcf.gz");
    EXPECT_NE(failure([&] {
                mergeVcfFiles("MergeTest", contigs, std::vector<std::string>{c.input}, bad.c_str(), nullptr, 4, nullptr);
              }).find(c.message),
              std::string::npos)
        << c.input;
    EXPECT_FALSE(fs::exists(bad)) << c.input;
  }
  const std::string bad = dir.file("bad.vcf");
  EXPECT_NE(failure([&] {
              mergeVcfFiles("MergeTest", contigs, VcfFileRanges{{one, {{0, mid + 3}}}}, bad.c_str(), nullptr, 0,
                            nullptr);
            }).find("MergeTest: A range of file " + one + " ends inside a line"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(bad));
  // Runs that are not in line order cannot be indexed: refused by name.
  writeFile(dir.file("unsorted.vcf"), std::string(kHead) + "b\t9\t.\tA\tG\t.\t.\t.\nb\t5\t.\tA\tG\t.\t.\t.\n");
  EXPECT_NE(failure([&] {
              mergeVcfFiles("MergeTest", contigs, std::vector<std::string>{dir.file("unsorted.vcf")}, out.c_str(),
                            nullptr, 0, nullptr);
            }).find("out of order for output " + out),
            std::string::npos);
}

// A write the output refuses (a full disk: /dev/full) names the output and
// the system's cause. Before, the compressed stream's set of failure kinds
// was read as an errno: "Interrupted system call".
TEST(VcfMergeTest, AFailedWriteNamesTheOutputAndTheSystemsCause) {
  TempDir dir;
  const std::vector<std::string> names{"chr1", "chr2"};
  std::vector<Line> lines = makeLines(names, 30000, 5);
  std::stable_sort(lines.begin(), lines.end(), lineLess);
  const std::string input = dir.file("in.vcf");
  writeFile(input, std::string(kHead) + joined(lines));
  ASSERT_GT(fs::file_size(input), 2000000u);  // many compressed blocks
  for (const char* name : {"full.vcf.gz", "full.vcf"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.file(name);
    fs::create_symlink("/dev/full", out);
    const std::string what = failure([&] {
      mergeVcfFiles("MergeTest", contigsOf(names), std::vector<std::string>{input}, out.c_str(), nullptr, 0, nullptr);
    });
    EXPECT_NE(what.find("MergeTest: Failed to write to file " + out + ": No space left on device"), std::string::npos)
        << what;
  }
}

// The collector: ties in text order, runs at exactly the limit, nothing
// written for nothing held, the run's folder beside the output by default,
// and an error (never the output itself) when no temporary file can be made.
TEST(VcfLineRecordHelperTest, RunsAndTheirFiles) {
  TempDir dir;
  const std::string b = "c\t5\t.\tA\tT\t.\t.\t.\n", a = "c\t5\t.\tA\tC\t.\t.\t.\n";
  VcfLineRecordHelper helper("MergeTest", dir.file("out.vcf"), "", static_cast<std::int64_t>(2 * b.size() + 2));
  helper.sort();  // nothing held: no file, no range
  EXPECT_TRUE(helper.ranges.empty());
  helper.addLine(0, 5, b.c_str(), static_cast<std::int32_t>(b.size()));
  EXPECT_TRUE(helper.ranges.empty());
  helper.addLine(0, 5, a.c_str(), static_cast<std::int32_t>(a.size()));  // reaches the limit
  ASSERT_EQ(helper.ranges.size(), 1u);
  const std::string temp = helper.ranges.begin()->first;
  EXPECT_TRUE(inRunFolderOf(temp, dir.path())) << temp;
  EXPECT_SAME_TEXT(readFile(temp), a + b);
  helper.close();
  EXPECT_EQ(helper.ranges.begin()->second.size(), 1u);

  // The current folder's when the output has no folder part.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    VcfLineRecordHelper here("MergeTest", "bare.vcf", "", 1 << 20);
    here.addLine(0, 5, a.c_str(), static_cast<std::int32_t>(a.size()));
    here.close();
    EXPECT_TRUE(inRunFolderOf(here.ranges.begin()->first, dir.path())) << here.ranges.begin()->first;
  }
  fs::current_path(cwd);

  VcfLineRecordHelper nowhere("MergeTest", dir.file("final.vcf"), dir.file("missing"), 1 << 20);
  nowhere.addLine(0, 5, a.c_str(), static_cast<std::int32_t>(a.size()));
  EXPECT_NE(failure([&] { nowhere.close(); }).find("MergeTest: Cannot not open file " + dir.file("missing")),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("final.vcf")));
}

// The collector's file is the run's own from the first run: a run that fails
// or is stopped before the merge takes it too. (The end of a failing run is
// for a process about to end, so it runs in a child.)
TEST(VcfLineRecordHelperTest, RunFileGoesWithAFailingRunsCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(
      {
        VcfLineRecordHelper helper("MergeTest", dir.file("out/score.vcf"), dir.path(), 1 << 20);
        const std::string line = "c\t10\t.\tA\tG\t.\t.\t.\n";
        helper.addLine(0, 10, line.c_str(), static_cast<std::int32_t>(line.size()));
        helper.close();
        const bool made = helper.ranges.size() == 1 && fs::exists(helper.ranges.begin()->first);
        RunFiles::abandon();
        std::_Exit(made && fs::is_empty(dir.path()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
