// DetectSVsTest.cpp: the SV detection driver: its derived settings, whole runs on the planted
// fixture (one SV of each kind) from evidence that kestrova's TNsv wrote, the
// same output for any pool, a header bcftools reads cleanly, and bad input.
#include "algo/sv/detect/DetectSVs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/detect/ClusterPairs.h"
#include "driver/RunTool.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
const std::string kFixture = KESTROVA_SV_FIXTURE;
// Built from kFixture, so it must stay below it: constants in one source file are initialised in
// the order they are written.
const std::string kRef = kFixture + "/ref.fa";

// The rows sit on both sides of each step. The upper bound belongs to the lower step: 100000
// pieces of evidence still give a read support of 3 and 100001 give 5. The seed support moves only
// once, from 2 to 5, between 1000000 and 1000001.
TEST(DetectSVsSettingsTest, ReadSupportSeedSupportAndKmerSize) {
  struct Case { std::size_t above3; int support; int seed; };
  const Case cases[] = {
      {0, 3, 2}, {100000, 3, 2}, {100001, 5, 2}, {1000000, 5, 2}, {1000001, 7, 5},
      {1500001, 10, 5}, {1800000, 10, 5}, {1800001, 12, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.above3);
    EXPECT_EQ(automaticReadSupport(c.above3), c.support);
    EXPECT_EQ(seedSupport(c.above3), c.seed);
  }
  struct K { int minMatch, k; };
  // The k-mer size does not simply follow the minimum match: 40 and 21 both give 20, 8 stays 8,
  // and 13 gives 16, which is more than the match itself.
  for (const K& c : {K{40, 20}, K{13, 16}, K{21, 20}, K{8, 8}}) EXPECT_EQ(kmerSizeFor(c.minMatch), c.k) << c.minMatch;
}

TEST(DetectSVsSettingsTest, MapqThresholdOfEvidence) {
  struct Case { unsigned tmapq, rct; float threshold; bool synthesis; bool kept; };
  // The mean is tmapq / rct and has to be strictly above the threshold: 60 / 10 = 6.0 is dropped,
  // 61 / 10 = 6.1 is kept. In floating point 0 / 0 is NaN, which compares as above nothing, not
  // even -1, so in the last row the synthesis flag has to decide.
  const Case cases[] = {
      {60, 10, 6.0f, false, false},  // mean 6.0 is not above 6.0
      {61, 10, 6.0f, false, true},
      {5, 0, 6.0f, false, true},      // infinite mean
      {0, 0, 6.0f, false, false},     // no mean at all
      {0, 0, -1.0f, true, true},      // synthesis keeps everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tmapq) + "/" + std::to_string(c.rct));
    EXPECT_EQ(keepsEvidence(c.tmapq, c.rct, c.threshold, c.synthesis), c.kept);
  }
}

