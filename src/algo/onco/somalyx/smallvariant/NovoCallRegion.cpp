// NovoCallRegion.cpp: the detector engine's per-position calls of one called
// region: the region's set-up (site buffers, supported haplotypes, phaser),
// the calls of every position and the finished records to the output.
#include <memory>

#include "algo/onco/somalyx/smallvariant/AreaInfo.h"
#include "algo/onco/somalyx/smallvariant/NovoRegionCall.h"
#include "algo/onco/somalyx/smallvariant/RegionCalls.h"
#include "algo/onco/somalyx/smallvariant/SomaticCall.h"
#include "algo/onco/somalyx/smallvariant/SynFilters.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"
#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {

void TNhaplotyperNovo::Engine::callRegion(NovoRegionCall& region) {
  const std::size_t nH = region.haplotypes.size();
  const bool hasNormal = detector_->normalIndex() >= 0;

  RegionCallSetup setup;
  setup.param = &param_;
  setup.rules = &rules_;
  setup.samples.tumor = detector_->tumorIndex();
  setup.samples.normal = detector_->normalIndex();
  setup.samples.tumorName = detector_->tumorSample();
  if (hasNormal) setup.samples.normalName = detector_->normalSample();
  setup.givenOpen = givenCache != nullptr;
  setup.dbsnp = dbsnpCache.get();
  for (auto& c : cosmicCaches_) setup.cosmic.push_back(c.get());
  for (auto& c : ponCaches_) setup.panelOfNormals.push_back(c.get());
  setup.refStart = refStart;
  setup.refBases = &refBases;
  setup.annotators = annotators;
  setup.sampleNames = samples;
  setup.inputIndexOfSample = inputIndexOfSample;
  setup.sampleOfInputIndex = sampleOfInputIndex;
  setup.header = header;
  setup.context = context_;

  // The overlap step rewrites the mate links per site; the region's own
  // stay as they are.
  mateLinks_.assign(region.mates.begin(), region.mates.end());
  RegionCallInputs in;
  in.span = region.trimmed;
  in.reads = &region.reads;
  in.clips = &region.realigned;
  in.haplotypeCount = nH;
  in.hapTable = &region.likelihoods;
  in.varMap = &region.varMap;
  in.status = &region.status;
  in.mates = &mateLinks_;
  if (region.tumorInfo != nullptr) in.tumorEntropy = region.tumorInfo->entropy;
  if (region.normalInfo != nullptr) in.normalEntropy = region.normalInfo->entropy;
  in.debug = region.debug;

  // The site buffers are sized per region by the position calls; the
  // haplotype bits start clear, whatever the last region's count was.
  site_.haplotypeBits.assign(nH, false);
  records_.clear();
  infos_.clear();
  std::vector<std::int32_t> selected;
  std::unique_ptr<BuggyTNPhaser> phaser;
  if (param_.phasing) {
    selected = selectSupportedHaplotypes(region.likelihoods, region.realigned.size(), nH, param_.prune_factor);
    phaser = std::make_unique<BuggyTNPhaser>(&region.haplotypes, &records_, &selected);
  }
  callRegionPositions(setup, in, site_, records_, infos_, phaser.get());

  RegionOutput out;
  out.synMode = param_.syn_mode;
  out.hasNormal = hasNormal;
  out.givenOpen = setup.givenOpen;
  out.synSets = param_.syn_thresholds.sets;
  out.phaser = phaser.get();
  out.tumorName = setup.samples.tumorName;
  out.normalName = setup.samples.normalName;
  out.phaseSpan = &region.phaseSpan;
  finishRegionRecords(out, records_, infos_, [this](VCFRecord& r) { emitRecord(r); });
}

}  // namespace onco::somalyx
