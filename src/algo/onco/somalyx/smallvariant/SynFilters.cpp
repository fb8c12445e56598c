// SynFilters.cpp: the syn-mode filters, event counts and FILTER column of a
// called region of Somalyx's small-variant detector.
#include "algo/onco/somalyx/smallvariant/SynFilters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "algo/annotator/StrandBiasStats.h"
#include "algo/onco/somalyx/smallvariant/SynThresholds.h"
#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

// The slots are read by index from the parameter record's sets.
static_assert(std::string_view(SynThresholds::kSlotKeys[kSynMinTlodLowMq]) == "syn_min_tlod_lowmq");
// The enum and the key list are written separately; these checks at the start, middle and end stop
// the build if an inserted slot shifts one against the other.
static_assert(std::string_view(SynThresholds::kSlotKeys[kSynMaxPv2]) == "syn_max_pv2");
static_assert(std::string_view(SynThresholds::kSlotKeys[kSynClusterMinEd]) == "syn_cluster_min_ed");
static_assert(std::string_view(SynThresholds::kSlotKeys[kSynMultiEventsNhcLowMq]) ==
              "syn_multievents_alt_in_normal_nhc_lowmq");
// synThresholdSet computes the set as 2 for unequal lengths plus 1 for chrX, so these numbers must
// hold.
static_assert(SynThresholds::kSnvChrX == 1 && SynThresholds::kIndel == 2 && SynThresholds::kIndelChrX == 3);

constexpr std::int32_t kFisherCap = 2000;

// Turns depth times fraction back into a read count: 40 reads at 0.12 give 4.8, hence 5.
std::int32_t roundCount(double x) { return static_cast<std::int32_t>(std::round(x)); }

// The table holds the two depths first and the two ALT counts after them, tumor before normal in
// each pair.
double fisher(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  std::int32_t table[4] = {a, b, c, d};
  return fisherExactTest(&kFisherCap, table, true);
}

// Within each pair one good value is enough, but failing either pair makes the call weak. TLODs of
// 3 and 5 pass the first pair; fractions of 0.03 and 0.03 then still make it weak.
bool isWeak(const CallInfo& i) {
  return (i.tlod < 4.0 && i.tlodLowMq < 4.0) || (i.tumorAf < 0.04 && i.tumorAfLowMq < 0.04);
}

// One sign is enough. The limits themselves pass: 2 high-confidence ALT reads or a fraction of
// exactly 0.05 do not count as support.
bool normalSupportsAlt(const CallInfo& i) {
  return i.nlodf < 0.5 || i.nlodfLowMq < 0.5 || i.normalAltHc > 2 || i.normalAf > 0.05;
}

// Reads the values computePValues stores, so that must have run on the same info.
void writePValues(VCFRecord& r, const CallInfo& i) {
  r.addInfo("PV", "%.2f", i.pv);
  r.addInfo("PV2", "%.2f", i.pv2);
  r.addInfo("PVLOWMQ", "%.2f", i.pvLowMq);
  r.addInfo("PVLOWMQ2", "%.2f", i.pv2LowMq);
}

// Syn modes 2 to 4: whether the record is written; p-values added where
// the mode computes them.
bool keepRecord(const RegionOutput& out, VCFRecord& r, CallInfo& i) {
  const bool weak = isWeak(i);
  // Without a normal there are no p-values to compute; weakness alone decides, and a given VCF
  // keeps even weak records.
  if (!out.hasNormal) return !weak || out.givenOpen;
  if (out.givenOpen) {
    // With a given VCF, nothing is dropped: modes 3 and 4 only annotate, and mode 2 leaves the
    // p-values uncomputed.
    if (out.synMode != 2) {
      computePValues(i);
      writePValues(r, i);
    }
    return true;
  }
  // The plain threshold tests come first, so the Fisher tests run only on records that are still
  // candidates.
  if (normalSupportsAlt(i) || weak) return false;
  if (out.synMode == 2) return true;
  computePValues(i);
  // Written as a negated conjunction, so a NaN p-value also drops the record. The low-mapq
  // p-values are reported but do not decide.
  if (!(i.pv <= 0.2 && i.pv2 <= 0.2)) return false;
  writePValues(r, i);
  return true;
}

}  // namespace

