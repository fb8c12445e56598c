// RunPartTest.cpp: a part's description survives its text form whatever its
// names hold, damaged texts are refused, and the one check of a merge refuses
// every wrong hand-over of parts, naming the part and the reason.
#include "algo/RunPart.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A genome of three contigs of 100 bases, c1 c2 c3, and "NO_COOR" when asked.
RunPart run(bool noCoor = false) {
  // The base that the tests copy and then change in single fields. Regions are counted from 0, so
  // c1 to c3 are 0 to 2 and NO_COOR, when asked for, is region 3; regions and genomeTo have to
  // change together for that.
  RunPart p;
  p.algo = "Haplotyper";
  p.readGroups = {"rg1 S1 lib1 ILLUMINA"};
  p.samples = {"S1"};
  p.contigs = "3:0123456789abcdef";
  p.sequence = "fedcba9876543210";
  p.options = {"--emit_mode", "gvcf", "OUT"};
  p.intervals = "-";
  p.regions = noCoor ? 4 : 3;
  p.genomeFrom = "c1:1";
  p.genomeTo = noCoor ? "NO_COOR" : "c3:100";
  return p;
}

// One stretch from (r1, o1) to (r2, o2) with the places users read.
PartStretch stretch(std::uint32_t r1, std::uint32_t o1, std::uint32_t r2, std::uint32_t o2) {
  // r1 and r2 are region indexes and o1 and o2 offsets from 0, with the end exclusive; the places
  // beside them count from 1 and include the last base. So (0, 50) to (2, 0) reads c1:51 to
  // c2:100.
  PartStretch s{r1, o1, r2, o2};
  const auto contig = [](std::uint32_t r) { return r == 3 ? std::string("NO_COOR") : "c" + std::to_string(r + 1); };
  s.fromContig = contig(r1);
  // Offset 50 is base 51. The unmapped reads have no position, so region 3 gets 0.
  s.fromPos = r1 == 3 ? 0 : o1 + 1;
  // An end at a region's start is the last base of the region before.
  const bool atStart = o2 == 0;
  // With o2 at 0 the region before is named, so (4, 0) becomes NO_COOR and (3, 0) becomes c3. The
  // end must lie past (0, 0), since r2 - 1 is unsigned and would wrap there.
  s.toContig = contig(atStart ? r2 - 1 : r2);
  // An end at a region's start takes that contig's full length, 100. Otherwise the exclusive
  // offset from 0 equals the last included base counted from 1, so o2 stands unchanged: an end of
  // (0, 50) is c1:50.
  s.toPos = (atStart ? r2 - 1 : r2) == 3 ? 0 : (atStart ? 100 : o2);
  return s;
}

// Takes the part by value, so one base description can serve several parts that differ only in
// their stretches.
RunPart with(RunPart p, std::vector<PartStretch> s) {
  p.stretches = std::move(s);
  return p;
}

// The path is just the name that messages use for the part; no such file exists. Because the part
// is handed over as text, each merge below also goes through the written form and its parser.
GivenPart given(const std::string& path, const RunPart& p) { return {path, p.text()}; }

