// OutputHeaderTest.cpp: output header text from the merged input header and
// caller lists; merging the inputs' @PG chains and appending our own line;
// the @PG validation errors.
#include "readdata/header/OutputHeader.h"

#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ProgramRecord.h"
#include "readdata/record/BamRecord.h"

#include "readdata/header/HeaderTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Input handles with installed headers (no files) and their merged set.
struct Inputs {
  // Declared before the set on purpose: members are destroyed in reverse order, so the handles and
  // their headers outlive the set that was built from them.
  std::vector<std::unique_ptr<BAMHandle>> handles;
  // Held by pointer because the set can be built only once the handles exist, in the constructor
  // body.
  std::unique_ptr<InputHeaderSet> set;

  explicit Inputs(const std::vector<std::string>& headers) {
    std::vector<BAMHandle*> raw;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      // Names count from one here, so the first text is in1.bam. The error messages expected below
      // depend on it.
      handles.push_back(headertest::handleWithHeader("in" + std::to_string(i + 1) + ".bam", headers[i]));
      raw.push_back(handles.back().get());
    }
    set = std::make_unique<InputHeaderSet>(raw, std::vector<const ReadHeaderModifier*>{});
  }
};

// Enough to pass the merge: coordinate order and one read group. The tests append @SQ, @PG and @CO
// lines to it as they need them.
const std::string kBase =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@RG\tID:g1\tSM:s1\n";

// The caller owns what build returns. The text is copied by its stored length first; then
// freeBamHeader is called for the contents and std::free for the struct itself, in that order,
// since the first call still needs the struct.
std::string headerText(const OutputHeader& out) {
  BamHeader* h = out.build();
  std::string text(h->text, h->text_length);
  freeBamHeader(h);
  std::free(h);
  return text;
}

// The @PG lines of the built header, our own included.
std::vector<std::string> programLines(const std::vector<std::string>& inputPrograms) {
  std::vector<std::string> headers;
  for (const std::string& p : inputPrograms) headers.push_back(kBase + "@SQ\tSN:c1\tLN:100\n" + p);
  Inputs in(headers);
  OutputHeader out;
  // The set has to be in place before addProgram, which takes the inputs' @PG lines from it,
  // merges them and adds our own. The result lands in programLines.
  out.inputSet = in.set.get();
  out.addProgram("kestrova-ReadWriter", "kestrova -i x --algo ReadWriter o.bam", "");
  return out.programLines;
}

