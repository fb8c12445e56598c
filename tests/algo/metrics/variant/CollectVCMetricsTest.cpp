// CollectVCMetricsTest.cpp: the variant-calling metrics in-process: how a
// record is read (variant type, genotypes, allele depths), how one record is
// counted, the derived values and the row format, and construction (options,
// files, help and run modes).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/metrics/variant/CollectVCMetrics.h"
#include "algo/metrics/variant/VcMetricFiles.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/Argv.h"
#include "testutil/FileText.h"
#include "testutil/RunFileCheck.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;
using vctest::fixture;

namespace {

// A data line split as the reader splits it; the event points into `text`.
struct Line {
  std::string text;
  VCFCache::Event event;
  explicit Line(std::string t) : text(std::move(t)) { EXPECT_EQ(VCFCache::Event::parse(&event, text.data()), 0); }
};

// A chr1 line with FORMAT GT:AD (unless `format` is given) and these sample
// columns, already joined by tabs.
std::string line(const std::string& ref, const std::string& alt, const std::string& filter,
                 const std::string& samples, const std::string& format = "GT:AD") {
  return "chr1\t100\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.\t" + format + "\t" + samples;
}

// The counted fields that are not zero, in declaration order.
std::string describe(const CollectVCMetrics::Counts& c) {
  auto d = [](auto v) { return static_cast<double>(v); };
  const std::pair<const char*, double> fields[] = {
      {"snps", d(c.totalSnps)},           {"dbSnps", d(c.numInDbSnp)},
      {"filteredSnps", d(c.filteredSnps)}, {"indels", d(c.totalIndels)},
      {"filteredIndels", d(c.filteredIndels)}, {"dbIndels", d(c.numInDbSnpIndels)},
      {"multi", d(c.totalMultiallelicSnps)}, {"dbMulti", d(c.numInDbSnpMultiallelic)},
      {"complex", d(c.totalComplexIndels)}, {"dbComplex", d(c.numInDbSnpComplexIndels)},
      {"singletons", d(c.numSingletons)},  {"refDepth", d(c.refDepth)},
      {"altDepth", d(c.altDepth)},         {"novelDel", d(c.novelDeletions)},
      {"novelIns", d(c.novelInsertions)},  {"novelTi", d(c.novelTransitions)},
      {"novelTv", d(c.novelTransversions)}, {"dbDel", d(c.dbSnpDeletions)},
      {"dbIns", d(c.dbSnpInsertions)},     {"dbTi", d(c.dbSnpTransitions)},
      {"dbTv", d(c.dbSnpTransversions)}};
  std::string out;
  for (const auto& [name, value] : fields)
    if (value != 0) out += (out.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(static_cast<long>(value));
  return out;
}

std::string describe(const std::vector<std::string>& names, const std::vector<CollectVCMetrics::SampleCounts>& samples) {
  std::string out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::string d = describe(samples[i]);
    if (samples[i].hetCount) d += (d.empty() ? "" : " ") + std::string("het=") + std::to_string(samples[i].hetCount);
    if (samples[i].homVarCount)
      d += (d.empty() ? "" : " ") + std::string("homVar=") + std::to_string(samples[i].homVarCount);
    if (!d.empty()) out += (out.empty() ? "" : " ") + names[i] + "{" + d + "}";
  }
  return out;
}

// An algorithm over the fixture (samples S1 to S4) and one engine on chr1.
struct VcSetup {
  TempDir dir{"vcm_algo"};
  FAHandle reference{vctest::reference()};
  AlgoContext context, thread;

  VcSetup() {
    context.reference = &reference;
    context.commandLine = "kestrova -t 2";
  }

  std::unique_ptr<Algo> create(std::vector<std::string> words) {
    for (std::string& w : words)
      if (w == "OUT") w = dir.file("out");
    std::vector<char*> argv = argvOf(words);
    return AlgoRegistry::instance().find(words[0])->create(&context, static_cast<int>(words.size()), argv.data());
  }
  std::unique_ptr<Algo> createFixture() {
    return create({"CollectVCMetrics", "-v", fixture("calls.vcf.gz"), "-d", fixture("dbsnp.vcf.gz"), "OUT"});
  }
  std::unique_ptr<Algo::Engine> engineOn(Algo& algo, const char* contig) {
    thread = context;
    thread.shard.contig = contig;
    thread.shard.end = 60000;
    return algo.newEngine(&thread, 0);
  }
};

// The message of what creation or the start-up check of the run's files throws.
std::string createError(VcSetup& run, const std::vector<std::string>& words) {
  try {
    std::unique_ptr<Algo> algo = run.create(words);
    checkRunFiles(run.context, *algo);
  } catch (const std::invalid_argument& e) {
    return std::string("invalid: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime: ") + e.what();
  }
  return "";
}

}  // namespace

