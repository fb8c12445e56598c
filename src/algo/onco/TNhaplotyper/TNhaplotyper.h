// TNhaplotyper.h: the assembly-based tumor-normal caller with hard, named
// somatic filters; registered as "TNhaplotyper". This file holds the
// algorithm: its options, samples, resources, header, the area-info table
// and the merge of the shards' outputs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/common/LodPowerTable.h"
#include "algo/onco/region/TumorNormalCaller.h"

class OptionRows;
namespace pairhmm {
class PairHMM;
}
class VCFCache;

namespace onco::tnhaplotyper {

// Options are parsed and checked by the constructor (std::invalid_argument,
// "TNhaplotyper" then the failure); the samples, the resources, the pair-HMM,
// the strand-bias power table and the area-info table are set up there too,
// so a bad resource fails before any output exists. After init every engine
// reads the parameter block, the caches' indexes, the pair-HMM and the power
// table at once, without locks.
class TNhaplotyper : public TumorNormalCaller {
 public:
  class Engine;

  // Bits of Param::filter_flags.
  enum FilterFlag : std::uint32_t {
    kNoMapqCap = 1,
    kIgnoreNormalLodLoc = 2,
    kFilterStrContraction = 4,
    kFilterClusteredReadPosition = 8,
    kFilterStrandBias = 16,
  };

  struct Param {
    std::int32_t min_map_qual = 20;
    std::int32_t fg_min_base_qual = 15;
    std::int32_t fg_min_depth = 0;
    std::int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    std::int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    std::int32_t fg_min_scaffold_support = 0;
    std::int32_t fg_max_haplotype = 128;
    bool fg_extend_softclip = true;
    std::int32_t fg_extend_softclip_thresh = -10;
    bool detect_pon = false;
    // Single-precision settings are compared after widening to double.
    float min_tumor_allele_frac = 0.00001f;
    float min_init_tumor_lod = 4.0f;
    float min_tumor_lod = 6.3f;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = static_cast<double>(2.2f);
    double min_pir_median = 10.0;
    double min_pir_mad = 3.0;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    std::int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    std::int32_t max_normal_alt_qsum = 20;
    std::uint32_t read_fetch_mask = 0x40704;
    double min_init_normal_lod = 0.5;
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    std::int32_t contamination_downsample_mode = 1;
    double min_normal_lod_active = 1.0;
    std::int32_t max_normal_alt_active = 4;
    std::uint32_t filter_flags = kFilterStrContraction;
    std::int32_t prune_factor = 2;
    std::int32_t min_base_qual = 10;
    std::int32_t clip_min_base_qual = 10;
    std::int32_t phmm_chunk_size = 1000;
    std::int32_t pcr_indel_model = 1;  // NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE
    std::vector<std::int32_t> kmer_sizes{10, 25};
    std::int32_t assemble_mode = 1;
    std::int32_t resample_depth = 10000;
    std::int32_t resample_read_len = 100;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0;
    bool clip_by_minbq = false;
    bool phasing = true;
    std::int32_t trim_flags = 2;  // bit 0: trim soft clips
    std::int32_t tumor_sample_index = -1;
    std::int32_t normal_sample_index = -1;  // -1: tumor-only

    bool flag(FilterFlag f) const { return (filter_flags & f) != 0; }
  };

  // argv[0] is the algorithm name, then the segment's words.
  TNhaplotyper(AlgoContext* context, int argc, char** argv);
  ~TNhaplotyper() override;

  void init() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const Param& param() const { return param_; }
  const pairhmm::PairHMM& hmm() const { return *hmm_; }
  const LodPowerTable& strandPower() const { return strandPower_; }
  // Null without dbsnp; the engines read through copies.
  const VCFCache* dbsnp() const { return dbsnp_.get(); }
  const std::vector<std::unique_ptr<VCFCache>>& cosmicCaches() const { return cosmic_; }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return pons_; }

 private:
  void addRows(OptionRows& rows, bool& merge);
  // The options, applied in ascending order of name, and the output words.
  // True for a merge, which ends the construction.
  bool parseSegment(OptionRows& rows, const bool& merge, int argc, char** argv);
  void setup();
  void addHeaderDefinitions();

  Param param_;
  std::string dbsnpFile_;
  std::vector<std::string> cosmicPaths_;
  std::vector<std::string> ponPaths_;
  std::string readFlagMask_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  LodPowerTable strandPower_;
  std::string programCommandLine_;  // for the haplotype BAM header
};

}  // namespace onco::tnhaplotyper
