// HaploModel.cpp: quality caps, tandem-repeat gap penalties and row
// adjustment for the haplotype callers.
#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/ReadMarks.h"

#include "algo/pairhmm/PairHMMModelSupport.h"
#include "readdata/reads/ReadClip.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace pairhmm {

namespace {

constexpr int kPcrTableSize = 21;   // repeat counts 0..20
constexpr int kMaxRepeatUnit = 8;
constexpr uint8_t kMinIndelQual = 6;
constexpr uint8_t kLowBaseQual = 6;

}  // namespace

// The members are initialised in their declaration order, so pcrErrorRate is already set when the
// table is built from it.
HaploModel::HaploModel(int pcrIndelModel)
    : pcrIndelModel(pcrIndelModel),
      pcrErrorRate(static_cast<double>(pcrIndelModel)),
      pcrGapPenalties(pcrGapTable(pcrErrorRate)) {}

HaploModel::~HaploModel() = default;

std::vector<uint8_t> HaploModel::pcrGapTable(double rate) {
  std::vector<uint8_t> table;
  // The empty table switches the repeat cap off in prepareRead.
  if (rate <= 0) return table;
  table.resize(kPcrTableSize);
  for (int n = 0; n < kPcrTableSize; ++n) {
    // The exponential is at least 1, so an entry never exceeds 40 and fits a byte. At rate 1,
    // count 0 gives 40, count 10 gives 17, and count 20 goes far below zero and ends at the floor
    // of 10.
    double v = std::round((40 - std::exp(n / (std::numbers::pi * rate))) + 1);
    // A NaN rate (accepted as a parameter) gives the floor too.
    table[n] = static_cast<uint8_t>(v > 10 ? v : 10);
  }
  return table;
}

// Reads b[i + 1], so i must be below len - 1. In ACACAC with i = 1, unit 1 fails (A, then C), unit
// 2 finds AC twice after the boundary and once before it, and the result is 3.
int HaploModel::tandemRepeatCount(const char* b, int len, int i) {
  int unit = 1, forward = 1;
  const int maxUnit = len - i - 1 < kMaxRepeatUnit ? len - i - 1 : kMaxRepeatUnit;
  for (int u = 1; u <= maxUnit && i + 1 + 2 * u <= len; ++u) {
    int copies = 1;
    for (int p = i + 1 + u; p + u <= len; p += u) {
      int k = 0;
      while (k < u && b[p + k] == b[i + 1 + k]) ++k;
      if (k < u) break;
      ++copies;
    }
    // The shortest repeating unit wins. If none repeats, unit and forward stay 1, so the backward
    // scan counts copies of the single next base and the result is at least 1.
    if (copies >= 2) {
      unit = u;
      forward = copies;
      break;
    }
  }
  int backward = 0;
  for (int start = i + 1 - unit; start >= 0; start -= unit) {
    int k = 0;
    while (k < unit && b[start + k] == b[i + 1 + k]) ++k;
    if (k < unit) break;
    ++backward;
  }
  return forward + backward;
}

bool HaploModel::setParams(const PairHMM::Params& params) {
  using namespace phmm_params;
  bool ok = applyByte(params, "insQualCap", insQualCap);
  // The non-short-circuit &= lets the remaining keys apply after one has failed.
  ok &= applyByte(params, "delQualCap", delQualCap);
  ok &= applyByte(params, "constantGCP", constantGCP);
  ok &= applyByte(params, "mapQualCap", mapQualCap);
  ok &= applyByte(params, "baseQualThresh", baseQualThresh);
  ok &= applyDouble(params, "log10MismapRate", log10MismapRate);
  ok &= applyDouble(params, "maxErrorRatePerBase", maxErrorRatePerBase);
  ok &= applyDouble(params, "maxErrorsForRead", maxErrorsForRead);
  ok &= applyDouble(params, "log10QualPerBase", log10QualPerBase);
  double rate = pcrErrorRate;
  bool rateGiven = false;
  ok &= applyDouble(params, "pcrErrorRate", rate, &rateGiven);
  // The table is derived from the rate, so both have to change together.
  if (rateGiven && (rate != pcrErrorRate || std::isnan(rate) || std::isnan(pcrErrorRate))) {
    pcrErrorRate = rate;
    pcrGapPenalties = pcrGapTable(rate);
  }
  ok &= applyInt(params, "filterPoorlyModeledRead", filterPoorlyModeledRead);
  return ok;
}

