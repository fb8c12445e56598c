// LocusScan.cpp: the three passes of TNhaplotyper's active-locus test.
#include "algo/onco/TNhaplotyper/LocusScan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/math/Log10Math.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

namespace onco::tnhaplotyper {
namespace {

// Error rates of quality 30, whatever a base's own quality: the scan only
// has to find loci worth assembling.
constexpr double kError = 0.001;
// A deleted position has no base of its own to take a quality from, so it reports this one; it
// still has to exceed minBaseQual to count.
constexpr std::int32_t kDeletionQual = 30;

// The t0, t1, t2 and t6 terms are already log10 values and are added straight to the sums. The t3,
// t4 and t5 terms stay plain probabilities because the tumor model weights them by the alt
// fraction before it takes the logarithm.
struct Terms {
  double t0 = std::log10(1 - kError);
  double t1 = log10Add(std::log10(1 - kError) - std::log10(2.0), std::log10(kError / 3) - std::log10(2.0));
  double t2 = std::log10(kError / 3);
  double t3 = 1 - kError;
  double t4 = (1 - kError) / 3;
  double t5 = kError / 3;
  double t6 = std::log10(2 * (1 - kError) / 3);
};

const Terms& terms() {
  static const Terms t;
  return t;
}

// A read without a read group gets index -1, so it counts as tumor only when tumorSample is -1
// too.
bool isTumor(const Read& r, std::int32_t tumor) {
  const std::int32_t s = r.readGroup != nullptr ? r.readGroup->sampleIndex : -1;
  return s == tumor;
}

bool edgeType(std::uint32_t t) { return t == Read::INS || t == Read::DEL || t == Read::SOFTCLIP; }

// Calls visit(index, deleted, nonRef, base, qual) for each position of the
// read's walked span inside the window [start, start + n). A short fragment
// reads into the adapter past its mate's start, so only the part both mates
// cover is walked (a mate placed past its contig's end, Read::malFormed, is
// at no place).
template <typename Visit>
void walkRead(Read& read, std::uint32_t start, std::uint32_t n, const char* ref, Visit&& visit) {
  const std::uint32_t end = start + n;
  // The bounds are signed 64-bit so that a negative insert size can be added to a position without
  // wrapping.
  std::int64_t from = std::max<std::int64_t>(start, read.pos);
  std::int64_t to = std::min<std::int64_t>(end, read.end);
  const std::int32_t isize = read.insertSize;
  const bool reverse = read.flag & 0x10;
  // Masking with 0xD and getting 1 means paired, with neither the read nor its mate unmapped; the
  // two must also lie on opposite strands. The limit of 100 has no lower bound, so a negative size
  // of any length qualifies.
  if (isize != 0 && isize <= 100 && (read.flag & 0xD) == 1 && reverse != static_cast<bool>(read.flag & 0x20) &&
      !(read.status & Read::malFormed)) {
    const std::int64_t mate = read.matePos;
    if (reverse) {
      // A reverse read loses what lies left of its mate's start: with the mate at 500, a read over
      // 480 to 580 is walked from 500.
      if (static_cast<std::int64_t>(read.end) > mate + 1) from = std::max<std::int64_t>(from, mate);
    } else if (mate + isize >= static_cast<std::int64_t>(read.pos)) {
      // A forward read stops one insert size after its start: at 500 with size 80, a read ending
      // at 600 is walked up to 580.
      to = std::min<std::int64_t>(to, static_cast<std::int64_t>(read.pos) + std::abs(isize));
    }
  }
  if (from >= to) return;
  const char* bases = read.getBases();
  const std::uint8_t* quals = read.getQuals();
  CigarBlockIter it;
  read.beginBlocks(it, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), Read::SNP | Read::DEL);
  while (read.nextBlock(it)) {
    const std::uint32_t bs = it.refStart, be = it.refEnd;
    if (it.type == Read::DEL) {
      for (std::uint32_t p = bs; p < be; ++p) visit(p - start, true, true, 'D', kDeletionQual);
      continue;
    }
    if (it.type != Read::SNP) continue;
    for (std::uint32_t p = bs; p < be; ++p) {
      const std::int32_t q = it.queryStart + static_cast<std::int32_t>(p - bs);
      if (q < 0 || q >= read.len) continue;
      bool nonRef = bases[q] != ref[p - start];
      // A base that touches an insertion, deletion or soft clip counts as non-reference even if it
      // matches, so the indel leaves evidence at the aligned positions beside it.
      if (p == bs && edgeType(read.typeBefore(it))) nonRef = true;
      if (p + 1 == be && edgeType(read.typeAfter(it))) nonRef = true;
      visit(p - start, false, nonRef, bases[q], quals != nullptr ? quals[q] : 0);
    }
  }
}

void trace(const char* pass, const Read& r, char base, std::int32_t qual, bool nonRef) {
  std::fprintf(stderr, "%s %s %d %c %d %c\n", pass, r.name, r.mapq, base, qual, nonRef ? 'N' : 'R');
}

}  // namespace

