// TNsnv.h: the pileup tumor-normal SNV caller: options, samples, the shared
// tables, the outputs (VCF, call_stats table, five wiggle tracks) and the
// in-order assembly of the shards' parts.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/activeregion/DebugLoci.h"
#include "algo/onco/TNsnv/BaseModels.h"
#include "algo/onco/TNsnv/PowerTables.h"
#include "algo/onco/common/LodPowerTable.h"
#include "readdata/vcf/VCFHeader.h"

class VCFCache;
class VCFWriter;
struct RunPart;

namespace onco::tnsnv {

// Outputs by index; 1 is the VCF (the positional argument).
enum TNsnvOutput { kCallStats = 0, kVcf, kStdCov, kQ20Cov, kPower, kTumorDepth, kNormalDepth, kOutputCount };

// Built on the main thread; init, processResult and close run there or on the
// merge thread, one at a time. Engines only read what the constructor and
// init filled.
class TNsnv : public Algo {
 public:
  class Engine;
  class Result;

  struct Options {
    std::string dbsnp, tumorSample, normalSample;
    std::vector<std::string> cosmic, pon;
    bool detectPon = false, outOnlyPass = false, outAllLocus = false, outAllAllele = false;
    bool verboseWiggle = false, moreInfoInVcf = false;
    float minInitTumorLod = 4.0f, minTumorLod = 6.3f, contaminationFrac = 0.02f, minCellMutationFrac = 0;
    double minNormalLod = 2.2f;
    float minStrandBiasLod = 2.0f, minStrandBiasPower = 0.9f, minDbsnpNormalLod = 5.5f;
    float minNormalAlleleFrac = 0, minTumorAlleleFrac = 0.005f;
    int minBaseQual = 5, maxIndel = 3;
    float maxReadClipFrac = 0.3f, maxMapq0Frac = 0.5f;
    double minPirMedian = 10, minPirMad = 3;
    std::uint8_t maxAltMapq = 20;
    int maxNormalAltCnt = 2, maxNormalAltQsum = 20;
    double maxNormalAltFrac = 0.03, powerAlleleFrac = 0.3f;
    std::uint32_t readFlagMask = 0x40704, readFlagMask2 = 0x40204;
  };

  // The sequencing error rate of every power table: 0.001 as a float.
  static constexpr double kErrorRate = static_cast<double>(0.001f);
  static constexpr std::uint32_t kMaxPowerDepth = 1024;
  // A base must be above this quality to count for the tumor's ALT evidence.
  static constexpr int kMinTumorEvidenceQual = 13;
  static constexpr int kMaxMismatchQualSum = 100;

  TNsnv(AlgoContext* context, int argc, char** argv);
  ~TNsnv() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  void addProperties(RunProperties& properties) override;

  const Options& options() const { return opt_; }
  const std::string& outputPath(int i) const { return paths_[i]; }
  double contamination() const { return contamination_; }
  int tumorIndex() const { return tumorIndex_; }
  int normalIndex() const { return normalIndex_; }
  bool hasNormal() const { return !opt_.normalSample.empty(); }
  const BaseTables& tables() const { return tables_; }
  const AlleleFracPowerTable& tumorPower() const { return alleleFracPower_; }
  const LodPowerTable& strandPower() const { return strandPower_; }
  const NormalHomRefPowerTable& normalPower(bool dbsnp) const { return dbsnp ? dbsnpNormalPower_ : normalPower_; }
  const VarAlleleDiploidModelWithCache& hetModel() const { return hetModel_; }
  const VarAlleleDiploidModelWithCache& contaminationModel() const { return contaminationModel_; }
  const activeregion::DebugLoci& debugLoci() const { return debugLoci_; }
  VCFCache* dbsnpCache() const { return dbsnp_.get(); }
  const std::vector<std::unique_ptr<VCFCache>>& cosmicCaches() const { return cosmic_; }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return pon_; }
  VCFWriter* writer() const { return writer_.get(); }

 private:
  void parse(int argc, char** argv);
  void bindSamples();
  void buildTables();
  // The --merge run: joins mergeParts_ into the output once they are known
  // to be one run's parts, whole, once and in order.
  void mergePartialFiles();
  // This part's description for one of its outputs (RunPart::output).
  RunPart described(const char* output) const;
  void addCommandLineHeader(int argc, char** argv);
  void buildVcfHeader();

  Options opt_;
  std::array<std::string, kOutputCount> paths_;
  std::vector<std::string> mergeParts_;
  bool merge_ = false, mergeText_ = false;
  double contamination_ = 0;
  int tumorIndex_ = -1, normalIndex_ = -1;

  BaseTables tables_;
  AlleleFracPowerTable alleleFracPower_;
  LodPowerTable strandPower_;
  NormalHomRefPowerTable normalPower_, dbsnpNormalPower_;
  VarAlleleDiploidModelWithCache hetModel_, contaminationModel_;
  activeregion::DebugLoci debugLoci_;

  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
  VCFHeader header_;
  std::unique_ptr<VCFWriter> writer_;
  std::array<std::FILE*, kOutputCount> files_{};

  // Where the wiggle tracks stand: the next position they expect.
  std::string wiggleContig_;
  std::int64_t wigglePos_ = 0;
  bool firstResult_ = true;
};

}  // namespace onco::tnsnv