int synThresholdSet(const std::string& contig, const VCFRecord& record) {
  const bool chrX = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
  const std::int32_t altLength = record.alts.empty() ? 0 : record.alts[0].length;
  const bool snv = record.ref.length == altLength;
  // On chrX, a REF of 3 bases against an ALT of 1 gives 2 + 1 = 3, the indel:chrx set.
  return (snv ? 0 : 2) + (chrX ? 1 : 0);
}

void computePValues(CallInfo& i) {
  i.pv = fisher(i.tumorAfDepth, i.normalAfDepth, roundCount(i.tumorAfDepth * i.tumorAf),
                roundCount(i.normalAfDepth * i.normalAf));
  // Same depths as pv, but the ALT counts are the high-confidence reads as counted instead of
  // being rebuilt from the fraction.
  i.pv2 = fisher(i.tumorAfDepth, i.normalAfDepth, i.tumorAltHc, i.normalAltHc);
  i.pvLowMq = fisher(i.tumorAfDepthLowMq, i.normalAfDepthLowMq, roundCount(i.tumorAfDepthLowMq * i.tumorAfLowMq),
                     roundCount(i.normalAfDepthLowMq * i.normalAfLowMq));
  i.pv2LowMq = fisher(i.tumorAfDepthLowMq, i.normalAfDepthLowMq, i.tumorAltHcLowMq, i.normalAltHcLowMq);
}

void applyReadCountFilter(const RegionOutput& out, std::vector<VCFRecord>& records, std::vector<CallInfo>& infos) {
  if (out.synMode >= 2 && out.synMode <= 4) {
    // Compacts both lists in place with one write index, so a record and its info keep the same
    // position and the order survives.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (!keepRecord(out, records[k], infos[k])) continue;
      // The earlier filter names go, so in mode 4 the syn-mode filter alone can add to this set
      // afterwards.
      infos[k].filters.clear();
      // Skips moving an element onto itself while nothing has been dropped yet.
      if (kept != k) {
        records[kept] = std::move(records[k]);
        infos[kept] = std::move(infos[k]);
      }
      ++kept;
    }
    records.resize(kept);
    infos.resize(kept);
  } else if (out.hasNormal) {
    // No record is dropped on this path; the values get four decimals here, against two in the syn
    // modes.
    for (std::size_t k = 0; k < records.size(); ++k) {
      computePValues(infos[k]);
      records[k].addInfo("PV", "%.4f", infos[k].pv);
      records[k].addInfo("PV2", "%.4f", infos[k].pv2);
    }
  }
}

void addEventCounts(std::vector<VCFRecord>& records, std::vector<CallInfo>& infos) {
  const std::size_t c = records.size();
  std::int32_t maxEd = 0;
  // Distance of the farthest record from the first one. It relies on the list being in position
  // order, as do the neighbour distances below.
  for (std::size_t k = 1; k < c; ++k) maxEd = std::max(maxEd, records[k].pos - records[0].pos);
  for (std::size_t k = 0; k < c; ++k) {
    VCFRecord& r = records[k];
    infos[k].ecnt = static_cast<std::int32_t>(c);
    r.addInfo("ECNT", "%d", static_cast<int>(c));
    if (c == 1) {
      r.addInfo("MIN_ED", "%s", ".");
      r.addInfo("MAX_ED", "%s", ".");
      continue;
    }
    // At least two records exist here, so the first one has a successor. Positions 100, 110 and
    // 150 give MIN_ED 10, 10 and 40, with MAX_ED 50 on all three.
    std::int32_t minEd = k > 0 ? r.pos - records[k - 1].pos : records[k + 1].pos - r.pos;
    if (k > 0 && k + 1 < c) minEd = std::min(minEd, records[k + 1].pos - r.pos);
    infos[k].minEd = minEd;
    r.addInfo("MIN_ED", "%d", minEd);
    r.addInfo("MAX_ED", "%d", maxEd);
  }
}