// The passes depend on their order: each works from the status and sums the earlier ones left, and
// a position with a nonzero status is skipped from then on. Refilling both vectors first is what
// lets one object serve window after window.
void LocusScan::run(std::uint32_t start, std::uint32_t n, const char* ref, const std::list<Read*>& reads,
                    const LocusScanOptions& options, const int* debug) {
  start_ = start;
  n_ = n;
  ref_ = ref;
  stats_.assign(n, LocusStats{});
  status_.assign(n, 0);
  if (debug != nullptr)
    for (std::uint32_t i = 0; i < n; ++i) stats_[i].debug = debug[i];
  countTumorBases(reads, options);
  selectCandidates(options);
  addTumorLikelihoods(reads, options);
  selectByTumorLod(options);
  // Without the normal check, the survivors of the tumor test stay active and their normal fields
  // keep their zeros.
  if (!options.checkNormal) return;
  addNormalLikelihoods(reads, options);
  checkNormal(options);
}

void LocusScan::countTumorBases(const std::list<Read*>& reads, const LocusScanOptions& o) {
  for (Read* r : reads) {
    if (!isTumor(*r, o.tumorSample) || r->mapq < o.minMapQual) continue;
    walkRead(*r, start_, n_, ref_, [&](std::uint32_t i, bool deleted, bool nonRef, char base, std::int32_t qual) {
      LocusStats& s = stats_[i];
      // Depth is raised before the quality test, so it can exceed tumorRef + tumorAlt.
      ++s.depth;
      if (s.debug & 128) {
        // A deletion's line is printed even when it adds nothing.
        if (deleted || qual > o.minBaseQual) trace("lociCalcSingleRead1", *r, base, qual, nonRef);
      }
      if (qual <= o.minBaseQual) return;
      if (nonRef) ++s.tumorAlt;
      else ++s.tumorRef;
    });
  }
}

void LocusScan::buildRunningCount(std::vector<std::int32_t>& counts) const {
  counts.assign(n_ + 1, 0);
  // Statuses 0, 2, 0 give counts 0, 1, 1, 2. The extra last entry lets a range end at the window's
  // end.
  for (std::uint32_t i = 0; i < n_; ++i) counts[i + 1] = counts[i] + (status_[i] == 0 ? 1 : 0);
}

// Two lookups tell whether a read spans a candidate, which spares walking the others. A read
// wholly outside the window clamps to an empty range and yields false.
bool LocusScan::holdsCandidate(const Read& read, const std::vector<std::int32_t>& counts) const {
  const std::uint32_t end = start_ + n_;
  const std::uint32_t s = std::clamp<std::uint32_t>(read.pos, start_, end) - start_;
  const std::uint32_t e = std::clamp<std::uint32_t>(read.end, start_, end) - start_;
  return counts[e] != counts[s];
}

void LocusScan::selectCandidates(const LocusScanOptions& o) {
  for (std::uint32_t i = 0; i < n_; ++i) {
    const char b = ref_[i];
    LocusStats& s = stats_[i];
    if (b != 'A' && b != 'C' && b != 'G' && b != 'T') {
      status_[i] |= kLocusNotAcgt;
    } else if (s.tumorRef + s.tumorAlt == 0) {
      status_[i] |= kLocusNoTumorBase;
    } else {
      // The branch above has ruled out a zero divisor. A locus with only reference bases gets
      // fraction 0 and falls below the default minimum.
      s.tumorFraction = static_cast<double>(s.tumorAlt) / (s.tumorRef + s.tumorAlt);
      if (s.tumorFraction < o.minTumorAlleleFrac) status_[i] |= kLocusLowFraction;
    }
  }
  buildRunningCount(firstCounts_);
}