// The message of the merge of `parts` (of `output`), or "" when it takes them.
std::string refusal(const std::vector<GivenPart>& parts, PartOrder order = PartOrder::kGenome,
                    const std::string& output = "") {
  // Only std::runtime_error counts as a refusal. Another kind of exception escapes and fails the
  // test instead of passing for a message.
  try {
    checkRunParts("Haplotyper", "Haplotyper", parts, order, output);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

}  // namespace

// Writes a description, parses it and writes it again. The names hold the separators of the text
// form itself, so a character left unescaped would split a field or a list in the wrong place.
TEST(RunPartTest, TextFormKeepsEveryFieldWhateverTheNamesHold) {
  RunPart p = run(true);
  // Semicolon, equals sign, comma and percent sign all have a meaning in the text form, and the
  // trailing spaces of the second name must not be trimmed.
  p.readGroups = {"rg;1 S=1 lib,1 %ILL", "rg2   "};
  p.samples = {"S 1", "S,2;x=y", "\xc3\xa9t\xc3\xa9"};
  p.options = {"--annotation", "!QD", "--gq_bands", "1-60,60-99/10,99", "OUT"};
  p.intervals = "12:00000000000000ff";
  // The second stretch ends at (4, 0), one past the last of the four regions, which is the
  // furthest end such a run allows.
  p.stretches = {stretch(0, 0, 0, 50), stretch(2, 10, 4, 0)};
  // A contig name may itself hold a colon, so the name and the position must come back apart:
  // from() gives the whole name and then ":1".
  p.stretches[0].fromContig = p.stretches[0].toContig = "chr:1~@%,;x";
  const std::string text = p.text();
  // The text must be free of blanks and line breaks, though the names above contain spaces.
  EXPECT_EQ(text.find_first_of(" \t\n\r"), std::string::npos) << text;
  std::string fault;
  std::optional<RunPart> back = RunPart::parse(text, fault);
  ASSERT_TRUE(back) << fault;
  // Equal texts also cover the fields that are not compared one by one below.
  EXPECT_EQ(back->text(), text);
  EXPECT_EQ(back->readGroups, p.readGroups);
  EXPECT_EQ(back->samples, p.samples);
  EXPECT_EQ(back->options, p.options);
  ASSERT_EQ(back->stretches.size(), 2u);
  EXPECT_EQ(back->stretches[0].from(), "chr:1~@%,;x:1");
  // NO_COOR is shown without a position, unlike the place on a contig above.
  EXPECT_EQ(back->stretches[1].to(), "NO_COOR");
  // A later version's field is passed over.
  EXPECT_TRUE(RunPart::parse(text + ";later=1", fault)) << fault;
  // The output is told only where it is not the output file.
  EXPECT_EQ(text.find(";output="), std::string::npos) << text;
  EXPECT_EQ(back->output, "");
  p.output = "sv_data tmp;output";
  back = RunPart::parse(p.text(), fault);
  ASSERT_TRUE(back) << fault;
  EXPECT_EQ(back->output, p.output);
  EXPECT_EQ(back->text(), p.text());
  // An empty output is expressed by leaving the field out, so a field that is present but empty
  // counts as damage.
  EXPECT_FALSE(RunPart::parse(text + ";output=", fault));
  EXPECT_EQ(fault, "field output is damaged");
}

TEST(RunPartTest, DamagedTextsAreNoDescription) {
  // The stretch from (0, 0) to (1, 0) is written as 0.0-1.0, the piece that several cases below
  // replace.
  const std::string good = with(run(), {stretch(0, 0, 1, 0)}).text();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // If the piece to replace were not in the text, find would give npos and replace would throw,
    // so a case cannot quietly test an undamaged text.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each text has one fault. Some are well formed but wrong in value: %0A is a complete escape but
  // stands for a line break, 99999999999 does not fit in 32 bits, 1.0-0.0 runs backwards, and
  // 0.0-4.0 ends beyond 3.0, the furthest end of three regions.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "field v is missing"},
      {replaced("v=1", "v=2"), "field v is damaged"},
      {replaced(";samples=S1", ""), "field samples is missing"},
      {replaced("samples=S1", "samples=S%0A1"), "field samples is damaged"},
      {replaced("samples=S1", "samples=S%2"), "field samples is damaged"},
      {replaced("samples=S1", "samples=S 1"), "field samples is damaged"},
      {replaced("regions=3", "regions=3x"), "field regions is damaged"},
      {replaced("regions=3", "regions=99999999999"), "field regions is damaged"},
      {replaced("contigs=3:0123456789abcdef", "contigs=3:0123"), "field contigs is damaged"},
      {replaced("0.0-1.0", "1.0-0.0"), "field stretch is damaged"},
      {replaced("0.0-1.0", "0.0-4.0"), "field stretch is damaged"},
      {replaced("0.0-1.0", "0.0-1.0@"), "field stretch is damaged"},
      {replaced("algo=Haplotyper", "algo="), "field algo is damaged"},
      {good + ";algo=Genotyper", "field algo given twice"},
      {good + ";noequals", "a field without \"=\""},
  };
  for (const auto& [text, fault] : cases) {
    std::string got;
    EXPECT_FALSE(RunPart::parse(text, got)) << text;
    // The whole message is compared, so the text must be refused for the expected field and not
    // for some other reason.
    EXPECT_EQ(got, fault) << text;
  }
}

