// QualCalCounter.cpp: one read's observations: clipping, event marks,
// fractional errors, skipped bases, covariate keys and accumulation.
#include "algo/qcal/QualCalCounter.h"

#include <algorithm>
#include <cstdio>

#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/QualCovariates.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

QualCalCounter::QualCalCounter(AlignQualBase& table) : table_(table) {}

template <class T>
static T* sized(std::vector<T>& v, int n) {
  if (v.size() < static_cast<std::size_t>(n)) v.resize(static_cast<std::size_t>(n));
  return v.data();
}

bool QualCalCounter::countRead(Read& read, const CountingWindow& window) {
  const ReadGroup* group = read.readGroup;
  if (!group || !window.headerMap || group->index < 0 ||
      static_cast<std::size_t>(group->index) >= window.headerMap->size())
    return false;
  const std::int32_t slot = (*window.headerMap)[static_cast<std::size_t>(group->index)];
  if (slot < 0 || slot >= table_.slotCount()) return false;
  const int platform = table_.readGroups[static_cast<std::size_t>(slot)].platform;
  if (platform < 0) return false;

  clipRead(read, window.contigLength, clip_);
  if (clip_.empty || clip_.hasGap) return false;
  // Soft clips are not observed: a leading one is skipped, a trailing one dropped.
  std::size_t from = 0, to = clip_.ops.size();
  std::int32_t lead = 0, trail = 0;
  if (to > 0 && clip_.ops[0] == kOpSoftClip) lead = clip_.lengths[from++];
  if (to > from && clip_.ops[to - 1] == kOpSoftClip) trail = clip_.lengths[--to];
  ops_.assign(clip_.ops.begin() + static_cast<std::ptrdiff_t>(from),
              clip_.ops.begin() + static_cast<std::ptrdiff_t>(to));
  lengths_.assign(clip_.lengths.begin() + static_cast<std::ptrdiff_t>(from),
                  clip_.lengths.begin() + static_cast<std::ptrdiff_t>(to));
  const int offset = clip_.leftCut + lead;
  bases_ = clip_.length - lead - trail;
  const int L = bases_;
  if (L <= 0 || offset < 0 || offset + L > read.len) return false;
  if (clip_.start < window.referenceStart || clip_.end > window.referenceEnd) return false;

  const char* bases = read.getBases() + offset;
  const std::uint8_t* quals = read.getQuals() + offset;
  const auto* ins = reinterpret_cast<const std::uint8_t*>(read.getInsQuals()) + offset;
  const auto* del = reinterpret_cast<const std::uint8_t*>(read.getDelQuals()) + offset;
  const bool reverse = read.flag & 0x10;

  // Event marks: mismatches against the reference; an insertion or deletion
  // marks the base before it in sequencing order.
  for (auto& m : marks_) std::fill_n(sized(m, L), L, 0);
  markCount_ = 0;
  const char* ref = window.reference;
  std::int64_t p = 0, at = clip_.start;
  for (std::size_t o = 0; o < ops_.size(); ++o) {
    const std::int64_t n = lengths_[o];
    switch (ops_[o]) {
      case kOpMatch:
        for (std::int64_t j = 0; j < n && p + j < L; ++j)
          if (baseCode(bases[p + j]) != baseCode(ref[at + j - window.referenceStart])) {
            marks_[kMismatch][p + j] = 1;
            ++markCount_;
          }
        p += n;
        at += n;
        break;
      case kOpInsertion: {
        std::int64_t mark = reverse ? p + n : p - 1;
        if (mark >= 0 && mark < L) {
          marks_[kInsertion][mark] = 1;
          ++markCount_;
        }
        p += n;
        break;
      }
      case kOpDeletion: {
        std::int64_t mark = reverse ? p : p - 1;
        if (o > 0 && mark >= 0 && mark < L) {
          marks_[kDeletion][mark] = 1;
          ++markCount_;
        }
        at += n;
        break;
      }
      default:
        at += n;
        break;
    }
  }
  if (!fractionalErrors(bases, quals, window)) return false;

  QCalDataUnit* block = table_.blockFor(slot);
  CycleKeyRule rule;
  rule.lowest = table_.minCycle;
  rule.highest = table_.maxCycle;
  rule.noCycle = 2 * table_.args.maximum_cycle_value + 1;
  rule.maxCycle = table_.args.maximum_cycle_value;
  rule.discrete = table_.cycleKeyTable.data();
  const bool secondOfPair = (read.flag & 0x1) && (read.flag & 0x80);
  cycleKeys(bases, L, platform, reverse, secondOfPair, rule, sized(mismatchCycles_, L),
            sized(indelCycles_, L));

  // Low-quality tails get no context.
  const int cutoff = table_.args.tail_quality_cutoff;
  int goodBegin = 0, goodEnd = L;
  while (goodBegin < L && quals[goodBegin] <= cutoff) ++goodBegin;
  while (goodEnd > goodBegin && quals[goodEnd - 1] <= cutoff) --goodEnd;

  std::uint8_t* skip = sized(skip_, L);
  std::fill_n(skip, L, 0);
  if (window.knownSites)
    maskKnownSites(ops_.data(), lengths_.data(), static_cast<int>(ops_.size()), clip_.start, clip_.end,
                   read.pos, read.end, L, *window.knownSites, window.siteOrigin, skip);
  for (int i = 0; i < L; ++i)
    if (quals[i] < table_.minCountedQuality || baseCode(bases[i]) < 0) skip[i] = 1;

  std::int32_t* contexts = sized(contexts_, L);
  const std::uint8_t* keys[3] = {quals, ins, del};
  for (int e = 0; e < 3; ++e) {
    // Insertions and deletions share their context size, so their keys are
    // computed once.
    if (e != kDeletion) {
      int k = e == kMismatch ? table_.args.mismatches_context_size : table_.args.indels_context_size;
      contextKeys(bases, L, k, reverse, goodBegin, goodEnd, contexts);
    }
    table_.accumulate(keys[e], L, skip, block + table_.eventStart(e), e,
                      e == kMismatch ? mismatchCycles_.data() : indelCycles_.data(), contexts,
                      errors_[e].data());
  }
  return true;
}

