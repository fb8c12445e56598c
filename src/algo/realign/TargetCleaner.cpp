// TargetCleaner.cpp: read selection, consensus search, the move onto the best
// consensus and the sorted hand-over of a target's reads.
#include "algo/realign/TargetCleaner.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "algo/realign/AlignedRead.h"
#include "algo/realign/Consensus.h"
#include "algo/realign/RealignMateFixer.h"
#include "algo/realign/RealignTargets.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace realign {

namespace {

// Takes one target's reads off the engine's list, tries to realign them around one shared indel
// and hands them, moved or not, to the mate fixer. Reads are first sorted into those that may move
// and those that may not; the former are scored against the reference and against candidate
// consensuses, and the best candidate is applied if it passes a gain test and a column test. A
// target that fails a test, or is skipped, leaves the list of realigned reads empty, so its reads
// go out with their own alignments. The sources must be set before a target is cleaned.
constexpr std::int32_t kMaxMove = 200;
// Extra reference on both sides gives a read room to slide when it is placed on a consensus.
constexpr std::int32_t kWindowPad = 30;
// Compared with a tenth of the drop in the mismatch total, so a consensus must save at least 50:
// from 120 down to 70 gives 5.0 and passes, down to 71 gives 4.9 and fails.
constexpr double kMinImprovement = 5.0;
constexpr std::int32_t kDebugHandedOn = 1, kDebugCleaning = 2;

// The match is exact and case-sensitive; a null platform counts as not excluded.
bool excludedPlatform(const char* platform) {
  return platform && (std::strcmp(platform, "454") == 0 || std::strcmp(platform, "LS454") == 0 ||
                      std::strcmp(platform, "IONTORRENT") == 0);
}

std::string cigarText(const Read& read) {
  std::string text;
  for (int i = 0; i < read.cigarLen; ++i)
    text += std::to_string(cigarLength(read.cigarOp(i))) + cigarOpLetter(read.cigarOp(i) & 15);
  return text.empty() ? "*" : text;
}

// Counts match elements, not bases: 50M2D48M gives 2, 100M gives 1. Two blocks mark a read with
// one gap between aligned parts, which can propose a consensus.
int matchBlocks(const Read& read) {
  int n = 0;
  for (int i = 0; i < read.cigarLen; ++i) n += isMatchOp(cigarCode(read.cigarOp(i)));
  return n;
}

// One consensus scored over the reads: its total (duplicates excluded) and
// the reads that it places better than their own alignment, with offsets.
// `abandon` is asked after every read with the running total.
template <class Abandon>
void scoreConsensus(Consensus& consensus, const std::vector<AlignedRead*>& reads, std::int32_t windowStart,
                    std::vector<std::int32_t>& offsets, Abandon abandon) {
  // Summed in 64 bits and capped at INT_MAX when stored, so a deep target cannot wrap the 32-bit
  // total.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    AlignedRead& a = *reads[i];
    const Placement placed = placeRead(a, consensus, windowStart);
    std::int32_t count = placed.score;
    // A read that the consensus does not improve counts with its present mismatch score and keeps
    // its old offset entry, which the callers preset to INT_MIN. With mismatchScore 60 and
    // alignedScore 40, a placement of 40 is taken and adds 40; one of 45 is refused and adds 60.
    if (a.alignedScore < placed.score || placed.score >= a.mismatchScore) count = a.mismatchScore;
    else offsets[i] = placed.offset;
    // A duplicate (0x400) can still receive an offset and be moved, but it has no say in which
    // consensus wins.
    if (!(a.read->flag & 0x400)) sum += count;
    consensus.mismatchTotal = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT_MAX));
    // Stopping here leaves a partial total and partly filled offsets, so the caller must not use
    // an abandoned consensus as a candidate.
    if (abandon(consensus.mismatchTotal)) return;
  }
}

}  // namespace

TargetCleaner::TargetCleaner(const CleanerSettings& settings, RealignMateFixer& fixer)
    : settings_(settings), fixer_(fixer) {}

