// Haplotyper.h: the germline caller of small variants by local assembly:
// active regions are assembled into candidate haplotypes, every read is
// scored against every haplotype and each candidate position is genotyped;
// registered as "Haplotyper".
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/DebugLoci.h"
#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/ShardRegions.h"
#include "algo/activeregion/VarMap.h"
#include "algo/assembler/FeatureGraphRecords.h"
#include "algo/assembler/local/KmerCoverageParam.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

namespace activeregion {
class HapBamWriter;
}
class OptionRows;
namespace pairhmm {
class PairHMM;
}
class RefAltLikelihoodTable;

using activeregion::AssemblyMetrics;

// Options are parsed and checked by the constructor (std::invalid_argument
// with the algorithm's name first); the pair-HMM, the activity table and the
// k-mer coverage parameters are built there too and only read afterwards, by
// every engine at once.
class Haplotyper : public VariantCallAlgo {
 public:
  class Engine;
  class Result;
  struct AssemblyTask;
  class RefConfidenceModel;

  // The region's candidate alleles (activeregion/VarMap.h).
  using VarEntry = activeregion::VarEntry;
  using VarMap = activeregion::VarMap;

  struct Param {
    std::int32_t prune_factor = 2;
    std::int32_t min_base_qual = 10;
    std::int32_t min_map_qual = 20;
    std::int32_t max_alt_alleles = 0;  // 0: derived from the ploidy
    std::int32_t ploidy = 2;
    std::int32_t phasing = -1;
    std::int32_t phmm_chunk_size = 1000;
    std::int32_t pcr_indel_model = 3;  // NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE
    std::string phmm_param;
    // Reads with the mate on another contig are not scored against haplotypes.
    std::uint32_t read_status_mask = 65536;
    std::uint32_t clip_flags = 2;  // bit 0 trim soft clips; bit 1 adaptor clipping
    // Clips cut at STR errors: from 1 the assembly's, from 2 also genotyping's.
    std::int32_t trim_str_errors = 0;
    std::uint32_t read_flag_mask = 0x40704;
    std::uint32_t read_flag_mask_base = 0x40204;
    std::int32_t assemble_qlen = -1;
    std::int32_t refconf_margin = 20;
    std::vector<std::int32_t> kmer_sizes{10, 25};
    double kmer_missing_rate = 1e-9;
    std::int32_t assemble_mode = 1;
    std::int32_t resample_depth = 10000;
    std::int32_t resample_read_len = 100;
    std::int32_t max_region_size = 300;
    bool output_assemble_metric = false;
    bool clean_nocall_base = false;
    bool coalign_hap = false;
    std::int32_t expect_dcov_MK = 1000;
    std::int32_t min_base_qual_asm = 10;
    FeatureGraphParams fg;
    KmerCoverageParam coverage;
    // Where the twin callers differ beyond their options: how a position's
    // extent widens its activity (ActivityProfile::centredExtents), and the
    // trimming flag that widens haplotype windows by their deletions.
    bool centred_extents = true;
    bool trim_extend_deletions = false;
  };

  // argv[0] is the algorithm name, then the segment's words.
  Haplotyper(AlgoContext* context, int argc, char** argv);
  ~Haplotyper() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  const Param& param() const { return param_; }
  const pairhmm::PairHMM& hmm() const { return *hmm_; }
  const RefAltLikelihoodTable& table() const { return *table_; }
  // The haplotype BAM output: null without bam_output.
  const activeregion::HapBamWriter* hapBamWriter() const { return bamWriter_.get(); }
  // The regions to print debug listings for (`dbgloc`, read by the constructor).
  const activeregion::DebugLoci& debugLoci() const { return debugLoci_; }
  const std::string& bamOutput() const { return bamOutput_; }

 protected:
  // What a twin caller changes in the shared construction. Hooks get the
  // option block and the algorithm; they throw std::invalid_argument.
  struct Variant {
    std::function<void(Param&)> setDefaults;  // before the options
    // Adds the twin's own rows to the Haplotyper's, and moves or rewords
    // theirs for its help.
    std::function<void(OptionRows&, Param&, VariantCallAlgo&)> addRows;
    // Once the likelihood table is built, before the k-mer coverage estimate.
    std::function<void(Param&, VariantCallAlgo&)> afterTable;
    bool minBaseQualSetsAsm = true;  // min_base_qual sets min_base_qual_asm too
    bool phaseInEveryMode = false;   // not only in gvcf mode
  };
  Haplotyper(AlgoContext* context, int argc, char** argv, const Variant& variant);

 private:
  // The Haplotyper's own rows, after the shared caller rows.
  void addOwnRows(OptionRows& rows, const Variant& variant);
  void parseKmerSizes(const char* value);
  void readPhmmParams();
  void printMetrics() const;
  void makeHapBamWriter();  // HapBamOutput.cpp

  Param param_;
  std::unique_ptr<pairhmm::PairHMM> hmm_;
  std::unique_ptr<RefAltLikelihoodTable> table_;
  AssemblyMetrics metrics_;
  activeregion::DebugLoci debugLoci_;
  std::string bamOutput_;
  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;
  std::string programCommandLine_;  // for the haplotype BAM header
};

class Haplotyper::Result : public Algo::Result {
 public:
  ~Result() override;
  std::int64_t size() const override;

  std::unique_ptr<Algo::Result> inner;  // the shard's VariantCallAlgo::Result
  std::string bamPath;
  AssemblyMetrics metrics;
};
