// Scaffolds.cpp: the alleles each read carries at the multi-allele features
// (its scaffold), and their greedy merging into colors, one per haplotype.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/FeatureReadWalk.h"

using featuregraph::ClipView;

namespace {

// Compares only inside [from, to), clipped to the shorter vector. A negative entry means the
// allele is not known and is compatible with everything: {0,-1,1} and {0,2,1} do not conflict,
// {0,2} and {1,2} do.
bool conflicts(const AlleleVector& a, const AlleleVector& b, std::size_t from, std::size_t to) {
  for (std::size_t l = from; l < to && l < a.size() && l < b.size(); ++l)
    if (a[l] >= 0 && b[l] >= 0 && a[l] != b[l]) return true;
  return false;
}

bool anySet(const AlleleVector& v) {
  return std::any_of(v.begin(), v.end(), [](int32_t x) { return x >= 0; });
}

// Records the span of known alleles as the half-open range [first, end): {-1,2,-1,0} gives first 1
// and end 4. With no known allele, first stays at v.size(), which matches no feature index, so
// colorScaffolds would never pick such a scaffold up.
Scaffold makeScaffold(const AlleleVector& v, int32_t count) {
  Scaffold s;
  s.alleles = v;
  s.count = count;
  s.first = static_cast<int32_t>(v.size());
  s.end = 1;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] >= 0) {
      if (s.first == static_cast<int32_t>(v.size())) s.first = static_cast<int32_t>(i);
      s.end = static_cast<int32_t>(i) + 1;
    }
  return s;
}

// `counts`, when given, replaces the feature's own allele counts and must hold an entry for each
// allele. An allele with no bases is printed as "-".
void printFeature(FILE* out, const char* label, const char* contig, const Feature& f,
                  const std::vector<int32_t>* counts = nullptr) {
  std::fprintf(out, "%s at %s:%u(%c,%d) ", label, contig, static_cast<unsigned>(f.pos), f.refBase, f.depth);
  for (std::size_t k = 0; k < f.alleles.size(); ++k) {
    const int32_t c = counts ? (*counts)[k] : f.alleles[k].count;
    if (f.alleles[k].bases.empty()) std::fprintf(out, "-(%d) ", c);
    else std::fprintf(out, "%s(%d) ", f.alleles[k].bases.c_str(), c);
  }
  std::fprintf(out, "\n");
}

}  // namespace

namespace featuregraph {
void printFeatureLine(FILE* out, const char* label, const char* contig, const Feature& f) {
  printFeature(out, label, contig, f);
}
}  // namespace featuregraph

// Builds one allele vector per read, over all its clips, and counts equal vectors. Clips of one
// read must be adjacent in `reads`; a read whose clips are split up by another contributing read
// would be counted once per stretch.
void FeatureGraphAssembler::collectScaffolds(uint32_t start, uint32_t stop, const std::vector<ReadClip>& reads,
                                             const std::vector<Feature>& multi,
                                             const std::vector<ClipPlacementSlot>& placements,
                                             ScaffoldCounter& counter) const {
  // Also keeps the unsigned stop - start below from wrapping to a huge size.
  if (start >= stop) return;
  std::vector<int32_t> posToFeature(stop - start, -1);
  for (std::size_t i = 0; i < multi.size(); ++i)
    if (multi[i].pos >= static_cast<int64_t>(start) && multi[i].pos < static_cast<int64_t>(stop))
      posToFeature[multi[i].pos - start] = static_cast<int32_t>(i);
  AlleleVector v(multi.size(), -1);
  // Positions outside the window or without a feature, and bases the feature does not list, leave
  // the vector untouched. A later call for the same feature overwrites an earlier one.
  auto mark = [&](int64_t pos, const std::string& bases) {
    if (pos < start || pos >= stop) return;
    const int32_t i = posToFeature[pos - start];
    if (i < 0) return;
    auto it = multi[i].index.find(bases);
    if (it != multi[i].index.end()) v[i] = it->second;
  };
  // The binary search relies on P.reads being sorted by pointer. Only the first placement that
  // holds the read is applied.
  auto markPlaced = [&](const std::vector<ClipPlacement>& list, Read* read) {
    for (const ClipPlacement& P : list)
      if (std::binary_search(P.reads.begin(), P.reads.end(), read, std::less<Read*>())) {
        for (const PlacedAllele& a : P.alleles) mark(a.pos, a.bases);
        return;
      }
  };
  std::vector<uint8_t> buffer;
  const Read* previous = nullptr;
  for (const ReadClip& c : reads) {
    if (!featuregraph::usable(c, start, stop, *params)) continue;
    // A new read closes the previous one's vector. If nothing was set there is nothing to clear,
    // as the vector is still all -1.
    if (previous != nullptr && c.read != previous && anySet(v)) {
      counter[v] += 1;
      std::fill(v.begin(), v.end(), -1);
    }
    previous = c.read;
    const ClipView view(c, start, stop, params->fg_min_base_qual, buffer);
    const bool placed = params->fg_extend_softclip && !placements.empty();
    // The order leading clip, aligned part, trailing clip matters: where two of them give an
    // allele for one feature, the later one stays.
    if (placed && view.clipBeg < view.alnBeg && view.alnBeg < stop)
      markPlaced(placements[view.alnBeg - start].leading, c.read);
    featuregraph::walkAlleles(view, stop, mark);
    if (placed && view.alnEnd < view.clipEnd) markPlaced(placements[view.alnEnd - start].trailing, c.read);
  }
  // The last read has no successor to trigger the count in the loop.
  if (anySet(v)) counter[v] += 1;
  for (auto it = counter.begin(); it != counter.end();)
    it = it->second < params->fg_min_scaffold_support ? counter.erase(it) : std::next(it);
}