// An empty result means that the chain was accepted, so a test expecting a message fails if the
// check is lost.
std::string mergeError(const std::string& programs) {
  try {
    programLines({programs});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Output @PG lines start with ID and give the other fields in key order: CL, PN, PP, VN. Our line
// is therefore cut in two, and a case puts its PP between this piece and kVersion. This piece ends
// with a tab and the other begins with one.
const std::string kOwn = "CL:kestrova -i x --algo ReadWriter o.bam\tPN:kestrova-ReadWriter\t";
const std::string kVersion = "\tVN:kestrova-genomics-201808.07";

}  // namespace

TEST(OutputHeaderTest, TextFromInputsAndCallerLists) {
  Inputs in({"@HD\tVN:1.6\tSO:coordinate\n"
             "@SQ\tSN:c1\tLN:100\tUR:file:/ref.fa\tM5:aaa\n"
             "@SQ\tSN:c2\tLN:200\tUR:file:/ref.fa\tM5:bbb\n"
             "@SQ\tSN:c3\tLN:300\tUR:file:/ref.fa\tM5:ccc\n"
             "@RG\tID:g1\tSM:s1\n"
             "@PG\tID:bwa\tPN:bwa\n"
             "@CO\tfirst comment\n"
             "@XY\tkey:value\n"});
  OutputHeader out;
  out.inputSet = in.set.get();
  BamHeader* h = out.build();
  ASSERT_EQ(h->n_targets, 3);
  EXPECT_STREQ(h->target_names[2], "c3");
  EXPECT_EQ(h->target_lengths[1], 200u);
  // The @HD line is written anew with VN:1.5, not copied from the input's 1.6. After SN and LN the
  // @SQ fields come in key order, so M5 moves before UR. The input's @PG line is absent because
  // addProgram was not called.
  EXPECT_EQ(std::string(h->text, h->text_length),
            "@HD\tVN:1.5\tSO:coordinate\n"
            "@SQ\tSN:c1\tLN:100\tM5:aaa\tUR:file:/ref.fa\n"
            "@SQ\tSN:c2\tLN:200\tM5:bbb\tUR:file:/ref.fa\n"
            "@SQ\tSN:c3\tLN:300\tM5:ccc\tUR:file:/ref.fa\n"
            "@RG\tID:g1\tSM:s1\n"
            "@CO\tfirst comment\n"
            "@XY\tkey:value\n");
  freeBamHeader(h);
  std::free(h);

  // Caller lists win; a contig the inputs do not know has SN and LN only.
  out.headerLine = "@HD\tVN:1.4\tSO:unsorted";
  // The list replaces the merged contigs and does not add to them: c1 and c3 vanish, while c2
  // still gets its M5 and UR from the inputs.
  out.contigs = {{"c2", 0, 200}, {"extra", 0, 50}};
  out.readGroupLines = {"@RG\tID:new\tSM:s9"};
  out.programLines = {"@PG\tID:mine"};
  out.commentLines = {"@CO\tmine"};
  // The same object is built a second time after its lists changed. The @XY line still comes from
  // the inputs, as the test sets no list for it.
  EXPECT_EQ(headerText(out),
            "@HD\tVN:1.4\tSO:unsorted\n"
            "@SQ\tSN:c2\tLN:200\tM5:bbb\tUR:file:/ref.fa\n"
            "@SQ\tSN:extra\tLN:50\n"
            "@RG\tID:new\tSM:s9\n"
            "@PG\tID:mine\n"
            "@CO\tmine\n"
            "@XY\tkey:value\n");

  Inputs bare({kBase});
  OutputHeader none;
  none.inputSet = bare.set.get();
  h = none.build();
  // Without contigs the header has no targets and no @SQ line, and building it still succeeds.
  EXPECT_EQ(h->n_targets, 0);
  EXPECT_EQ(std::string(h->text, h->text_length), "@HD\tVN:1.5\tSO:coordinate\n@RG\tID:g1\tSM:s1\n");
  freeBamHeader(h);
  std::free(h);
}

// A part of a split run says so in its last comment line; no input's part
// line reaches any output, a part or a whole one.
TEST(OutputHeaderTest, APartDescribesItselfAndNoInputPartLineReachesAnOutput) {
  Inputs in({kBase + "@CO\tKestrovaPart=v=1;theirs\n@CO\tkept\n@XY\tk:v\n"});
  OutputHeader out;
  out.inputSet = in.set.get();
  const std::string lines = "@HD\tVN:1.5\tSO:coordinate\n@RG\tID:g1\tSM:s1\n@CO\tkept\n";
  EXPECT_EQ(headerText(out), lines + "@XY\tk:v\n");
  // The description is given without its key; the build puts KestrovaPart= in front and places the
  // line after the kept comments but before the other lines.
  out.partDescription = "v=1;mine";
  EXPECT_EQ(headerText(out), lines + "@CO\tKestrovaPart=v=1;mine\n@XY\tk:v\n");
}

TEST(OutputHeaderTest, MergesProgramChainsAndAppendsOwnLine) {
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    // Our own line is expected once for each chain end, with PP naming that end. In the renaming
    // case bwa and md are both ends, so two lines follow, the second with _1 added to its ID. When
    // our ID and its _1 form are taken, numbering goes on with _2 and _3.
    std::vector<std::string> expected;
  };
  // Programs are matched by their fields without ID and PP, along the chain. In the two-input
  // pipeline aln sorts before bwa and sort before srt, so those IDs stay, and the PP of sort is
  // rewritten from bwa to aln.
  const Case cases[] = {
      {"no programs: no line at all", {"", ""}, {}},
      {"one chain; a value with colons stays whole",
       {"@PG\tID:bwa\tPN:bwa\tCL:bwa mem http://x:8080/r.fa\n@PG\tID:st\tPN:samtools\tPP:bwa\tCL:samtools sort\n"},
       {"@PG\tID:bwa\tCL:bwa mem http://x:8080/r.fa\tPN:bwa", "@PG\tID:st\tCL:samtools sort\tPN:samtools\tPP:bwa",
        "@PG\tID:kestrova-ReadWriter\t" + kOwn + "PP:st" + kVersion}},
      {"the same pipeline in two inputs merges, keeping the smaller IDs",
       {"@PG\tID:bwa\tPN:bwa\tCL:a\n@PG\tID:sort\tPN:samtools\tPP:bwa\tCL:b\n",
        "@PG\tID:aln\tPN:bwa\tCL:a\n@PG\tID:srt\tPN:samtools\tPP:aln\tCL:b\n"},
       {"@PG\tID:aln\tCL:a\tPN:bwa", "@PG\tID:sort\tCL:b\tPN:samtools\tPP:aln",
        "@PG\tID:kestrova-ReadWriter\t" + kOwn + "PP:sort" + kVersion}},
      {"one ID, two programs: the second is renamed after PN and its child follows",
       {"@PG\tID:bwa\tPN:bwa-mem\tCL:bwa mem -t 1\n",
        "@PG\tID:bwa\tPN:bwa-mem\tCL:bwa mem -t 8\n@PG\tID:md\tPN:markdup\tPP:bwa\tCL:md\n"},
       {"@PG\tID:bwa\tCL:bwa mem -t 1\tPN:bwa-mem", "@PG\tID:bwa-mem_1\tCL:bwa mem -t 8\tPN:bwa-mem",
        "@PG\tID:md\tCL:md\tPN:markdup\tPP:bwa-mem_1", "@PG\tID:kestrova-ReadWriter\t" + kOwn + "PP:bwa" + kVersion,
        "@PG\tID:kestrova-ReadWriter_1\t" + kOwn + "PP:md" + kVersion}},
      {"our ID already taken; renaming without PN",
       {"@PG\tID:kestrova-ReadWriter\tCL:x\n", "@PG\tID:kestrova-ReadWriter\tCL:y\n"},
       {"@PG\tID:kestrova-ReadWriter\tCL:x", "@PG\tID:kestrova-ReadWriter_1\tCL:y",
        "@PG\tID:kestrova-ReadWriter_2\t" + kOwn + "PP:kestrova-ReadWriter" + kVersion,
        "@PG\tID:kestrova-ReadWriter_3\t" + kOwn + "PP:kestrova-ReadWriter_1" + kVersion}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(programLines(c.inputs), c.expected);
  }
}

TEST(OutputHeaderTest, RejectsBrokenProgramChains) {
  EXPECT_EQ(mergeError("@PG\tPN:bwa\n"), "Error: BAM file in1.bam has \"@PG\" line that doesn't contain 'ID'\n");
  // Inside one input a repeated ID is refused even when both lines are identical, whereas the same
  // ID in two inputs is merged or renamed.
  EXPECT_EQ(mergeError("@PG\tID:a\tCL:x\n@PG\tID:a\tCL:x\n"),
            "Error: BAM file in1.bam has duplicated \"@PG\" lines for 'ID' a\n");
  EXPECT_EQ(mergeError("@PG\tID:a\tPP:zz\n"), "Error: BAM file in1.bam has \"@PG\" line that has invalid 'PP' zz\n");
  const std::string cycle = "Error: BAM file in1.bam has \"@PG\" lines that contains 'PP' attributes that create a cycle\n";
  EXPECT_EQ(mergeError("@PG\tID:a\tPP:a\n"), cycle);
  // The program c stands outside the loop. A valid line beside it must not hide the cycle.
  EXPECT_EQ(mergeError("@PG\tID:a\tPP:b\n@PG\tID:b\tPP:a\n@PG\tID:c\n"), cycle);
  // A PP may not name a program of another input.
  try {
    programLines({"@PG\tID:a\n", "@PG\tID:b\tPP:a\n"});
    FAIL();
  } catch (const std::runtime_error& e) {
    // The first input does have a program a, but PP is looked up within its own file, so in2.bam
    // is the one at fault.
    EXPECT_STREQ(e.what(), "Error: BAM file in2.bam has \"@PG\" line that has invalid 'PP' a\n");
  }
}

TEST(OutputHeaderTest, ChainOrderAndCycleHelper) {
  ProgramRecord root{{{"ID", "x"}, {"PN", "bwa"}}, nullptr, 1};
  ProgramRecord child{{{"ID", "y"}, {"PN", "bwa"}, {"PP", "x"}}, &root, 0};
  ProgramRecord lone{{{"ID", "z"}, {"PN", "bwa"}}, nullptr, 0};
  ProgramChainLess less;
  EXPECT_TRUE(less(lone, child));  // same attributes, shorter chain
  EXPECT_FALSE(less(child, lone));
  // Apart from the ID, root and lone have the same fields and no parent, so neither sorts before
  // the other and they count as one program.
  EXPECT_FALSE(less(root, lone));
  EXPECT_FALSE(less(lone, root));  // IDs and PP are not compared
  ProgramRecord other{{{"ID", "w"}, {"CL", "c"}}, nullptr, 0};
  // Each lacks the other's first attribute: neither is less, so they merge.
  EXPECT_FALSE(less(lone, other));
  EXPECT_FALSE(less(other, lone));

  std::map<std::string, std::map<std::string, std::string>> lines{
      {"a", {{"PP", "b"}}}, {"b", {{"PP", "c"}}}, {"c", {}}};
  // The last argument limits how many lines the walk may visit. The chain a, b, c needs three, so
  // a limit of 3 passes and 2 is reported as a cycle. With the number of lines as limit, a chain
  // that runs out must have come back to a line already visited.
  EXPECT_FALSE(hasProgramCycle(lines, "a", 3));
  EXPECT_TRUE(hasProgramCycle(lines, "a", 2));
  EXPECT_TRUE(hasProgramCycle(lines, "a", 0));
  // A start that has no line ends the walk at once and is no cycle.
  EXPECT_FALSE(hasProgramCycle(lines, "missing", 3));
}