// TNsv's evidence for the fixture pair, made once.
const TempDir& evidence() {
  // Both statics are set up on the first call, the folder before the run that writes into it. The
  // folder lives until the process ends, so the returned reference and the paths built from it
  // stay valid across tests.
  static TempDir dir("detect_svs_ev");
  static const bool ran = [] {
    ToolResult r = runTool(KESTROVA_BINARY,
                           {"-r", kRef, "-i", kFixture + "/tumor.bam", "-i", kFixture + "/normal.bam", "-t", "4",
                            "--algo", "TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                            dir.file("out")});
    // A failure here is reported in whichever test calls first. The run is not repeated, so later
    // tests would then fail for want of the evidence files.
    EXPECT_EQ(r.status, 0) << r.err;
    return true;
  }();
  (void)ran;
  return dir;
}

// The files below `dir` (the run's folders too) that DetectSVs made for
// itself (the unsorted calls, the aligner's stem, FASTQ and SAM keep those
// words in their names): none may outlive it.
std::vector<std::string> ownFilesLeft(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Matches by substring, so a stem with a suffix counts too: "realigned.vcf.gz_map_tmp.fq" is
    // found as well as the bare "_map_tmp" file.
    if (name.find(".unsorted") != std::string::npos || name.find("_map_tmp") != std::string::npos)
      left.push_back(name);
  }
  return left;
}

// The inputs the caller hands the driver.
struct DetectRun {
  // Members are declared in order of dependence and destroyed in reverse: contigs points into
  // contigValues, and reads is built from raw pointers to the handles that bams owns, so the cache
  // goes before them.
  FAHandle reference{kRef};
  std::vector<Contig> contigValues;
  std::vector<const Contig*> contigs;
  std::vector<std::unique_ptr<BAMHandle>> bams;
  std::unique_ptr<ReadCache> reads;
  int tumorIndex = -1;
  OncoSVAlgoParam param;
  // The normal comes first here, although the constructor opens the tumor's BAM first. The two
  // orders are independent, as tumorIndex is looked up by sample name.
  std::string samples[2] = {"NORMAL", "TUMOR"};
  TempDir dir{"detect_svs"};
  // Building a DetectRun therefore makes the shared evidence if no test has yet. A test may point
  // this at another file before it calls detect().
  std::string mates = evidence().file("out.mat.vcf.gz");
  DetectRun() {
    ContigNameIndex names;
    // The vector must be complete before the next line takes addresses of its elements; growing it
    // later would leave those pointers dangling.
    reference.getContigs(contigValues, names);
    for (const Contig& c : contigValues) contigs.push_back(&c);
    std::vector<BAMHandle*> handles;
    for (const char* s : {"tumor", "normal"}) {
      bams.push_back(BAMHandle::open(kFixture + "/" + s + ".bam", nullptr, true));
      handles.push_back(bams.back().get());
    }
    reads = std::make_unique<ReadCache>(handles, std::vector<const ReadHeaderModifier*>{});
    // at() throws when the headers name no sample TUMOR, so a wrong fixture stops the test here
    // and not in the driver.
    tumorIndex = reads->headerSet().sampleIndex().at("TUMOR");
  }
  // Runs the driver into dir/name; returns the records (header excluded).
  std::string detect(thread_coop* pool, const std::string& name, EvidenceTotals* totals = nullptr,
                     const std::string& data = evidence().file("out.data.vcf.gz"),
                     const char* mapCmd = nullptr, const std::string& refPath = kRef, bool verbose = false) {
    const std::string out = dir.file(name);
    // The caller's own file, as Somalyx makes it.
    const std::string stem = runFiles().makeFile({}, dir.file(name + "_map_tmp"), 0);
    // The same param goes in twice, by name and by address, so a change that a test makes to
    // run.param reaches both uses.
    DetectSVs("Somalyx", pool, data, mates, out.c_str(), param, samples, mapCmd,
              refPath.c_str(), stem.c_str(), {}, contigs, verbose, &reference, reads.get(), tumorIndex, &param,
              dir.path(), totals);
    // The stem file was made just above, so finding it gone shows that the driver removed it.
    // These two checks run only when DetectSVs returns; tests that expect an exception repeat
    // them.
    EXPECT_FALSE(fs::exists(stem));
    EXPECT_EQ(ownFilesLeft(dir.path()), std::vector<std::string>{});
    // grep exits with 1 when it selects no line. The "|| true" keeps an output that holds only a
    // header from looking like a failed command.
    return commandOutput("gzip -dc " + out + " | grep -v '^#' || true");
  }
};

std::vector<std::vector<std::string>> records(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Splits one record at its tabs, so index 0 is the contig, 1 the position, 4 the ALT, 6 the
    // filter and 7 the INFO column.
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string x; std::getline(l, x, '\t');) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// Whether a PASS record lies within 500 bases of contig:pos.
bool passNear(const std::vector<std::vector<std::string>>& recs, const std::string& contig, long pos) {
  // The size and filter tests come before stol, so a short line is skipped and only the position
  // of a PASS record is parsed. The distance is inclusive: for 60001, both 59501 and 60501 count
  // as near.
  for (const auto& r : recs)
    if (r.size() > 6 && r[0] == contig && r[6] == "PASS" && std::labs(std::stol(r[1]) - pos) <= 500) return true;
  return false;
}

// The run without a pool sets the reference result. Its calls are checked against the fixture
// first, then each pooled run must give the same text and the same totals, so the output may not
// depend on the order in which threads finish.
TEST(DetectSVsRunTest, PlantedBreakpointsAndPoolIndependence) {
  DetectRun run;
  EvidenceTotals inline1, pooled;
  testing::internal::CaptureStderr();
  const std::string base = run.detect(nullptr, "inline.vcf.gz", &inline1);
  // Without the debug switch only the settings line and progress lines.
  std::istringstream err(testing::internal::GetCapturedStderr());
  // rfind with a start of 0 can match only at the beginning, which makes it a prefix test. Any
  // other line on standard error, such as a stray warning, fails here.
  for (std::string line; std::getline(err, line);)
    EXPECT_TRUE(line.rfind("SV detections with FUS ", 0) == 0 || line.rfind("TNsv 2nd stage: progress ", 0) == 0 ||
                line.rfind("TNsv 3rd stage: progress ", 0) == 0)
        << line;
  const auto recs = records(base);
  EXPECT_GT(inline1.e4 + inline1.e5, 0u);  // the read-pair scan counted something
  // The fixture's deletion, duplication, inversion and translocation
  // breakpoints (0-based), found as breakend pairs.
  struct Point { const char* contig; long pos; };
  // These positions are 0-based while VCF's are 1-based, hence the + 1 below: 60000 is looked for
  // around 60001. The point chrA:110001 of kTruth is not demanded here.
  for (const Point& p : {Point{"chrA", 60000}, Point{"chrA", 61000}, Point{"chrA", 160000},
                         Point{"chrA", 161500}, Point{"chrA", 210000}, Point{"chrA", 212000},
                         Point{"chrA", 240000}, Point{"chrB", 80000}}) {
    SCOPED_TRACE(std::string(p.contig) + ":" + std::to_string(p.pos));
    EXPECT_TRUE(passNear(recs, p.contig, p.pos + 1)) << base;
  }
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    RunningPool pool(threads);
    EXPECT_SAME_TEXT(run.detect(pool.get(), "pool" + std::to_string(threads) + ".vcf.gz", &pooled), base);
    // The same pooled object serves all three runs and is compared after each one, so the driver
    // has to set the totals and not add to what they hold.
    EXPECT_EQ(pooled, inline1);
  }
}

