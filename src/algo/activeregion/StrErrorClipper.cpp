// StrErrorClipper.cpp: clips cut at the errors that follow a long reference
// homopolymer in the read's sequencing direction.
#include "algo/activeregion/StrErrorClipper.h"

#include <algorithm>
#include <stdexcept>

#include "readdata/reads/ReadClip.h"

namespace activeregion {

namespace {

// The test is inclusive, so a stretch of 9 equal bytes is ignored and one of 10 counts.
constexpr std::uint32_t kMinRun = 10;

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> homopolymerRuns(const std::vector<char>& ref,
                                                                     std::uint32_t refStart) {
  // One pass from left to right, so the runs come out ascending and disjoint, an order the tie
  // rule in clipStrErrors relies on.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  const std::size_t n = ref.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && ref[j] == ref[i]) ++j;
    if (j - i >= kMinRun) {
      // With refStart 100, ten equal bytes at indexes 5 to 14 give the pair (105, 115); the end is
      // exclusive.
      runs.emplace_back(refStart + static_cast<std::uint32_t>(i), refStart + static_cast<std::uint32_t>(j));
      i = j;
    } else {
      // Stepping by one inside a short stretch is harmless: what remains of it is shorter still
      // and cannot reach kMinRun.
      ++i;
    }
  }
  return runs;
}

void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual, const std::vector<char>& ref,
                   std::uint32_t refStart, const activeregion::VarMap* varMap) {
  const auto runs = homopolymerRuns(ref, refStart);
  if (clips.empty() || runs.empty()) return;
  // Counts reverse clips only. A forward cut moves eloc and eoff but not the start, so it does not
  // call for the sort at the end.
  int changed = 0;
  for (ReadClip& c : clips) {
    Read& read = *c.read;
    // Bit 16 of a SAM flag marks the reverse strand, where sequencing ran from high to low
    // reference positions.
    const bool reverse = (read.flag & 16) != 0;
    bool found = false;
    std::uint32_t ovs = 0, ove = 0;
    for (const auto& [rs, re] : runs) {
      // Only the part of the run inside the clip counts, so a long run that the clip barely
      // touches can lose to a shorter one it crosses whole.
      const std::uint32_t s = std::max(rs, c.sloc), e = std::min(re, c.eloc);
      if (s >= e) continue;
      // A forward read takes the last of equally long overlaps, a reverse read the first.
      if (!found || e - s > ove - ovs || (!reverse && e - s == ove - ovs)) {
        ovs = s;
        ove = e;
        found = true;
      }
    }
    if (!found) continue;
    // The bases sequenced after the run. For a clip [90, 140) and a run [105, 115), a forward read
    // is checked over [115, 140) and a reverse read over [90, 105).
    const std::uint32_t ws = reverse ? c.sloc : ove;
    const std::uint32_t we = reverse ? ovs : c.eloc;
    const char* bases = read.getBases();
    const std::uint8_t* quals = read.getQuals();
    int errors = 0;
    std::uint32_t errRef = 0;
    std::int32_t errQuery = 0;
    auto compare = [&](std::int32_t q, std::uint32_t r) {
      // Soft-clipped bases are projected onto the reference, so both indexes are checked before
      // either array is read.
      if (r < refStart || r - refStart >= ref.size() || q < 0 || q >= read.len) return;
      if (ref[r - refStart] == bases[q] || quals[q] <= minQual) return;
      // Positions are visited in ascending order. A forward read keeps its first mismatch and a
      // reverse read overwrites until the last, which in both cases is the mismatch nearest the
      // run.
      if (reverse || errors == 0) {
        errRef = r;
        errQuery = q;
      }
      ++errors;
    };
    // A run that reaches the clip's far edge leaves an empty window, and errors stays 0.
    if (ws < we) {
      CigarBlockIter it;
      read.beginBlocks(it, ws, we, Read::SNP | Read::SOFTCLIP);
      while (read.nextBlock(it)) {
        if (it.type == Read::SNP) {
          for (std::uint32_t k = 0; k < it.refEnd - it.refStart; ++k)
            compare(it.queryStart + static_cast<std::int32_t>(k), it.refStart + k);
        } else if (it.type == Read::SOFTCLIP && it.queryStart == 0) {
          const std::uint32_t rp = it.refStart;
          // A leading clip is laid out backwards from rp, and no further than ws. With rp 100, ws
          // 95 and 8 clipped bases, len is 5 and query bases 3 to 7 meet positions 95 to 99. The
          // signed type lets len go negative when rp lies below ws, and then the loop does
          // nothing.
          const std::int64_t len = std::min<std::int64_t>(static_cast<std::int64_t>(rp) - ws, it.queryEnd);
          for (std::int64_t k = 0; k < len; ++k)
            compare(static_cast<std::int32_t>(it.queryEnd - len + k), static_cast<std::uint32_t>(rp - len + k));
        } else if (it.type == Read::SOFTCLIP) {
          const std::uint32_t rp = it.refStart;
          // A trailing clip is laid out forwards from rp and stops at we: with rp 136, we 140 and
          // 10 clipped bases, only the first 4 are compared.
          const std::int64_t len =
              std::min<std::int64_t>(it.queryEnd - it.queryStart, static_cast<std::int64_t>(we) - rp);
          for (std::int64_t k = 0; k < len; ++k)
            compare(static_cast<std::int32_t>(it.queryStart + k), static_cast<std::uint32_t>(rp + k));
        }
      }
    }
    // minErrors has to be at least 1: without a mismatch errRef and errQuery are still 0 and name
    // no place to cut.
    if (errors < minErrors) continue;
    if (varMap != nullptr) {
      // A candidate variant in the part to be cut (one base of margin) keeps the read whole.
      const std::uint32_t lo = reverse ? c.sloc : errRef;
      const std::uint32_t hi = reverse ? errRef : c.eloc;
      // The first key at or above lo - 1 is enough to decide, because the map is ordered. With
      // errRef 120 and eloc 140 on a forward read, any key from 119 to 140 blocks the cut. The
      // test on lo keeps the unsigned subtraction from wrapping at 0.
      auto k = varMap->lower_bound(lo > 0 ? lo - 1 : 0);
      if (k != varMap->end() && k->first <= hi) continue;
    }
    if (reverse) {
      // The reference and query starts move together to the same mismatch, which stays inside the
      // clip as its first base.
      c.sloc = errRef;
      c.soff = errQuery;
      ++changed;
    } else {
      // The ends are exclusive, so the mismatch itself falls outside the clip.
      c.eloc = errRef;
      c.eoff = errQuery;
    }
    if (!(c.sloc <= c.eloc && c.soff <= c.eoff)) throw std::logic_error("c.sloc <= c.eloc && c.soff <= c.eoff");
  }
  if (changed > 0) std::sort(clips.begin(), clips.end());
}

}  // namespace activeregion
