// TNcnvModelling.cpp: the order of the modelling steps of a tumor-normal
// copy-number run, the values handed to each and the stopping rules.
#include "algo/cnv/TNcnvModelling.h"

#include <cstdio>
#include <stdexcept>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/modeller/ACNVModeller.h"
#include "algo/cnv/modeller/SegmentMerging.h"

namespace cnv {

int modelTumorSegments(const std::string& prefix, const std::string& tumorSample,
                       const std::vector<HetSite>& tumorSites, Segments& copyRatio, AllelicFraction& af,
                       const TNcnvModellingOptions& o) {
  // Without a het site there is neither a SNP segmentation nor an
  // allele-fraction model to fit.
  if (tumorSites.empty())
    throw std::runtime_error("TNcnv: no heterozygous site found for tumor sample " + tumorSample +
                             ": nothing to model");
  const bool debug = af.debugLevel != 0;
  // Has to come before mergeSegmentSets, which takes its copy-ratio segments from this object.
  if (!o.noMergeNeutral) copyRatio.mergeNeutralNeighbours();
  // A copy, so the caller's sites keep their order when af sorts its own. Sorting and preparing
  // come before segmentSNPs, which works on the state they leave in af.
  af.rawSites = tumorSites;
  af.debugPrefix = prefix;
  af.sortSitesByContig();
  af.prepareSites();
  if (debug) std::fprintf(stderr, "Performing SNP segmentation.\n");
  af.segmentSNPs(o.maxSnpIterations);
  if (debug) {
    std::fprintf(stderr, "Number of SNP segments: %u.\n", static_cast<unsigned>(af.segmentCount()));
    std::fprintf(stderr, "Merging SNP and CNV segments.\n");
  }
  std::vector<CnvSegment> merged = mergeSegmentSets(af, copyRatio);
  // Refreshes each joined segment before mergeSmallSegments takes the list.
  for (CnvSegment& s : merged) s.updateBounds();
  std::vector<CnvSegment> small = mergeSmallSegments(af, merged, o.minSnpWidth);
  if (debug) {
    std::fprintf(stderr, "Number of segments after initial merging: %u.\n", static_cast<unsigned>(small.size()));
    std::fprintf(stderr, "Starts merging neighboring similar segments.\n");
  }
  ACNVModeller modeller(small, af, o.copyRatioSamples, o.copyRatioBurnIn, o.alleleFractionSamples,
                        o.alleleFractionBurnIn);
  // Gives the first round of merging fitted segments to compare. With mergingIterations at 0 or
  // less the loop is skipped and this fit alone supplies the output.
  modeller.initialFit();
  // With 2 iterations and refitPeriod 1, counts going 10, 8, 7 give a periodic fit after the first
  // round and the final fit after the second.
  for (int i = 1; i <= o.mergingIterations; ++i) {
    const std::size_t before = modeller.segments().size();
    modeller.mergeSimilarSegments(o.copyRatioThreshold, o.alleleFractionThreshold);
    const std::size_t after = modeller.segments().size();
    if (debug)
      std::fprintf(stderr, "Iteration %d: before merging: %u segments, after merging: %u segments.\n", i,
                   static_cast<unsigned>(before), static_cast<unsigned>(after));
    // An unchanged count means that nothing merged, so further rounds are skipped. Being tested
    // first, it also covers the last iteration.
    if (after == before) {
      if (debug) std::fprintf(stderr, "Number of segments have converged. \nPerforming final model fitting.\n");
      modeller.fit();
      break;
    }
    if (i == o.mergingIterations) {
      if (debug) std::fprintf(stderr, "Performing final model fitting.\n");
      modeller.fit();
      break;
    }
    // The test for 0 guards the remainder. The last round has already left the loop, so it is not
    // fitted twice; a period of 2 refits after rounds 2, 4 and so on.
    if (o.refitPeriod != 0 && i % o.refitPeriod == 0) modeller.fit();
  }
  modeller.writeOutputs(prefix, tumorSample);
  return modeller.fits();
}

}  // namespace cnv
