// ReadQualCalFactory.cpp: makes ReadQualCal the recalibration table behind
// the read filters (-q/--qual_cal, QualCalFilter).
#include "algo/qcal/ReadQualCal.h"

static std::unique_ptr<QualCalTable> makeReadQualCal(const std::string& path) {
  return std::make_unique<ReadQualCal>(path, false);
}

[[maybe_unused]] static const bool kReadQualCalRegistered = (QualCalTable::setFactory(makeReadQualCal), true);
