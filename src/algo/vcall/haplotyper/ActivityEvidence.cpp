// ActivityEvidence.cpp: the Haplotyper engine's per-window evidence (genotype
// log-likelihoods, depth, soft-clip statistics per position) and the activity
// probability and spreading extent it gives each position.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "algo/annotator/ReadEvidence.h"
#include "algo/vcall/haplotyper/HaplotyperEngine.h"
#include "algo/vcall/haplotyper/RefAltLikelihoodTable.h"
#include "readdata/reads/Read.h"

namespace {

// Scores each position of a window for signs of variation and turns the scores into an activity
// value. resizeEvidence must come first to clear the arrays, accumulateEvidence then adds the
// reads, and computeActivity reads the sums. The top bit of a depth entry marks a position where
// some read departed from the reference; positions without it skip the genotype calculation. The
// clip statistics arrays are reused for the results, so the clip means and counts are gone once
// computeActivity has run.
constexpr std::uint32_t kNonRefMark = 0x80000000u;
// A base touching one of these events counts against the reference even if it matches, since the
// alignment next to an event is itself evidence of a difference.
constexpr std::uint32_t kTypesBeforeAnEvent = Read::INS | Read::DEL | Read::SOFTCLIP;

}  // namespace

// The arrays only grow. Samples lie one capacity apart, not one window apart: with width 3 and
// capacity 1000, sample 1 starts at entry 3000 even for a window of 400. Code that indexes
// evidenceGL_ must use evidenceCapacity_ for the stride, or samples would overlap.
void Haplotyper::Engine::resizeEvidence(std::uint32_t n) {
  const std::size_t width = static_cast<std::size_t>(genotypeWidth_);
  const std::size_t nSamples = samples->size();
  if (n > evidenceCapacity_) {
    evidenceCapacity_ = n;
    evidenceGL_.assign(nSamples * width * n, 0.0);
    depths_.assign(n, 0);
    clipCounts_.assign(n, 0);
    clipMeans_.assign(n, 0.0);
    return;
  }
  const std::size_t stride = width * evidenceCapacity_;
  // Only the first n positions of each sample are cleared; what lies beyond them is stale until a
  // larger window clears it.
  for (std::size_t s = 0; s < nSamples; ++s)
    std::fill_n(evidenceGL_.begin() + static_cast<std::ptrdiff_t>(s * stride), n * width, 0.0);
  std::fill_n(depths_.begin(), n, 0u);
  std::fill_n(clipCounts_.begin(), n, 0);
  std::fill_n(clipMeans_.begin(), n, 0.0);
}

void Haplotyper::Engine::accumulateEvidence(std::uint32_t from, std::uint32_t to, const char* ref,
                                            const std::list<Read*>& reads) {
  // Diploid rows of three get a loop of their own, unrolled: the row additions
  // are most of the work (the order of the additions stays as it is).
  if (genotypeWidth_ == 3)
    accumulateEvidenceOf(std::integral_constant<int, 3>{}, from, to, ref, reads);
  else
    accumulateEvidenceOf(std::integral_constant<int, 0>{}, from, to, ref, reads);
}