// Must run before a target is cleaned, as cleanReads uses the reference without a null check. A
// null or empty `known` just means that no consensus comes from known sites.
void TargetCleaner::setSources(FAHandle* reference, const char* contig, const std::vector<VCFCache*>* known) {
  reference_ = reference;
  contig_ = contig;
  known_ = known;
}

// Walks the list from the front, sorting reads into two groups, then cleans the one and hands over
// both. A target that is not cleanable returns before the list is touched, leaving its reads for
// the caller.
void TargetCleaner::separateReadsToClean(const TargetEvent& target, std::list<Read*>& reads, Read*& lastEmitted) {
  if (!target.cleanable()) return;
  readsToClean_.clear();
  readsNotToClean_.clear();
  auto it = reads.begin();
  // The first entry was handed on earlier and stays as a marker; taking it again would write it
  // twice.
  if (lastEmitted && it != reads.end() && *it == lastEmitted) ++it;
  bool capped = false;
  // Stops at the first read that starts beyond the target, which relies on the list being in
  // position order. A read starting exactly at target.stop is still taken.
  while (it != reads.end() && static_cast<std::int64_t>((*it)->pos) <= target.stop) {
    Read* read = *it;
    // The walked read becomes the list's first entry.
    reads.erase(reads.begin(), it);
    // Erasing up to the walked read drops the previous marker but keeps this read, so lastEmitted
    // still points at a live list entry after the loop.
    it = reads.begin();
    ++it;
    lastEmitted = read;
    auto* bam = static_cast<BAMRead*>(read);
    // alignedEnd is one past the last aligned base, so a read that ends just before target.start
    // does not touch the target. It is still taken off the list here to keep the output in order.
    if (static_cast<std::int64_t>(alignedEnd(*read)) <= target.start) {
      readsNotToClean_.push_back(bam);
      continue;
    }
    // A read stored without bases is written as it came: no base of it may
    // feed a consensus or a score.
    const bool clean =
        !settings_.allGroupsExcluded && !read->lacksBases() && read->mapq != 0 && !(read->flag & 0x304) &&
        !(read->status & Read::badMate) &&
        read->insertSize >= -3000 && read->insertSize <= 3000 &&
        !(settings_.someGroupsExcluded && read->readGroup && excludedPlatform(read->readGroup->platform));
    (clean ? readsToClean_ : readsNotToClean_).push_back(bam);
    // Counts both groups. The read that reaches the limit is included, and later reads of the
    // target stay on the list behind lastEmitted.
    if (readsToClean_.size() + readsNotToClean_.size() >= kMaxTargetReads) {
      capped = true;
      break;
    }
  }
  std::vector<AlignedRead*> realigned;
  // A capped target skips cleaning, but the reads gathered so far are still handed over below.
  if (!readsToClean_.empty() && !capped) {
    static ProfileTimer* timer = ProfileTimer::get("cleanRead");
    TimerScope timing(timer);
    cleanReads(target, realigned);
  }
  if (!readsToClean_.empty() || !readsNotToClean_.empty()) outputCleanedReads(realigned);
  static ProfileTimer* freeTimer = ProfileTimer::get("cleanAlignedReadMem");
  TimerScope timing(freeTimer);
  // Freed after the hand-over, because the output records are built from these objects.
  for (AlignedRead* a : realigned) delete a;
}

