// FeatureCollect.cpp: per-position alleles and soft-clipped ends from a
// region's reads, and the filter that keeps the supported ones.
#include <algorithm>
#include <cstdio>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/FeatureReadWalk.h"

using featuregraph::ClipView;

// Counts the alleles that reads show at each window position and keeps those with enough support.
// collectFeatures sizes both tables to the window, so position p sits in slot p - start; it passes
// each usable read's aligned part through walkAlleles into addAllele and files the good ends of
// its soft clips by sequence. filterFeatures then rebuilds each feature from its passing alleles,
// again through addAllele but with the whole count as the weight, and splits the results into
// multi-allele and single features.
void Feature::addAllele(const std::string& bases, int32_t weight) {
  auto it = index.find(bases);
  if (it != index.end()) {
    alleles[it->second].count += weight;
  } else {
    index.emplace(bases, static_cast<int32_t>(alleles.size()));
    alleles.push_back({bases, weight});
  }
  ++depth;
}

// The first difference decides, and -1 loses there: {0, 2} comes before {0, -1}. With no
// difference the shorter vector comes first.
bool AlleleVectorLess::operator()(const AlleleVector& a, const AlleleVector& b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (b[i] == -1) return true;
    if (a[i] == -1) return false;
    return a[i] < b[i];
  }
  return a.size() < b.size();
}

std::string scaffoldToString(const AlleleVector& v, const std::vector<Feature>& multi) {
  std::string s;
  char buf[1024];
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] < 0) continue;
    std::snprintf(buf, sizeof buf, "%lu:%d_", static_cast<unsigned long>(i), multi[i].pos);
    const std::string& bases = multi[i].alleles[v[i]].bases;
    s += buf;
    s += bases.empty() ? "-" : bases;
    s += '+';
  }
  return s;
}

void FeatureGraphAssembler::collectFeatures(uint32_t start, uint32_t stop, const std::vector<ReadClip>& reads,
                                            const char* ref, std::vector<Feature>& features,
                                            SoftClipTable& clips) const {
  if (start >= stop) return;
  const std::size_t n = stop - start;
  features.assign(n, Feature{});
  for (std::size_t i = 0; i < n; ++i) features[i].pos = static_cast<int32_t>(start + i), features[i].refBase = ref[i];
  clips.assign(n, SoftClipSlot{});
  std::vector<uint8_t> buffer;
  for (const ReadClip& c : reads) {
    if (!featuregraph::usable(c, start, stop, *params)) continue;
    const ClipView v(c, start, stop, params->fg_min_base_qual, buffer);
    // A leading clip of an alignment that starts at or after the window's end
    // has no position to be filed under.
    if (params->fg_extend_softclip && v.clipBeg < v.alnBeg && v.alnBeg < stop) {
      const int64_t y = v.beforeAln(v.clipBeg), z = v.beforeAln(v.alnBeg);
      if (y < z && v.good(z - 1)) {
        // Grows the clip outwards from the base next to the alignment and stops at the first bad
        // one. With y = 0, z = 5 and a bad base at 2, b ends at 3, so bases 3 and 4 are kept, then
        // stored reversed.
        int64_t b = z - 1;
        while (b > y && v.good(b - 1)) --b;
        std::string seq(v.bases + b, v.bases + z);
        std::reverse(seq.begin(), seq.end());
        clips[v.alnBeg - start].leading[seq].push_back(c.read);
      }
    }
    featuregraph::walkAlleles(v, stop, [&](int64_t h, const std::string& t) { features[h - start].addAllele(t); });
    if (params->fg_extend_softclip && v.alnEnd < v.clipEnd) {
      const int64_t y = v.afterAln(v.alnEnd), e = v.afterAln(v.clipEnd);
      if (y < e && v.good(y)) {
        int64_t i = y + 1;
        while (i < e && v.good(i)) ++i;
        // alnEnd is at least start by its construction and below clipEnd, which is at most stop,
        // so the slot index stays inside the table.
        clips[v.alnEnd - start].trailing[std::string(v.bases + y, v.bases + i)].push_back(c.read);
      }
    }
  }
}

void FeatureGraphAssembler::filterFeatures(const std::vector<Feature>& features, std::vector<Feature>& multi,
                                           std::vector<Feature>& single) const {
  for (const Feature& f : features) {
    if (f.depth < params->fg_min_depth || f.alleles.empty()) continue;
    Feature kept;
    kept.pos = f.pos, kept.refBase = f.refBase, kept.depth = f.depth;
    for (const FeatureAllele& a : f.alleles) {
      const bool snp = a.bases.size() == 1;
      const int32_t support = snp ? params->fg_min_snp_support : params->fg_min_indel_support;
      const double ratio = snp ? params->fg_min_snp_ratio : params->fg_min_indel_ratio;
      // Both limits must hold, and the ratio is taken over the full depth, dropped alleles
      // included: at depth 250 and ratio 0.01 an allele needs 3 observations even when the minimum
      // support is 2.
      if (a.count >= support && a.count >= f.depth * ratio) kept.addAllele(a.bases, a.count);
    }
    // A feature left with no allele, or only with the reference base, goes to neither list. A lone
    // deletion has empty bases, so it still counts as a single feature.
    if (kept.alleles.size() >= 2) multi.push_back(std::move(kept));
    else if (kept.alleles.size() == 1 && !(kept.alleles[0].bases.size() == 1 && kept.alleles[0].bases[0] == f.refBase))
      single.push_back(std::move(kept));
  }
}
