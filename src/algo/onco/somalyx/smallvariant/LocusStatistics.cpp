// LocusStatistics.cpp: counting and scoring a scan window's reads position by
// position, and the normal test of the candidates.
#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/annotator/StrandBiasStats.h"
#include "algo/onco/somalyx/smallvariant/NovoTables.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

namespace onco::somalyx {
namespace {

// Gathers read evidence for each position of a scan window in three passes that share one walker,
// then tests the normal. The first pass visits every position, and the scan derives allele
// fractions and flags from its counts. The later passes visit only the candidates left in a list
// made by makeCandidateList, which has to be rebuilt whenever flags change. Tumor likelihoods need
// the allele fraction already set, and lociMarkGermline needs the third pass's sums. All results
// build up in the caller's LocusStat records, so running a pass twice would count its reads twice.
constexpr std::int32_t kDeletionQual = 30;     // what a deletion is taken to weigh
constexpr std::int32_t kTraceReads = 0x80 << 1;  // debug level bit 0x80, as held in `status`
constexpr std::int32_t kFisherCap = 2000;
constexpr std::uint32_t kBreak = Read::INS | Read::DEL | Read::SOFTCLIP;

// A read without a read group gets -1, so it falls on the normal side for any non-negative tumor
// index.
std::int32_t sampleOf(const Read& r) { return r.readGroup != nullptr ? r.readGroup->sampleIndex : -1; }

// A short fragment reads into the adapter past its mate: only the part both
// mates cover is walked (SAM 1.4: TLEN is signed, so a negative insert size
// qualifies too); not past a mate placed past its contig's end
// (Read::malFormed), a place of nothing. False when nothing of the window is
// left.
bool limitToAdapter(const Read& read, CigarBlockIter& it) {
  const std::int32_t isize = read.insertSize;
  const bool reverse = read.flag & 0x10;
  // The flag test asks for a paired read with both mates mapped (0x1 set, 0x4 and 0x8 clear), and
  // the strands must be opposite.
  if (isize != 0 && isize <= 100 && (read.flag & 0xD) == 1 && reverse != static_cast<bool>(read.flag & 0x20) &&
      !(read.status & Read::malFormed)) {
    const std::int64_t mate = read.matePos;
    if (reverse) {
      // A reverse read runs into the adapter at its left end, so the window start moves up to the
      // mate's start: with the mate at 1000 and the read ending at 1080, a start of 950 becomes
      // 1000.
      if (mate + 1 < static_cast<std::int64_t>(read.end) && static_cast<std::int64_t>(it.winStart) < mate)
        it.winStart = static_cast<std::uint32_t>(mate);
    } else if (static_cast<std::int64_t>(read.pos) <= mate + isize) {
      // A forward read is cut on the right: from position 1000 with insert size 80, nothing from
      // 1080 on is walked. The sum is 64-bit so that it cannot wrap before the minimum is taken.
      const std::int64_t stop = static_cast<std::int64_t>(read.pos) + std::abs(isize);
      it.winEnd = static_cast<std::uint32_t>(std::min<std::int64_t>(it.winEnd, stop));
    }
  }
  return it.winStart < it.winEnd;
}

void traceRead(int pass, const Read& read, char base, int qual, char kind) {
  std::fprintf(stderr, "lociCalcSingleRead%d %s %d %c %d %c\n", pass, read.name != nullptr ? read.name : "",
               read.mapq, base, qual, kind);
}

}  // namespace

void makeCandidateList(std::uint32_t ws, std::uint32_t we, const std::int32_t* flags,
                       std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix) {
  const std::size_t n = we - ws;
  candidates.clear();
  candidates.reserve(n + 1);
  prefix.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const bool candidate = flags[i] == 0;
    if (candidate) candidates.push_back(ws + static_cast<std::uint32_t>(i));
    // With ws 100 and flags 0, 2, 0, the candidates are 100 and 102 and the prefix is 0, 1, 1, 2.
    prefix[i + 1] = prefix[i] + (candidate ? 1 : 0);
  }
  candidates.push_back(we);
}

LocusStatistics::LocusStatistics(const TNhaplotyperNovoParam& param, std::int32_t tumorSample, bool hasNormalName)
    : param_(param), tumorSample_(tumorSample), hasNormalName_(hasNormalName) {
  // The row for quality 30 serves every base. Entries 3 to 5 are mixed linearly and then logged,
  // while 0, 1, 2 and 6 are added to the log sums as they are.
  const NovoQualityEntry& row = novoQualityTable()[30];
  std::copy(row.begin(), row.end(), c_);
}

