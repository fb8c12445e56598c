// GraphCigars.cpp: haplotypes from graph paths: duplicates, dangling paths,
// and admission by a CIGAR that spans the reference window.
#include "algo/assembler/local/GraphCigars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/local/AssemblyDebug.h"

using namespace SMITHWATERMAN;

namespace {

// Turns graph paths into haplotypes and adds to the result set those whose CIGAR spans the
// reference window. Both entry points lead to cigarsOf, which drops repeats, adds a reference
// record at once, collects the other complete records as candidates and puts dangling ones aside.
// placeDangling then fits each of those to the reference, adding it directly or making it one more
// candidate. Last, admit aligns the candidates, alone or in sorted order with work shared between
// neighbours, and admitIfSpanning decides on each.
constexpr uint32_t kOpM = 0, kOpN = 3, kOpS = 4;

// The sort in admit relies on this order to bring haplotypes with long common prefixes next to
// each other. A sequence that is a prefix of another comes first, so ACG precedes ACGT, and equal
// sequences compare false both ways, as a strict ordering needs.
bool compareBytes(const Haplotype* a, const Haplotype* b) {
  const std::size_t n = std::min(a->len, b->len);
  const int c = std::memcmp(a->bases, b->bases, n);
  if (c != 0) return c < 0;
  return a->len < b->len;
}

// Candidates go in through add, which keeps maxLen at the longest length; admit sizes the
// alignment buffers from it.
struct Candidates {
  std::vector<std::unique_ptr<Haplotype>> list;
  int32_t maxLen = 0;
  void add(std::unique_ptr<Haplotype> h) {
    maxLen = std::max(maxLen, static_cast<int32_t>(h->len));
    list.push_back(std::move(h));
  }
};

// A CIGAR element holds its length above the low four bits and its operation in them. `admitted`
// is cleared first, so every early return reports a rejection to admit. Any N element rejects the
// haplotype, and so does a reference span below 30, even when the window itself is that short.
void admitIfSpanning(Haplotype& h, bool computed, AssemblyResultSet& set, int32_t refLen, int32_t kmerSize,
                     const Logger& logger, bool log, bool& admitted) {
  admitted = false;
  if (!computed || h.cigar.empty()) return;
  if (std::any_of(h.cigar.begin(), h.cigar.end(), [](uint32_t e) { return (e & 15) == kOpN; })) return;
  const int64_t span = cigarReferenceLength(h.cigar);
  if (span < 30 || span != refLen) return;
  admitted = true;
  set.add(&h);
  if (log && logger.level > 1)
    logFormat(logger, 2, "Adding haplotype %s from graph with kmer %d", cigarElementsToString(h.cigar).c_str(),
              kmerSize);
}

void admit(Candidates& c, AssemblyResultSet& set, const char* ref, int32_t refLen, int32_t threshold,
           SWBuffers& buffers, int32_t kmerSize, const Logger& logger, bool log) {
  auto& list = c.list;
  const std::size_t n = list.size();
  bool admitted = false;
  // The threshold is raised to 0 before the cast because a negative one would become a huge
  // unsigned number and force the one-by-one branch. With an empty list this branch returns before
  // any buffer is allocated.
  if (n <= static_cast<std::size_t>(std::max(threshold, 0))) {
    for (auto& h : list) {
      const bool ok = computeHaplotypeCigar(ref, refLen, h->bases, static_cast<int32_t>(h->len), h->cigar);
      admitIfSpanning(*h, ok, set, refLen, kmerSize, logger, log, admitted);
    }
    return;
  }
  // Sized once for the longest candidate, since the loop below carries buffer contents from one
  // alignment to the next.
  allocateSWBuffers(buffers, refLen, c.maxLen);
  // For two candidates the shared prefix and suffix are the same in either order, so only three or
  // more are sorted.
  if (n >= 3)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return compareBytes(a.get(), b.get()); });
  const int32_t pad = kPadLength;
  // A first candidate has no predecessor to reuse, so it starts from 0 forward and 1 backward.
  int32_t forwardFrom = 0, backwardFrom = 1;
  for (std::size_t i = 0; i < n; ++i) {
    Haplotype& h = *list[i];
    const auto L = static_cast<int32_t>(h.len);
    int32_t nextForward = 0, nextBackward = 0, forwardTo = L + 2 * pad, backwardTo = 0;
    if (i + 1 < n) {
      const Haplotype& o = *list[i + 1];
      const auto L2 = static_cast<int32_t>(o.len);
      // P counts the leading bases shared with the next candidate, which can resume its forward
      // pass after them.
      int32_t P = 0;
      while (P < std::min(L, L2) && h.bases[P] == o.bases[P]) ++P;
      // M caps the shared suffix so that it cannot overlap the shared prefix. For two haplotypes
      // of 100 bases with P = 40, M is 99 - (40 + pad), or 59 - pad. It is 0 when the prefix
      // leaves no room.
      const int32_t M = std::max(0, std::min(L - 1, L2 - 1) - (P + pad));
      int32_t S = 0;
      if (M != 0 && h.bases[L - 1] == o.bases[L2 - 1])
        while (S < M && h.bases[L - 1 - S] == o.bases[L2 - 1 - S]) ++S;
      nextForward = P + pad;
      nextBackward = S + pad;
      // The current alignment splits its work where the next one can take over: forward up to L +
      // pad - S, backward down to S + pad. For a boundary of 2 or less the forward pass covers the
      // full length instead.
      if (nextBackward > 2) forwardTo = L + 2 * pad - nextBackward, backwardTo = nextBackward;
    }
    const bool ok = computeHaplotypeCigarTwoSided(ref, refLen, h.bases, L, h.cigar, forwardFrom, forwardTo,
                                                  backwardFrom, backwardTo, buffers);
    admitIfSpanning(h, ok, set, refLen, kmerSize, logger, log, admitted);
    // The next candidate resumes from these boundaries only after an admitted one; after a
    // rejection or a failed alignment it starts from scratch.
    if (admitted) forwardFrom = nextForward, backwardFrom = nextBackward;
    else forwardFrom = 0, backwardFrom = 1;
  }
}

