// CallInfo.h: what the detector keeps beside each record of a region until
// the record is written: the values its filters read, which the record holds
// only as text, and the FILTER names collected for it.
#pragma once
#include <cstdint>
#include <set>
#include <string>

namespace onco::somalyx {

struct CallInfo {
  double tlod = 0;
  double tlodMargin = 0;  // TLOD - min_tumor_lod
  double tlodLowMq = 0;
  double tumorAf = 0;
  double tumorAfLowMq = 0;
  double nlod = 0;
  double nlodMargin = 0;  // NLOD - the position's normal LOD threshold
  double nlodf = 0;
  double nlodfLowMq = 0;
  double normalAf = 0;
  double normalAfLowMq = 0;
  std::int32_t tumorAfDepth = 0;
  std::int32_t tumorAfDepthLowMq = 0;
  std::int32_t normalAfDepth = 0;
  std::int32_t normalAfDepthLowMq = 0;
  std::int32_t tumorAltHc = 0;
  std::int32_t normalAltHc = 0;
  std::int32_t tumorAltHcLowMq = 0;
  std::int32_t normalAltHcLowMq = 0;
  std::int32_t normalAltQualSum = 0;
  std::int32_t ecnt = 0;
  std::int32_t minEd = 0;
  double pv = 0, pv2 = 0, pvLowMq = 0, pv2LowMq = 0;
  bool germlineRisk = false;
  std::string repeatUnit;
  std::int32_t refRepeatCount = 0;
  std::int32_t altRepeatCount = 0;
  std::set<std::string> filters;
};

}  // namespace onco::somalyx
