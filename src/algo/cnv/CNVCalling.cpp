// CNVCalling.cpp: CNV's calling job: one sample's counts, scaled by the
// panel's target factors and tangent-normalised against it, are segmented by
// circular binary segmentation, called gain, loss or neutral, and written as
// the sample's segment file beside its tangent normals.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/cnv/CNV.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/counts/TextFiles.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/TangentResult.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace cnv {

namespace {

std::string locus(const NamedInterval& t) {
  return std::string(t.contig) + ":" + std::to_string(t.start + 1u) + "-" + std::to_string(t.end);
}

// Targets are matched by name: a panel target of the case's name elsewhere
// (a damaged or foreign panel) would lend the case its place in the output.
void checkSameTargets(const std::vector<NamedInterval>& caseTargets, const std::vector<NamedInterval>& panelTargets,
                      const std::string& ponPath) {
  std::unordered_map<std::string_view, const NamedInterval*> byName;
  for (const NamedInterval& t : caseTargets) byName.emplace(t.name, &t);
  for (const NamedInterval& t : panelTargets) {
    auto it = byName.find(t.name);
    if (it == byName.end()) continue;
    const NamedInterval& c = *it->second;
    if (std::strcmp(c.contig, t.contig) != 0 || c.start != t.start || c.end != t.end)
      throw std::runtime_error("CNV: target " + t.name + " of the Panel of Normals " + ponPath + " lies at " +
                               locus(t) + ", but the case's target of that name at " + locus(c) + ".");
  }
}

}  // namespace

void CNV::callCopyNumber(TargetWeightMatrix& sample) {
  const PanelOfNormals& panel = *panel_;
  if (!panel.logNormals || !panel.fntControlMatrix)
    throw std::runtime_error("CNV: the Panel of Normals " + ponPath_ +
                             " lacks the normal matrices that calling needs.");
  checkSameTargets(sample.targets(), panel.logNormals->targets(), ponPath_);
  sample.alignTargets(panel.logNormals->targets());

  std::map<std::string, double> factors;
  const std::vector<NamedInterval>& fntTargets = panel.fntControlMatrix->targets();
  for (std::size_t i = 0; i < fntTargets.size() && i < panel.targetFactors.size(); ++i)
    factors.emplace(fntTargets[i].name, panel.targetFactors[i]);
  for (int r = 0; r < sample.rows(); ++r) {
    const std::string& name = sample.targets()[static_cast<std::size_t>(r)].name;
    auto it = factors.find(name);
    // Without its factor the target's row would be divided by zero.
    if (it == factors.end())
      throw std::runtime_error("CNV: target " + name + " of the Panel of Normals " + ponPath_ +
                               " has no target factor.");
    for (int c = 0; c < sample.cols(); ++c) sample.set(r, c, sample.get(r, c) / it->second);
  }

  std::unique_ptr<TangentResult> tangent = tangentNormalize(sample, panel);
  if (debugLevel_ != 0) writeReadCounts(sample, outputPath_ + "fnt.txt");
  tangent->write(outputPath_, debugLevel_ != 0);

  const std::vector<double> values = tangent->tangentNormals.toColumnMajorArray();
  std::vector<const NamedInterval*> targets;
  for (const NamedInterval& t : tangent->counts.targets()) targets.push_back(&t);
  // The segment file lists contigs in reference order; without a reference,
  // in the order the targets bring them.
  std::vector<std::string> contigNames;
  if (context()->reference != nullptr) {
    std::vector<Contig> contigs;
    ContigNameIndex contigIndex;
    context()->reference->getContigs(contigs, contigIndex);
    for (const Contig& c : contigs) contigNames.emplace_back(c.name);
  } else {
    std::unordered_set<std::string> seen;  // one look-up per target, however many contigs
    for (const NamedInterval* t : targets)
      if (seen.insert(t->contig).second) contigNames.emplace_back(t->contig);
  }

  const std::size_t rows = targets.size();
  for (std::size_t c = 0; c < sampleList_.size(); ++c) {
    Segments segments(targets, values.data() + c * rows);
    segments.setParameters(minTargetPerSegment_, alpha_, nperm_, kmax_, nmin_, 0.05, trim_, undoSplits_, undoPrune_,
                           static_cast<double>(undoSD_));
    segments.debugLevel = debugLevel_;
    segments.prepare(true, false);
    segments.segment();
    // Crossed on purpose: outlier_cutoff bounds the neutral pool, and
    // neutral_threshold is the outlier filter's number of deviations.
    segments.callSegments(outlierCutoff_, neutralThreshold_);
    segments.writeSegmentFile(outputPath_, sampleList_[c], contigNames);
  }
}

}  // namespace cnv