// Both lookups are needed: candidates enter the set only in admit, so until then the registry
// alone knows them.
bool isDuplicate(const Haplotype* h, const AssemblyResultSet& set,
                 const std::set<const Haplotype*, HaplotypeLess>& registry) {
  return set.uniqueHaplotypes.count(h) != 0 || registry.count(h) != 0;
}

// A completed dangling path is built in a local string, so its haplotype needs a copy of its own,
// unlike complete records, which borrow theirs.
std::unique_ptr<Haplotype> owning(const std::string& text) {
  auto h = std::make_unique<Haplotype>();
  h->adoptBases(copyBases(text.data(), text.size()), text.size());
  return h;
}

// Places one dangling record on the reference: the local alignment's span,
// re-aligned when it leaves bases unaligned inside the window (and `realign`
// is on), else completed with the reference outside it.
void placeDangling(HaplotypeInfo& rec, AssemblyResultSet& set, const GenomeLoc& loc, const char* ref,
                   int32_t refLen, bool realign, bool debug, Candidates& candidates,
                   const std::set<const Haplotype*, HaplotypeLess>& registry) {
  const std::string s = rec.seq;
  SWPairwiseAlignment local(true, LOCAL);
  SWAlignmentResult r1;
  local.align(r1, ref, refLen, s.data(), static_cast<int32_t>(s.size()), kLocalParameters);
  const int32_t off = r1.alignment_offset;
  std::vector<uint32_t>& c1 = r1.cigar;
  if (debug)
    std::fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", s.c_str(), off,
                 cigarElementsToString(c1).c_str(), r1.score);
  if (off < 0) {
    if (debug) std::fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", s.c_str(), off);
    return;
  }
  const auto span = static_cast<int32_t>(cigarReferenceLength(c1));
  const int32_t stop = off + span;
  bool misplaced = false;
  // A soft clip is in place only where the alignment touches that end of the window: a leading
  // clip at offset 0, a trailing clip with stop equal to refLen. So 4S96M at offset 40 is
  // misplaced.
  for (std::size_t i = 0; i < c1.size(); ++i)
    if ((c1[i] & 15) == kOpS && !(i == 0 && off == 0) && !(i + 1 == c1.size() && stop == refLen)) misplaced = true;
  const bool firstClip = !c1.empty() && (c1.front() & 15) == kOpS;
  // The size test keeps a CIGAR of one single clip from being counted at both ends.
  const bool lastClip = c1.size() > 1 && (c1.back() & 15) == kOpS;
  if (misplaced && realign) {
    const int32_t a = firstClip ? static_cast<int32_t>(c1.front() >> 4) : 0;
    const int32_t b = lastClip ? static_cast<int32_t>(c1.back() >> 4) : 0;
    SWPairwiseAlignment global(false, GAPPED_START);
    SWAlignmentResult r2;
    // Only the unclipped bases are aligned again, against just the stretch the local alignment
    // covered. With 4S96M at offset 40, bases 4 to 99 meet reference positions 40 to 135.
    global.align(r2, ref + off, span, s.data() + a, static_cast<int32_t>(s.size()) - a - b, kStandardParameters);
    const auto span2 = static_cast<int32_t>(cigarReferenceLength(r2.cigar));
    // The new alignment must start at that stretch's first base and use all of it, or the
    // reference appended around it would not join up; otherwise the record is dropped.
    if (r2.alignment_offset != 0 || span2 != span) {
      if (debug)
        std::fprintf(stderr,
                     "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                     s.c_str(), off, stop, off + r2.alignment_offset, off + r2.alignment_offset + span2);
      return;
    }
    if (debug)
      std::fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", s.c_str(), off, stop,
                   cigarElementsToString(r2.cigar).c_str());
    std::string text;
    std::vector<uint32_t> d;
    // A clipped side keeps its clip and gets no reference bases; an unclipped side is filled up to
    // the window's edge. In the 4S96M example with refLen 300, nothing goes in front and 164
    // reference bases follow.
    if (a > 0) {
      appendCigarOp(d, static_cast<uint32_t>(a), kOpS);
    } else if (off > 0) {
      text.assign(ref, static_cast<std::size_t>(off));
      appendCigarOp(d, static_cast<uint32_t>(off), kOpM);
    }
    text += s;
    for (uint32_t e : r2.cigar) appendCigarOp(d, e >> 4, e & 15);
    if (b > 0) {
      appendCigarOp(d, static_cast<uint32_t>(b), kOpS);
    } else if (stop < refLen) {
      text.append(ref + stop, static_cast<std::size_t>(refLen - stop));
      appendCigarOp(d, static_cast<uint32_t>(refLen - stop), kOpM);
    }
    auto h = owning(text);
    if (isDuplicate(h.get(), set, registry)) return;
    h->loc = {a > 0 ? loc.start + off : loc.start, b > 0 ? loc.start + stop : loc.stop, loc.contig};
    h->score = rec.score;
    h->cigar = std::move(d);
    set.add(h.get());
    return;
  }
  // Here clipped bases are cut off and reference takes their place. For 3S97M at offset 0 and
  // refLen 300, 97 bases remain and 203 reference bases follow.
  if (firstClip) rec.seq.erase(0, c1.front() >> 4);
  if (lastClip) rec.seq.resize(rec.seq.size() - std::min<std::size_t>(rec.seq.size(), c1.back() >> 4));
  std::string text(ref, static_cast<std::size_t>(off));
  text += rec.seq;
  text.append(ref + stop, static_cast<std::size_t>(refLen - stop));
  auto h = owning(text);
  if (isDuplicate(h.get(), set, registry)) return;
  h->loc = loc;
  h->score = rec.score;
  // The local CIGAR is discarded: admit aligns the completed sequence afresh and applies the span
  // test.
  candidates.add(std::move(h));
}