template <class FixedWidth>
void Haplotyper::Engine::accumulateEvidenceOf(FixedWidth, std::uint32_t from, std::uint32_t to, const char* ref,
                                              const std::list<Read*>& reads) {
  // Zero stands for a width known only at run time; 3 fixes it at compile time so that the
  // additions need no loop.
  constexpr int kFixed = FixedWidth::value;
  const int width = kFixed > 0 ? kFixed : genotypeWidth_;
  // A row is ordered by genotype from all-reference to all-alternate. Adding it reversed scores
  // the base as support for the alternate allele, so one table serves both cases.
  auto addRow = [width](double* gl, const double* row, bool reversed) {
    if constexpr (kFixed == 3) {
      if (reversed) {
        gl[0] += row[2];
        gl[1] += row[1];
        gl[2] += row[0];
      } else {
        gl[0] += row[0];
        gl[1] += row[1];
        gl[2] += row[2];
      }
    } else {
      addLikelihoodRow(gl, row, width, reversed);
    }
  };
  const std::size_t stride = static_cast<std::size_t>(width) * evidenceCapacity_;
  // A deleted base has no quality of its own and is scored as quality 30. It obeys the same rule
  // as real bases, which must exceed the minimum: 29 still admits deletions, 30 drops them.
  const bool deletions = param_.min_base_qual <= 29;
  const double* row30 = table_->activityRow(30);
  // Held in locals: the stores of the counts below could otherwise change
  // them for all the compiler knows, and it would load them again per base.
  const int minBaseQual = param_.min_base_qual;
  std::uint32_t* const depths = depths_.data();
  const double* activity[256];
  // Qualities are bytes, so 256 entries cover every index and the loop below needs no range check.
  for (int q = 0; q < 256; ++q) activity[q] = table_->activityRow(q);
  for (Read* read : reads) {
    const int s = sampleOf(*read);
    // Such a read adds nothing at all, neither likelihoods nor depth.
    if (s < 0 || read->mapq < param_.min_map_qual) continue;
    double* gl = evidenceGL_.data() + static_cast<std::size_t>(s) * stride;

    // Depth: the aligned span but its skips (N: no base there, and one at an
    // edge of the reading is no part of the span), without what a short
    // fragment's read holds of the adaptor beyond its mate.
    const std::int64_t alignedFrom = read->alignedStart(), alignedTo = read->alignedEnd();
    std::int64_t start = alignedFrom, end = alignedTo;
    const std::uint16_t f = read->flag;
    // Paired, both mates mapped, on opposite strands, with a short insert: the read may run past
    // its fragment. A forward read aligned 1000 to 1100 with its mate at 1000 and insert size 60
    // counts only up to 1060; a reverse read starts no earlier than its mate.
    if ((f & 0x1) && !(f & 0x4) && !(f & 0x8) && ((f & 0x10) != 0) != ((f & 0x20) != 0) &&
        read->insertSize != 0 && read->insertSize <= 100) {
      if ((f & 0x10) && read->matePos < end - 1)
        start = std::max<std::int64_t>(start, read->matePos);
      else if (!(f & 0x10) && alignedFrom <= static_cast<std::int64_t>(read->matePos) + read->insertSize)
        end = std::min<std::int64_t>(end, alignedFrom + std::abs(read->insertSize));
    }
    // Cutting the span to the window first keeps p - from inside the array. Depth includes deleted
    // bases and ignores base quality, so it can exceed the number of bases scored below.
    if (const std::int64_t lo = std::max<std::int64_t>(start, from), hi = std::min<std::int64_t>(end, to); lo < hi) {
      CigarBlockIter span;
      read->beginBlocks(span, static_cast<Locus>(lo), static_cast<Locus>(hi), Read::SNP | Read::DEL);
      while (read->nextBlock(span))
        for (Locus p = span.refStart; p < span.refEnd; ++p) ++depths[p - from];
    }

    int leading = 0, trailing = 0;
    read->countClippedHighQualBases(leading, trailing, 29);
    // Both ends are summed, so a clip edge at either end reports the count for the whole read.
    const double H = leading + trailing;
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    const std::int32_t readLen = read->len;

    CigarBlockIter it;
    // This walk covers the whole window and not the narrowed depth span, so a base left out of the
    // depth can still be scored.
    read->beginBlocks(it, from, to, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (it.type == Read::DEL) {
        if (!deletions) continue;
        for (Locus p = it.refStart; p < it.refEnd; ++p) {
          addRow(gl + static_cast<std::size_t>(p - from) * width, row30, true);
          depths[p - from] |= kNonRefMark;
        }
        continue;
      }
      if (it.type != Read::SNP) continue;
      const std::uint32_t before = read->typeBefore(it), after = read->typeAfter(it);
      for (Locus p = it.refStart; p < it.refEnd; ++p) {
        const std::int32_t qpos = it.queryStart + static_cast<std::int32_t>(p - it.refStart);
        if (qpos < 0 || qpos >= readLen) continue;
        const int q = quals[qpos];
        // The minimum itself is excluded: with 10, quality 11 is the first to count.
        if (q <= minBaseQual) continue;
        const bool first = p == it.refStart, last = p + 1 == it.refEnd;
        const bool eventEdge = (first && (before & kTypesBeforeAnEvent)) || (last && (after & kTypesBeforeAnEvent));
        double* at = gl + static_cast<std::size_t>(p - from) * width;
        if (bases[qpos] == ref[p - from] && !eventEdge) {
          addRow(at, activity[q], false);
          continue;
        }
        const bool clipEdge = (first && before == Read::SOFTCLIP) || (last && after == Read::SOFTCLIP);
        if (clipEdge) {
          std::int32_t& count = clipCounts_[p - from];
          double& mean = clipMeans_[p - from];
          ++count;
          // Updates the mean without storing a sum: counts of 4 and then 10 give 4, then 4 + (10 -
          // 4) / 2 = 7.
          mean += (H - mean) / count;
        }
        addRow(at, activity[q], true);
        depths[p - from] |= kNonRefMark;
      }
    }
  }
}