// Greedy: each scaffold joins the best-scoring color it does not contradict, or starts a new one.
// With {0,0,-1} x5, {1,1,-1} x4 and {-1,1,0} x3, the first two become colors; the third conflicts
// with the first at feature 1 and joins the second, giving {1,1,0} with score 7.
std::vector<Color> FeatureGraphAssembler::colorScaffolds(const ScaffoldCounter& counter,
                                                         const std::vector<Feature>& multi,
                                                         const char* contig) const {
  const std::size_t m = multi.size();
  std::vector<Scaffold> scaffolds;
  for (const auto& [v, count] : counter) {
    scaffolds.push_back(makeScaffold(v, count));
    if (debug & 4) std::fprintf(stderr, "%s(%d)\n", scaffoldToString(v, multi).c_str(), count);
  }
  std::vector<Color> colors;
  for (std::size_t w = 0; w < m; ++w) {
    std::vector<const Scaffold*> group;
    for (const Scaffold& s : scaffolds)
      if (s.first == static_cast<int32_t>(w)) group.push_back(&s);
    // Better supported scaffolds seed or extend colors first. The tie-break on the alleles keeps
    // the result independent of the counter's iteration order.
    std::stable_sort(group.begin(), group.end(), [](const Scaffold* a, const Scaffold* b) {
      return a->count != b->count ? a->count > b->count : a->alleles > b->alleles;
    });
    for (const Scaffold* s : group) {
      Color* best = nullptr;
      double bestScore = -1.0;
      // A color with no feature in common also counts as compatible. On equal scores the strict
      // comparison keeps the earlier color.
      for (Color& c : colors)
        if (!conflicts(s->alleles, c.alleles, s->first, s->end) && c.score > bestScore) best = &c, bestScore = c.score;
      if (best == nullptr) {
        colors.push_back({s->alleles, static_cast<double>(s->count)});
        continue;
      }
      for (int32_t l = s->first; l < s->end; ++l) {
        if (s->alleles[l] < 0) continue;
        if (best->alleles[l] >= 0 && best->alleles[l] != s->alleles[l])
          throw std::runtime_error("coloring result is not compatiable");
        best->alleles[l] = s->alleles[l];
      }
      best->score += s->count;
    }
  }
  std::sort(colors.begin(), colors.end(), [](const Color& a, const Color& b) {
    if (a.score != b.score) return a.score < b.score;
    return AlleleVectorLess{}(a.alleles, b.alleles);
  });
  std::reverse(colors.begin(), colors.end());
  // Colors are sorted by descending score here, so the cap drops the weakest.
  if (static_cast<uint32_t>(params->fg_max_haplotype) < colors.size()) colors.resize(params->fg_max_haplotype);
  if (debug != 0) {
    std::fprintf(stderr, "Features covered by color:\n");
    // Runs before the gaps are filled, while a -1 in a color still fits any scaffold; afterwards,
    // filled-in alleles could contradict scaffolds.
    for (std::size_t l = 0; l < m; ++l) {
      std::vector<int32_t> covered(multi[l].alleles.size(), 0);
      for (const Scaffold& s : scaffolds) {
        if (s.alleles[l] < 0) continue;
        const bool fits = std::any_of(colors.begin(), colors.end(), [&](const Color& c) {
          return !conflicts(s.alleles, c.alleles, 0, s.alleles.size());
        });
        if (fits) covered[s.alleles[l]] += s.count;
      }
      printFeature(stderr, "Features", contig, multi[l], &covered);
    }
  }
  // Leaves no -1 in the returned colors. A gap takes the highest-numbered allele from 1 up that
  // has a positive count, else allele 0: counts {9,0,3,0} give 2, {9,0,0} give 0.
  for (std::size_t l = 0; l < m; ++l) {
    int32_t y = 0;
    for (std::size_t k = 1; k < multi[l].alleles.size(); ++k)
      if (multi[l].alleles[k].count > 0) y = static_cast<int32_t>(k);
    for (Color& c : colors)
      if (c.alleles[l] < 0) c.alleles[l] = y;
  }
  return colors;
}