void LocusStatistics::walkRead(Pass pass, Read& read, std::uint32_t ws, std::uint32_t we, const char* ref,
                               const std::uint32_t* candidates, std::size_t cursor, LocusStat* stats) const {
  CigarBlockIter it;
  read.beginBlocks(it, ws, we, Read::SNP | Read::DEL);
  if (!limitToAdapter(read, it)) return;
  const char* bases = read.getBases();
  const std::uint8_t* quals = read.getQuals();
  const std::int32_t minQual = param_.min_base_qual;
  // Same strict rule as for bases: a deletion is evidence only when its weight of 30 exceeds the
  // minimum quality. It still adds to the depth otherwise.
  const bool deletionCounts = minQual < kDeletionQual;
  const int passNumber = pass == Pass::kCount ? 1 : pass == Pass::kTumor ? 2 : 3;

  // One position p of the current block.
  auto visit = [&](std::uint32_t p) {
    LocusStat& s = stats[p - ws];
    const bool trace = s.status & kTraceReads;
    if (it.type == Read::DEL) {
      // The tumor pass leaves depth alone because the count pass already added the same reads.
      if (pass != Pass::kTumor) ++s.depth;
      // Set before any quality test, so a normal read whose base is too poor to score still marks
      // the position as covered.
      if (pass == Pass::kNormal) s.status |= 1;
      if (trace) traceRead(passNumber, read, 'D', kDeletionQual, 'N');
      if (!deletionCounts) return;
      if (pass == Pass::kCount) {
        ++s.altCount;
      } else if (pass == Pass::kTumor) {
        const double f = s.altFraction;
        s.tumorAltLogLik += std::log10((1 - f) * c_[4] + f * c_[3]);
        s.tumorNullLogLik += c_[2];
      } else {
        s.normalAltLogLik += c_[6];
        s.normalNullLogLik += c_[2];
        ++s.normalAltCount;
      }
      return;
    }
    // Offset within the block carried over to the read: query start 5, block start 100 and p 103
    // give base 8.
    const std::int64_t qi = static_cast<std::int64_t>(it.queryStart) + (p - it.refStart);
    if (qi < 0 || qi >= read.len) return;
    if (pass == Pass::kNormal) s.status |= 1;
    if (pass != Pass::kTumor) ++s.depth;
    const int qual = quals[qi];
    // A quality equal to the minimum is dropped too. Depth has already risen, so it can exceed
    // refCount + altCount.
    if (qual <= minQual) return;
    const char base = bases[qi];
    // A base next to an indel or a soft clip is where aligners misplace the
    // event: it never counts for the reference.
    const bool matches = base == ref[p - ws] && !(p == it.refStart && (read.typeBefore(it) & kBreak)) &&
                         !(p + 1 == it.refEnd && (read.typeAfter(it) & kBreak));
    if (pass == Pass::kCount) {
      ++(matches ? s.refCount : s.altCount);
      if (trace) traceRead(1, read, base, qual, matches ? 'R' : 'N');
    } else if (pass == Pass::kTumor) {
      const double f = s.altFraction;
      if (matches) {
        // The alternate model expects a fraction f of reads to carry the variant, so each base is
        // scored by a mixture weighted 1 - f and f; the null model has no such mixture.
        s.tumorAltLogLik += std::log10((1 - f) * c_[3] + f * c_[5]);
        s.tumorNullLogLik += c_[0];
      } else {
        s.tumorAltLogLik += std::log10((1 - f) * c_[4] + f * c_[3]);
        s.tumorNullLogLik += c_[2];
        if (trace) traceRead(2, read, base, qual, 'N');
      }
    } else if (matches) {
      ++s.normalRefCount;
      // The normal's alternate model uses fixed entries and does not depend on the tumor's allele
      // fraction.
      s.normalAltLogLik += c_[1];
      s.normalNullLogLik += c_[0];
    } else {
      if (trace) traceRead(3, read, base, qual, 'N');
      s.normalAltLogLik += c_[6];
      s.normalNullLogLik += c_[2];
      ++s.normalAltCount;
    }
  };

  while (read.nextBlock(it)) {
    if (candidates == nullptr) {
      for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) visit(p);
      continue;
    }
    // The sentinel (the window end) stops both loops: no block passes it.
    while (candidates[cursor] < it.refStart) ++cursor;
    // The cursor carries over from block to block, which works because blocks and candidates both
    // ascend.
    for (; candidates[cursor] < it.refEnd; ++cursor) visit(candidates[cursor]);
  }
}