TEST(RunPartTest, AMergeTakesOneRunsPartsWholeOnceAndInOrder) {
  const RunPart a = with(run(), {stretch(0, 0, 0, 50)});   // c1:1-50
  const RunPart b = with(run(), {stretch(0, 50, 2, 0)});   // c1:51 to c2:100
  const RunPart c = with(run(), {stretch(2, 0, 3, 0)});    // c3
  // Starts at c1:41 while a ends at c1:50, so the two share ten bases.
  const RunPart over = with(run(), {stretch(0, 40, 2, 0)});
  // Starts at c1:61, which leaves c1:51 to c1:60 uncovered after a.
  const RunPart gap = with(run(), {stretch(0, 60, 2, 0)});
  // Copies of b with one field changed in each. Their stretch still fits between a and c, so only
  // the changed field can cause the refusal.
  RunPart otherSample = b, otherRg = b, otherOptions = b, otherContigs = b, otherBases = b, otherGenome = b,
          otherAlgo = b;
  otherSample.samples = {"S2"};
  otherRg.readGroups = {"rg2 S1 lib1 ILLUMINA"};
  otherOptions.options = {"--emit_mode", "gvcf", "--call_conf", "20", "OUT"};
  // The count stays 3 and only the value after the colon differs, so equal numbers of contigs are
  // not enough to pass.
  otherContigs.contigs = "3:1111111111111111";
  otherBases.sequence = "1111111111111111";
  otherGenome.intervals = "2:2222222222222222";
  otherAlgo.algo = "Germalyx";
  // The refusal is a fragment of the expected message, and an empty one means the merge accepts
  // the parts. The same path twice is "given twice", while another path with the same stretch is
  // reported by its stretch. A part without stretches is a valid description, refused here because
  // nothing else covers the genome.
  const struct {
    std::vector<GivenPart> parts;
    std::string refusal;
  } cases[] = {
      {{given("a", a), given("b", b), given("c", c)}, ""},
      {{given("a", a), given("c", c)}, "no part covers the run's genome between c1:50, where a ends, and c3:1, where c begins"},
      {{given("b", b), given("a", a), given("c", c)}, "a must come before b: its stretch from c1:1 lies before b's from c1:51"},
      {{given("a", a), given("b", b), given("b", b), given("c", c)}, "b is given twice"},
      {{given("a", a), given("b", b), given("b2", b), given("c", c)}, "b2 covers the same stretch as b (c1:51 to c2:100)"},
      {{given("a", a), given("o", over), given("c", c)}, "a and o both cover c1:41 to c1:50"},
      {{given("a", a), given("g", gap), given("c", c)}, "between c1:50, where a ends, and c1:61, where g begins"},
      {{given("b", b), given("c", c)}, "no part covers the start of the run's genome: it begins at c1:1, the first part, b, at c1:51"},
      {{given("a", a), given("b", b)}, "no part covers the end of the run's genome: the last part, b, ends at c2:100, the genome at c3:100"},
      {{given("a", a), given("x", otherSample), given("c", c)}, "x is a part of another run than a: its samples are S2 where a's are S1"},
      {{given("a", a), given("x", otherRg), given("c", c)}, "its read groups are rg2 S1 lib1 ILLUMINA where a's are rg1"},
      {{given("a", a), given("x", otherOptions), given("c", c)},
       "its options are \"--emit_mode gvcf --call_conf 20 OUT\" where a's are \"--emit_mode gvcf OUT\""},
      {{given("a", a), given("x", otherContigs), given("c", c)}, "made on another reference: its 3 contigs (names and lengths) are not a's 3"},
      {{given("a", a), given("x", otherBases), given("c", c)}, "the same contig names and lengths as a's, but other bases"},
      {{given("a", a), given("x", otherGenome), given("c", c)}, "made over another genome"},
      {{given("a", a), given("x", otherAlgo), given("c", c)}, "x is a part of a Germalyx run; this merge takes Haplotyper's parts"},
      {{given("a", a), {"w.vcf.gz", std::nullopt}, given("c", c)}, "w.vcf.gz is no part of a split run"},
      {{given("a", a), {"d", std::string("v=1;algo")}, given("c", c)}, "d: its description of a part is damaged"},
      {{given("e", with(run(), {}))}, "the parts cover nothing of the run's genome (c1:1 to c3:100)"},
  };
  for (const auto& t : cases) {
    const std::string got = refusal(t.parts);
    if (t.refusal.empty())
      EXPECT_EQ(got, "");
    else
      EXPECT_NE(got.find(t.refusal), std::string::npos) << got;
    // Every refusal must also open with the name of the algorithm, which the fragments above leave
    // out.
    EXPECT_TRUE(got.empty() || got.rfind("Haplotyper: ", 0) == 0) << got;
  }
  // A set read as one, such as the score files of one run, comes in any order,
  // but still whole and once.
  EXPECT_EQ(refusal({given("c", c), given("a", a), given("b", b)}, PartOrder::kAny), "");
  EXPECT_NE(refusal({given("c", c), given("a", a)}, PartOrder::kAny).find("no part covers"), std::string::npos);
  // Once put in genome order, a and o overlap at c1:41 to c1:50 although c was given first.
  EXPECT_NE(refusal({given("c", c), given("a", a), given("o", over)}, PartOrder::kAny).find("both cover"),
            std::string::npos);
}