void HaploModel::prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
  Read* read = clip.read;
  const int len = clip.eoff - clip.soff;
  // Growing must come before data() is taken, since a resize can move the storage.
  if (len > 0 && engine.readScratch.size() < static_cast<std::size_t>(len))
    engine.readScratch.resize(static_cast<std::size_t>(len));
  const uint8_t* quals = clip.getQuals(engine.readScratch.data());
  // Reads without BI/BD tags give the default text (Phred 45), at least as
  // long as the read.
  const char* ins = read->getInsQuals() + clip.soff;
  const char* del = read->getDelQuals() + clip.soff;
  const char* bases = read->getBases() + clip.soff;
  const uint8_t mapCap = mapQualCap != 0 ? mapQualCap : read->mapq;
  const uint8_t gcp = constantGCP & 127;
  for (int i = 0; i < len; ++i) {
    uint8_t q = quals[i] & 127;
    // The cap comes before the threshold, so a low mapping quality can push down a whole read:
    // with cap 15 and threshold 18, a base of quality 30 becomes 15 and then 6.
    if (q > mapCap) q = mapCap;
    if (q < baseQualThresh) q = kLowBaseQual;
    uint8_t insQ = (static_cast<uint8_t>(ins[i]) - 33) & 127;
    uint8_t delQ = (static_cast<uint8_t>(del[i]) - 33) & 127;
    // The last base has no boundary after it, so it keeps its uncapped gap qualities.
    if (!pcrGapPenalties.empty() && i < len - 1) {
      int count = tandemRepeatCount(bases, len, i);
      // Counts above 20 share the last entry.
      uint8_t cap = pcrGapPenalties[count < kPcrTableSize - 1 ? count : kPcrTableSize - 1];
      if (insQ > cap) insQ = cap;
      if (delQ > cap) delQ = cap;
    }
    if (insQ > insQualCap) insQ = insQualCap;
    if (delQ > delQualCap) delQ = delQualCap;
    // The floor is applied last and therefore wins over every cap: an insQualCap of 0 still yields
    // 6.
    if (insQ < kMinIndelQual) insQ = kMinIndelQual;
    if (delQ < kMinIndelQual) delQ = kMinIndelQual;
    engine.setReadBase(len, i, q, insQ, delQ, gcp);
  }
  if (debug) phmm_params::writeReadTrace(clip, len, bases, quals, ins, del);
}

void HaploModel::adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const {
  const int len = clip.eoff - clip.soff;
  // With the default fields, a 30-base clip is allowed ceil(0.6) = 1 error, a limit of -4; a
  // 250-base clip gets 5, cut to 2, a limit of -8.
  double errors = std::ceil(len * maxErrorRatePerBase);
  if (maxErrorsForRead < errors) errors = maxErrorsForRead;
  const double allowed = errors * log10QualPerBase;
  double best = -std::numeric_limits<double>::infinity();
  for (int h = 0; h < nHaps; ++h)
    if (h != refIndex && row[h] > best) best = row[h];
  // Without a non-reference haplotype, best is minus infinity, and so is the floor, which then
  // changes nothing.
  const double floor = best + log10MismapRate;
  for (int h = 0; h < nHaps; ++h)
    if (row[h] < floor) row[h] = floor;
  // The reference joins only now: it must not raise the floor, but a read that it explains well is
  // not marked.
  if (refIndex >= 0 && row[refIndex] > best) best = row[refIndex];
  if (allowed > best && filterPoorlyModeledRead != 0 && nHaps > 0) markPoorlyModelledRead(row);
}

}  // namespace pairhmm