void LocusStatistics::lociCalcSingleRead1(std::uint32_t ws, std::uint32_t we, const char* ref,
                                          const std::list<Read*>& reads, LocusStat* stats) const {
  for (Read* r : reads)
    if (sampleOf(*r) == tumorSample_ && r->mapq >= param_.active_min_map_qual)
      walkRead(Pass::kCount, *r, ws, we, ref, nullptr, 0, stats);
}

namespace {

// Index of the read's first candidate, or -1 when it covers none.
std::int64_t firstCandidate(const Read& r, std::uint32_t ws, std::uint32_t we, const std::int32_t* prefix) {
  // Must come first: for a read ending before ws, the unsigned subtraction below would wrap and
  // index far outside prefix.
  if (r.end <= ws || r.pos >= we) return -1;
  // The number of candidates below the read's clamped start is also the index of the first one at
  // or after it. With candidates 100 and 102, a read over [101, 103) gives 1 and 2, so it starts
  // at index 1.
  const std::int32_t lo = prefix[std::max(ws, r.pos) - ws];
  const std::int32_t hi = prefix[std::min(we, r.end) - ws];
  return lo == hi ? -1 : lo;
}

}  // namespace

void LocusStatistics::lociCalcSingleRead2(std::uint32_t ws, std::uint32_t we, const char* ref,
                                          const std::list<Read*>& reads, const std::int32_t* prefix,
                                          const std::uint32_t* candidates, LocusStat* stats) const {
  for (Read* r : reads) {
    // Must stay the same filter as in the first pass, so that the likelihoods rest on the reads
    // that gave the allele fraction.
    if (sampleOf(*r) != tumorSample_ || r->mapq < param_.active_min_map_qual) continue;
    const std::int64_t first = firstCandidate(*r, ws, we, prefix);
    if (first >= 0)
      walkRead(Pass::kTumor, *r, ws, we, ref, candidates, static_cast<std::size_t>(first), stats);
  }
}

void LocusStatistics::lociCalcSingleRead3(std::uint32_t ws, std::uint32_t we, const char* ref,
                                          const std::list<Read*>& reads, const std::int32_t* prefix,
                                          const std::uint32_t* candidates, LocusStat* stats) const {
  for (Read* r : reads) {
    if (sampleOf(*r) == tumorSample_) continue;
    const std::int64_t first = firstCandidate(*r, ws, we, prefix);
    if (first >= 0)
      walkRead(Pass::kNormal, *r, ws, we, ref, candidates, static_cast<std::size_t>(first), stats);
  }
}

void LocusStatistics::lociMarkGermline(std::uint32_t ws, std::uint32_t we, const std::uint32_t* candidates,
                                       LocusStat* stats, std::int32_t* flags) const {
  const double maxPv = param_.max_fisher_pv_active;
  for (const std::uint32_t* c = candidates; *c < we; ++c) {
    const std::size_t i = *c - ws;
    if (flags[i] != 0) continue;
    LocusStat& s = stats[i];
    double pv = 0;
    // Outside (0, 1) the test is not run and pv stays 0: a limit of 0 or less then lets the ALT
    // count decide alone, and one of 1 or more turns that route off.
    if (maxPv > 0 && maxPv < 1) {
      std::int32_t table[4] = {s.refCount, s.normalRefCount, s.altCount, s.normalAltCount};
      pv = fisherExactTest(&kFisherCap, table, true);
    }
    // A low value means the alternate model fits the normal about as well or better: -6 for the
    // null against -4 gives -2.
    s.normalLod = s.normalNullLogLik - s.normalAltLogLik;
    const bool evidence = s.normalLod <= param_.min_normalLOD_active ||
                          (s.normalAltCount >= param_.max_normalAlt_active && pv >= maxPv);
    // Without a normal read both sums are 0 and so is the LOD, which a minimum of 0 or more would
    // take as evidence; the coverage bit prevents that.
    if (evidence && hasNormalName_ && (s.status & 1)) flags[i] |= kLocusNormalEvidence;
  }
}

}  // namespace onco::somalyx
