// TNhaplotyper2.h: the assembly-based tumor-normal caller of somatic SNVs and
// indels; registered as "TNhaplotyper2". This file holds the algorithm: its
// options, samples, caches, header and the merge of the shards' outputs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/region/TumorNormalCaller.h"

class OptionRows;
namespace pairhmm {
class PairHMM;
}
class VCFCache;

namespace onco::tnhaplotyper2 {

// Options are parsed and checked by the constructor (std::invalid_argument,
// "TNhaplotyper2" then the failure); the samples, the pair-HMM and the debug
// loci are fixed there too. After init every engine reads the parameter
// block, the caches' indexes and the pair-HMM at once, without locks.
class TNhaplotyper2 : public TumorNormalCaller {
 public:
  class Engine;

  struct Param {
    std::int32_t prune_factor = 2;
    std::int32_t min_base_qual = 10;
    std::int32_t clip_min_base_qual = 10;
    std::vector<std::int32_t> kmer_sizes{10, 25};
    std::int32_t assemble_mode = 1;
    std::int32_t resample_depth = 10000;
    std::int32_t resample_read_len = 100;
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
    float min_init_tumor_lod = 2.0f;
    double min_normal_lod = static_cast<double>(2.2f);
    std::uint32_t read_fetch_mask = 0x40704;
    double tumor_contamination_frac = 0;
    double normal_contamination_frac = 0;
    std::int32_t contamination_downsample_mode = 1;
    double min_emit_tumor_lod = 3.0;
    double somatic_log10_prior = -6.0;
    std::int32_t pcr_indel_model = 3;  // NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE
    bool phasing = true;
    std::int32_t phmm_chunk_size = 1000;
    double default_af = 0.001;
    double max_germline_af = 0.01;
    bool call_pon_sites = false;
    double max_error_per_read = 2.0;
    bool clip_by_minbq = false;
    double filter_t_alt_frac = 0;
    std::int32_t trim_flags = 2;  // bit 0: trim soft clips
    std::int32_t tumor_sample_index = -1;
    std::int32_t normal_sample_index = -1;  // -1: tumor-only
  };

  // argv[0] is the algorithm name, then the segment's words.
  TNhaplotyper2(AlgoContext* context, int argc, char** argv);
  ~TNhaplotyper2() override;

  void init() override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const Param& param() const { return param_; }
  const pairhmm::PairHMM& hmm() const { return *hmm_; }
  // Null without germline_vcf; the engines read through copies.
  const VCFCache* germlineCache() const { return germlineCache_.get(); }
  const std::vector<std::unique_ptr<VCFCache>>& ponCaches() const { return ponCaches_; }

 private:
  void addRows(OptionRows& rows, bool& merge);
  void parseKmerSizes(const char* text);
  // The options, applied in ascending order of name, and the output words.
  // True for a merge, which ends the construction.
  bool parseSegment(OptionRows& rows, const bool& merge, int argc, char** argv);
  void finishSetup();
  void setupHeader();

  Param param_;
  std::string germlinePath_;
  std::vector<std::string> ponPaths_;
  std::string readFlagMask_;
  std::unique_ptr<VCFCache> germlineCache_;
  std::vector<std::unique_ptr<VCFCache>> ponCaches_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  std::string programCommandLine_;  // for the haplotype BAM header
};

}  // namespace onco::tnhaplotyper2
