// SynFilters.h: the end of a called region of Somalyx's small-variant
// detector, which alone uses it: the read-count filter and Fisher p-values of
// the syn modes, the event counts (ECNT, MIN_ED, MAX_ED), the syn-mode
// threshold filters and the FILTER column of each record.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/onco/somalyx/smallvariant/CallInfo.h"

class VCFRecord;

namespace onco::somalyx {

class BuggyTNPhaser;

// Slots of one syn threshold set, in the order of the detector's parameter
// record (SynThresholds::kSlotKeys).
enum SynSlot : int {
  kSynMinTlodLowMq = 0,
  kSynMinTafLowMq,
  kSynMinNlodfLowMq,
  kSynMinNlodLowMqDb,
  kSynMaxPv,
  kSynMaxPv2,
  kSynAltInNormalQss,
  kSynAltInNormalNafhcLowMq,
  kSynAltInNormalNhcLowMq,
  kSynClusterEcnt,
  kSynClusterMinEd,
  kSynHomologousEcnt,
  kSynMultiEventsEcnt,
  kSynMultiEventsNhcLowMq,
};

// Which set judges a record, as an index into the parameter record's sets
// (0 snv, 1 snv:chrx, 2 indel, 3 indel:chrx). Equal REF and first-ALT
// lengths count as SNV (a record without ALT compares against 0); only the
// contig names "X", "x", "chrX" and "chrx" take the chrX sets.
int synThresholdSet(const std::string& contig, const VCFRecord& record);

// How a region's records are finished.
struct RegionOutput {
  std::int32_t synMode = 0;  // 0 to 4
  bool hasNormal = false;
  bool givenOpen = false;  // a given-alleles VCF is open
  // sets[synThresholdSet(...)][slot]; read in syn mode 4 only.
  const double (*synSets)[16] = nullptr;
  // The region's phaser (null when phasing is off), over the same record
  // list; it phases the tumor sample, then the normal's when there is one,
  // and its span goes to *phaseSpan.
  BuggyTNPhaser* phaser = nullptr;
  std::string tumorName, normalName;
  std::int32_t* phaseSpan = nullptr;
};

// The one-sided Fisher p-values of a record (tumor against normal depth and
// ALT reads, each capped at 2000 reads), into info.pv .. info.pv2LowMq.
void computePValues(CallInfo& info);

// Syn modes 2 to 4: drops the records that are weak or (without a given
// VCF) show ALT support in the normal or fail the p-values, and empties the
// filter sets of those kept. Syn modes 0 and 1 with a normal: writes PV and
// PV2 on every record. The two lists stay parallel.
void applyReadCountFilter(const RegionOutput& out, std::vector<VCFRecord>& records, std::vector<CallInfo>& infos);

// ECNT on every record; MIN_ED and MAX_ED ("." for a lone record).
void addEventCounts(std::vector<VCFRecord>& records, std::vector<CallInfo>& infos);

// The first syn-mode filter that fires for the record, or null.
const char* synModeFilter(const CallInfo& info, const double* set, bool hasNormal);

// The region's records after the per-position work: phasing, the
// read-count filter, the event counts, the syn-mode filters (syn mode 4) and
// the FILTER column ("PASS" when none), each record then handed to `write`
// in order. Both lists are emptied.
void finishRegionRecords(const RegionOutput& out, std::vector<VCFRecord>& records, std::vector<CallInfo>& infos,
                         const std::function<void(VCFRecord&)>& write);

}  // namespace onco::somalyx