// Each region is counted under `all` and under exactly one outcome: noFeatures, multiAllelic,
// conflicting or passing. Only multiAllelic and conflicting regions go into `failed`.
void FeatureGraphAssembler::testRegion(const Region& region, const char* ref, const std::vector<ReadClip>& reads,
                                       Stats& regions, Stats& bases, Stats& depth,
                                       std::vector<Region>& failed) const {
  const uint32_t start = region.start, stop = region.stop;
  const uint64_t L = stop > start ? stop - start : 0;
  std::vector<Feature> features;
  SoftClipTable clips;
  std::vector<ClipPlacementSlot> placements;
  collectFeatures(start, stop, reads, ref, features, clips);
  extendSoftClips(start, stop, ref, clips, features, placements);
  // Summed before filterFeatures, so the depth covers features that end up in neither list too.
  uint64_t D = 0;
  for (const Feature& f : features) D += static_cast<uint64_t>(f.depth);
  auto count = [&](uint64_t Stats::*field) {
    regions.*field += 1;
    bases.*field += L;
    depth.*field += D;
  };
  count(&Stats::all);
  std::vector<Feature> multi, single;
  filterFeatures(features, multi, single);
  if (multi.empty()) {
    count(&Stats::noFeatures);
    return;
  }
  const char* contig = region.contig.c_str();
  if (debug > 0) {
    for (uint32_t i = 0; i < placements.size(); ++i)
      for (const ClipPlacement& P : placements[i].trailing) {
        std::fprintf(stderr, "trailing softclip at %s:%u %s generates ", contig, start + i, P.seq.c_str());
        for (const PlacedAllele& a : P.alleles) std::fprintf(stderr, "%d:%s ", a.pos, a.bases.c_str());
        std::fprintf(stderr, "\n");
      }
    for (const Feature& f : multi) printFeature(stderr, "Features", contig, f);
    for (const Feature& f : single) printFeature(stderr, "Features", contig, f);
  }
  ScaffoldCounter counter;
  collectScaffolds(start, stop, reads, multi, placements, counter);
  if (debug > 0)
    for (const auto& [v, n] : counter) std::fprintf(stderr, "%s(%d)\n", scaffoldToString(v, multi).c_str(), n);
  // Checked before the scaffolds are compared, so the pairwise test below only sees features with
  // at most two alleles.
  for (const Feature& f : multi)
    if (f.alleles.size() > 2) {
      if (debug > 0) std::fprintf(stderr, "NOT PASS TEST : feature size > 2 at %s:%u\n", contig, static_cast<unsigned>(f.pos));
      count(&Stats::multiAllelic);
      failed.push_back(region);
      return;
    }
  // A conflict needs one feature that agrees and another that differs, so a single feature cannot
  // produce one.
  if (multi.size() >= 2)
    for (auto a = counter.begin(); a != counter.end(); ++a)
      for (auto b = std::next(a); b != counter.end(); ++b) {
        bool agree = false, differ = false;
        for (std::size_t l = 0; l < multi.size(); ++l) {
          if (a->first[l] < 0 || b->first[l] < 0) continue;
          (a->first[l] == b->first[l] ? agree : differ) = true;
        }
        // Two haplotypes that differ at every one of these features yield scaffolds that agree
        // everywhere or differ everywhere they overlap. {0,0} with {1,1} is fine; {0,0} with {0,1}
        // needs a third haplotype.
        if (agree && differ) {
          if (debug > 0)
            std::fprintf(stderr, "NOT PASS TEST : scaffolds conflict ( %s ) vs ( %s )\n",
                         scaffoldToString(a->first, multi).c_str(), scaffoldToString(b->first, multi).c_str());
          count(&Stats::conflicting);
          failed.push_back(region);
          return;
        }
      }
  if (debug > 0) std::fprintf(stderr, "PASS TEST\n");
  count(&Stats::passing);
}