// The planted breakpoints of the fixture (1-based).
const std::vector<std::pair<std::string, long>> kTruth = {
    {"chrA", 60001}, {"chrA", 61001}, {"chrA", 110001}, {"chrA", 160001}, {"chrA", 161501},
    {"chrA", 210001}, {"chrA", 212001}, {"chrA", 240001}, {"chrB", 80001}};

TEST(DetectSVsRunTest, RealignmentLosesNoCallAndAddsNoFalseOne) {
  DetectRun run;
  // bwa index writes its files beside the FASTA it reads, so the reference is copied to keep the
  // fixture folder unchanged. The realigned run is given the path of this copy, where the index
  // is.
  TempDir ref("detect_svs_bwa");
  fs::copy_file(kRef, ref.file("ref.fa"));
  ASSERT_EQ(runCommand("bwa index " + ref.file("ref.fa") + " 2>/dev/null").status, 0);
  const auto plain = records(run.detect(nullptr, "plain.vcf.gz"));
  const std::string cmd = "sh " + std::string(KESTROVA_TEST_DATA) + "/algo/sv/bwa_map.sh";
  const auto realigned = records(run.detect(nullptr, "realigned.vcf.gz", nullptr,
                                            evidence().file("out.data.vcf.gz"), cmd.c_str(), ref.file("ref.fa")));
  // Only breakpoints that the plain run found are demanded of the realigned one. One that both
  // miss is not reported here, as this test compares the two runs.
  for (const auto& [contig, pos] : kTruth) {
    if (passNear(plain, contig, pos)) {
      EXPECT_TRUE(passNear(realigned, contig, pos)) << contig << ":" << pos;
    }
  }
  for (const auto& r : realigned) {
    // The opposite direction: each PASS record must lie within 500 bases of a planted breakpoint.
    // Filtered records may lie anywhere.
    if (r.at(6) != "PASS") continue;
    bool near = false;
    for (const auto& [contig, pos] : kTruth) near |= r[0] == contig && std::labs(std::stol(r[1]) - pos) <= 500;
    EXPECT_TRUE(near) << r[0] << ":" << r[1] << " " << r[4];
  }
  EXPECT_FALSE(fs::exists(run.dir.file("realigned.vcf.gz_map_tmp.fq")));
  EXPECT_FALSE(fs::exists(run.dir.file("realigned.vcf.gz_map_tmp.sam")));
}

