// RefConfidenceModel.h: the Haplotyper's gVCF reference-confidence model: the
// genotype likelihoods of every position from the reads that show the
// reference there, and the reference blocks they give over inactive gaps,
// regions without calls and the stretches of a region around its records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/haplotyper/Haplotyper.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"

class Read;
class RefAltLikelihoodTable;
struct SiteRegion;

// One per engine, used on the engine's thread only. Each step fills the
// model's evidence buffers over the positions it covers and hands their
// blocks to the engine in position order; only coverBeforeSite and
// coverRegionTail share what a region's first record computed.
class Haplotyper::RefConfidenceModel {
 public:
  // What the model asks of the engine it serves.
  class Host {
   public:
    // The engine's reference window: bases[p - start] is the base at p, for p
    // in [start, end). Valid until the engine reads another window.
    struct Window {
      const char* bases;
      std::uint32_t start;
      std::uint32_t end;
    };
    virtual ~Host();
    virtual Window referenceWindow() const = 0;
    // The reference of `region` into the window and the region's usable reads
    // appended to `reads` (none when the reference has no base there).
    // Throws std::runtime_error when the reference cannot be read.
    virtual void fetchRegion(const Interval& region, std::vector<Read*>& reads) = 0;
    // The output sample of a read, or -1.
    virtual int outputSample(const Read& read) const = 0;
    // Adds the positions [from, to) to the gVCF blocks: bases[i], depths[i]
    // and the ploidy + 1 likelihoods at likelihoods[i * (ploidy + 1)] belong
    // to position from + i.
    virtual void addBlockSites(std::uint32_t from, std::uint32_t to, const char* bases, const std::int32_t* depths,
                               const double* likelihoods, int ploidy) = 0;
    virtual std::uint32_t contigLength() const = 0;
  };

  // The reads and reference that give a stretch its evidence are taken from
  // this far before it, and to at least this far past it.
  static constexpr std::uint32_t kFlank = 100;

  // `host`, `param`, `table` and `debugLoci` must outlive the model.
  RefConfidenceModel(Host& host, const Param& param, const RefAltLikelihoodTable& table,
                     const activeregion::DebugLoci& debugLoci, std::size_t sampleCount);
  RefConfidenceModel(const RefConfidenceModel&) = delete;
  RefConfidenceModel& operator=(const RefConfidenceModel&) = delete;

  // Blocks of one piece of an inactive gap, from reads fetched for it (this
  // moves the engine's reference window), reaching `readReach` before and past it.
  void calcInactive(const Interval& piece, std::uint32_t readReach);
  // Blocks over a whole region that writes no record, from its clips, with
  // the reference window read up to referenceEnd.
  void coverWholeRegion(const Interval& active, std::uint32_t referenceEnd, const std::vector<ReadClip>& clips);
  // Blocks from the region's cursor up to a record at p (the region's
  // evidence is computed at its first record), and after its last record.
  void coverBeforeSite(std::uint32_t p, SiteRegion& region);
  void coverRegionTail(SiteRegion& region);

 private:
  // Clears the evidence of n positions.
  void resizeEvidence(std::uint32_t n);
  // Likelihoods of the positions [from, to) into the evidence at index
  // p - base, from the clips, with the reference window read up to
  // referenceEnd.
  void computeRefConfidence(std::uint32_t from, std::uint32_t to, std::uint32_t base, std::uint32_t referenceEnd,
                            const std::vector<ReadClip>& clips);
  // Blocks of [from, to) from the evidence filled from `base` on.
  void addEvidenceSites(std::uint32_t from, std::uint32_t to, std::uint32_t base);

  Host& host_;
  const Param& param_;
  const RefAltLikelihoodTable& table_;
  const activeregion::DebugLoci& debugLoci_;
  std::size_t sampleCount_;

  // The evidence of the last resizeEvidence(n): per sample and position the
  // ploidy + 1 genotype log-likelihoods (sample s from s * n * (ploidy + 1)),
  // per position the depth and the count of indel-informative reads.
  std::uint32_t evidenceSize_ = 0;
  std::vector<double> evidenceGL_;
  std::vector<std::uint32_t> depths_;
  std::vector<std::int32_t> informativeCounts_;
  // Scratch, kept from step to step for its storage: one segment's
  // indel-informative marks, a clip's capped qualities, a block's bases, and
  // the reads and clips of a gap piece.
  std::vector<std::int32_t> informative_;
  std::vector<std::uint8_t> qualScratch_;
  std::vector<char> blockBases_;
  std::vector<Read*> gapReads_;
  std::vector<ReadClip> gapClips_;
};
