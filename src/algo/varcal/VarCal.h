// VarCal.h: the VarCal algorithm, which trains the variant quality
// recalibration: it collects annotated calls and their resource flags over
// the shards, fits a good and a bad Gaussian mixture in its close, and writes
// the recalibration VCF, the tranche file and the plot data.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/varcal/GaussianMixtureModel.h"
#include "algo/varcal/VariantDatum.h"
#include "base/math/JavaUtilRandom.h"
#include "readdata/ref/Contig.h"

class VCFCache;

namespace varcal {

// A training resource: a VCF and what its records say of the calls at them.
struct Resource {
  std::unique_ptr<VCFCache> cache;
  bool known = false;
  bool training = false;
  bool bad = false;
  bool truth = false;
  bool consensus = false;
  double prior = 0.0;  // Phred-scaled
  std::string name;
};

// Fills `resource` from a resource parameter text ("name,key=value,...");
// the cache stays closed. std::runtime_error for a text without a comma or a
// bad value.
void parseResourceParam(Resource& resource, const std::string& text);

// Phases as Algo.h; engines only collect, everything else runs in close on
// the calling thread, with the mixtures' parallel parts on the run's pool.
// Option errors are std::invalid_argument from the constructor.
class VarCal : public Algo {
 public:
  VarCal(AlgoContext* context, int argc, char** argv);
  ~VarCal() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // The steps of close, open to tests. prepareAnnotations: the jitter of
  // often-zero annotations and the MQ transform. recalibrate: the training
  // driver and the outputs.
  void prepareAnnotations();
  void recalibrate();
  // Standard scores from the training data's means and deviations, random
  // fillers for missing values, outlier flags, and the annotation reorder.
  // std::runtime_error for an annotation without or with constant training data.
  void normalizeData();
  void denormalize(const std::vector<VariantDatum*>& data) const;
  void writeRecalFile(const std::vector<VariantDatum*>& data);
  void createTranches(const std::vector<VariantDatum*>& data);
  void writePlotData(std::vector<VariantDatum*>& sample, GaussianMixtureModel& good, GaussianMixtureModel& bad);
  // A diagnostic listing of the data, one line per datum; nothing in a run
  // calls it. std::runtime_error when the file cannot be opened or written.
  void dumpData(const std::vector<VariantDatum*>& data, const std::string& path) const;
  void dumpData(const std::vector<VariantDatum>& data, const std::string& path) const;

  std::vector<VariantDatum>& data() { return data_; }
  const std::vector<std::string>& annotations() const { return annotations_; }
  const std::vector<double>& means() const { return means_; }
  const std::vector<double>& sigmas() const { return sigmas_; }
  const GaussianMixtureParams& params() const { return params_; }
  JavaUtil::Random& random() { return random_; }
  std::int64_t seed() const { return seed_; }
  int varType() const { return varType_; }
  const std::set<std::string>& ignoredFilters() const { return ignoredFilters_; }

 private:
  class Engine;
  class Result;
  friend class Engine;

  void dumpList(const std::vector<const VariantDatum*>& data, const std::string& path) const;

  void joinShardData();

  int varType_ = 1;  // 1 SNP, 2 INDEL, 3 BOTH
  std::string varTypeText_ = "SNP";
  bool allPoly_ = false;
  double targetTiTv_ = 2.15;
  std::int32_t plotSampleSize_ = 1000;
  std::int32_t plotSimuSteps_ = 60;
  std::vector<std::string> annotations_;
  std::string outputPath_;
  std::string plotFile_;
  std::string vcf_;
  std::vector<double> tranches_;
  std::string tranchesFile_;
  std::set<std::string> ignoredFilters_;
  std::vector<std::string> aggregatePaths_;
  std::vector<std::pair<std::string, std::string>> resourcePairs_;
  std::vector<VariantDatum> data_;
  // Each shard's data as the merge hands it over, in merge order, moved into
  // data_ once at close (joinShardData): appended one shard at a time, data_
  // grew again and again on the merge thread, whose fresh pages then held up
  // the traversal.
  std::vector<std::vector<VariantDatum>> shardData_;
  std::vector<double> means_;
  std::vector<double> sigmas_;
  GaussianMixtureParams params_;
  std::int64_t seed_ = 47382911;
  std::vector<Contig> contigs_;
  ContigNameIndex contigIndex_;
  JavaUtil::Random random_;
  std::vector<std::unique_ptr<VCFCache>> aggregateCaches_;
  std::vector<std::unique_ptr<Resource>> resources_;
  std::unique_ptr<VCFCache> inputCache_;
  std::string commandLineText_;
};

// Shuffles in place with the run's generator (one draw per position from the
// second on); lists of 0 or 1 entries draw nothing.
void shuffleData(std::vector<VariantDatum*>& list, JavaUtil::Random& random);

// The assembly name the recalibration VCF's contig lines carry, from the
// reference path: hg18, hg19, b36, b37 (also for v37), hg38, else hg19.
const char* guessRecalAssembly(const std::string& path);

}  // namespace varcal
