// SamReadBackFuzzBody.h: feeds bytes as the aligner's SAM output through the
// read-back of the SV calling's realignment stage, with a candidate of each
// kind and coverage files for both samples. Shared by the libFuzzer target
// and the deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoverageFileFuzzBody.h"
#include "algo/sv/detect/SvRealign.h"
#include "testutil/FuzzFile.h"

namespace svtest {

// Whether the read-back took the whole text.
inline bool exerciseSamReadBack(const std::uint8_t* bytes, std::size_t size) {
  static const sv::ContigLengths contigs = {{"chr1", 20000}, {"chr_2", 20000}};
  // Coverage of both samples over chr1, made once.
  static const std::vector<std::string> stems = [] {
    std::vector<std::string> s = {coverageFolder() + "/normal", coverageFolder() + "/tumor"};
    for (std::size_t k = 0; k < s.size(); ++k) {
      std::vector<std::int32_t> counts(20000);
      for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int32_t>(20 + (i / 997 + k) % 7);
      if (std::FILE* f = std::fopen((s[k] + "_chr1.bpu").c_str(), "wb")) {
        (void)std::fwrite(counts.data(), 4, counts.size(), f);
        std::fclose(f);
      }
    }
    return s;
  }();
  sv::PointMtStruct records[2];
  records[0].pos = 5000;
  records[1].pos = 12000;
  sv::RealignLists lists;
  lists.records["chr1"] = {&records[0], &records[1]};
  lists.hits["chr1"].resize(2);
  sv::SVCandidate single;
  single.contig = "chr1";
  single.posA = 2500;
  single.posB = 2000;
  single.shift = 10;
  single.orientation = 1;
  lists.IS = {single};
  lists.DS = {single};
  sv::SVCandidate pair = single;
  pair.seq = std::string(30, 'A');
  pair.seq2 = std::string(40, 'C');
  pair.len2 = 12;
  pair.cov1 = {20.0f, 21.0f};
  lists.DD = {pair};
  lists.ID = {pair};
  std::vector<sv::CoverageHandles> coverage(2);
  for (sv::CoverageHandles& t : coverage) t.setContigs(&contigs);
  sv::RealignSetup setup;
  setup.coverage = &coverage;
  setup.stems = &stems;
  setup.maxSvSize = 100000;
  setup.contigs = &contigs;
  try {
    sv::ReadRealignedSAM(fuzzutil::fuzzFile(bytes, size), lists, setup);
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

}  // namespace svtest