TEST(DetectSVsRunTest, GermlineControlHasNoPassCallNearThePlantedSvs) {
  DetectRun run;
  // The tumor's reads as the normal too: every SV is germline.
  TempDir ev("detect_svs_ctl");
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", kRef, "-i", kFixture + "/tumor.bam", "-i",
                                           kFixture + "/control_normal.bam", "-t", "4", "--algo", "TNsv",
                                           "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", ev.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = run.dir.file("ctl.vcf.gz");
  // Called directly and not through detect(), with a null for the map command and another for the
  // aligner's stem, since nothing is realigned. The totals are left at their default.
  DetectSVs("Somalyx", nullptr, ev.file("out.data.vcf.gz"), ev.file("out.mat.vcf.gz"), out.c_str(), run.param,
            run.samples, nullptr, kRef.c_str(), nullptr, {}, run.contigs, false, &run.reference, run.reads.get(),
            run.tumorIndex, &run.param, run.dir.path());
  const auto recs = records(commandOutput("gzip -dc " + out + " | grep -v '^#' || true"));
  // Stricter than the name of the test: no record may pass, wherever it lies. An output without
  // records satisfies it too.
  for (const auto& rec : recs) EXPECT_NE(rec.at(6), "PASS") << rec[0] << ":" << rec[1];
}

// The parameter lines after `title`: their names, in order.
std::vector<std::string> paramNames(const std::string& err, const std::string& title) {
  // The names keep their "=". For "\tMinGap=-500" the "=" is at index 7, and seven characters from
  // index 1 give "MinGap=".
  std::vector<std::string> names;
  std::istringstream in(err.substr(err.find(title) + title.size()));
  std::string line;
  // Drops the rest of the title's own line. The list then ends at the first line that does not
  // start with a tab.
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty() && line[0] == '\t') names.push_back(line.substr(1, line.find('=')));
  return names;
}