// The order of the tests is the priority, as only the first name is returned. It reads ecnt and
// minEd from addEventCounts and, with a normal, the p-values stored by keepRecord, so both must
// have run.
const char* synModeFilter(const CallInfo& i, const double* s, bool hasNormal) {
  if (i.tlodLowMq < s[kSynMinTlodLowMq] || i.tumorAfLowMq < s[kSynMinTafLowMq]) return "t_lod_fstar";
  if (hasNormal) {
    // A record flagged as germline risk is held to its own floor, which is the higher one in the
    // default sets: 6.95 instead of 0.45 for SNVs.
    const double nlodfFloor = i.germlineRisk ? s[kSynMinNlodLowMqDb] : s[kSynMinNlodfLowMq];
    if (i.nlodfLowMq < nlodfFloor) return "germline_risk";
    if (i.pv > s[kSynMaxPv] || i.pv2 > s[kSynMaxPv2]) return "germline_risk";
    const double altHc = i.normalAltHcLowMq;
    // The depth is raised to at least 1, so zero depth still leaves a positive limit when the
    // factor is positive. With the factor 0.01 and depth 50 the limit is 0.5, and a single
    // high-confidence ALT read exceeds it.
    if (i.normalAltQualSum > s[kSynAltInNormalQss] &&
        (altHc > std::max(i.normalAfDepthLowMq, 1) * s[kSynAltInNormalNafhcLowMq] ||
         altHc > s[kSynAltInNormalNhcLowMq]))
      return "alt_allele_in_normal";
  }
  // Records sharing a position have distance 0 and are left out. A minimum distance of 0, as in
  // the default indel:chrx set, turns this test off.
  if (i.ecnt > s[kSynClusterEcnt] && i.minEd > 0 && i.minEd < s[kSynClusterMinEd]) return "clustered_events";
  if (i.ecnt >= s[kSynHomologousEcnt]) return "homologous_mapping_event";
  if (hasNormal && i.ecnt > s[kSynMultiEventsEcnt] && i.normalAltHcLowMq > s[kSynMultiEventsNhcLowMq])
    return "multi_event_alt_allele_in_normal";
  return nullptr;
}

void finishRegionRecords(const RegionOutput& out, std::vector<VCFRecord>& records, std::vector<CallInfo>& infos,
                         const std::function<void(VCFRecord&)>& write) {
  if (out.phaser != nullptr) {
    // Before the filter drops records: the phaser holds their indexes.
    if (!records.empty()) {
      out.phaser->phase(out.tumorName);
      if (out.hasNormal) out.phaser->phase(out.normalName);
    }
    // Stored even for a region without records, so the caller gets a span whenever a phaser is
    // present.
    if (out.phaseSpan != nullptr) *out.phaseSpan = out.phaser->phasedSpan();
  }
  // Must come before the event counts: ECNT and the distances describe only the records that
  // survive, and synModeFilter judges by them.
  applyReadCountFilter(out, records, infos);
  addEventCounts(records, infos);
  for (std::size_t k = 0; k < records.size(); ++k) {
    VCFRecord& r = records[k];
    CallInfo& i = infos[k];
    if (out.synMode == 4 && out.synSets != nullptr) {
      const char* f = synModeFilter(i, out.synSets[synThresholdSet(r.chrom, r)], out.hasNormal);
      if (f != nullptr) i.filters.insert(f);
    }
    // Merged with names the record already carries, so PASS is added only when both sources are
    // empty.
    r.filters.insert(i.filters.begin(), i.filters.end());
    if (r.filters.empty()) r.filters.insert("PASS");
    write(r);
  }
  records.clear();
  infos.clear();
}

}  // namespace onco::somalyx