// Expects at least one read to clean. Fills `realigned` with the moved reads and passes their
// ownership to the caller; on each early return it stays empty, which leaves the target's reads
// unchanged.
void TargetCleaner::cleanReads(const TargetEvent& target, std::vector<AlignedRead*>& realigned) {
  // Reads written out by a full flush can no longer move, nor may a read
  // move past them: within the mate fixer's reach, or a move's, nothing is
  // realigned.
  const std::int32_t flushed = fixer_.lastFullFlushPos();
  const std::uint32_t reach = static_cast<std::uint32_t>(std::max(settings_.maxIsize, kMaxMove));
  // -1 means that there was no full flush. With a flush at 10000 and a reach of 3000, a target
  // whose first read starts at 13000 is skipped; one starting at 13001 goes on.
  if (flushed != -1 && static_cast<std::uint32_t>(flushed) + reach >= readsToClean_.front()->pos) {
    std::fprintf(stderr,
                 "Warning: Realigner: the read buffer filled up and was written out at %s:%d; the target at "
                 "%s:%d-%d is not realigned\n",
                 contig_, flushed + 1, contig_, static_cast<int>(target.lociStart) + 1,
                 static_cast<int>(target.lociStop) + 1);
    return;
  }

  // Range: the unpadded window, then 30 bases either side. It starts at the
  // first read placed: the first of the list unless a deletion at a read's
  // start put that read's record before the one placed first.
  const BAMRead* first = readsToClean_.front();
  for (const BAMRead* read : readsToClean_)
    if (alignedStart(*read) < alignedStart(*first)) first = read;
  std::int32_t lead0 = 0, trail0 = 0;
  first->countClippedHighQualBases(lead0, trail0, 0);
  // The start is moved left by the clipped leading bases, since these may align once the read is
  // moved. It is held to target.stop at most and to 0 at least.
  std::int64_t unpaddedStart =
      std::min<std::int64_t>(target.stop, static_cast<std::int64_t>(alignedStart(*first)) - lead0);
  if (unpaddedStart < 0) unpaddedStart = 0;
  // Starting from target.start keeps the range from ending before the target even if the reads end
  // early.
  std::int64_t unpaddedEnd = target.start;
  for (BAMRead* read : readsToClean_) {
    std::int32_t lead = 0, trail = 0;
    read->countClippedHighQualBases(lead, trail, 0);
    unpaddedEnd = std::max<std::int64_t>(unpaddedEnd, static_cast<std::int64_t>(alignedEnd(*read)) + trail);
  }
  const std::int64_t windowStart = std::max<std::int64_t>(0, unpaddedStart - kWindowPad);
  std::int64_t windowEnd = unpaddedEnd + kWindowPad;

  // Reference.
  refBuffer_.resize(static_cast<std::size_t>(windowEnd - windowStart));
  const std::int32_t got = reference_->fetchOrThrow("Realigner", contig_, static_cast<std::uint32_t>(windowStart),
                                                    static_cast<std::uint32_t>(windowEnd), refBuffer_.data());
  // Nothing was fetched, so there is nothing to score against. A shorter fetch than asked for, as
  // at a contig's end, trims windowEnd below so that later bounds match the buffer.
  if (got == 0) return;
  windowEnd = windowStart + got;
  const std::string_view window(refBuffer_.data(), static_cast<std::size_t>(got));
  const std::int32_t ws = static_cast<std::int32_t>(windowStart);

  // One mark per window base that lies within the aligned span of a read to clean; known indels
  // are tested against it below.
  std::vector<std::uint8_t> covered(static_cast<std::size_t>(got), 0);
  for (BAMRead* read : readsToClean_) {
    const std::int64_t to = std::min<std::int64_t>(alignedEnd(*read), windowEnd);
    for (std::int64_t p = std::max<std::int64_t>(alignedStart(*read), windowStart); p < to; ++p)
      covered[static_cast<std::size_t>(p - windowStart)] = 1;
  }

  std::vector<Consensus> consensuses;
  std::unordered_set<std::string> seen;
  // Two indels that give the same bases are scored once. The first one added is kept, so a known
  // indel wins over a read's equal one, and the order of adding also settles ties in the search.
  auto addConsensus = [&](Consensus&& c) {
    if (seen.insert(c.bases).second) consensuses.push_back(std::move(c));
  };

  // Consensuses from known indels that some read to clean overlaps.
  if (known_ && !known_->empty()) {
    std::vector<const VCFCache::Event*> events, kept;
    for (VCFCache* cache : *known_)
      cache->getEvents(static_cast<std::uint32_t>(unpaddedStart), static_cast<std::uint32_t>(unpaddedEnd), events);
    // Keeps an event that several reads overlap from being added more than once.
    std::unordered_set<const VCFCache::Event*> taken;
    for (BAMRead* read : readsToClean_) {
      const std::uint32_t from = alignedStart(*read), to = alignedEnd(*read);
      for (const VCFCache::Event* e : events)
        if (e->end >= from && static_cast<std::uint32_t>(e->pos) < to && taken.insert(e).second)
          kept.push_back(e);
    }
    for (const VCFCache::Event* e : kept) {
      if (!(e->end >= unpaddedStart && e->pos < unpaddedEnd)) continue;
      const std::string_view ref(e->line + e->refOffset);
      const std::string_view alt(e->line + e->altOffset);
      const std::int32_t r = static_cast<std::int32_t>(ref.size());
      // Single-base substitutions shift no alignment, and a list of several alternate alleles is
      // not split up, so both are passed over.
      if ((r == 1 && alt.size() == 1) || alt.find(',') != std::string_view::npos) continue;
      if (classifyAltColumn(r, alt) != 3) continue;
      // One side must be just the shared first base: A to ATG is an insertion, ATG to A a
      // deletion. AT to ATGG has two reference bases and more than one alternate base, so it is
      // skipped.
      const bool simple = (r == 1 && alt.size() > 1) || (alt.size() == 1 && r > 1);
      if (!simple || ref.empty() || alt.empty() || ref[0] != alt[0]) continue;
      // The event must lie inside the fetched window, since the consensus is built from the
      // window's bases.
      if (!(e->pos >= windowStart && e->pos + r < windowEnd)) continue;
      bool cover = false;
      const std::int64_t stop = std::min<std::int64_t>(got, static_cast<std::int64_t>(e->end) - windowStart);
      // One covered base between the event's start and end is enough.
      for (std::int64_t p = e->pos - windowStart; p < stop && !cover; ++p) cover = p >= 0 && covered[p];
      if (!cover) continue;
      Consensus c;
      createConsensus(window, ws, e->pos, r, alt, c);
      addConsensus(std::move(c));
    }
  }

  // Consensuses from the reads' own indels; the reads that need cleaning.
  std::vector<AlignedRead*> altReads;
  // The baseline for the gain test. It leaves out duplicates, as scoreConsensus does, so the two
  // totals can be compared.
  std::int64_t totalRawMismatchSum = 0;
  for (BAMRead* read : readsToClean_) {
    if (read->cigarLen == 0) continue;
    std::int32_t lead = 0, trail = 0;
    read->countClippedHighQualBases(lead, trail, 0);
    const std::int32_t score = consensusMismatchSum(*read, window, ws, lead, trail, 0, INT_MAX);
    // A read that already scores zero cannot gain from a move. It takes no part in the search and
    // is later written as it came.
    if (score == 0) continue;
    auto aligned = std::make_unique<AlignedRead>(read, lead, trail);
    const bool twoBlocks = matchBlocks(*read) == 2;
    if (twoBlocks) {
      aligned->setUnclippedCigar();
      // The unclipped CIGAR starts at the first aligned base, after the leading clip.
      const std::string_view bases(read->getBases(), static_cast<std::size_t>(read->len));
      std::vector<std::uint32_t> shifted = shiftIndelLeft(
          aligned->realignedCigar, window, bases, static_cast<std::int32_t>(alignedStart(*read)) - ws, lead);
      // The left shift can bring the deletion to the very front, where no aligned base comes
      // before it, so it is dropped.
      if (!shifted.empty() && cigarCode(shifted.front()) == kCigarDel) shifted.erase(shifted.begin());
      aligned->realignedCigar = std::move(shifted);
    }
    aligned->mismatchScore = score;
    if (!(read->flag & 0x400)) totalRawMismatchSum += score;
    aligned->alignedScore = computeAlignedScore(*read, window, ws);
    if (twoBlocks) {
      // Built from the left-shifted CIGAR, so reads that spell the same indel at different places
      // in a repeat can yield the same bases and be merged by addConsensus.
      Consensus c;
      if (consensusFromRead(window, ws, *aligned, c)) addConsensus(std::move(c));
    }
    // From here altReads owns the object; each way out must free it or pass it on to `realigned`.
    altReads.push_back(aligned.release());
  }
  auto freeAltReads = [&]() {
    for (AlignedRead* a : altReads) delete a;
    altReads.clear();
  };

  const bool traced = settings_.debugLevel & kDebugCleaning;
  if (traced) {
    std::fprintf(stderr, "clean %s:%d-%d window %lld-%lld reads %zu\n", contig_, target.start + 1, target.stop + 1,
                 static_cast<long long>(windowStart + 1), static_cast<long long>(windowEnd),
                 readsToClean_.size());
    for (const AlignedRead* a : altReads)
      std::fprintf(stderr, "  read %s %u %s mismatch %d aligned %d\n", a->read->name, a->read->pos + 1,
                   cigarText(*a->read).c_str(), a->mismatchScore, a->alignedScore);
    for (const Consensus& c : consensuses) std::fprintf(stderr, "  %s\n", c.debugText().c_str());
  }

  // The best consensus: the first with the lowest total.
  const std::size_t nReads = altReads.size(), nCons = consensuses.size();
  std::int64_t bestIndex = -1;
  std::vector<std::int32_t> bestOffsets;
  // Jobs are worthwhile only when the read and consensus pairs exceed one chunk. With a chunk of
  // 10000 and 300 reads, 33 consensuses (9900 pairs) run serially and 40 (12000 pairs) in
  // parallel.
  const bool parallel = settings_.chunkSize > 0 && settings_.pool && nCons >= 2 &&
                        static_cast<std::uint64_t>(settings_.chunkSize) < static_cast<std::uint64_t>(nReads) * nCons;
  if (nReads > 0 && nCons > 0 && !parallel) {
    static ProfileTimer* timer = ProfileTimer::get("cleanReads_findBestCon");
    TimerScope timing(timer);
    std::vector<std::int32_t> offsets(nReads);
    for (std::size_t c = 0; c < nCons; ++c) {
      // The vector is reused, so offsets from the previous consensus must be wiped or a read could
      // be moved to a wrong place.
      std::fill(offsets.begin(), offsets.end(), INT_MIN);
      const std::int32_t bestSum = bestIndex < 0 ? INT_MAX : consensuses[bestIndex].mismatchTotal;
      bool abandoned = false;
      scoreConsensus(consensuses[c], altReads, ws, offsets, [&](std::int32_t sum) {
        // Gives up only when the running total is above the best. An equal total runs to its end
        // but fails the strict comparison below, so the earlier consensus stays.
        abandoned = bestIndex >= 0 && bestSum < sum;
        return abandoned;
      });
      if (!abandoned && (bestIndex < 0 || consensuses[c].mismatchTotal < bestSum)) {
        bestIndex = static_cast<std::int64_t>(c);
        bestOffsets = offsets;
      }
    }
  } else if (nReads > 0 && parallel) {
    static ProfileTimer* timer = ProfileTimer::get("cleanReads_findBestConCoop");
    static ProfileTimer* chunkTimer = ProfileTimer::get("cleanReads_findBestConChunk");
    TimerScope timing(timer);
    // Each consensus has its own row, so jobs never write to the same offsets.
    std::vector<std::vector<std::int32_t>> table(nCons, std::vector<std::int32_t>(nReads, INT_MIN));
    std::atomic<std::int32_t> sharedBest{INT_MAX};
    // Rounded up, hence at least one consensus per job: chunk 10000 and 300 reads give 34, so 40
    // consensuses become jobs of 34 and 6.
    const std::size_t perJob = (static_cast<std::size_t>(settings_.chunkSize) + nReads - 1) / nReads;
    std::vector<std::future<void>> jobs;
    for (std::size_t first = 0; first < nCons; first += perJob) {
      const std::size_t last = std::min(nCons, first + perJob);
      jobs.push_back(settings_.pool->submit([&, first, last]() {
        TimerScope chunkTiming(chunkTimer);
        for (std::size_t c = first; c < last; ++c) {
          bool abandoned = false;
          scoreConsensus(consensuses[c], altReads, ws, table[c], [&](std::int32_t sum) {
            // sharedBest holds totals of finished consensuses only, so one that is abandoned is
            // already worse than some complete one.
            abandoned = sharedBest.load() < sum;
            return abandoned;
          });
          if (abandoned) {
            // Its partial total already exceeds a finished one; mark it so.
            consensuses[c].mismatchTotal = INT_MAX;
            continue;
          }
          std::int32_t current = sharedBest.load();
          const std::int32_t mine = consensuses[c].mismatchTotal;
          // A failed exchange reloads `current`, so the loop ends once this total is stored or
          // another job has stored one at least as low.
          while (mine < current && !sharedBest.compare_exchange_weak(current, mine)) {
          }
        }
      }));
    }
    // The jobs hold references to this function's locals and must be finished before these are
    // read or go out of scope.
    waitFutures(settings_.pool, jobs);
    // Scanning in index order with a strict comparison makes the choice independent of which job
    // finished first.
    for (std::size_t c = 0; c < nCons; ++c)
      if (consensuses[c].mismatchTotal != INT_MAX &&
          (bestIndex < 0 || consensuses[c].mismatchTotal < consensuses[bestIndex].mismatchTotal))
        bestIndex = static_cast<std::int64_t>(c);
    if (bestIndex >= 0) bestOffsets = table[bestIndex];
  }

  const double improvement =
      bestIndex < 0 ? -1.0 : static_cast<double>(totalRawMismatchSum - consensuses[bestIndex].mismatchTotal) * 0.1;
  if (traced) {
    if (bestIndex >= 0) std::fprintf(stderr, "  best %s\n", consensuses[bestIndex].debugText().c_str());
    std::fprintf(stderr, "realign improve:%d*0.001\n", static_cast<int>(improvement * 1000));
  }
  if (improvement < kMinImprovement) {
    freeAltReads();
    return;
  }
  static ProfileTimer* realignTimer = ProfileTimer::get("cleanReads_realignReads");
  TimerScope timing(realignTimer);
  Consensus& best = consensuses[bestIndex];
  // Done before the reads are placed, because applyConsensus takes its indel from this consensus.
  best.cigar = shiftIndelLeft(best.cigar, window, best.bases, best.refOffset, best.refOffset);
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < nReads; ++i) {
    if (traced && bestOffsets[i] == INT_MIN) std::fprintf(stderr, "  place %s: not listed\n", altReads[i]->read->name);
    if (bestOffsets[i] == INT_MIN) continue;
    const bool applied = applyConsensus(best, ws, *altReads[i], bestOffsets[i]);
    if (traced)
      std::fprintf(stderr, "  place %s at %d: %s\n", altReads[i]->read->name, ws + bestOffsets[i] + 1,
                   applied ? "moved" : "failed");
    // The first failure ends the moves; reads moved before it stay in `moved` and are still judged
    // by the column test.
    if (!applied) break;
    moved.push_back(i);
  }
  std::int64_t columnsBefore = 0, columnsAfter = 0;
  // Looks at the whole of altReads, moved or not, because the columns are shared by both.
  const bool reduces =
      reducesMismatchColumns(altReads, window, ws, &columnsBefore, &columnsAfter, traced ? stderr : nullptr);
  if (traced)
    std::fprintf(stderr, "nOrgMismatch=%lld nCleanedMismatch=%lld reduce?%c\n", static_cast<long long>(columnsBefore),
                 static_cast<long long>(columnsAfter), reduces ? 't' : 'f');
  if (!reduces) {
    freeAltReads();
    return;
  }
  ++targetsCleaned_;
  // Only reads that were moved onto the consensus are rewritten; a read after
  // a failed move keeps its own alignment.
  for (std::size_t i : moved) {
    AlignedRead* a = altReads[i];
    // The new CIGAR must also account for exactly the read's stored bases, or the record would
    // contradict itself.
    const bool accepted = a->acceptRealignment(kMaxMove) && a->realignedQueryLength() == a->read->len;
    if (traced) {
      std::string cigar;
      for (std::uint32_t e : a->realignedCigar) cigar += std::to_string(cigarLength(e)) + cigarOpLetter(e & 15);
      std::fprintf(stderr, "  %s %s %d %s\n", accepted ? "realigned" : "not accepted", a->read->name,
                   a->realignedStart + 1, cigar.empty() ? "*" : cigar.c_str());
    }
    if (!accepted) continue;
    const std::int32_t m = a->read->mapq;
    // 255 means "not available" in SAM and is kept. Other values rise by 10 but stop short of it:
    // 30 becomes 40, 250 becomes 254.
    a->realignedMappingQual = m == 255 ? 255 : std::min(m + 10, 254);
    a->computeMismatches(window, ws);
    realigned.push_back(a);
    // Ownership has moved to `realigned`; the null keeps the loop below from deleting the read.
    altReads[i] = nullptr;
  }
  for (AlignedRead* a : altReads) delete a;
  altReads.clear();
}

