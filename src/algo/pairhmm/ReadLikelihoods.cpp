// ReadLikelihoods.cpp: one batch of read likelihoods: haplotypes sorted so
// that neighbours share prefixes for the engines' reuse, each read prepared
// once per engine, single-precision results in the far tail redone in double.
#include "algo/pairhmm/ReadLikelihoods.h"
#include "algo/pairhmm/ReadMarks.h"

#include "algo/pairhmm/PairHMM.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

namespace pairhmm {

namespace {

// Below this a float engine's result has lost too much to the bottom of the
// float range; the double engine recomputes it.
constexpr double kFallbackThreshold = -64.12;

// A clip the engines cannot take (empty, or too long for the buffers) is
// unusable: no entry of its row holds a likelihood.
void markRow(double* row, std::size_t nHaps) {
  std::fill(row, row + nHaps, std::numeric_limits<double>::quiet_NaN());
  markUnusableRead(row);
}

}  // namespace

int compareAlleleBytes(const Allele& a, const Allele& b) {
  const int n = std::min(a.length, b.length);
  const int c = n > 0 ? std::memcmp(a.bases, b.bases, static_cast<std::size_t>(n)) : 0;
  if (c != 0) return c;
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips, const std::vector<Allele>& haps,
                            double* matrix, uint32_t from, uint32_t to, int32_t debug) {
  const std::size_t nHaps = haps.size();
  if (nHaps == 0) return;
  std::vector<int> order(nHaps);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compareAlleleBytes(haps[a], haps[b]) < 0; });

  int maxHapLen = 0, refIndex = -1;
  for (std::size_t h = 0; h < nHaps; ++h) {
    maxHapLen = std::max(maxHapLen, haps[h].length);
    if (haps[h].extra != 0) refIndex = static_cast<int>(h);
  }
  if (to > clips.size()) to = static_cast<uint32_t>(clips.size());
  int maxReadLen = 0;
  for (uint32_t r = from; r < to; ++r) {
    double* row = matrix + r * nHaps;
    if (std::isnan(row[0])) continue;
    const int len = clips[r].eoff - clips[r].soff;
    // The engines need a base, and buffers that fit; such a clip has no
    // likelihood rather than ending the batch.
    if (len <= 0 || pairHMMMatrixBytes(len, maxHapLen) > kMaxMatrixBytes) {
      markRow(row, nHaps);
      continue;
    }
    maxReadLen = std::max(maxReadLen, len);
  }

  const PairHMM::Model& model = hmm.model();
  const PairHMMThreadEngines engines = selectPairHMMEngines();
  const int scratch = model.passThrough(maxReadLen);
  engines.primary->init(maxReadLen, maxHapLen, scratch);

  for (uint32_t r = from; r < to; ++r) {
    double* row = matrix + r * nHaps;
    if (std::isnan(row[0])) continue;
    const ReadClip& clip = clips[r];
    const int len = clip.eoff - clip.soff;
    const char* bases = clip.read->getBases() + clip.soff;
    const int64_t firstCell = static_cast<int64_t>(r) * static_cast<int64_t>(nHaps);
    const bool readDebug = debug < 0 || (debug > 0 && (debug - 1) / static_cast<int64_t>(nHaps) == r);
    model.prepareRead(clip, *engines.primary, readDebug);
    for (int h : order) {
      const Allele& hap = haps[h];
      if (debug < 0 || debug == firstCell + h + 1) {
        std::fprintf(stderr, "%s\t", hap.extra != 0 ? "REF" : "HAP");
        std::fwrite(hap.bases, 1, static_cast<std::size_t>(std::max(hap.length, 0)), stderr);
        std::fputc('\n', stderr);
      }
      double v = engines.primary->compute(len, bases, hap.length, hap.bases, readDebug);
      if (v < kFallbackThreshold && engines.fallback) {
        // Afresh each time: the primary keeps its reuse state for the next haplotype.
        engines.fallback->init(maxReadLen, maxHapLen, scratch);
        model.prepareRead(clip, *engines.fallback, readDebug);
        v = engines.fallback->compute(len, bases, hap.length, hap.bases, readDebug);
      }
      row[h] = v;
    }
    model.adjustLikelihoods(clip, row, static_cast<int>(nHaps), refIndex);
  }
}

}  // namespace pairhmm