TEST(DetectSVsRunTest, DebugReportKeepsTheRecordsAndCountsWhatItWrote) {
  DetectRun run;
  const std::string quiet = run.detect(nullptr, "quiet.vcf.gz");
  // Capturing starts after the quiet run, so everything searched below comes from the verbose one.
  testing::internal::CaptureStderr();
  const std::string loud = run.detect(nullptr, "loud.vcf.gz", nullptr, evidence().file("out.data.vcf.gz"), nullptr,
                                      kRef, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_SAME_TEXT(loud, quiet);

  const std::vector<std::string> input = {
      "syn_mode=", "pairend_mode=", "sv_type=", "min_mapQ=", "Normal sample=", "Tumor_sample=", "gaptolinit=",
      "MinSVSize=", "MaxSVSize=", "MinMutLen=", "MinReadSupport=", "InitMinMutLen=", "InitMinReadSupport=",
      "minMatchLen=", "MaxGap=", "MinGap=", "isize_margin=", "minReadPairSupport=", "min_read_support="};
  EXPECT_EQ(paramNames(err, "Input params: "), input) << err;
  // The final list is the input list without sv_type, Normal sample and Tumor_sample, in the same
  // order. The comparison covers order too, so moving a parameter in the report fails it.
  const std::vector<std::string> final = {
      "syn_mode=", "pairend_mode=", "min_mapQ=", "gaptolinit=", "MinSVSize=", "MaxSVSize=", "MinMutLen=",
      "MinReadSupport=", "InitMinMutLen=", "InitMinReadSupport=", "minMatchLen=", "MaxGap=", "MinGap=",
      "isize_margin=", "minReadPairSupport=", "min_read_support="};
  EXPECT_EQ(paramNames(err, "Final params: "), final) << err;
  EXPECT_NE(err.find("\tMinGap=-500\n\tisize_margin=500\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\tmin_read_support=-1000\n"), std::string::npos) << err;  // the raw value first
  // This text can match only in the final list: there gaptolinit follows min_mapQ directly, while
  // in the input list Normal sample comes between them.
  EXPECT_NE(err.find("\tmin_mapQ=6\n\tgaptolinit="), std::string::npos) << err;   // then the threshold

  // The stage lines, in stage order.
  std::size_t at = 0;
  // Each search starts where the previous text was found, so a line printed too early is not seen
  // and fails the test. Some texts begin in the middle of a line, because the times and memory
  // figures before them differ from run to run.
  for (const char* text :
       {"With default min_read_support (3), there are ", "With min_read_support 3, there are ",
        "With MapQ threshold 6, there are ", "\rLoad ", "\rDetecting                                 ",
        "\rmin_read_support = 3                \n", "Elapsed time in preparation ",
        " seconds; KmerSize = 20; After setassem: Current mem: ", "Final params: ",
        "After BND pairng: Current mem: ", "Elapsed time in BND pairing ", "After INS pairng: Current mem: ",
        "Cluster pairs\nElapsed time before clustering ", " seconds; After INS pairng: Current mem: ",
        "Elapsed time during clustering ", "\rIdentified "}) {
    const std::size_t next = err.find(text, at);
    // Has to be fatal: with npos as the next start, each later search would fail as well and hide
    // the first missing line.
    ASSERT_NE(next, std::string::npos) << text << "\n" << err;
    at = next;
  }

  // Every record written counts, a breakend pair (two lines) once.
  std::size_t breakends = 0, others = 0;
  // The conditional picks which counter to raise. A breakend pair is two records, so 8 breakend
  // lines and 1 other record make 8 / 2 + 1 = 5 reported SVs.
  for (const auto& rec : records(quiet)) (rec.at(7).find("SVTYPE=BND") != std::string::npos ? breakends : others)++;
  ASSERT_GT(breakends, 0u);
  EXPECT_EQ(breakends % 2, 0u);
  EXPECT_NE(err.find("\rIdentified " + std::to_string(breakends / 2 + others) + " SVs             \n"),
            std::string::npos)
      << err;
}

TEST(DetectSVsRunTest, SynthesisReportNamesEachContigItDedups) {
  DetectRun run;
  run.param.syn_mode = 1;
  testing::internal::CaptureStderr();
  run.detect(nullptr, "syn.vcf.gz", nullptr, evidence().file("out.data.vcf.gz"), nullptr, kRef, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\rDedup chrA........              "), std::string::npos) << err;
  // Synthesis mode works with a threshold of -1 instead of the 6 that the ordinary run reports.
  EXPECT_NE(err.find("With MapQ threshold -1, there are "), std::string::npos) << err;
  // The ordinary verbose run prints this line before clustering; in synthesis mode it must not
  // appear.
  EXPECT_EQ(err.find("Cluster pairs"), std::string::npos) << err;
}

TEST(DetectSVsRunTest, PeersReadTheOutput) {
  DetectRun run;
  run.detect(nullptr, "peer.vcf.gz");
  const std::string out = run.dir.file("peer.vcf.gz");
  // The order of the redirections matters: standard error is sent to the captured stream first,
  // then standard output is discarded. The other way round both would be discarded and the check
  // on an empty text could not fail.
  CommandResult view = runCommand("bcftools view " + out + " 2>&1 > /dev/null");
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.out, "");  // standard error
  // With "-c e" bcftools exits with an error when a REF allele differs from the reference, so the
  // status alone checks each record's REF.
  EXPECT_EQ(runCommand("bcftools norm -c e -f " + kRef + " -o /dev/null " + out).status, 0);
  // tabix indexes only BGZF files whose records are sorted by position, so this checks both
  // properties. The query below needs the index.
  ASSERT_EQ(runCommand("tabix -f -p vcf " + out).status, 0);
  // A tabix region is 1-based and includes both ends, hence >= and <= in the awk filter that reads
  // the file without the index.
  EXPECT_SAME_TEXT(commandOutput("tabix " + out + " chrA:50000-70000"),
                   commandOutput("gzip -dc " + out + " | awk '$1==\"chrA\" && $2>=50000 && $2<=70000'"));
}

TEST(DetectSVsRunTest, EmptyEvidenceGivesTheHeaderAlone) {
  DetectRun run;
  TempDir ev("detect_svs_empty");
  const std::string header = commandOutput("gzip -dc " + evidence().file("out.data.vcf.gz") + " | grep '^#'");
  // The stream is a temporary, closed at the end of this statement, so the header is on disk
  // before bgzip reads it.
  std::ofstream(ev.file("e.vcf")) << header;
  ASSERT_EQ(runCommand("bgzip -f " + ev.file("e.vcf") + " && tabix -p vcf " + ev.file("e.vcf.gz")).status, 0);
  // No evidence is not an error: the run succeeds without records, and the output must still exist
  // with its column line.
  EXPECT_EQ(run.detect(nullptr, "empty.vcf.gz", nullptr, ev.file("e.vcf.gz")), "");
  EXPECT_NE(commandOutput("gzip -dc " + run.dir.file("empty.vcf.gz")).find("#CHROM"), std::string::npos);
}

TEST(DetectSVsRunTest, BadInputFailsAndLeavesNothing) {
  DetectRun run;
  TempDir ev("detect_svs_bad");
  // Unindexed copy of the evidence.
  fs::copy_file(evidence().file("out.data.vcf.gz"), ev.file("noindex.vcf.gz"));
  // An evidence file whose positions go backwards, with the index of its sorted twin.
  const std::string text = commandOutput("gzip -dc " + evidence().file("out.data.vcf.gz") + " | awk '/^#/ || $1==\"chrA\"' | head -40");
  std::string header, body;
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) (l[0] == '#' ? header : body) += l + "\n";
  }
  // Both rows have a mean mapping quality of 540 / 9 = 60, well above the threshold of 6, so
  // quality is no reason to drop them.
  std::ofstream(ev.file("sorted.vcf")) << header << "chrA\t1500\t*\t*\t*\t*\t*\tend=1500;rct=9;type=L;ref=ACGTACGTAC;alt=ACGTACGTAC;tmapq=540;rd=30\n"
                                       << "chrA\t1600\t*\t*\t*\t*\t*\tend=1600;rct=9;type=L;ref=ACGTACGTAC;alt=ACGTACGTAC;tmapq=540;rd=30\n";
  std::ofstream(ev.file("unsorted.vcf")) << header << "chrA\t1600\t*\t*\t*\t*\t*\tend=1500;rct=9;type=L;ref=ACGTACGTAC;alt=ACGTACGTAC;tmapq=540;rd=30\n"
                                         << "chrA\t1500\t*\t*\t*\t*\t*\tend=1600;rct=9;type=L;ref=ACGTACGTAC;alt=ACGTACGTAC;tmapq=540;rd=30\n";
  // tabix refuses a file whose positions go backwards, so the unsorted file cannot have an index
  // of its own. With the copied one it gets past the check for a missing index and fails on its
  // order.
  ASSERT_EQ(runCommand("cd " + ev.path() + " && bgzip -f sorted.vcf && tabix -p vcf sorted.vcf.gz && bgzip -f unsorted.vcf && cp sorted.vcf.gz.tbi unsorted.vcf.gz.tbi").status, 0);
  struct Case { std::string data; std::string needle; };
  const Case cases[] = {
      {ev.file("missing.vcf.gz"), ev.file("missing.vcf.gz")},
      {ev.file("noindex.vcf.gz"), ev.file("noindex.vcf.gz")},
      {ev.file("unsorted.vcf.gz"), ev.file("unsorted.vcf.gz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    try {
      run.detect(nullptr, "bad.vcf.gz", nullptr, c.data);
      // Records the failure without throwing, so the checks for leftover files below still run. An
      // exception of a type other than runtime_error is not caught and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(run.dir.file("bad.vcf.gz")));
    EXPECT_FALSE(fs::exists(run.dir.file("bad.vcf.gz_map_tmp")));
    EXPECT_EQ(ownFilesLeft(run.dir.path()), std::vector<std::string>{});
  }
  // An output in a missing folder: the unsorted calls go in the temporary
  // folder and the sort cannot write the output; without one they go beside
  // the output and cannot be made.
  const std::string folder = run.dir.file("no/such/dir"), unwritable = folder + "/out.vcf.gz";
  struct Unwritable { std::string tempDir; std::string message; };
  // Each message stops at its last colon, as the system's own reason follows and is not compared.
  // The path before it must match in full.
  const Unwritable unwritables[] = {
      {run.dir.path(), "Failed to open output file " + unwritable + ": "},
      {"", "Cannot create a temporary file for " + unwritable + ".unsorted in " + folder + ": "},
  };
  for (const Unwritable& c : unwritables) {
    SCOPED_TRACE(c.tempDir);
    try {
      // detect() cannot be used here: it puts the output in the run's existing folder and passes
      // that same folder as the temporary one, the two things varied in these cases.
      DetectSVs("Somalyx", nullptr, evidence().file("out.data.vcf.gz"), evidence().file("out.mat.vcf.gz"),
                unwritable.c_str(), run.param, run.samples, nullptr, kRef.c_str(), nullptr, {}, run.contigs, false,
                &run.reference, run.reads.get(), run.tumorIndex, &run.param, c.tempDir);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(ownFilesLeft(run.dir.path()), std::vector<std::string>{});
  }
}

// The fixture's evidence file `from` with the first `what` replaced by `with`
// (every one when `all`), or a line appended, sorted and indexed again.
std::string damaged(const TempDir& dir, const std::string& from, const std::string& name, const std::string& what,
                    const std::string& with, bool all = false) {
  std::string text = commandOutput("gzip -dc " + from);
  // An empty `what` means append. The new line must sort after all others, or tabix would refuse
  // the file.
  if (what.empty()) {
    text += with;
  } else {
    std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again without end. Without `all` the loop stops after one pass.
    for (; at != std::string::npos; at = all ? text.find(what, at + with.size()) : std::string::npos)
      text.replace(at, what.size(), with);
  }
  const std::string plain = dir.write(name, text);
  // bgzip replaces the plain file with the .gz one. Both commands need -f because the cases reuse
  // the same two names and would otherwise meet the files of the case before.
  EXPECT_EQ(runCommand("bgzip -f " + plain + " && tabix -f -p vcf " + plain + ".gz").status, 0);
  return plain + ".gz";
}

// Each damaged line of either evidence file ends the run naming the file, the
// line and the value, and leaves no output; it was read as 0, as a missing
// value or not at all, and other calls came out.
TEST(DetectSVsRunTest, DamagedEvidenceIsRefusedNamingTheLine) {
  DetectRun run;
  TempDir ev("detect_svs_damaged");
  const std::string data = evidence().file("out.data.vcf.gz"), mates = evidence().file("out.mat.vcf.gz");
  const std::string pastEnd =
      "chrB\t150500\t*\t*\t*\t*\t*\tend=150501;rct=9;type=L;ref=ACGTACGTAC;alt=ACGTACGTAC;tmapq=540;rd=30\n";
  struct Case {
    const char* why;
    bool mate;
    std::string what, with;
    bool all;
    std::string message;
  };
  // The upper limit in the tmapq message follows from the record: 7 reads of at most 255 each give
  // 1785, and the original 420 is 7 reads of 60. The newline in front of chrB ties the match to
  // the start of a line, so header lines that mention the contig stay as they are.
  const Case cases[] = {
      {"a support count that is no number", false, "rct=3;", "rct=abc;", false, "rct \"abc\" is not a whole number"},
      {"a side that is neither L nor R", false, "type=R;", "type=X;", false, "type \"X\" is neither L nor R"},
      {"a sum of mapping qualities past 255 a read", false, "tmapq=420;", "tmapq=42000;", false,
       "tmapq (the sum of the mapping qualities of rct reads) 42000 is out of range (from 0 to 1785)"},
      {"a contig the reference lacks", false, "\nchrB\t", "\nchrZ\t", true,
       "its index lists contig \"chrZ\", which is not in the reference"},
      {"a line past its contig's end", false, "", pastEnd, false,
       "the line at chrB:150500: POS is past the end of chrB (150000 bases)"},
      {"a pair kind that is no number", true, "AR=0;", "AR=abc;", false, "AR \"abc\" is not a whole number"},
      {"a tumor flag out of range", true, "TN=1;", "TN=7;", true, "TN 7 is out of range (from 0 to 1)"},
      {"a mate contig the reference lacks", true, "aprrname=chrA", "aprrname=chrQ", true,
       "aprrname \"chrQ\" is not in the reference"},
      {"a flag that is no number", true, "\t145\t", "\tabc\t", false, "flag (QUAL) \"abc\" is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string bad =
        damaged(ev, c.mate ? mates : data, c.mate ? "mates.vcf" : "data.vcf", c.what, c.with, c.all);
    // Set in every round, so a damaged mate file from one case does not carry over to the next.
    // Just one of the two evidence files is damaged at a time.
    run.mates = c.mate ? bad : mates;
    try {
      run.detect(nullptr, "damaged.vcf.gz", nullptr, c.mate ? data : bad);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The message must begin with the path of the damaged file, which shows that the right one
      // of the two is blamed.
      EXPECT_EQ(std::string(e.what()).rfind(bad + ": ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(run.dir.file("damaged.vcf.gz")));
    EXPECT_EQ(ownFilesLeft(run.dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace sv