void cigarsOf(std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc, const char* ref,
              int32_t refLen, int32_t threshold, SWBuffers& buffers, int32_t kmerSize, const Logger& logger,
              bool realign, bool withDangling, bool debug, bool log) {
  Candidates candidates;
  candidates.list.reserve(haps.size());
  // Duplicates and the reference record live to the end of the call: the
  // registry keeps pointing at them.
  std::vector<std::unique_ptr<Haplotype>> kept;
  kept.reserve(haps.size());
  std::set<const Haplotype*, HaplotypeLess> registry;
  std::vector<HaplotypeInfo*> dangling;
  for (HaplotypeInfo& rec : haps) {
    // Dangling records wait until the loop ends, so they are checked against every complete
    // record, whatever the input order.
    if (withDangling && (!rec.hasRefSource || !rec.hasRefSink)) {
      dangling.push_back(&rec);
      continue;
    }
    auto h = std::make_unique<Haplotype>();
    // Borrowed, not copied. placeDangling shortens only the strings of dangling records, which no
    // haplotype borrows.
    h->bases = rec.seq.data();
    h->len = rec.seq.size();
    h->isRef = rec.isRef;
    if (isDuplicate(h.get(), set, registry)) {
      kept.push_back(std::move(h));
      continue;
    }
    registry.insert(h.get());
    h->loc = loc;
    h->score = rec.score;
    if (rec.isRef) {
      // The reference matches itself, so its CIGAR is one M element over the window, without
      // alignment or span test; 300 bases encode as 300 * 16 = 4800.
      h->cigar.assign(1, static_cast<uint32_t>(refLen) << 4 | kOpM);
      set.add(h.get());
      kept.push_back(std::move(h));
    } else {
      candidates.add(std::move(h));
    }
  }
  for (HaplotypeInfo* rec : dangling) placeDangling(*rec, set, loc, ref, refLen, realign, debug, candidates, registry);
  admit(candidates, set, ref, refLen, threshold, buffers, kmerSize, logger, log);
}

}  // namespace

bool compareBases(const Haplotype* a, const Haplotype* b) { return compareBytes(a, b); }

void computeCigar(std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc, const char* ref,
                  int32_t refLen, int32_t twoSidedThreshold, SWBuffers& buffers, int32_t kmerSize,
                  const Logger& logger, bool realign, int32_t debugLevel) {
  const bool debug = (debugLevel & 4) != 0;
  cigarsOf(haps, set, loc, ref, refLen, twoSidedThreshold, buffers, kmerSize, logger, realign, true, debug, debug);
}

// With the dangling step off, a record missing a reference end is treated like a complete one and
// has to pass the span test by alignment alone.
void computeGraphCigars(std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc,
                        const char* ref, int32_t refLen, int32_t twoSidedThreshold, SWBuffers& buffers,
                        int32_t kmerSize, const Logger& logger, bool log) {
  cigarsOf(haps, set, loc, ref, refLen, twoSidedThreshold, buffers, kmerSize, logger, false, false, false, log);
}
