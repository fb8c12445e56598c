// InputHeaderSetTest.cpp: merging input headers (contigs, read groups, samples,
// kept lines), the problems that fail the merge, --replace_rg on headers, the
// reference check and the read-group lookup of reads.
#include "readdata/header/InputHeaderSet.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/header/HeaderTestUtil.h"
#include "readdata/reads/BAMRead.h"

using namespace bamtest;
using namespace headertest;

namespace {

// Headers go from text to a merge here without any file: handles owns the input handles, and
// pointers lists the same handles in the same order, in the form the InputHeaderSet constructor
// takes. A handle's place in the list is the input index the tests use later, in inputTids, in
// inputIndex and in findReadGroup. An Inputs has to outlive the set built from it, because the
// set's inputs() gives these same pointers back.
struct Inputs {
  std::vector<std::unique_ptr<BAMHandle>> handles;
  std::vector<BAMHandle*> pointers;
};

// Files are named by position from zero, so the second text becomes in1.bam. The expected messages
// below spell these names out, and changing the numbering breaks them.
Inputs inputsOf(const std::vector<std::string>& texts) {
  Inputs in;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    in.handles.push_back(handleWithHeader("in" + std::to_string(i) + ".bam", texts[i]));
    // The pointer is to the heap object, not to the unique_ptr slot, so it stays good when the
    // vector grows and when the struct is returned.
    in.pointers.push_back(in.handles.back().get());
  }
  return in;
}

// The merge's stderr, and its exception text when it failed ("" when not).
std::pair<std::string, std::string> failureOf(const std::vector<std::string>& texts,
                                              std::vector<const ReadHeaderModifier*> modifiers = {}) {
  Inputs in = inputsOf(texts);
  // The capture starts after the inputs are built, so the string holds what the merge prints and
  // nothing from the setup.
  testing::internal::CaptureStderr();
  std::string error;
  try {
    // The constructor does the whole merge, so building the set and dropping it at once is enough
    // to get the messages and the exception.
    InputHeaderSet set(in.pointers, modifiers);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // Reading the captured text also ends the capture. It has to happen on the failing path too,
  // which is why the exception is caught above and not passed on.
  return {testing::internal::GetCapturedStderr(), error};
}

// The least a header needs to get through the merge is this line with SO:coordinate plus one read
// group. Tests that want a failure leave one of the two out or change it.
const std::string kHd = "@HD\tVN:1.6\tSO:coordinate\n";
const std::string kRg = "@RG\tID:g\tSM:s\n";

// The names are copied into strings, so a list taken before checkReference can still be compared
// after the set has reordered its contigs.
std::vector<std::string> contigNamesOf(const InputHeaderSet& set) {
  std::vector<std::string> names;
  for (const Contig& c : set.contigs()) names.push_back(c.name);
  return names;
}

}  // namespace