void LocusScan::addTumorLikelihoods(const std::list<Read*>& reads, const LocusScanOptions& o) {
  const Terms& t = terms();
  for (Read* r : reads) {
    // The sample and mapping quality tests must match those of countTumorBases, or the fraction
    // would describe other reads than the ones scored here.
    if (!isTumor(*r, o.tumorSample) || r->mapq < o.minMapQual || !holdsCandidate(*r, firstCounts_)) continue;
    walkRead(*r, start_, n_, ref_, [&](std::uint32_t i, bool deleted, bool nonRef, char base, std::int32_t qual) {
      if (status_[i] != 0) return;
      LocusStats& s = stats_[i];
      const bool traced = s.debug & 128;
      if (traced && deleted) trace("lociCalcSingleRead2", *r, base, qual, true);
      if (qual <= o.minBaseQual) return;
      const double f = s.tumorFraction;
      if (!nonRef) {
        // At a fraction of 0.2, a reference base lowers the later log-odds by about 0.097 and a
        // non-reference base raises them by about 3.15. Eight of the first and two of the second
        // give about 5.5, above the default threshold of 4.0.
        s.tumorVarLik += std::log10((1 - f) * t.t3 + f * t.t5);
        s.tumorRefLik += t.t0;
      } else {
        s.tumorVarLik += std::log10((1 - f) * t.t4 + f * t.t3);
        s.tumorRefLik += t.t2;
        if (traced && !deleted) trace("lociCalcSingleRead2", *r, base, qual, true);
      }
    });
  }
}

void LocusScan::selectByTumorLod(const LocusScanOptions& o) {
  for (std::uint32_t i = 0; i < n_; ++i) {
    if (status_[i] != 0) continue;
    LocusStats& s = stats_[i];
    s.tumorLod = s.tumorVarLik - s.tumorRefLik;
    // The negated comparison also rejects a NaN.
    if (!(s.tumorLod > o.minInitTumorLod)) status_[i] = kLocusLowTumorLod;
  }
  buildRunningCount(secondCounts_);
}

// Every read that is not tumor counts as normal here, and no mapping quality limit applies.
void LocusScan::addNormalLikelihoods(const std::list<Read*>& reads, const LocusScanOptions& o) {
  const Terms& t = terms();
  for (Read* r : reads) {
    if (isTumor(*r, o.tumorSample) || !holdsCandidate(*r, secondCounts_)) continue;
    walkRead(*r, start_, n_, ref_, [&](std::uint32_t i, bool deleted, bool nonRef, char base, std::int32_t qual) {
      if (status_[i] != 0) return;
      LocusStats& s = stats_[i];
      // Coverage is noted before the quality test. A locus whose normal bases are all of low
      // quality thus has log-odds of 0 and fails the default minimum of 1.0 when a normal is
      // named.
      s.normalCovered = true;
      ++s.depth;
      if (qual <= o.minBaseQual) return;
      if (!nonRef) {
        ++s.normalRef;
        s.normalHetLik += t.t1;
        s.normalRefLik += t.t0;
      } else {
        ++s.normalAlt;
        s.normalHetLik += t.t6;
        s.normalRefLik += t.t2;
        if (s.debug & 128) trace("lociCalcSingleRead3", *r, deleted ? 'D' : base, qual, true);
      }
    });
  }
}

void LocusScan::checkNormal(const LocusScanOptions& o) {
  for (std::uint32_t i = 0; i < n_; ++i) {
    if (status_[i] != 0) continue;
    LocusStats& s = stats_[i];
    s.normalLod = s.normalRefLik - s.normalHetLik;
    // Each reference base adds about 0.30 to normalLod, so with the default minimum three of them
    // (0.90) still drop the locus and four (1.20) keep it. A locus no normal read covers is kept.
    if (o.normalNamed && s.normalCovered &&
        (s.normalLod <= o.minNormalLodActive || s.normalAlt >= o.maxNormalAltActive))
      status_[i] |= kLocusNormalExplains;
  }
}

}  // namespace onco::tnhaplotyper
