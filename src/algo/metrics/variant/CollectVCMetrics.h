// CollectVCMetrics.h: variant-calling metrics of a VCF of calls held against
// a VCF of known variants (dbSNP): counts of SNPs, indels, multi-allelic and
// complex sites, known and novel, with their ratios, for the whole file and
// per sample, written as a summary and a detail metric file at close.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "algo/Algo.h"
#include "readdata/vcf/VCFCache.h"

// The traversal only supplies the genome's windows: each engine reads the
// records of its windows from both files through its own VCFCache copies, and
// counts every calls record once, in the window where it starts. No reads are
// used; a reference is required. Traversal mode only.
class CollectVCMetrics : public Algo {
 public:
  class Engine;
  class Result;

  // Variant type bits of a record: the OR over its alternate alleles.
  static constexpr int kSnp = 1;       // one base replaced by another
  static constexpr int kIndel = 2;     // a change of length
  static constexpr int kMnp = 4;       // several bases replaced, same length
  static constexpr int kSymbolic = 8;  // <ID>, .ACGT-style breakend ends, or [ ] breakends

  // Genotype codes of a sample column.
  static constexpr int kMissing = 0;  // no call, a half call, or unreadable
  static constexpr int kHomRef = 1;
  static constexpr int kHomVar = 2;
  static constexpr int kHet = 3;

  // The counters of one summary row. Ratios and derived counts are filled by
  // finalize; merge adds only the counted fields.
  struct Counts {
    std::int64_t totalSnps = 0, numInDbSnp = 0, filteredSnps = 0;
    std::int64_t totalIndels = 0, filteredIndels = 0, numInDbSnpIndels = 0;
    // Counted by 1.0 and printed as reals.
    double totalMultiallelicSnps = 0, numInDbSnpMultiallelic = 0;
    double totalComplexIndels = 0, numInDbSnpComplexIndels = 0;
    std::int64_t numSingletons = 0;
    std::int64_t novelSnps = 0;
    float pctDbSnp = 0;
    double dbSnpTiTv = 0, novelTiTv = 0;
    std::int64_t novelIndels = 0;
    float pctDbSnpIndels = 0;
    double dbSnpInsDelRatio = 0, novelInsDelRatio = 0, snpReferenceBias = 0;
    std::int64_t refDepth = 0, altDepth = 0;
    std::int64_t novelDeletions = 0, novelInsertions = 0, novelTransitions = 0, novelTransversions = 0;
    std::int64_t dbSnpDeletions = 0, dbSnpInsertions = 0, dbSnpTransitions = 0, dbSnpTransversions = 0;

    void merge(const Counts& other);
    // A ratio whose denominator is 0 stays 0.
    void finalize();
    // The twenty columns, each followed by a tab.
    std::string summaryLine() const;
  };

  struct SampleCounts : Counts {
    double hetHomVarRatio = 0;
    std::int64_t hetCount = 0, homVarCount = 0;

    void merge(const SampleCounts& other);
    void finalize();
    // The sample, the het/hom-var ratio and the twenty columns.
    std::string detailLine(const std::string& sample) const;
  };

  static const char* const kSummaryHeader;
  static const char* const kDetailHeader;

  // Parses the segment, opens both output files and both VCF files. In help
  // mode prints the usage and opens nothing. std::invalid_argument on bad
  // options; std::runtime_error when a VCF or its index cannot be read.
  CollectVCMetrics(AlgoContext* context, int argc, char** argv);
  ~CollectVCMetrics() override;

  // Refuses any mode but traversal; sizes the per-sample counters.
  void init() override;
  // Writes both files; std::runtime_error when one cannot be written.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // The variant type bits of a record, and its alternate allele texts in ALT
  // order (views into the record's line).
  static int getVarType(const VCFCache::Event& event, std::vector<std::string_view>& alts);
  // One genotype code per sample column; a line without sample columns gives
  // one kMissing.
  static void getGenotypes(const VCFCache::Event& event, std::vector<int>& codes);
  // One list of AD values per sample column (empty without AD or for a no-call).
  static void getAlleleDepths(const VCFCache::Event& event, std::vector<std::vector<int>>& depths);

  const std::vector<std::string>& sampleNames() const { return sampleNames_; }
  const Counts& summary() const { return summary_; }
  const std::vector<SampleCounts>& sampleCounts() const { return samples_; }
  const std::string& summaryPath() const { return summaryPath_; }
  const std::string& detailPath() const { return detailPath_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  // closeMetricFile on the file's stream.
  void closeOutput(File& file, const std::string& path);

  std::string callsPath_, dbSnpPath_;
  std::string commandLineText_;
  std::string summaryPath_, detailPath_;
  File summaryFile_, detailFile_;
  std::unique_ptr<VCFCache> calls_, dbSnp_;
  std::mutex copyMutex_;  // engines copy the readers from their own threads
  std::vector<std::string> sampleNames_;
  Counts summary_;
  std::vector<SampleCounts> samples_;
};

// One per traversal thread, with its own copies of both readers.
class CollectVCMetrics::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, CollectVCMetrics* algo, const VCFCache& calls, const VCFCache& dbSnp);
  ~Engine() override;

  void beginShard() override;
  // Counts the calls records that start in [from, to).
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

  // Counts one record; the flags say whether dbSNP knows a SNP at its start
  // or an indel covering it.
  void addRecord(const VCFCache::Event& event, bool snpKnown, bool indelKnown);

  const Counts& counts() const { return counts_; }
  const std::vector<SampleCounts>& sampleCounts() const { return samples_; }

 private:
  CollectVCMetrics* owner_;
  std::unique_ptr<VCFCache> calls_, dbSnp_;
  Counts counts_;
  std::vector<SampleCounts> samples_;
  // Scratch of one window or record, kept for their capacity.
  std::vector<const VCFCache::Event*> callEvents_, dbEvents_;
  std::vector<int> dbTypes_;
  std::vector<std::string_view> alts_;
  std::vector<int> genotypes_;
  std::vector<std::vector<int>> depths_;
};

class CollectVCMetrics::Result : public Algo::Result {
 public:
  ~Result() override;
  // With many samples a result holds far more than the default charge.
  std::int64_t size() const override;
  Counts counts;
  std::vector<SampleCounts> samples;
};