TEST(CollectVCMetricsTest, VariantTypeOfAnAlternateList) {
  struct Case {
    const char* ref;
    const char* alt;
    int type;
    std::vector<std::string> alts;
  };
  const Case cases[] = {
      {"A", "G", 1, {"G"}},
      {"A", "AT", 2, {"AT"}},
      {"AT", "A", 2, {"A"}},
      {"AC", "GT", 4, {"GT"}},
      {"A", "G,AT", 3, {"G", "AT"}},
      {"A", "G,T", 1, {"G", "T"}},
      // "." among other alleles is skipped but stays in the list.
      {"A", "G,.", 1, {"G", "."}},
      {"A", ".", 0, {"."}},
      {"A", "A", 0, {"A"}},
      // A spanning deletion replaces one base by one.
      {"A", "*", 1, {"*"}},
      {"A", "<DEL>", 8, {"<DEL>"}},
      {"A", "G,<DUP>", 9, {"G", "<DUP>"}},
      // Breakends (VCF 4.2 §5.4) are symbolic, whichever bracket they use,
      // and so are single breakends; not insertions.
      {"A", "A[chr2:100[", 8, {"A[chr2:100["}},
      {"A", "]chr2:100]A", 8, {"]chr2:100]A"}},
      {"A", "A.", 8, {"A."}},
      {"A", ".A", 8, {".A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.alt);
    Line l("chr1\t5\t.\t" + std::string(c.ref) + "\t" + c.alt + "\t.\tPASS\t.");
    std::vector<std::string_view> alts;
    EXPECT_EQ(CollectVCMetrics::getVarType(l.event, alts), c.type);
    EXPECT_EQ(std::vector<std::string>(alts.begin(), alts.end()), c.alts);
  }
}

TEST(CollectVCMetricsTest, GenotypeCodesOfTheSampleColumns) {
  constexpr int M = CollectVCMetrics::kMissing, R = CollectVCMetrics::kHomRef, V = CollectVCMetrics::kHomVar,
                H = CollectVCMetrics::kHet;
  struct Case {
    std::string samples;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"0/0:3,0\t0/1:1,2\t1/1:0,4\t1/2:0,1,1", {R, H, V, H}},
      {"0|1\t1|0\t2|2\t10/10", {H, H, V, V}},
      {"./.\t.|.\t.\t./.:3,4", {M, M, M, M}},
      // Half calls are not calls.
      {"1/.\t./1", {M, M}},
      // A haploid call: the sample carries its allele or the reference.
      {"1:0,5\t0\t2", {V, R, V}},
      {"\t0/1", {M, H}},
      {"x/1\t0-1", {M, M}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    Line l(line("A", "G,T", "PASS", c.samples));
    std::vector<int> codes;
    CollectVCMetrics::getGenotypes(l.event, codes);
    EXPECT_EQ(codes, c.codes);
  }
  // A sites-only line has one missing code.
  Line sites("chr1\t5\t.\tA\tG\t.\tPASS\t.");
  std::vector<int> codes;
  CollectVCMetrics::getGenotypes(sites.event, codes);
  EXPECT_EQ(codes, std::vector<int>{M});
}

TEST(CollectVCMetricsTest, AlleleDepthsOfTheSampleColumns) {
  using Depths = std::vector<std::vector<int>>;
  struct Case {
    std::string format;
    std::string samples;
    Depths depths;
  };
  const Case cases[] = {
      {"GT:AD", "0/1:3,5\t1/1:0,12\t./.:4,4\t0/1:.\t0/1\t0/1:", {{3, 5}, {0, 12}, {}, {0}, {}, {}}},
      {"GT:GQ:AD:DP", "0/1:30:4,6:10\t0/0:20:.,7:7\t0/1:.:1,2,3", {{4, 6}, {0, 7}, {1, 2, 3}}},
      {"GT:DP", "0/1:30\t1/1:2", {{}, {}}},
      // Nothing after the field of AD is looked at; a no-call empties the list.
      {"AD:GT", "5,6:./.\t./.:1,1", {{5, 6}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.samples);
    Line l(line("A", "G", "PASS", c.samples, c.format));
    Depths depths = {{9, 9, 9}};  // reused lists are replaced
    CollectVCMetrics::getAlleleDepths(l.event, depths);
    EXPECT_EQ(depths, c.depths);
  }
  // A depth that is no count is refused, naming the record and the column.
  for (const char* samples : {"0/1:3,5\t0/0:x,7", "0/1:3,5\t0/0:7,2x", "0/1:3,5\t0/0:-1,7", "0/1:3,5\t0/0:4,,7"}) {
    SCOPED_TRACE(samples);
    Line l(line("A", "G", "PASS", samples, "GT:AD"));
    Depths depths;
    try {
      CollectVCMetrics::getAlleleDepths(l.event, depths);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("sample column 2: AD: value"), std::string::npos) << e.what();
    }
  }
}

// Each record alone, as an engine counts it: the summary and the samples it
// reaches (the fixture's S1 to S4), with the dbSNP flags of the record. The
// records where we differ from Picard on purpose, and which the Picard
// fixture therefore leaves out, are here, with what Picard does instead.
TEST(CollectVCMetricsTest, CountingOneRecord) {
  struct Case {
    std::string line;
    bool snpKnown, indelKnown;
    std::string summary, samples;
  };
  const std::string homRef3 = "\t0/0:9,0\t0/0:3,0\t0/0:8,0";
  const Case cases[] = {
      // A known het transition: the singleton, the reference bias.
      {line("A", "G", "PASS", "0/1:10,5\t0/0:9,0\t./.:.\t0/0"), true, false,
       "snps=1 dbSnps=1 singletons=1 refDepth=10 altDepth=5 dbTi=1",
       "S1{snps=1 dbSnps=1 singletons=1 refDepth=10 altDepth=5 dbTi=1 het=1}"},
      {line("A", "G", "PASS", "0/0\t0/0\t0/0\t0/0"), true, false, "", ""},
      // Nobody called: the site counts, no sample does.
      {line("A", "C", "PASS", "./.\t./.\t.|.\t."), false, false, "snps=1 novelTv=1", ""},
      // Lower-case bases are bases: a to g is a transition.
      {line("a", "g", ".", "1/1:0,7" + homRef3), false, false, "snps=1 novelTi=1",
       "S1{snps=1 novelTi=1 homVar=1}"},
      {line("A", "g", "PASS", "0/1:1,2" + homRef3), false, false, "snps=1 singletons=1 refDepth=1 altDepth=2 novelTi=1",
       "S1{snps=1 singletons=1 refDepth=1 altDepth=2 novelTi=1 het=1}"},
      // Failing records count as filtered for their carriers, and nothing else.
      {line("A", "G", "PASS;LowQual", "0/1:3,3\t1/1:0,3\t./.\t0/0"), true, false, "filteredSnps=1",
       "S1{filteredSnps=1} S2{filteredSnps=1}"},
      {line("A", "G,T", "q10", "1/2:0,3,3\t0/0\t0/0\t0/0"), false, false, "filteredSnps=1", "S1{filteredSnps=1}"},
      {line("AT", "A", "LowQual", "0/1\t0/0\t0/0\t0/0"), false, false, "filteredIndels=1", "S1{filteredIndels=1}"},
      {line("A", "G,AT", "q10", "0/1\t0/2\t0/0\t0/0"), false, false, "", ""},
      // Simple indels, novel and known.
      {line("AT", "A", ".", "0/0\t0/1:4,4\t0/0\t0/0"), false, false, "indels=1 singletons=1 novelDel=1",
       "S2{indels=1 singletons=1 novelDel=1 het=1}"},
      {line("A", "AT", "PASS", "1/1\t0/0\t0/1\t0/0"), false, true, "indels=1 dbIndels=1 dbIns=1",
       "S1{indels=1 dbIndels=1 dbIns=1 homVar=1} S3{indels=1 dbIndels=1 dbIns=1 het=1}"},
      {line("AT", "A", "PASS", "1/1\t0/0\t0/0\t0/0"), true, true, "indels=1 dbIndels=1 dbDel=1",
       "S1{indels=1 dbIndels=1 dbDel=1 homVar=1}"},
      // Complex indels: first bases differ, neither allele one base, several alleles.
      {line("AT", "GTT", "PASS", "0/1\t0/0\t0/0\t0/0"), false, true, "complex=1 dbComplex=1 singletons=1",
       "S1{complex=1 dbComplex=1 singletons=1 het=1}"},
      {line("ATT", "AG", "PASS", "1/1\t0/0\t0/0\t0/0"), false, false, "complex=1", "S1{complex=1 homVar=1}"},
      {line("A", "AT,ATT", "PASS", "1/2\t0/1\t0/0\t0/0"), false, true, "complex=1 dbComplex=1",
       "S1{complex=1 dbComplex=1 het=1} S2{complex=1 dbComplex=1 het=1}"},
      // Multi-allelic substitutions; "." beside an allele makes a list of two
      // (Picard drops the "." and counts a bi-allelic SNP).
      {line("A", "G,T", "PASS", "1/2:0,3,4\t0/1:5,5,0\t0/0\t0/0"), true, false, "multi=1 dbMulti=1",
       "S1{multi=1 dbMulti=1 het=1} S2{multi=1 dbMulti=1 het=1}"},
      {line("A", "G,.", "PASS", "0/1:5,5\t0/0\t0/0\t0/0"), false, false, "multi=1 singletons=1",
       "S1{multi=1 singletons=1 het=1}"},
      // MNPs, symbolic alleles and breakends count as calls of their carriers only.
      {line("AC", "GT", "PASS", "0/1\t0/0\t0/0\t0/0"), false, false, "singletons=1", "S1{singletons=1 het=1}"},
      {line("A", "<DEL>", "PASS", "0/0\t1/1\t0/0\t0/0"), false, true, "", "S2{homVar=1}"},
      {line("A", "A[chr2:100[", "PASS", "0/1\t0/0\t0/0\t0/0"), false, true, "singletons=1", "S1{singletons=1 het=1}"},
      {line("A", "A.", "PASS", "0/1\t0/1\t0/0\t0/0"), false, true, "", "S1{het=1} S2{het=1}"},
      {line("A", "*", "PASS", "0/1\t0/0\t0/0\t0/0"), false, false, "snps=1 singletons=1 novelTv=1",
       "S1{snps=1 singletons=1 novelTv=1 het=1}"},
      {line("A", ".", "PASS", "0/1\t0/0\t0/0\t0/0"), true, true, "", ""},
      // A haploid carrier; a half call, which is no call (Picard counts the
      // site for the sample, though neither as het nor as hom-var).
      {line("A", "C", "PASS", "1:0,5\t0:4,0\t.\t0"), false, false, "snps=1 novelTv=1", "S1{snps=1 novelTv=1 homVar=1}"},
      {line("A", "G", "PASS", "1/.:3,4\t0/0\t0/0\t0/0"), false, false, "snps=1 novelTi=1", ""},
      // AD beyond two values: the first two; fewer: none (Picard fails).
      {line("A", "G", "PASS", "0/1:3,4,5\t0/1:9\t0/1:.\t0/0"), false, false, "snps=1 refDepth=3 altDepth=4 novelTi=1",
       "S1{snps=1 refDepth=3 altDepth=4 novelTi=1 het=1} S2{snps=1 novelTi=1 het=1} S3{snps=1 novelTi=1 het=1}"},
      // A SNP is not known through an indel, nor an indel through a SNP.
      {line("A", "G", "PASS", "0/1\t1/1\t0/0\t0/0"), false, true, "snps=1 novelTi=1",
       "S1{snps=1 novelTi=1 het=1} S2{snps=1 novelTi=1 homVar=1}"},
      // A sites-only record counts in the summary; it has no singleton
      // (Picard counts no record without genotypes).
      {"chr1\t100\t.\tC\tT\t50\tPASS\t.", true, false, "snps=1 dbSnps=1 dbTi=1", ""},
      // A column past the header's samples belongs to nobody: the het of S1
      // stays a singleton.
      {line("A", "G", "PASS", "0/1\t0/0\t0/0\t0/0\t0/1"), false, false, "snps=1 singletons=1 novelTi=1",
       "S1{snps=1 singletons=1 novelTi=1 het=1}"},
  };
  VcSetup run;
  std::unique_ptr<Algo> algo = run.createFixture();
  algo->init();
  auto& vc = static_cast<CollectVCMetrics&>(*algo);
  ASSERT_EQ(vc.sampleNames(), (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
  std::unique_ptr<Algo::Engine> engine = run.engineOn(*algo, "chr1");
  auto& e = static_cast<CollectVCMetrics::Engine&>(*engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    e.beginShard();
    Line l(c.line);
    e.addRecord(l.event, c.snpKnown, c.indelKnown);
    EXPECT_EQ(describe(e.counts()), c.summary);
    EXPECT_EQ(describe(vc.sampleNames(), e.sampleCounts()), c.samples);
  }
}

TEST(CollectVCMetricsTest, DerivedValuesAndRowFormat) {
  CollectVCMetrics::Counts c;
  c.finalize();
  // Ratios without a denominator are 0, reals in the general notation.
  EXPECT_EQ(c.summaryLine(), "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t");

  c.totalSnps = 3, c.numInDbSnp = 1, c.dbSnpTransitions = 1, c.novelTransitions = 3, c.novelTransversions = 2;
  c.totalIndels = 3, c.numInDbSnpIndels = 2, c.dbSnpInsertions = 1, c.dbSnpDeletions = 1, c.novelInsertions = 1;
  c.totalMultiallelicSnps = 2500000, c.numInDbSnpMultiallelic = 2, c.totalComplexIndels = 0.5;
  c.refDepth = 1, c.altDepth = 2, c.numSingletons = 4, c.filteredSnps = 5, c.filteredIndels = 6;
  c.finalize();
  EXPECT_EQ(c.summaryLine(),
            "3\t1\t2\t5\t0.333333\t0\t1.5\t3\t1\t6\t0.666667\t2\t1\t0\t2.5e+06\t2\t0.5\t0\t0.333333\t4\t");
  // The fraction of known SNPs is a single-precision value.
  EXPECT_EQ(c.pctDbSnp, 1.0f / 3.0f);

  CollectVCMetrics::SampleCounts s;
  s.hetCount = 7, s.homVarCount = 2, s.totalSnps = 1;
  s.finalize();
  EXPECT_EQ(s.detailLine("NA12878"), "NA12878\t3.5\t1\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t");
  CollectVCMetrics::SampleCounts none;
  none.finalize();
  EXPECT_EQ(none.detailLine("x").substr(0, 4), "x\t0\t");
}

TEST(CollectVCMetricsTest, RegisteredInTheMetricsGroupForTraversalOnly) {
  VcSetup run;
  std::unique_ptr<Algo> algo = run.createFixture();
  EXPECT_EQ(algo->name(), "CollectVCMetrics");
  EXPECT_EQ(algo->builderName(), "Metrics");
  EXPECT_TRUE(AlgoRegistry::instance().find("CollectVCMetrics")->isListed());
  EXPECT_TRUE(algo->skipsUnmappedReads());
  algo->init();
  // Refused like every other metric: a shard's calls would be counted as the file's.
  for (int mode : {kModeSharded, kModePassthru}) {
    run.context.mode = mode;
    EXPECT_THROW(algo->init(), std::runtime_error) << mode;
  }
  run.context.mode = kModeSharded;
  try {
    algo->init();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Algo CollectVCMetrics does not support sharded traversal mode");
  }
}

TEST(CollectVCMetricsTest, OptionAndInputErrors) {
  TempDir files("vcm_inputs");
  const std::string calls = fixture("calls.vcf.gz"), db = fixture("dbsnp.vcf.gz");
  // Contigs of another length; a file without its index.
  std::string other = vctest::vcfHeader({"S1"});
  other.replace(other.find("length=60000"), 12, "length=123");
  const std::string otherPath = files.write("other.vcf", other);
  commandOutput("bgzip -f '" + otherPath + "' && tabix -p vcf '" + otherPath + ".gz'");
  fs::copy_file(calls, files.file("noindex.vcf.gz"));
  const std::string noIndex = files.file("noindex.vcf.gz");

  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"CollectVCMetrics", "-v", calls, "-d", db}, "invalid: CollectVCMetrics: missing output file"},
      {{"CollectVCMetrics", "-v", calls, "-d", db, "OUT", "more"}, "invalid: CollectVCMetrics: extra argument after output"},
      {{"CollectVCMetrics", "--bogus", "-v", calls, "-d", db, "OUT"}, "invalid: CollectVCMetrics: unknown option"},
      {{"CollectVCMetrics", "-v", calls, "-d", db, "-d"}, "invalid: CollectVCMetrics: unknown option"},
      {{"CollectVCMetrics", "--vcf", otherPath + ".gz", "-d", db, "OUT"},
       "invalid: CollectVCMetrics: Contigs in vcf " + otherPath + ".gz are not compatible with reference"},
      {{"CollectVCMetrics", "-v", calls, "--dbsnp", otherPath + ".gz", "OUT"},
       "invalid: CollectVCMetrics: Contigs in vcf " + otherPath + ".gz are not compatible with reference"},
      {{"CollectVCMetrics", "-v", "/no/such.vcf.gz", "-d", db, "OUT"},
       "runtime: Error: Failed to open vcf file /no/such.vcf.gz: No such file or directory\n"},
      {{"CollectVCMetrics", "-v", noIndex, "-d", db, "OUT"},
       "runtime: Error: Failed to load index for " + noIndex +
           ": a .tbi or .idx index is needed beside it; compress the file with bgzip and index it with tabix\n"},
      {{"CollectVCMetrics", "-v", calls, "-d", db, "/no/such/dir/out"},
       "runtime: CollectVCMetrics: cannot create output file /no/such/dir/out.variant_calling_summary_metrics: No such "
       "file or directory"},
      {{"CollectVCMetrics", "-v", calls, "OUT"}, "invalid: CollectVCMetrics: no reference dbSNP file"},
      {{"CollectVCMetrics", "-d", db, "OUT"}, "invalid: CollectVCMetrics: no vcf file for analysis"},
      // A later path replaces an earlier one.
      {{"CollectVCMetrics", "-v", "/no/such.vcf.gz", "-v", calls, "-d", db, "OUT"},
       "runtime: Error: Failed to open vcf file /no/such.vcf.gz: No such file or directory\n"},
      {{"CollectVCMetrics", "-d", db, "-v", calls, "--dbsnp", db, "OUT"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    VcSetup run;
    EXPECT_EQ(createError(run, c.words), c.error);
  }

  VcSetup noReference;
  noReference.context.reference = nullptr;
  EXPECT_EQ(createError(noReference, {"CollectVCMetrics", "-v", calls, "-d", db, "OUT"}),
            "invalid: Error: CollectVCMetrics: Missing reference");

  // Neither file is made when a VCF is missing: the outputs open at init.
  VcSetup run;
  EXPECT_EQ(createError(run, {"CollectVCMetrics", "-v", calls, "OUT"}),
            "invalid: CollectVCMetrics: no reference dbSNP file");
  EXPECT_FALSE(fs::exists(run.dir.file("out.variant_calling_summary_metrics")));
  EXPECT_FALSE(fs::exists(run.dir.file("out.variant_calling_detail_metrics")));
}

// Opening an output empties it: an output that is one of the inputs is
// refused before it is opened.
TEST(CollectVCMetricsTest, AnOutputThatIsAnInputIsRefused) {
  VcSetup run;
  const std::string calls = run.dir.file("calls.vcf.gz"), output = run.dir.file("in.variant_calling_detail_metrics");
  fs::copy_file(fixture("calls.vcf.gz"), calls);
  fs::copy_file(fixture("calls.vcf.gz.tbi"), calls + ".tbi");
  fs::create_symlink(calls, output);
  const auto size = fs::file_size(calls);
  EXPECT_EQ(createError(run, {"CollectVCMetrics", "-v", calls, "-d", fixture("dbsnp.vcf.gz"), run.dir.file("in")}),
            "invalid: CollectVCMetrics: output file " + output + " is also an input file");
  EXPECT_EQ(fs::file_size(calls), size);
}

TEST(CollectVCMetricsTest, HelpModePrintsUsageAndOpensNothing) {
  VcSetup run;
  run.context.mode = kModeHelp;
  testing::internal::CaptureStderr();
  std::unique_ptr<Algo> algo = run.create({"CollectVCMetrics", "-v", "/no/such.vcf", "OUT"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage for CollectVCMetrics:\n  driver -r reference.fasta [driver_options] \\\n"
            "         --algo CollectVCMetrics [algo_options] --vcf/-v input.vcf \\\n"
            "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n"
            "Options for CollectVCMetrics:\n"
            "  -d, --dbsnp           dbSNP file\n"
            "  -v, --vcf             Input VCF file for analysis\n");
  EXPECT_NE(algo->supportedModes() & (1u << kModeHelp), 0u);
  algo->init();
  algo->close();
  EXPECT_TRUE(fs::is_empty(run.dir.path()));
}