// Both outputs point into the engine's own arrays and hold only until the next window is resized.
// Each position's clip mean must be read before its result is stored, as they share the entry.
// Called positions get a probability, the others a negated quality.
void Haplotyper::Engine::computeActivity(std::uint32_t from, std::uint32_t to, double*& prob, std::int32_t*& ext) {
  prob = clipMeans_.data();
  ext = clipCounts_.data();
  const int width = genotypeWidth_;
  const std::size_t stride = static_cast<std::size_t>(width) * evidenceCapacity_;
  const std::size_t nSamples = samples->size();
  for (std::uint32_t i = 0; i < to - from; ++i) {
    if (!(depths_[i] & kNonRefMark)) {
      // Negative zero is what -Q gives for a Q of zero, so positions without evidence look like
      // uncalled ones.
      prob[i] = -0.0;
      ext[i] = 0;
      continue;
    }
    // Clearing the mark leaves a plain depth for later readers of the array.
    depths_[i] &= ~kNonRefMark;
    bool any = false;
    for (std::size_t s = 0; s < nSamples; ++s) {
      GenotypeLikelihoods& g = activityGLs_[s];
      g.gl.clear();
      const double* v = evidenceGL_.data() + s * stride + static_cast<std::size_t>(i) * width;
      // A first entry still at exactly zero is taken as a sample without evidence; its likelihood
      // list stays empty.
      if (v[0] == 0.0) continue;
      const double M = *std::max_element(v, v + width);
      // Scales the best genotype to 0 and rounds to tenths of a log10 unit, the precision of whole
      // phred values: a difference of -1.234 becomes 12, then -1.2.
      for (int m = 0; m < width; ++m) g.gl.push_back(std::round((v[m] - M) * -10) * -0.1);
      g.ploidy = width - 1;
      any = true;
    }
    if (!any) {
      prob[i] = -0.0;
      ext[i] = 0;
      continue;
    }
    nonRefAlleles_.assign(1, Allele("<NON_REF>", 0));
    const Allele ref(&refBases[i], 1);
    double Q = 0;
    // The thresholds are capped at 4, so a strict calling confidence such as 30 does not keep weak
    // candidates from being assembled; lower settings are used as they are.
    const int emitted = calcQual(ref, nonRefAlleles_, activityGLs_, Q, VariantCallAlgo::kEmitVariant,
                                 std::min(callConf, 4.0), std::min(emitConf, 4.0), 0, true);
    if (emitted != 0) {
      const double mean = clipMeans_[i];
      // Turns the phred quality into a probability: Q 10 gives 0.9, Q 30 gives 0.999.
      prob[i] = 1 - std::pow(10.0, -Q / 10);
      // Only a mean above 6 clipped bases spreads the activity, and the fraction is cut off: 7.8
      // gives 7, while 6.0 gives 0.
      ext[i] = mean > 6.0 ? static_cast<std::int32_t>(mean) : 0;
    } else {
      prob[i] = -Q;
      ext[i] = 0;
    }
  }
}
