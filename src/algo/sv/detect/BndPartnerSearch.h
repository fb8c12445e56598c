// BndPartnerSearch.h: the second stage of SV detection. Each breakend
// candidate looks, among the candidates after it, for the first partner whose
// sequence joins its own once reverse-complemented.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/sv/detect/BndPairRecords.h"
#include "algo/sv/detect/PointMtStruct.h"

namespace sv {

// Contig name -> breakpoints carrying a seed k-mer and enough support.
using BndCandidateList = std::map<std::string, std::vector<PointMtStruct*>>;

// What every task of one stage shares. Everything but `pairs`, `progress` and
// the locks is read-only while the tasks run.
struct PartnerSearch {
  PartnerSearch(const BndCandidateList& c, const GroupList& g,
                const std::map<std::string, std::int32_t>& index, BreakendPairMap& p)
      : candidates(c), groups(g), contigIndex(index), pairs(p) {}
  const BndCandidateList& candidates;
  const GroupList& groups;
  const std::map<std::string, std::int32_t>& contigIndex;
  BreakendPairMap& pairs;  // contig -> candidate index -> its one partner
  int minSupport = 3;
  unsigned minMatchLen = 40;
  int k = 20;
  int minSvSize = 150;
  int maxSvSize = 2147483647;
  int flank = 10;
  double startTime = 0;
  std::uint64_t pairTotal = 0;  // m(m - 1)/2 for m candidates
  std::uint64_t wordCount = 0;  // the longest candidate's packed words
  std::uint64_t progress = 0;
  std::FILE* err = stderr;
  std::mutex matchMutex;
  std::mutex progressMutex;
};

// The search of candidate `index` of `contig`; any thread may run it. Returns
// the progress count it added (the candidates after it that it covered).
std::uint64_t TraverseBNDPairs(PartnerSearch& search, const std::string& contig,
                               std::size_t index);

}  // namespace sv
