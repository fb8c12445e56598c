// TNhaplotyperNovoEngine.h: the per-thread engine of Somalyx's small-variant
// detector. This file holds its frame: the record copy, the shard's
// temporary VCF (VariantCallAlgo::Engine), the shard's area-info and
// haplotype BAM parts (RegionShardEngine) and the result that hands them to
// the detector; the active-locus scan (TNhaplotyperNovoScan.cpp) and the
// region calling step (TNhaplotyperNovoCalc.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/RegionAssembly.h"
#include "algo/activeregion/VarMap.h"
#include "algo/onco/somalyx/smallvariant/CallInfo.h"
#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"
#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionShardEngine.h"
#include "algo/onco/region/SiteAlleles.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovo.h"

namespace activeregion {
class HapBamWriter;
}
class Haplotype;
class Read;

namespace onco::somalyx {

struct NovoRegionCall;

// The haplotype BAM records of one called region: flushes what lies before
// pieceStart - 100, then one record per haplotype (ZH "A<s>_<e>_H<v>", s and
// e the span of `ref`) and one per clip (ZH "A<s>_<e>_H<h>", ZR
// "A<s>_<e>_H<h>_R<w>"): h is the clip's haplotype when it was realigned and
// is modeled (status bit 0x2), else -1 with the clip's own alignment. A
// scored clip's MAPQ is 0 unless modeled, then from its row held to 0..254.
// Nothing without clips; std::logic_error for a record before s.
void addNovoRegionRecords(activeregion::HapBamWriter& writer, std::uint32_t pieceStart,
                          const std::vector<const Haplotype*>& haplotypes, const Haplotype& ref,
                          const std::vector<ReadClip>& realigned, const std::vector<double>& matrix,
                          const std::vector<std::uint32_t>& status);

// Used by its worker thread only; caches and writers are the thread's own
// copies of the detector's.
class TNhaplotyperNovo::Engine : public RegionShardEngine {
 public:
  Engine(AlgoContext* context, TNhaplotyperNovo* detector);
  ~Engine() override;

  // The shard's temporary VCF, area-info part and haplotype BAM part.
  void beginShard() override;
  // The profile is cut at the shard end and the regions left are processed;
  // then the parts are closed; the result carries their paths and the
  // shard's VariantCallAlgo::Result (whose temporary VCF the detector
  // appends).
  std::unique_ptr<Algo::Result> endShard() override;

  // The active-locus scan of [start, end): counts, the two filter stages and
  // the normal test, then each locus's activity into the profile and its
  // depth into the tracker. A reference that cannot be read throws; a window
  // past the contig end adds nothing.
  void scanWindow(std::uint32_t start, std::uint32_t end) override;
  // One piece: shard gating, padding, reference, reads and clips, given
  // alleles, assembly and trimming, then calcRegion when haplotypes are left.
  void processRegion(const Interval& piece) override;
  // The called region: candidate events, clips of `padded`, likelihoods,
  // realignment, the modeled mark, area info, haplotype BAM records, then
  // callRegion and the area-info line.
  void calcRegion(const Interval& piece, const Interval& trimmed, const Interval& padded,
                  const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>& reads,
                  activeregion::VarMap& varMap);
  // Sizes `status` and `matrix` (clips x haplotypes), marks the clips, then
  // scores the usable ones, in chunks of phmm_chunk_size cells on the pool.
  void pairhmm(const Interval& region, const std::vector<Allele>& haplotypes, const std::vector<ReadClip>& clips,
               int debug, std::vector<std::uint32_t>& status, std::vector<double>& matrix);
  // A clip of fewer than 30 bases is unusable; outside syn modes 1 to 4 so is
  // a read not of the normal below min_map_qual or paired with its mate on
  // another contig. Unusable: NaN first in its row; usable: status bit 0x1.
  virtual void markUnusableReads(const std::vector<Allele>& haplotypes, const std::vector<ReadClip>& clips,
                                 std::vector<std::uint32_t>& status, std::vector<double>& matrix);
  // The per-position calls of a region (NovoRegionCall.h): the site
  // buffers, the supported haplotypes and the phaser when phasing is on, then
  // the calls of every position, finished and written through emitRecord.
  virtual void callRegion(NovoRegionCall& region);

  // The debug level of the debug loci over [start, end) of `contig`.
  int debugLevel(const char* contig, std::uint32_t start, std::uint32_t end) const;

  const TNhaplotyperNovoParam& param() const { return param_; }
  TNhaplotyperNovo* detector() const { return detector_; }

 protected:
  TNhaplotyperNovoParam param_;
  std::vector<std::unique_ptr<VCFCache>> cosmicCaches_;
  std::vector<std::unique_ptr<VCFCache>> ponCaches_;

 private:
  void traceLoci(std::uint32_t start, std::uint32_t n, const std::vector<char>& mask) const;

  TNhaplotyperNovo* detector_;
  RegionRules rules_;
  activeregion::RegionAssemblyOptions assemblyOptions_;
  std::unique_ptr<LocusStatistics> loci_;
  // Per scan window, resized without being freed.
  std::vector<LocusStat> stats_;
  std::vector<std::int32_t> flags_, prefix1_, prefix2_;
  std::vector<std::uint32_t> candidates1_, candidates2_;
  std::vector<double> probabilities_;
  std::vector<std::int32_t> extents_, depths_;
  std::vector<const VCFCache::Event*> givenEvents_, pieceEvents_;
  // callRegion's buffers, reused from region to region.
  SiteState site_;
  std::vector<VCFRecord> records_;
  std::vector<CallInfo> infos_;
  std::vector<std::int32_t> mateLinks_;
};

}  // namespace onco::somalyx