// Merged contigs are numbered by first appearance: chr1 and chr2 come from the first input, chr2
// is met again in the second and adds nothing, and chr3 becomes index 2.
TEST(InputHeaderSetTest, MergesContigsWithPerInputTables) {
  Inputs in = inputsOf({kHd + "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:2000\n" + kRg,
                        kHd + "@SQ\tSN:chr2\tLN:2000\n@SQ\tSN:chr3\tLN:3000\n" + kRg});
  InputHeaderSet set(in.pointers, {});
  EXPECT_EQ(contigNamesOf(set), (std::vector<std::string>{"chr1", "chr2", "chr3"}));
  EXPECT_EQ(set.contigs()[2].start, 0u);
  EXPECT_EQ(set.contigs()[2].end, 3000u);
  EXPECT_EQ(set.contigIndexOf("chr3"), 2);
  // inputTids runs from merged index to the input's own index, with -1 where the input lacks the
  // contig. The second input has chr2 as its contig 0, so its table reads -1 for chr1, 0 for chr2
  // and 1 for chr3.
  EXPECT_EQ(set.inputTids()[0], (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(set.inputTids()[1], (std::vector<int32_t>{-1, 0, 1}));
  // mergedTids is the opposite direction, from the input's own index to the merged one. It needs
  // no -1, since a contig of an input is part of the merged list: contig 0 of the second input is
  // chr2, merged index 1.
  EXPECT_EQ(set.mergedTids()[0], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(set.mergedTids()[1], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(set.inputs(), in.pointers);
}

TEST(InputHeaderSetTest, MergesReadGroupsSamplesAndKeptLines) {
  Inputs in = inputsOf({
      kHd + "@SQ\tSN:c\tLN:10\tM5:abc\tAH:*\n@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tPG:bwa\tLB:l\n"
            "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tLB:l\n@RG\tID:g2\tSM:s2\tCN:c\tPU:u\n"
            "@PG\tID:bwa\n@CO\tone\n@CO\ttwo\n@XX\txx:1\nnot a header line\n@CO\n",
      kHd + "@SQ\tSN:c\tLN:10\tAH:*\tUR:file\n@RG\tID:g1\tPG:other\tSM:s1\tLB:l\tPL:ILLUMINA\n"
            "@RG\tID:g3\tSM:s1\n@PG\tID:bwa\n@CO\ttwo\n@CO\tthree\n@XX\txx:1",
  });
  InputHeaderSet set(in.pointers, {});
  // Five @RG lines name three IDs: g1 comes three times, g2 and g3 once. Lines that agree apart
  // from PG and field order count as one group.
  ASSERT_EQ(set.readGroups().size(), 3u);
  // The first line of g1 lost its PG field, so its text was rebuilt; PG aside
  // the second input's g1 is the same read group.
  EXPECT_EQ(set.readGroupLines(),
            (std::vector<std::string>{"@RG\tID:g1\tLB:l\tPL:ILLUMINA\tSM:s1", "@RG\tID:g2\tSM:s2\tCN:c\tPU:u",
                                      "@RG\tID:g3\tSM:s1"}));
  const ReadGroup& g2 = set.readGroups()[1];
  EXPECT_EQ(g2.id, "g2");
  EXPECT_EQ(g2.index, 1);
  EXPECT_STREQ(g2.sample, "s2");
  EXPECT_STREQ(g2.center, "c");
  EXPECT_STREQ(g2.platformUnit, "u");
  // A field the line does not have is a null pointer, not an empty string, so users must test it
  // before reading.
  EXPECT_EQ(g2.platform, nullptr);
  EXPECT_EQ(g2.owner, &set);
  EXPECT_STREQ(set.readGroups()[0].library, "l");
  EXPECT_EQ(set.readGroups()[2].sampleIndex, 0);  // s1 again
  ASSERT_EQ(set.samples().size(), 2u);
  EXPECT_STREQ(set.samples()[1], "s2");
  EXPECT_EQ(set.readGroupIndex().at("g3"), 2);

  // Comments are compared as whole lines and kept at their first place, so "two", present in both
  // inputs, comes out once. The bare @CO without a tab is dropped.
  EXPECT_EQ(set.commentLines(), (std::vector<std::string>{"@CO\tone", "@CO\ttwo", "@CO\tthree"}));
  // The @XX line stands in both inputs and is kept once, while the text that does not start with @
  // is not carried along.
  EXPECT_EQ(set.otherLines(), (std::vector<std::string>{"@XX\txx:1"}));
  ASSERT_EQ(set.inputProgramLines().size(), 2u);  // duplicates kept, with their input
  EXPECT_EQ(set.inputProgramLines()[1].inputIndex, 1);
  EXPECT_EQ(set.sequenceMd5().at("c"), "abc");
  // Both inputs give AH:* for this contig, so the AH check has nothing to report. M5 stands in one
  // input and UR in the other, and neither absence counts as a conflict.
  const SequenceInfo& info = set.sequenceInfo().at("c");
  EXPECT_EQ(info.fields.at("M5"), "abc");
  EXPECT_EQ(info.fields.at("UR"), "file");  // the union of both inputs' fields
}

// A part's description of itself (a --shard run's BAM) tells of its own file
// only: kept apart from the comments outputs carry on, every one with its
// input, as often as the inputs hold it. Only the exact key makes one.
TEST(InputHeaderSetTest, PartDescriptionsAreKeptApartFromComments) {
  Inputs in = inputsOf({kHd + kRg + "@CO\tKestrovaPart=v=1;a\n@CO\tnote\n@CO\tKestrovaPart=v=1;b\n",
                        kHd + kRg + "@CO\tKestrovaPart=v=1;a\n@CO\tnote\n@CO\tKestrovaPart\n@CO\tkestrovapart=x\n"});
  InputHeaderSet set(in.pointers, {});
  EXPECT_EQ(set.commentLines(), (std::vector<std::string>{"@CO\tnote", "@CO\tKestrovaPart", "@CO\tkestrovapart=x"}));
  std::vector<std::pair<std::string, int>> parts;
  for (const InputPartLine& p : set.inputPartLines()) parts.emplace_back(p.description, p.inputIndex);
  // The description is the text after the equals sign. "v=1;a" is listed twice because it came
  // from two inputs, in input order and then line order. The key without an equals sign and the
  // lower-case key stayed comments above.
  EXPECT_EQ(parts, (std::vector<std::pair<std::string, int>>{{"v=1;a", 0}, {"v=1;b", 0}, {"v=1;a", 1}}));
}

TEST(InputHeaderSetTest, EveryProblemIsPrintedThenOneFailure) {
  const std::string sq = "@SQ\tSN:c\tLN:10\n";
  struct Case { const char* what; std::vector<std::string> texts; std::string messages; };
  // Some cases turn on details. With CR LF the sort order reads "coordinate" plus a carriage
  // return, which does not match. A missing @HD gives its own message and no sorting message
  // besides. Two lines for one ID conflict even inside a single file, so in0.bam is named twice.
  // In the last case z is met first but g is reported first, and in2.bam is listed although its
  // line agrees with in0.bam.
  const Case cases[] = {
      {"contig lengths", {kHd + sq + kRg, kHd + "@SQ\tSN:c\tLN:12\n" + kRg},
       "Error: Incompatible contig length (c) among input BAM files: 10 bases in BAM file in0.bam, 12 in BAM file "
       "in1.bam\n"},
      {"unsorted", {"@HD\tVN:1.6\tSO:unsorted\n" + sq + kRg},
       "Error: BAM file in0.bam is not sorted by coordinate\n"},
      {"queryname and no SO", {"@HD\tSO:queryname\n" + kRg, "@HD\tVN:1.6\n" + kRg},
       "Error: BAM file in0.bam is not sorted by coordinate\n"
       "Error: BAM file in1.bam is not sorted by coordinate\n"},
      {"CR LF", {"@HD\tVN:1.6\tSO:coordinate\r\n" + kRg},
       "Error: BAM file in0.bam is not sorted by coordinate\n"},
      {"empty header", {""},
       "Error: The header line (@HD) is missing in BAM file in0.bam\n"
       "Error: There is no readgroup (@RG) in BAM file in0.bam\n"},
      {"read group without ID or SM", {kHd + "@RG\tSM:s\n@RG\tID:a\n@RG\tID:a\tSM:x\n"},
       "Error: Readgroup from in0.bam does not have ID\n"
       "Error: Readgroup a from BAM file in0.bam has no SM tag\n"
       "Readgroup a with different attributes is present in multiple bam files: in0.bam, in0.bam.\n"},
      {"SQ without SN", {kHd + "@SQ\tLN:5\tM5:ff\n" + kRg},
       "Error: BAM file in0.bam does not have SN at one @SQ line\n"
       "Error: BAM file in0.bam does not have SN at one @SQ line\n"},
      {"M5 and AH", {kHd + "@SQ\tSN:c\tLN:10\tM5:aa\tAH:x\n" + kRg,
                     kHd + "@SQ\tSN:c\tLN:10\tM5:bb\n" + kRg},
       "Error: BAM file in1.bam @SQ SN:c M5:bb does not match M5:aa from previous input files\n"
       "Error: Inconsistent AH tag in @SQ lines for SN:c in the input headers\n"},
      {"AH only in a later input", {kHd + "@SQ\tSN:c\tLN:10\n" + kRg, kHd + "@SQ\tSN:c\tLN:10\tAH:x\n" + kRg},
       "Error: Inconsistent AH tag in @SQ lines for SN:c in the input headers\n"},
      {"read group conflicts in ID order",
       {kHd + "@RG\tID:z\tSM:s\n@RG\tID:g\tSM:s\tDS:one\n", kHd + "@RG\tID:g\tSM:s\tDS:two\n@RG\tID:z\tSM:t\n",
        kHd + "@RG\tID:g\tSM:s\tDS:one\n"},
       "Readgroup g with different attributes is present in multiple bam files: in0.bam, in1.bam, in2.bam.\n"
       "Readgroup z with different attributes is present in multiple bam files: in0.bam, in1.bam.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [messages, error] = failureOf(c.texts);
    // The whole text is compared, so an extra message, a missing one or a changed order fails the
    // case.
    EXPECT_EQ(messages, c.messages);
    // The exception has the same text in these cases; what went wrong can be learned from stderr
    // alone.
    EXPECT_EQ(error, "Error: Invalid input BAM files");
  }
  // Lines that merge silently.
  auto [messages, error] = failureOf({kHd + kRg + kRg + "@CO\n@CO no tab\n", kHd + "@RG\tID:g\tSM:s\tPG:p\n"});
  // A repeated @RG line, one differing in PG alone, and @CO lines without a tab after the tag are
  // no problems.
  EXPECT_EQ(messages, "");
  EXPECT_EQ(error, "");
}

TEST(InputHeaderSetTest, ReplaceRgRewritesOrAddsReadGroupsOfItsInput) {
  // The part before the first equals sign names the read group to replace, and the number is the
  // input it applies to. The double backslash leaves a backslash and a t in the argument, which
  // come out as a tab in the line. With nothing before the equals sign, as in the next modifier, a
  // group is added.
  ReadGroupModifier replace("g=ID:h\\tSM:new\\tPG:x", 1);
  ReadGroupModifier add("=ID:added\\tSM:s9", 2);
  // The first two inputs hold the same line, which shows that the modifier for input 1 leaves g of
  // input 0 alone. The third input has no read group until one is added.
  Inputs in = inputsOf({kHd + "@RG\tID:g\tSM:s\tLB:l\n", kHd + "@RG\tID:g\tSM:s\tLB:l\n", kHd});
  InputHeaderSet set(in.pointers, {&replace, &add});
  // Lines no modifier touched keep their own text.
  EXPECT_EQ(set.readGroupLines(), (std::vector<std::string>{"@RG\tID:g\tSM:s\tLB:l", "@RG\tID:h\tSM:new",
                                                            "@RG\tID:added\tSM:s9"}));
  // The samples are s from the untouched first input, new from the replaced line and s9 from the
  // added one.
  EXPECT_EQ(set.samples().size(), 3u);

  // Without the modifier the third input has no read group.
  auto [messages, error] = failureOf({kHd});
  EXPECT_EQ(messages, "Error: There is no readgroup (@RG) in BAM file in0.bam\n");
  // A header text without a final line end still gains a separate line.
  ReadGroupModifier addFirst("=ID:a\\tSM:s", 0);
  Inputs bare = inputsOf({"@HD\tVN:1\tSO:coordinate"});
  InputHeaderSet added(bare.pointers, {&addFirst});
  // Joined without a line end, the text would read SO:coordinate@RG, which is neither the sort
  // order the merge asks for nor a read-group line.
  EXPECT_EQ(added.readGroupLines(), (std::vector<std::string>{"@RG\tID:a\tSM:s"}));
}

TEST(InputHeaderSetTest, CheckReferenceReordersAndRejects) {
  std::vector<std::string> names = {"chr1", "chr2", "chr3", "chrM"};
  std::vector<Contig> reference;
  // Lengths follow the position: chr1 has 1000 bases, chr2 2000, chr3 3000 and chrM 4000.
  for (std::size_t i = 0; i < names.size(); ++i)
    reference.push_back({names[i].c_str(), 0, static_cast<uint32_t>(1000 * (i + 1))});

  // Reference order, reference contigs without reads left out.
  Inputs in = inputsOf({kHd + "@SQ\tSN:chr2\tLN:2000\n" + kRg,
                        kHd + "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:2000\n" + kRg});
  InputHeaderSet set(in.pointers, {});
  EXPECT_EQ(contigNamesOf(set), (std::vector<std::string>{"chr2", "chr1"}));
  // Zero means that the contigs fit, and the set has been put in reference order in place. Indexes
  // taken before this call are out of date after it.
  EXPECT_EQ(set.checkReference(reference), 0);
  EXPECT_EQ(contigNamesOf(set), (std::vector<std::string>{"chr1", "chr2"}));
  EXPECT_EQ(set.contigIndexOf("chr1"), 0);
  // The tables are renumbered with the contigs. Before the check chr2 was merged index 0 and this
  // table began with 0; now chr1 holds that place, which the first input lacks.
  EXPECT_EQ(set.inputTids()[0], (std::vector<int32_t>{-1, 0}));
  EXPECT_EQ(set.inputTids()[1], (std::vector<int32_t>{0, 1}));

  struct Case { std::string text; std::string messages; };
  // The first header fails on content: an unknown contig and a length off by one base, each with a
  // message. The second has contigs that all fit, but their reference positions run 1, 0, 3, 2 and
  // fall twice, which gives the same message twice.
  const Case cases[] = {
      {kHd + "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chrUn_x\tLN:5\n@SQ\tSN:chr3\tLN:3001\n" + kRg,
       "Error: Contig chrUn_x from the bam files is not present in the reference: BAM file in0.bam names it, 5 "
       "bases long\n"
       "Error: Contig chr3 has different size in the bam files than in the reference: 3001 bases in BAM file "
       "in0.bam, 3000 in the reference\n"},
      {kHd + "@SQ\tSN:chr2\tLN:2000\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chrM\tLN:4000\n@SQ\tSN:chr3\tLN:3000\n" + kRg,
       "Contigs in bam file in0.bam are not in the same order as the reference contigs. The input bam file need "
       "be sorted in the reference order.\n"
       "Contigs in bam file in0.bam are not in the same order as the reference contigs. The input bam file need "
       "be sorted in the reference order.\n"},
  };
  for (const Case& c : cases) {
    Inputs bad = inputsOf({c.text});
    // These headers merge without trouble, as their faults show only against the reference. The
    // set is therefore built before the capture starts.
    InputHeaderSet badSet(bad.pointers, {});
    std::vector<std::string> before = contigNamesOf(badSet);
    testing::internal::CaptureStderr();
    EXPECT_EQ(badSet.checkReference(reference), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    // The first letter tells the two kinds apart: E begins the messages about contigs that do not
    // fit, C the ones about order. The contig list after an order failure is not pinned down here.
    if (c.messages[0] == 'E') {
      EXPECT_EQ(contigNamesOf(badSet), before);  // untouched when a contig does not fit
    }
  }
}

TEST(InputHeaderSetTest, FindsTheReadGroupOfEachRead) {
  Inputs in = inputsOf({kHd + "@SQ\tSN:c\tLN:100\n@RG\tID:a\tSM:s\n@RG\tID:b\tSM:s\n"});
  InputHeaderSet set(in.pointers, {});
  auto record = makeRecord("r1", 5, "4M", "ACGT", 0, auxZ("RG", "b"));
  auto [group, index] = set.findReadGroup(record.get(), 0);
  EXPECT_EQ(index, 1);
  // The result points into the set's own list and is no copy, so it must not be used after the set
  // is gone.
  EXPECT_EQ(group, &set.readGroups()[1]);

  struct Case { std::vector<uint8_t> aux; const char* error; };
  // An RG field may be stored as a number instead of text. The value 7 is reported as the name
  // "7", which the header does not list.
  const Case cases[] = {
      {{}, "Error: Read r1 from in0.bam has no readgroup\n"},
      {auxZ("RG", "zz"), "Error: Read r1 from in0.bam has a readgroup zz not present in the BAM header\n"},
      {auxField("RG", 'c', {7}), "Error: Read r1 from in0.bam has a readgroup 7 not present in the BAM header\n"},
  };
  for (const Case& c : cases) {
    auto bad = makeRecord("r1", 5, "4M", "ACGT", 0, c.aux);
    try {
      set.findReadGroup(bad.get(), 0);
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& e) {
      // The text travels in the exception, not on stderr, and includes the final line end.
      EXPECT_STREQ(e.what(), c.error);
    }
  }

  // Contig names through the read's read group.
  BAMRead read(record.get(), const_cast<ReadGroup*>(group), false, 0);
  read.tid = 0;
  // The header has one contig, so index 1 lies just past the end and must give null. The same
  // holds for -1 below.
  read.mateTid = 1;
  EXPECT_STREQ(read.contigName(), "c");
  EXPECT_EQ(read.mateContigName(), nullptr);
  read.tid = -1;
  EXPECT_EQ(read.contigName(), nullptr);
  // Contig names are reached through the read group, so without one the name is null even for a
  // valid index.
  BAMRead orphan(record.get(), nullptr, false, 0);
  orphan.tid = 0;
  EXPECT_EQ(orphan.contigName(), nullptr);
}

// The header text is checked before it is merged: a damaged number field
// stops the merge, naming the file and the line (it was read around before:
// LN is not read, and "abc" passed).
TEST(InputHeaderSetTest, DamagedHeaderTextIsRefusedNamingTheLine) {
  // The target is passed explicitly because headerFromText would otherwise run std::stoul on "abc"
  // and throw before the merge is reached.
  auto handle = handleWithHeader("in0.bam", kHd + "@SQ\tSN:c\tLN:abc\n" + kRg, {{"c", 10}});
  std::vector<BAMHandle*> inputs{handle.get()};
  try {
    InputHeaderSet set(inputs, {});
    ADD_FAILURE() << "merged";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BAM file in0.bam header line 2: the @SQ length (LN) \"abc\" is not a whole number");
  }
}