// Parts of two outputs of one format are told apart by their output: each
// merge takes one output's parts, and parts of two outputs are of no one run.
TEST(RunPartTest, AMergeTakesThePartsOfOneOutput) {
  // The two parts meet at (1, 0): a holds c1, b holds c2 and c3. The data parts repeat these
  // stretches, so only the output tells the two sets apart.
  RunPart a = with(run(), {stretch(0, 0, 1, 0)}), b = with(run(), {stretch(1, 0, 3, 0)});
  RunPart dataA = a, dataB = b;
  dataA.output = dataB.output = "data_out";
  EXPECT_EQ(refusal({given("a", a), given("b", b)}), "");
  EXPECT_EQ(refusal({given("da", dataA), given("db", dataB)}, PartOrder::kGenome, "data_out"), "");
  EXPECT_EQ(refusal({given("da", dataA), given("db", dataB)}),
            "Haplotyper: da is a part of Haplotyper's data_out; this merge takes the parts of its output file");
  EXPECT_EQ(refusal({given("a", a), given("b", b)}, PartOrder::kGenome, "data_out"),
            "Haplotyper: a is a part of Haplotyper's output file; this merge takes the parts of its data_out");
  // differentRun gives just the reason, without the algorithm or the name of the part in front.
  EXPECT_EQ(differentRun(dataB, a, "a"), "it is a part of the run's data_out, a of its output file");
}

TEST(RunPartTest, TheUnmappedReadsAreNamedWhenNoPartHoldsThem) {
  // Ends at (3, 0), so it covers the three contigs but not region 3, the unmapped reads. The
  // message then names these reads instead of speaking of the genome's end.
  const RunPart a = with(run(true), {stretch(0, 0, 3, 0)});
  const RunPart u = with(run(true), {stretch(3, 0, 4, 0)});
  EXPECT_EQ(refusal({given("a", a), given("u", u)}), "");
  EXPECT_NE(refusal({given("a", a)}).find("no part covers NO_COOR, the unmapped reads, which Haplotyper reads"),
            std::string::npos);
}

