// RegionCalls.h: the somatic calls of one active region of Somalyx's
// small-variant detector, position by position: the site's alleles, the
// downsampled and de-duplicated read sets, the tumor and normal
// likelihoods, which ALTs are called, and one record per called ALT with its
// values, annotations, filters and QUAL. The records then go through
// finishRegionRecords (SynFilters.h).
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "algo/onco/somalyx/smallvariant/CallInfo.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "algo/onco/region/SiteAlleles.h"
#include "readdata/ref/Interval.h"

class AlgoContext;
class Annotator;
class Read;
class VCFCache;
class VCFHeader;
class VCFRecord;
struct ReadClip;

namespace onco {
struct RegionRules;
}  // namespace onco

namespace onco::somalyx {

class TNPhaser;

// What stays the same from region to region of one engine; all borrowed.
struct RegionCallSetup {
  const TNhaplotyperNovoParam* param = nullptr;
  const RegionRules* rules = nullptr;  // RegionRules::forSomalyx()
  SiteSamples samples;                 // normal -1: tumor only
  bool givenOpen = false;              // a given-alleles VCF is open
  VCFCache* dbsnp = nullptr;
  std::vector<VCFCache*> cosmic;
  std::vector<VCFCache*> panelOfNormals;
  // The reference window: refBases[p - refStart] is base p.
  std::uint32_t refStart = 0;
  const std::vector<char>* refBases = nullptr;
  // The annotators and the sample columns they write (tumor first).
  const std::vector<std::unique_ptr<Annotator>>* annotators = nullptr;
  const std::vector<std::string>* sampleNames = nullptr;
  const std::vector<std::int32_t>* inputIndexOfSample = nullptr;
  const std::vector<std::int32_t>* sampleOfInputIndex = nullptr;
  const VCFHeader* header = nullptr;
  const AlgoContext* context = nullptr;
};

// One region; the lists and tables are the region steps', changed in place
// where said.
struct RegionCallInputs {
  Interval span;  // positions span.start <= p < span.end are called
  const std::list<Read*>* reads = nullptr;
  const std::vector<ReadClip>* clips = nullptr;
  std::size_t haplotypeCount = 0;
  const std::vector<double>* hapTable = nullptr;  // clips x haplotypes, log10
  activeregion::VarMap* varMap = nullptr;         // entries rewritten to each site's REF
  std::vector<std::uint32_t>* status = nullptr;   // one word per clip; site bits rewritten
  std::vector<std::int32_t>* mates = nullptr;     // one per clip; -1 without a mate
  double tumorEntropy = 0, normalEntropy = 0;     // written with ann_entropy
  int debug = 0;
};

// Calls every position of the region, appending one record and its CallInfo
// per called ALT in position order; `phaser` (may be null) gets each record.
// `site` is the engine's, reused.
void callRegionPositions(const RegionCallSetup& setup, const RegionCallInputs& in, SiteState& site,
                         std::vector<VCFRecord>& records, std::vector<CallInfo>& infos, TNPhaser* phaser);

}  // namespace onco::somalyx
