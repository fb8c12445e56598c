// SmithWatermanBench.cpp: cells per second of the vectorised and plain plane
// fills for 150-base reads against 300-600-base haplotypes, beside parasail's
// striped 16-bit local alignment of the same pairs; and the two-sided
// alignment of a window's sorted haplotypes against one pass per haplotype.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SWFill.h"
#include "algo/assembler/SmithWaterman.h"
#ifdef KESTROVA_HAVE_PARASAIL
#include <parasail.h>
#endif

using namespace SMITHWATERMAN;

namespace {

// Two sets of inputs drive the benchmarks. Random read and haplotype pairs go through the plane
// fills, the full aligner and, where it is built in, parasail, with speed given in cells per
// second. Windows of related haplotypes go through the two-sided, one-pass and usual CIGAR routes,
// with speed given in haplotypes per second. Both sets come from fixed seeds, so the routes being
// compared see the same sequences. The two-sided route carries state from one haplotype to the
// next and therefore depends on their sorted order.
std::string randomBases(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A read is a stretch of its haplotype with about one difference in fifty.
struct Pair {
  std::string hap, read;
};

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> all = [] {
    std::mt19937_64 rng(11);
    std::vector<Pair> v;
    for (int k = 0; k < 64; ++k) {
      Pair p;
      p.hap = randomBases(rng, 300 + rng() % 301);
      // Haplotypes have at least 300 bases, so the modulus is at least 150 and substr returns a
      // full 150 bases.
      p.read = p.hap.substr(rng() % (p.hap.size() - 150), 150);
      for (char& c : p.read)
        if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
      v.push_back(std::move(p));
    }
    return v;
  }();
  return all;
}

template <bool kVector>
void BM_PlaneFill(benchmark::State& state) {
  // Kept outside the loop so that its storage can serve successive pairs; the layout is worked out
  // anew for each pair because it depends on both lengths.
  std::vector<int32_t> buffer;
  int64_t cells = 0;
  for (auto _ : state)
    for (const Pair& p : pairs()) {
      const int32_t R = static_cast<int32_t>(p.hap.size()), L = static_cast<int32_t>(p.read.size());
      const SWPlanes planes = layoutPlanes(planeArea(buffer, planeAreaValues(R, L)), R, L);
      if (kVector) fillVectorised(p.hap.data(), R, p.read.data(), L, kStandardParameters, SOFTCLIP, planes);
      else fillVectorisedScalar(p.hap.data(), R, p.read.data(), L, kStandardParameters, SOFTCLIP, planes);
      // The last cell of the plane, in the row of the last haplotype base and the column of the
      // last read base. Reading it keeps the fill from being optimised away.
      benchmark::DoNotOptimize(planes.H[R * planes.stride + L]);
      // Widened before multiplying. Row and column 0 are borders and are not counted.
      cells += int64_t{R} * L;
    }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}

void BM_AlignSoftclip(benchmark::State& state) {
  SWPairwiseAlignment aligner(false, SOFTCLIP);
  SWAlignmentResult r;
  int64_t cells = 0;
  for (auto _ : state)
    for (const Pair& p : pairs()) {
      // One result object serves the whole run, so it is cleared before each alignment.
      r.reset();
      aligner.align(r, p.hap.data(), static_cast<int32_t>(p.hap.size()), p.read.data(),
                    static_cast<int32_t>(p.read.size()), kStandardParameters);
      benchmark::DoNotOptimize(r.score);
      cells += static_cast<int64_t>(p.hap.size() * p.read.size());
    }
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}

#ifdef KESTROVA_HAVE_PARASAIL
void BM_ParasailStriped16Local(benchmark::State& state) {
  // A match scores 200, so a perfect 150-base read reaches 30000, which still fits the signed
  // 16-bit limit of 32767. Longer reads could overflow it.
  parasail_matrix_t* matrix = parasail_matrix_create("ACGTN", 200, -150);
  int64_t cells = 0;
  for (auto _ : state)
    for (const Pair& p : pairs()) {
      parasail_result_t* r = parasail_sw_striped_16(p.read.data(), static_cast<int>(p.read.size()), p.hap.data(),
                                                    static_cast<int>(p.hap.size()), 260, 11, matrix);
      benchmark::DoNotOptimize(parasail_result_get_score(r));
      // The caller owns each parasail result, so without this the loop would leak one per pair.
      parasail_result_free(r);
      cells += static_cast<int64_t>(p.hap.size() * p.read.size());
    }
  parasail_matrix_free(matrix);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParasailStriped16Local);
#endif

// The haplotypes of one 300-base window as an assembly graph yields them:
// each takes or leaves every one of a few variants (SNPs and indels), so
// sorted neighbours share long prefixes and suffixes.
struct Window {
  std::string ref;
  std::vector<std::string> haps;
};

Window window(int count) {
  std::mt19937_64 rng(29);
  Window w;
  w.ref = randomBases(rng, 300);
  struct Variant {
    std::size_t at, del;
    std::string ins;
  };
  std::vector<Variant> variants;
  // Adds variants until their on/off combinations outnumber the haplotypes wanted, leaving one for
  // the plain reference: 17 haplotypes need 5 variants (32 combinations), 32 need 6 and 64 need 7.
  for (int v = 0; (1 << v) < count + 1; ++v) variants.push_back({0, 0, ""});
  for (std::size_t v = 0; v < variants.size(); ++v) {
    Variant& x = variants[v];
    // With 7 variants the spacing is 240 / 7 = 34 and the jitter at most 9, so neighbours stay at
    // least 25 bases apart, more than the longest deletion of 6. The position is set before the
    // switch because the SNP case reads the reference there.
    x.at = 30 + v * (240 / variants.size()) + rng() % 10;  // left to right, apart
    switch (rng() % 3) {
      case 0: x.del = 1, x.ins = std::string(1, w.ref[x.at] == 'A' ? 'C' : 'A'); break;
      case 1: x.del = 1 + rng() % 6; break;
      default: x.ins = randomBases(rng, 1 + rng() % 6);
    }
  }
  // The bits of k say which variants a haplotype carries. Starting at 1 leaves out the combination
  // with none.
  for (int k = 1; k <= count; ++k) {
    std::string h = w.ref;
    // Applied from right to left, because an indel shifts what follows it and would spoil the
    // offsets of variants further right. For k = 5, variant 2 is replaced before variant 0.
    for (std::size_t v = variants.size(); v-- > 0;)
      if (k >> v & 1) h.replace(variants[v].at, variants[v].del, variants[v].ins);
    w.haps.push_back(h);
  }
  std::sort(w.haps.begin(), w.haps.end());
  return w;
}

// Rows shared with the previous haplotype are reused, as the graph assemblers
// do (with `reuse` off every row is made again for each haplotype).
template <bool reuse>
void BM_TwoSided(benchmark::State& state) {
  const Window w = window(static_cast<int>(state.range(0)));
  SWBuffers buffers;
  std::size_t longest = 0;
  // The buffers are sized for the longest haplotype, so one allocation per iteration serves the
  // whole window.
  for (const auto& h : w.haps) longest = std::max(longest, h.size());
  std::vector<uint32_t> cigar;
  const int32_t R = static_cast<int32_t>(w.ref.size());
  int64_t filled = 0, rows = 0;
  for (auto _ : state) {
    allocateSWBuffers(buffers, R, static_cast<int32_t>(longest));
    // These values mean that nothing is reusable yet: the first haplotype of every iteration is
    // filled from the start on both sides.
    int32_t fwdFrom = 0, bwdFrom = 1;
    for (std::size_t i = 0; i < w.haps.size(); ++i) {
      const std::string& h = w.haps[i];
      const int32_t L = static_cast<int32_t>(h.size());
      // Defaults for the last haplotype, which has no successor to prepare for: the forward side
      // covers all padded rows and the backward side none.
      int32_t nextF = 0, nextB = 0, fwdTo = L + 2 * kPadLength, bwdTo = 0;
      if (i + 1 < w.haps.size()) {
        const std::string& nx = w.haps[i + 1];
        const int32_t L2 = static_cast<int32_t>(nx.size());
        int32_t P = 0;
        while (P < std::min(L, L2) && h[P] == nx[P]) ++P;
        // Caps the common suffix so that, in the shorter of the two haplotypes, it cannot run into
        // the common prefix and the pad length added to it. Zero or less leaves no suffix to look
        // for.
        const int32_t M = std::max(0, std::min(L - 1, L2 - 1) - (P + kPadLength));
        int32_t S = 0;
        if (M > 0 && h.back() == nx.back())
          while (S < M && h[L - 1 - S] == nx[L2 - 1 - S]) ++S;
        // The pad in front of a haplotype and the one behind it are the same for its neighbour, so
        // their rows count as shared too.
        nextF = P + kPadLength, nextB = S + kPadLength;
        // Splits the rows so that the backward side takes just those the next haplotype shares at
        // its end. With L = 300 and S = 80, forward stops at 220 + kPadLength and backward takes
        // the remaining 80 + kPadLength.
        if (nextB > 2) fwdTo = L + 2 * kPadLength - nextB, bwdTo = nextB;
      }
      const bool ok = computeHaplotypeCigarTwoSided(w.ref.data(), R, h.data(), L, cigar, fwdFrom, fwdTo, bwdFrom,
                                                    bwdTo, buffers);
      // Counts only newly made rows. A difference can be negative when the previous haplotype left
      // more rows than this one needs, so it is floored at 0.
      filled += std::max(0, fwdTo - fwdFrom) + (bwdTo > 2 ? std::max(0, bwdTo - bwdFrom) : 0);
      rows += L + 2 * kPadLength;
      // Rows carry over only from a successful call. After a failure, or with reuse off, the next
      // haplotype starts from scratch.
      fwdFrom = ok && reuse ? nextF : 0, bwdFrom = ok && reuse ? nextB : 1;
    }
  }
  state.counters["haplotypes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * w.haps.size()), benchmark::Counter::kIsRate);
  // Share of the padded rows really made: close to 1 without reuse, lower the more rows neighbours
  // share.
  state.counters["rows filled"] = rows ? static_cast<double>(filled) / static_cast<double>(rows) : 0;
}

// One full alignment of each padded haplotype against the padded window.
void BM_OnePass(benchmark::State& state) {
  const Window w = window(static_cast<int>(state.range(0)));
  SWPairwiseAlignment aligner(false, SOFTCLIP);
  SWAlignmentResult r;
  const std::string ref = std::string(PAD) + w.ref + PAD;
  for (auto _ : state)
    for (const std::string& h : w.haps) {
      // Padding the haplotype is part of the measured time, while the window was padded once
      // before the loop.
      const std::string hap = std::string(PAD) + h + PAD;
      r.reset();
      aligner.align(r, ref.data(), static_cast<int32_t>(ref.size()), hap.data(), static_cast<int32_t>(hap.size()),
                    kStandardParameters);
      benchmark::DoNotOptimize(r.score);
    }
  state.counters["haplotypes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * w.haps.size()), benchmark::Counter::kIsRate);
}

// The caller's usual route: prefix aligner first, full alignment when needed.
void BM_HaplotypeCigar(benchmark::State& state) {
  const Window w = window(static_cast<int>(state.range(0)));
  std::vector<uint32_t> cigar;
  for (auto _ : state)
    for (const std::string& h : w.haps)
      benchmark::DoNotOptimize(computeHaplotypeCigar(w.ref.data(), static_cast<int32_t>(w.ref.size()), h.data(),
                                                     static_cast<int32_t>(h.size()), cigar));
  state.counters["haplotypes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * w.haps.size()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PlaneFill<true>)->Name("BM_PlaneFillVector");
BENCHMARK(BM_PlaneFill<false>)->Name("BM_PlaneFillScalar");
BENCHMARK(BM_AlignSoftclip);
// The counts 17, 32 and 64 give windows with 5, 6 and 7 variants. The same counts are used for the
// other two routes, so lines with equal arguments can be compared.
BENCHMARK(BM_TwoSided<true>)->Name("BM_TwoSided")->Arg(17)->Arg(32)->Arg(64);
BENCHMARK(BM_TwoSided<false>)->Name("BM_TwoSidedNoReuse")->Arg(17)->Arg(32)->Arg(64);
BENCHMARK(BM_OnePass)->Arg(17)->Arg(32)->Arg(64);
BENCHMARK(BM_HaplotypeCigar)->Arg(17)->Arg(32)->Arg(64);
BENCHMARK_MAIN();
