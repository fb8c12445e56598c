// ContaminationAssessment.h: the fraction of an individual's reads that come
// from another person, per sample, read group or all reads together: at the
// sites where the individual is homozygous for a population's minor allele,
// every base showing the major allele is evidence of contamination.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

class Read;
class VCFCache;
struct ContaminationData;

// Traversal mode only. Engines select sites and build per-site records per
// category; the merge thread gathers them (and the optional base report) in
// genome order; close writes one row per category. When the inputs give
// nothing to estimate from, close writes the header alone, logs why and
// defers exit status 1 to 4 (Algo::deferExitStatus).
class ContaminationAssessment : public Algo {
 public:
  enum class Type { kSample = 0, kReadGroup = 1, kMeta = 2 };
  struct Options {
    Type type = Type::kMeta;
    std::int32_t minBaseQual = 20, minMapQual = 20;
    double trimFrac = 0.01, trimThresh = 0.95;
    double precision = 0.1;  // percent; positive
    std::int32_t minBasecount = 500, minDepth = 0;
    std::int32_t trimInterval = 0, minGenotypeDepth = 50;  // accepted, unused
    double minGenotypeRatio = 0.8, minUgLikelihood = 5.0;  // accepted, unused
    std::uint32_t readMask = 0x704;
    std::string population = "CEU";
    std::string popVcf, genotypeVcf, baseReport, output;
  };
  class Engine;
  class Result;

  ContaminationAssessment(AlgoContext* context, int argc, char** argv);
  ~ContaminationAssessment() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  bool skipsUnmappedReads() const override { return true; }

  const Options& options() const { return options_; }
  // Category names in category order; the category of a read by its read group index.
  const std::vector<std::string>& categories() const { return categories_; }
  // The category of a read; -1 for none (SAMPLE without a sample name).
  int readCategory(const Read& read) const;
  int debugLevel() const { return debugLevel_; }

 private:
  Options options_;
  int debugLevel_ = 0;
  std::vector<std::string> categories_;
  std::vector<int> categoryOfReadGroup_;
  std::unique_ptr<VCFCache> population_, genotypes_;
  std::FILE* baseReport_ = nullptr;
  std::unique_ptr<Result> total_;
};

class ContaminationAssessment::Result : public Algo::Result {
 public:
  explicit Result(std::size_t categories) : sites(categories) {}
  ~Result() override;
  std::string tempPath;  // the shard's base-report lines; empty without a base report
  std::uint64_t bases = 0, populationSites = 0, homVariantSites = 0, coveredSiteCategories = 0, records = 0;
  std::uint64_t windowsWithReads = 0;  // windows whose fetch found a read under the read mask
  // Per category, in genome order; owned.
  std::vector<std::vector<std::unique_ptr<ContaminationData>>> sites;
};
