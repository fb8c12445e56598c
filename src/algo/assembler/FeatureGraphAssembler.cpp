// FeatureGraphAssembler.cpp: the region-level flow of the feature-graph
// assembler: features, placed soft clips, colors, haplotypes.
#include "algo/assembler/FeatureGraphAssembler.h"

#include <algorithm>
#include <cstdio>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureReadWalk.h"
#include "algo/assembler/Haplotype.h"
#include "base/log/Logger.h"

namespace {

// Takes one region from its reads to a sorted list of haplotypes. assemble collects alleles per
// position, lets placed soft clips add to them, filters them, and then builds one haplotype if no
// position has several alleles, one per allele if a single position does, and one per color
// otherwise. Results gather in a local set next to the reference haplotype and reach the caller's
// set only after sorting, so an exception in an earlier step leaves that set as it was.
const Logger& assemblerLogger() {
  static const Logger logger("FeatureGraphAssembler");
  return logger;
}

void printPlacements(const char* side, const char* contig, uint32_t pos, const std::vector<ClipPlacement>& list) {
  for (const ClipPlacement& P : list) {
    std::fprintf(stderr, "%s softclip at %s:%u %s generates ", side, contig, pos, P.seq.c_str());
    for (const PlacedAllele& a : P.alleles) std::fprintf(stderr, "%d:%s ", a.pos, a.bases.c_str());
    std::fprintf(stderr, "\n");
  }
}

}  // namespace

FeatureGraphAssembler::~FeatureGraphAssembler() = default;

void FeatureGraphAssembler::assemble(const Haplotype& refHap, const std::vector<ReadClip>& reads,
                                     AssemblyResultSet& set) const {
  AssemblyResultSet local;
  local.add(&refHap);
  const uint32_t start = static_cast<uint32_t>(refHap.loc.start), stop = static_cast<uint32_t>(refHap.loc.stop);
  const char* contig = refHap.loc.contig;
  const char* ref = refHap.bases;
  const bool verbose = (debug & 4) != 0;

  std::vector<Feature> features;
  SoftClipTable clips;
  collectFeatures(start, stop, reads, ref, features, clips);
  // Stays empty when clip extension is off; the dump below then prints no placements and
  // collectScaffolds receives an empty table.
  std::vector<ClipPlacementSlot> placements;
  // Takes the features for writing, so it has to run before filterFeatures judges their counts.
  if (params->fg_extend_softclip) extendSoftClips(start, stop, ref, clips, features, placements);
  std::vector<Feature> multi, single;
  filterFeatures(features, multi, single);
  if (verbose) {
    for (uint32_t i = 0; i < placements.size(); ++i) {
      printPlacements("leading", contig, start + i, placements[i].leading);
      printPlacements("trailing", contig, start + i, placements[i].trailing);
    }
    for (const Feature& f : multi) featuregraph::printFeatureLine(stderr, "Features", contig, f);
    for (const Feature& f : single) featuregraph::printFeatureLine(stderr, "Single Features", contig, f);
  }

  auto build = [&](const AlleleVector& color, double score, bool scored) {
    std::unique_ptr<Haplotype> h = buildHaplotype(multi, color, single, start, stop, ref);
    h->loc = {static_cast<int32_t>(start), static_cast<int32_t>(stop), contig};
    if (scored) h->score = score;
    if (verbose) std::fprintf(stderr, "haplotype: %s \n", h->toString(true).c_str());
    // h is destroyed when the lambda returns, so this relies on the set keeping its own copy.
    local.add(h.get());
  };
  if (multi.empty()) {
    // The single features alone shape this haplotype; when there are none either, it is the plain
    // reference with isRef set.
    build({}, 0, false);
  } else if (multi.size() == 1) {
    // With one multi-allele feature there is nothing to link, so each allele index serves as a
    // one-entry color and the score keeps its default.
    for (std::size_t j = 0; j < multi[0].alleles.size(); ++j) build({static_cast<int32_t>(j)}, 0, false);
  } else {
    ScaffoldCounter counter;
    collectScaffolds(start, stop, reads, multi, placements, counter);
    const std::vector<Color> colors = colorScaffolds(counter, multi, contig);
    if (verbose && assemblerLogger().level > 1) {
      char buf[2048];
      std::snprintf(buf, sizeof buf, "%lu features, %lu scaffolds, %lu colors", static_cast<unsigned long>(multi.size()),
                    static_cast<unsigned long>(counter.size()), static_cast<unsigned long>(colors.size()));
      assemblerLogger().log(2, buf);
    }
    for (const Color& c : colors) build(c.alleles, c.score, true);
  }
  if (verbose) std::fprintf(stderr, "total haplotype: %d \n", local.getHaplotypeCount());

  std::vector<const Haplotype*> order;
  // These are bare pointers into local, which must stay alive and unchanged until the loop that
  // fills set is done.
  for (const auto& h : local.haplotypes) order.push_back(h.get());
  std::stable_sort(order.begin(), order.end(), compareHaplotypes);
  for (const Haplotype* h : order) set.add(h);
  if (verbose) {
    std::fprintf(stderr, "select %d haplotypes\n", set.getHaplotypeCount());
    for (int i = 0; i < set.getHaplotypeCount(); ++i)
      std::fprintf(stderr, "haplotype %d : %s \n", i, set.haplotypes[i]->toString(true).c_str());
  }
}