TEST(RunPartTest, PartsAmongInputsAreOfOneRunHeldOnceAndWhole) {
  const RunPart a = with(run(true), {stretch(0, 0, 0, 50)});
  const RunPart b = with(run(true), {stretch(0, 50, 3, 0)});
  const RunPart u = with(run(true), {stretch(3, 0, 4, 0)});
  // Does for checkInputParts what refusal() does for checkRunParts. Both returns build a
  // std::string because the lambda's return type is deduced and the two must agree.
  const auto inputRefusal = [&](const std::vector<GivenPart>& parts) {
    try {
      checkInputParts("driver", parts);
      return std::string();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  };
  // Inputs need no genome order: the unmapped reads come first here and are accepted.
  EXPECT_EQ(inputRefusal({given("u", u), given("a", a), given("b", b)}), "");
  EXPECT_NE(inputRefusal({given("a", a), given("b", b)}).find("no part covers NO_COOR"), std::string::npos);
  EXPECT_NE(inputRefusal({given("b", b), given("u", u)}).find("but not all of that run's"), std::string::npos);
  EXPECT_NE(inputRefusal({given("a", a), given("a2", a), given("b", b), given("u", u)}).find("covers the same stretch"),
            std::string::npos);
  // The read group stays the same as a's, so this part is held against a's run and refused for its
  // sample, instead of being taken as a run of its own.
  RunPart other = b;
  other.samples = {"S9"};
  EXPECT_NE(inputRefusal({given("a", a), given("x", other), given("u", u)}).find("x is a part of another run than a"),
            std::string::npos);
}

// Whole is what the parts' own run covered: the unmapped reads only where
// that run read them, the regions of its --interval set and not the places
// between; parts over other read groups (a tumor's beside a normal's) are
// another run's, checked alone, but a part sharing a read group with another
// run's parts would bring its reads twice.
TEST(RunPartTest, PartsAmongInputsAreWholeAsTheirRunCoveredIt) {
  // Two regions, c1:11-20 and c3:1-10, cut at their border.
  RunPart iv = run();
  iv.intervals = "2:00000000000000aa";
  // Regions now count the intervals, not the contigs: region 0 is c1:11-20 and region 1 is
  // c3:1-10.
  iv.regions = 2;
  iv.genomeFrom = "c1:11";
  iv.genomeTo = "c3:10";
  RunPart ivA = with(iv, {stretch(0, 0, 1, 0)}), ivB = with(iv, {stretch(1, 0, 2, 0)});
  // stretch() works out places from whole contigs and would give c1:1 to c1:100 here, so they are
  // set by hand. The case with a missing part expects this end, c1:20, in its message.
  ivA.stretches[0].fromPos = 11;
  ivA.stretches[0].toPos = 20;
  ivB.stretches[0].fromContig = "c3";
  ivB.stretches[0].toPos = 10;
  RunPart tumorA = with(run(true), {stretch(0, 0, 2, 0)}), tumorB = with(run(true), {stretch(2, 0, 4, 0)});
  RunPart normalA = tumorA, normalB = tumorB, mixed = tumorB;
  // The normal's parts have the same stretches as the tumor's. Only the read groups keep them from
  // counting as duplicates.
  normalA.readGroups = normalB.readGroups = {"rgN S2 lib2 ILLUMINA"};
  // Shares rg1 with the tumor's parts, so it is compared with their run and refused because the
  // lists of read groups differ.
  mixed.readGroups = {"rg1 S1 lib1 ILLUMINA", "rgN S2 lib2 ILLUMINA"};
  // Here the refusal is the beginning of the message, not a fragment from anywhere in it. The last
  // case gives one path twice with different stretches, which is accepted for inputs, whereas a
  // merge refuses a part given twice.
  const struct {
    const char* what;
    std::vector<GivenPart> parts;
    std::string refusal;
  } cases[] = {
      {"a run without the unmapped reads wrote none",
       {given("a", with(run(), {stretch(0, 0, 2, 0)})), given("b", with(run(), {stretch(2, 0, 3, 0)}))}, ""},
      {"an --interval run's parts, all given", {given("a", ivA), given("b", ivB)}, ""},
      {"an --interval run's parts, one missing", {given("a", ivA)},
       "driver: the input a holds a part of a split run, but not all of that run's: a run over parts needs every "
       "part, since reads reach across a shard's border, and no part covers the end of that run's genome: the last "
       "part, a, ends at c1:20, the genome at c3:10"},
      {"a tumor's and a normal's parts",
       {given("t1", tumorA), given("n2", normalB), given("t2", tumorB), given("n1", normalA)}, ""},
      {"a normal's part missing", {given("t1", tumorA), given("n2", normalB), given("t2", tumorB)},
       "driver: the input n2 holds a part of a split run, but not all of that run's"},
      {"a part sharing a read group", {given("t1", tumorA), given("m", mixed)},
       "driver: m is a part of another run than t1: its read groups are"},
      {"the same input holding two parts", {given("m", tumorA), given("m", tumorB)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    try {
      checkInputParts("driver", c.parts);
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    if (c.refusal.empty())
      EXPECT_EQ(got, "");
    else
      EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got;
  }
}
