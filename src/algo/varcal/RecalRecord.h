// RecalRecord.h: the checks ApplyVarCal installs on its readers (VCFCache
// record checks): what a recalibration VCF's records and an input's own
// VQSLOD must hold before a call is scored with them.
#pragma once
#include <string>

#include "readdata/vcf/VCFCache.h"

namespace varcal {

// Why a line of a recalibration VCF scores no call, or the empty text: it has
// no INFO END, no INFO VQSLOD, or a VQSLOD that is not a finite number (VarCal
// writes both on every line; "abc" read as 0 would move calls into another
// tranche).
std::string recalRecordFault(const VCFCache::Event& event);
// The same for an input record's own VQSLOD, which scores it when its
// recalibration VCF has no record for it: absent, or a finite number.
std::string inputScoreFault(const VCFCache::Event& event);

}  // namespace varcal
