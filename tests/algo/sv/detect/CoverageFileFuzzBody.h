// CoverageFileFuzzBody.h: feeds bytes as the coverage file (.bpu) of one
// contig through the opening checks and the window means the SV calling asks
// of it. Shared by the libFuzzer target and the deterministic mutation test.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/detect/CoverageFile.h"

namespace svtest {

// The folder of the fuzzed files, one per process.
inline const std::string& coverageFolder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova_bpu_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// The number of queries answered; the others were refused.
inline int exerciseCoverageFile(const std::uint8_t* bytes, std::size_t size) {
  static const sv::ContigLengths contigs = {{"chrF", 4096}};
  const std::string stem = coverageFolder() + "/s";
  {
    std::FILE* f = std::fopen((stem + "_chrF.bpu").c_str(), "wb");
    if (!f) return 0;
    const bool wrote = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    if (std::fclose(f) != 0 || !wrote) return 0;
  }
  // Windows at the edges and two that the bytes place.
  const std::int64_t a = size > 1 ? bytes[0] * 17 : 1, b = a + (size > 1 ? bytes[1] * 3 : 10);
  const std::int64_t windows[][2] = {{1, 50}, {0, 4}, {4000, 4200}, {a, b}, {b, a}, {4095, 4097}};
  int answered = 0;
  sv::CoverageHandles handles;
  handles.setContigs(&contigs);
  for (const auto& w : windows) {
    try {
      (void)sv::meanCoverage(handles, stem, w[0], w[1], "chrF");
      ++answered;
    } catch (const std::runtime_error&) {
    }
  }
  std::vector<sv::CoverageHandles> tables(2);
  for (sv::CoverageHandles& t : tables) t.setContigs(&contigs);
  const std::vector<std::string> stems = {stem, stem + "_absent"};
  try {
    (void)sv::windowCoverage(tables, stems, 30, "chrF");
    (void)sv::sampleCoverage(tables, stems, a, b, "chrF", "=");
    ++answered;
  } catch (const std::runtime_error&) {
  }
  return answered;
}

}  // namespace svtest
