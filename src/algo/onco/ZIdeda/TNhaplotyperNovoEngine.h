// TNhaplotyperNovoEngine.h: the per-thread engine of Somalyx's small-variant
// detector. This file holds its frame: the record copy, the shard's
// temporary VCF (VariantCallAlgo::Engine), the shard's area-info and
// haplotype BAM parts and the result that hands them to the detector. The
// scan and the region steps hang off callRegions.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/ZIdeda/TNhaplotyperNovo.h"
#include "algo/vcalgo/VariantCallEngine.h"

namespace activeregion {
class HapBamWriter;
}

namespace onco {

// Used by its worker thread only; caches and writers are the thread's own
// copies of the detector's.
class TNhaplotyperNovo::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(AlgoContext* context, TNhaplotyperNovo* detector);
  ~Engine() override;

  // The shard's temporary VCF, area-info part and haplotype BAM part.
  void beginShard() override;
  // Hands the window to callRegions; the reads below neededStart() may go.
  void process(std::uint32_t from, std::uint32_t to) override;
  // Closes the parts; the result carries their paths and the shard's
  // VariantCallAlgo::Result (whose temporary VCF the detector appends).
  std::unique_ptr<Algo::Result> endShard() override;

  // The active-locus scan and region calling of [from, to); records go to
  // the shard's temporary VCF through emitRecord. Nothing in this frame.
  virtual void callRegions(std::uint32_t from, std::uint32_t to);
  // The shard is ending: regions still open are finished. Nothing in this frame.
  virtual void finishRegions();

  const TNhaplotyperNovoParam& param() const { return param_; }
  TNhaplotyperNovo* detector() const { return detector_; }
  // The shard's area-info part (null without area_info).
  std::FILE* areaInfo() const { return areaInfo_; }
  // The shard's haplotype BAM part (null without bam_output).
  activeregion::HapBamWriter* hapBam() const { return bamWriter_.get(); }

 protected:
  TNhaplotyperNovoParam param_;
  std::vector<std::unique_ptr<VCFCache>> cosmicCaches_;
  std::vector<std::unique_ptr<VCFCache>> ponCaches_;

 private:
  TNhaplotyperNovo* detector_;
  std::string areaInfoPart_;
  std::FILE* areaInfo_ = nullptr;
  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;
};

}  // namespace onco
