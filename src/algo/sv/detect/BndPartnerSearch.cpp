// BndPartnerSearch.cpp: one partner-search task per breakend candidate.
#include "algo/sv/detect/BndPartnerSearch.h"

#include <algorithm>
#include <memory>

#include "algo/sv/detect/PackedMatch.h"
#include "algo/sv/detect/SvProgress.h"

namespace sv {

// One reverse-complement buffer per thread, kept for the thread's life.
static BASE_BIN_TYPE* threadBuffer(std::uint64_t words) {
  // The buffer grows but does not shrink, so words past the current candidate's may hold an
  // earlier one's, and the pointer is good until this thread asks for more words.
  thread_local std::vector<BASE_BIN_TYPE> buffer;
  if (buffer.size() < words) buffer.resize(words);
  return buffer.data();
}

std::uint64_t TraverseBNDPairs(PartnerSearch& s, const std::string& contig, std::size_t index) {
  const auto own = s.candidates.find(contig);
  if (own == s.candidates.end() || index >= own->second.size()) return 0;
  PointMtStruct& p = *own->second[index];
  if (!isAvailable(p, s.groups) || !(long(p.support) > s.minSupport)) return 0;
  const auto pContig = s.contigIndex.find(contig);
  if (pContig == s.contigIndex.end()) return 0;

  const int len = int(p.length());
  const std::size_t words = packedWords(std::size_t(len));
  BASE_BIN_TYPE* rev = threadBuffer(std::max<std::uint64_t>(s.wordCount, words));
  revCompWords(p.bases, words, rev);
  // The reversed words carry their padding in front: 100 bases fill 4 words of 32, so the sequence
  // starts at base 28 and window n is read at 28 + n.
  const long filler = long(32 * words) - len;
  KmerPositionIndex kmers(1);
  for (int n = len - s.k; n >= 0; --n) kmers[packedWindow(rev, filler + n, s.k)].push_back(n);
  if (len < int(s.minMatchLen)) return 0;

  std::unique_ptr<BNDIndex> found;
  std::uint64_t covered = 0;
  // Starting after the candidate itself and taking later contigs whole means that two candidates
  // meet in one task only. Once a partner is found, the remaining contigs are counted for progress
  // but not searched.
  for (auto c = own; c != s.candidates.end(); ++c) {
    const std::size_t start = c == own ? index + 1 : 0;
    const std::size_t count = c->second.size() > start ? c->second.size() - start : 0;
    if (found) {
      covered += count;
      continue;
    }
    const auto qContig = s.contigIndex.find(c->first);
    if (qContig == s.contigIndex.end()) continue;
    covered += count;
    for (std::size_t j = start; j < c->second.size() && !found; ++j) {
      std::unique_ptr<BNDIndex> pair;
      if (seedMatchPair(kmers, p, rev, len, *c->second[j], std::uint32_t(pContig->second),
                        std::uint32_t(qContig->second), p.side == 'L', s.minSvSize, s.maxSvSize,
                        pair, std::max<int>(p.clipLen, int(s.minMatchLen)), s.flank, s.k,
                        p.anchorLen))
        found = std::move(pair);
    }
  }
  if (found) {
    // Tasks on other threads insert into the same map, so lookup and store share the lock; the
    // search above runs without it.
    std::lock_guard<std::mutex> lock(s.matchMutex);
    auto& slot = s.pairs[contig][std::uint32_t(index)];
    slot.clear();
    slot.push_back(std::move(found));
  }
  if (covered) {
    std::lock_guard<std::mutex> lock(s.progressMutex);
    // Old and new count are taken under one lock, so successive reports join without gaps.
    const std::uint64_t old = s.progress;
    s.progress += covered;
    reportProgress(s.err, "TNsv 2nd stage", old, s.progress, s.pairTotal, s.startTime);
  }
  return covered;
}

}  // namespace sv