// Adds up base qualities per reference column, once for the old alignments and once for the new,
// and compares how many columns mismatch. A column's weight is thus the quality behind it, not its
// number of reads.
bool TargetCleaner::reducesMismatchColumns(const std::vector<AlignedRead*>& reads, std::string_view w,
                                           std::int32_t ws, std::int64_t* beforeOut, std::int64_t* afterOut,
                                           std::FILE* trace) {
  const std::int64_t n = static_cast<std::int64_t>(w.size());
  if (n == 0) return true;
  // mb and tb are the mismatching and total quality per column before the move, ma and ta the same
  // after it.
  std::vector<std::int64_t> mb(n, 0), tb(n, 0), ma(n, 0), ta(n, 0);
  for (const AlignedRead* a : reads) {
    if (!a) continue;
    Read& read = *a->read;
    // Reads that already had a gap are left out of both sides.
    if (matchBlocks(read) > 1) continue;
    // Skipping the leading clip here is why the walk below ignores clip elements: advancing over
    // them would skip those bases twice.
    const char* bases = read.getBases() + a->leadingSoftClipped;
    const std::uint8_t* quals = read.getQuals() + a->leadingSoftClipped;
    const std::int64_t length = read.len - a->leadingSoftClipped - a->trailingSoftClipped;
    std::int64_t p = static_cast<std::int64_t>(alignedStart(read)) - ws;
    for (std::int64_t k = 0; k < length && p + k < n; ++k) {
      if (p + k < 0) continue;
      tb[p + k] += quals[k];
      if (bases[k] != w[p + k]) mb[p + k] += quals[k];
    }
    // A new CIGAR is walked from its start; the read's own reading from its
    // record's position, its N runs (a deletion at an end) placing no base.
    std::int64_t start = read.pos;
    // A moved read has its new start. An unmoved read with a shifted CIGAR begins at its first
    // aligned base, as that CIGAR does.
    if (a->realignedStart >= 0) start = a->realignedStart;
    else if (!a->realignedCigar.empty()) start = alignedStart(read);
    p = start - ws;
    std::int64_t q = 0;
    auto walk = [&](std::uint32_t e) {
      const std::int32_t l = cigarLength(e);
      switch (cigarCode(e)) {
        case kCigarMatch:
        case kCigarEqual:
        case kCigarDiff:
          for (std::int32_t k = 0; k < l; ++k, ++p, ++q) {
            // Leaving p and q short is harmless: p is past the window and can only grow, so no
            // later element reaches a column.
            if (p >= n) break;
            if (p < 0 || q >= length) continue;
            ta[p] += quals[q];
            if (bases[q] != w[p]) ma[p] += quals[q];
          }
          break;
        case kCigarIns:
          // Inserted bases use up the read but belong to no reference column.
          q += l;
          break;
        case kCigarDel:
        case kCigarRefSkip:
          p += l;
          break;
        default:
          break;
      }
    };
    if (!a->realignedCigar.empty())
      for (std::uint32_t e : a->realignedCigar) walk(e);
    else
      for (int i = 0; i < read.cigarLen; ++i) walk(read.cigarOp(i));
  }
  std::int64_t before = 0, after = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    // A column whose mismatch sum did not change is counted on neither side, even if it
    // mismatches.
    if (ma[p] == mb[p]) continue;
    if (trace)
      std::fprintf(trace, "  column %lld mismatch %lld of %lld before, %lld of %lld after\n",
                   static_cast<long long>(ws + p + 1), static_cast<long long>(mb[p]), static_cast<long long>(tb[p]),
                   static_cast<long long>(ma[p]), static_cast<long long>(ta[p]));
    if (static_cast<double>(mb[p]) > 0.15 * static_cast<double>(tb[p])) {
      ++before;
      // A mismatching column counts as cured when its share falls to a quarter or less. From 60 of
      // 300 before, 15 of 300 after is cured and 16 is not. Cross-multiplying avoids dividing by a
      // total of zero.
      if (static_cast<double>(ma[p]) * static_cast<double>(tb[p]) >
          0.25 * static_cast<double>(mb[p]) * static_cast<double>(ta[p]))
        ++after;
    } else if (static_cast<double>(ma[p]) > 0.15 * static_cast<double>(ta[p])) {
      // A column that was fine before and now exceeds 15 percent counts against the move.
      ++after;
    }
  }
  if (beforeOut) *beforeOut = before;
  if (afterOut) *afterOut = after;
  return before == 0 || after < before;
}

