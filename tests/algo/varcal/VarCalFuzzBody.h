// VarCalFuzzBody.h: feeds bytes through ApplyVarCal's readers: as a tranche
// file (read, then written and read back) and as a recalibration VCF (indexed,
// then read whole with the check ApplyVarCal installs, every score it passes
// taken as the engine takes it). Shared by the libFuzzer targets in fuzz/ and
// the deterministic mutation tests; a broken promise aborts.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algo/varcal/RecalRecord.h"
#include "algo/varcal/Tranche.h"
#include "readdata/vcf/VcfFuzzBody.h"
#include "readdata/vcf/VcfIndexer.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace varcalfuzz {

// Returns the tranches read, or -1 when the file was refused.
inline long exerciseTrancheFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = vcffuzz::writeScratch("t.tranches", std::string(reinterpret_cast<const char*>(data), size));
  varcal::TrancheList tranches;
  try {
    tranches = varcal::readTranchesFile(path);
  } catch (const std::invalid_argument&) {
    return -1;
  } catch (const std::runtime_error&) {
    return -1;
  }
  for (const auto& t : tranches) {
    // The names become FILTER values and ##FILTER IDs, with "+" after one.
    if (!vcfFilterIdFault(t->name).empty() || !vcfFilterIdFault(t->name + "+").empty()) std::abort();
    if (!(t->targetTruthSensitivity >= 0 && t->targetTruthSensitivity <= 100) || !std::isfinite(t->minVQSLod) ||
        t->callsAtTruthSites > t->accessibleTruthSites || t->numKnown < 0 || t->numNovel < 0)
      std::abort();
  }
  // What a run writes, the next run reads.
  const std::string back = vcffuzz::scratch() + "/back.tranches";
  varcal::writeTranchesFile(tranches, back);
  try {
    if (varcal::readTranchesFile(back).size() != tranches.size()) std::abort();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a tranche file written from one read is refused: %s\n", e.what());
    std::abort();
  }
  return static_cast<long>(tranches.size());
}

// The bytes as a recalibration VCF. Returns the records read, or -1 when
// refused.
inline long exerciseRecalFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = vcffuzz::writeScratch("recal.vcf", std::string(reinterpret_cast<const char*>(data), size));
  try {
    indexVcfFile({"RecalFuzz"}, path.c_str(), nullptr);
  } catch (const std::exception&) {
    return -1;
  }
  return vcffuzz::readIndexed(path, [](const VCFCache::Event& e) {
    std::string fault = varcal::recalRecordFault(e);
    if (!fault.empty()) return fault;
    // What the check passed scores a call as the engine reads it: a finite
    // VQSLOD, at an END.
    const char* info = e.line + e.infoOffset;
    const char* lod = std::strstr(info, "VQSLOD=");
    while (lod && lod != info && lod[-1] != ';') lod = std::strstr(lod + 1, "VQSLOD=");
    if (!lod || !std::isfinite(std::strtod(lod + 7, nullptr))) std::abort();
    return std::string();
  });
}

}  // namespace varcalfuzz
