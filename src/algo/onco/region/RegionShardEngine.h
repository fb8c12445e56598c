// RegionShardEngine.h: the shard frame of the haplotype-based tumor-normal
// engines: the activity profile, depth tracker and shard ownership of one
// shard, the range scanned around it, the scan kept behind the driver's
// windows, the regions cut from the profile, a scan window's reference and
// reads, and the shard's area-info and haplotype BAM parts.
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/ActivityProfile.h"
#include "algo/activeregion/ShardRegions.h"
#include "algo/activeregion/WindowTracker.h"
#include "algo/onco/region/AnnotationSite.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "readdata/ref/Interval.h"

namespace activeregion {
class HapBamWriter;
struct RegionAssembly;
}
class Read;

namespace onco {

// An engine's frame calls scanWindow over the shard's range, then
// processRegion for every region piece the shard owns. Used by its worker
// thread only.
class RegionShardEngine : public VariantCallAlgo::Engine {
 public:
  ~RegionShardEngine() override;

  // Scans the driver's window [from, to) kLag behind it (from the range
  // begin at the shard's first window, to the range end at its last), then
  // cuts the regions the profile can tell.
  void process(std::uint32_t from, std::uint32_t to) override;
  // The active-locus scan of [start, end) into the profile and the tracker.
  virtual void scanWindow(std::uint32_t start, std::uint32_t end) = 0;
  // One region piece cut from the profile.
  virtual void processRegion(const Interval& piece) = 0;
  // Cuts the regions the profile can tell and hands their pieces to
  // processRegion; `final` once the profile is cut at its end.
  void cutRegions(bool final);
  // At the shard end: scans on past the range end while the active run that
  // holds the shard's last position goes on (ShardOwnership::follow), as the
  // next shard leaves that run to this one, wherever the shards are cut.
  void followStretch();
  // At the shard end: follows the run over the shard end, truncates the
  // profile at the end of the work item and cuts the last regions.
  void finishProfile();

  std::uint32_t rangeBegin() const { return rangeBegin_; }
  std::uint32_t rangeEnd() const { return rangeEnd_; }
  // The shard's area-info part (null without one).
  std::FILE* areaInfo() const { return areaInfo_; }
  // The shard's haplotype BAM part (null without one).
  activeregion::HapBamWriter* hapBam() const { return bamWriter_.get(); }

 protected:
  // `bamWriter`: the algorithm's haplotype BAM writer, copied for this
  // thread (null without one); its parts are named after `bamOutput`.
  RegionShardEngine(AlgoContext* context, VariantCallAlgo* algo, const activeregion::HapBamWriter* bamWriter,
                    std::string bamOutput);

  // The frame of a new shard: the profile from the work item's start, the
  // range [shard start - extension, shard end + extension + 600) within the
  // contig (followStretch moves its end on), the reads needed for it
  // (`neededPadding` more past its end), the ownership rule and the tracker.
  void beginFrame(std::uint32_t neededPadding, std::int32_t resampleReadLen);
  // The reference of [start, end) into refBases and the reads over what it
  // holds into `reads`; returns where the reference ends, `start` when there
  // is none (past the contig end). A reference that cannot be read throws.
  std::uint32_t fetchWindow(std::uint32_t start, std::uint32_t end, std::uint32_t readMask, std::list<Read*>& reads);
  // The reference of the region's padded interval into its refBases, every
  // base but A, C, G and T as N, and the reads over what it holds into `reads`
  // (none past the contig end). A reference that cannot be read throws.
  void fetchRegion(activeregion::RegionAssembly& region, std::uint32_t readMask, std::list<Read*>& reads);
  // One flag per position of [start, end): set inside the run's work items
  // up to the current one, where alone a position may be active.
  std::vector<char> workItemMask(std::uint32_t start, std::uint32_t end) const;

  // Opens the shard's parts: the area-info part when `areaInfoPath` is set,
  // the haplotype BAM part when there is a writer.
  void openParts(const std::string& areaInfoPath);
  // Closes them; the paths of those that were open (else left as they are).
  void closeParts(std::string* areaInfoPath, std::string* bamPath);

  // The annotators' view of the site at `position`, with the engine's
  // reference window, sample columns, header and context.
  AnnotationSite annotationSite(std::uint32_t position, const Allele& ref, std::vector<Allele>& alts,
                                const std::vector<ReadClip>& clips, std::int32_t tumorSample,
                                std::int32_t normalSample) const;

  std::uint32_t contigLength() const;
  const Interval* currentInterval() const;
  int currentIntervalIndex() const;

  activeregion::ActivityProfile profile_;
  activeregion::WindowTracker tracker_;
  activeregion::ShardOwnership ownership_;
  Interval contigInterval_;  // stands for the work item of a run without intervals
  std::uint32_t rangeBegin_ = 0;
  std::uint32_t rangeEnd_ = 0;
  std::uint32_t neededPadding_ = 0;  // reads needed past the scanned range
  std::unique_ptr<activeregion::HapBamWriter> bamWriter_;
  std::string areaInfoPath_;
  std::FILE* areaInfo_ = nullptr;  // the shard's part, open from beginShard to endShard

 private:
  std::string bamOutput_;
};

}  // namespace onco