bool QualCalCounter::fractionalErrors(const char* bases, const std::uint8_t* quals,
                                      const CountingWindow& window) {
  const int L = bases_;
  for (int e = 0; e < 3; ++e) {
    double* out = sized(errors_[e], L);
    for (int i = 0; i < L; ++i) out[i] = marks_[e][i];
  }
  if (markCount_ == 0) return true;

  if (static_cast<std::int64_t>(clip_.end) + kBaqHalfBand + clip_.trailingInsertion() > window.contigLength)
    return false;
  std::int64_t aligned = 0;
  for (std::size_t o = 0; o < ops_.size(); ++o)
    if (ops_[o] == kOpMatch || ops_[o] == kOpInsertion) aligned += lengths_[o];
  if (aligned == 0) return false;
  if (aligned == 1) {
    std::fprintf(stderr, "Warning: query length is 1. Skip this read\n");
    return false;
  }
  if (clip_.referenceStart < window.referenceStart || clip_.referenceEnd > window.referenceEnd ||
      clip_.referenceEnd <= clip_.referenceStart)
    return false;
  // How much the alignment doubts each base: nothing for inserted bases; for
  // an aligned base, what its quality loses to its BAQ, or all but the floor
  // when the best alignment puts it elsewhere. When the operations do not
  // cover the bases one to one, no base is doubted and no BAQ is needed.
  std::int32_t* doubt = sized(uncertainty_, L);
  std::fill_n(doubt, L, 0);
  if (aligned != L) return true;
  // Nor when the BAQ's band is too wide to hold.
  if (!BaseAlignmentQuality::fits(static_cast<int>(clip_.referenceEnd - clip_.referenceStart), L)) return true;
  // The reference offset each base is aligned to, -1 for inserted bases.
  std::int32_t* own = sized(ownOffsets_, L);
  {
    std::int64_t p = 0, at = clip_.start - clip_.referenceStart;
    for (std::size_t o = 0; o < ops_.size(); ++o) {
      const std::int64_t n = lengths_[o];
      if (ops_[o] == kOpMatch) {
        for (std::int64_t j = 0; j < n; ++j) own[p++] = static_cast<std::int32_t>(at + j);
        at += n;
      } else if (ops_[o] == kOpInsertion) {
        for (std::int64_t j = 0; j < n; ++j) own[p++] = -1;
      } else {
        at += n;
      }
    }
  }
  std::int32_t* state = sized(state_, L);
  std::uint8_t* baq = sized(baqValues_, L);
  auto doubtOf = [&](int p) {
    if (own[p] < 0) return 0;
    const int q = quals[p];
    if ((state[p] & 3) == 0 && (state[p] >> 2) == own[p])
      return q - std::min(std::max<int>(baq[p], BaseAlignmentQuality::kLowestQuality), q);
    return q - BaseAlignmentQuality::kLowestQuality;
  };
  // Bases below the lowest mark matter only as far as a doubted run reaches
  // down from it: every run below that has no mark, so its shared mean is
  // the 0 its bases have anyway. The BAQ's rows are finished from the read's
  // end down to there.
  int lowest = L;
  for (int e = 0; e < 3; ++e)
    for (int i = 0; i < lowest; ++i)
      if (marks_[e][static_cast<std::size_t>(i)]) {
        lowest = i;
        break;
      }
  baq_.start(window.reference + (clip_.referenceStart - window.referenceStart),
             static_cast<int>(clip_.referenceEnd - clip_.referenceStart), bases, quals, L);
  baq_.finishDownTo(lowest, state, baq);
  for (int p = lowest; p < L; ++p) doubt[p] = doubtOf(p);
  for (int p = lowest - 1; p >= 0; --p) {
    baq_.finishDownTo(p, state, baq);
    doubt[p] = doubtOf(p);
    if (doubt[p] == 0) break;
  }

  // Each run of doubted bases, widened by one base on either side, shares the
  // mean of its marks; a later run overwrites the base it shares with an
  // earlier one.
  for (int e = 0; e < 3; ++e) {
    double* out = errors_[e].data();
    const std::int32_t* mark = marks_[e].data();
    for (int i = 0; i < L;) {
      if (doubt[i] == 0) {
        ++i;
        continue;
      }
      int b = i;
      while (i < L && doubt[i] != 0) ++i;
      int lo = b > 0 ? b - 1 : b, hi = i < L ? i : L - 1;
      double sum = 0;
      for (int j = lo; j <= hi; ++j) sum += mark[j];
      double mean = sum / (hi - lo + 1);
      for (int j = lo; j <= hi; ++j) out[j] = mean;
    }
  }
  return true;
}