// Turns both groups into records, the moved reads from their AlignedRead and the others from the
// read itself, and gives them to the mate fixer in sorted order.
void TargetCleaner::outputCleanedReads(std::vector<AlignedRead*>& realigned) {
  std::unordered_map<const BAMRead*, AlignedRead*> byRead;
  for (AlignedRead* a : realigned) byRead[a->read] = a;
  std::vector<std::unique_ptr<MateFixEntry>> entries;
  entries.reserve(readsToClean_.size() + readsNotToClean_.size());
  auto ownRecord = [](BAMRead* read) {
    BamRecordPtr record(newBamRecord());
    read->toBam(record.get());
    return std::make_unique<MateFixEntry>(std::move(record), false);
  };
  for (BAMRead* read : readsNotToClean_) entries.push_back(ownRecord(read));
  for (BAMRead* read : readsToClean_) {
    auto found = byRead.find(read);
    if (found == byRead.end()) entries.push_back(ownRecord(read));
    else entries.push_back(std::make_unique<MateFixEntry>(BamRecordPtr(found->second->toBam(true)), true));
  }
  // Needed because the reads were split into two groups and moves may have changed positions.
  // Being stable, it leaves equal entries in the order in which they were added.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return compareMateFixEntries(*a, *b) < 0; });
  for (auto& entry : entries) {
    if (settings_.debugLevel & kDebugHandedOn) {
      const bam1_t* b = entry->record.get();
      std::fprintf(stderr, "cleaned %s %d %u %s\n", bamName(b), entry->pos + 1, b->flag,
                   entry->isModified ? "moved" : "kept");
    }
    // The entry is given away here, so the debug line has to be printed first.
    fixer_.addRead(std::move(entry), false);
  }
  readsToClean_.clear();
  readsNotToClean_.clear();
}

}  // namespace realign
