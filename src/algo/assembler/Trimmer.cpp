// Trimmer.cpp: active-region trimming from the haplotypes' events.
#include "algo/assembler/Trimmer.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "algo/assembler/CigarUtils.h"
#include "base/log/Logger.h"

namespace {

const Logger& trimmerLogger() {
  static const Logger logger("Trimmer");
  return logger;
}

// The file pointer serves as a switch here: the message goes to the logger, not into the file.
void logSkipped(FILE* debug, const char* what) {
  if (debug != nullptr) trimmerLogger().log(0, what);
}

// Spans are half-open, so [10, 20) and [20, 30) touch without overlapping.
bool overlaps(const GenomeLoc& a, const GenomeLoc& b) { return a.start < b.stop && b.start < a.stop; }

// One flag per reference position of the window (and one past it): the
// neighbourhood of an indel, which a region edge must not cut.
class Zones {
 public:
  explicit Zones(const Haplotype& ref) : start_(ref.loc.start), stop_(ref.loc.stop), flags_(stop_ - start_ + 1, 0) {}
  void mark(const GenomeLoc& e) {
    // Marks the event plus one position on each side, clipped to the window: an event at [100,
    // 103) marks 99 to 103.
    for (int32_t p = std::max(e.start - 1, start_); p < std::min(e.stop + 1, stop_); ++p) flags_[p - start_] = 1;
  }
  bool at(int32_t p) const { return p >= start_ && p <= stop_ && flags_[p - start_]; }
  // Moves both edges of `span` out of a marked zone.
  void widen(GenomeLoc& span) const {
    // The start moves left until it stands on an unmarked position or the window start. The stop
    // is exclusive, so both it and the last included base must be unmarked. With 99 to 103 marked,
    // a start of 101 becomes 98 and a stop of 101 becomes 105.
    if (span.start > start_ && at(span.start)) {
      --span.start;
      while (span.start > start_ && at(span.start)) --span.start;
    }
    while (span.stop < stop_ && (at(span.stop) || at(span.stop - 1))) ++span.stop;
  }

 private:
  // These two must stay declared before flags_, whose size is computed from them during
  // construction.
  int32_t start_, stop_;
  std::vector<uint8_t> flags_;
};

// The part of `h` over the reference window `w`, or null when its cut CIGAR
// would begin or end with an indel. std::runtime_error for a CIGAR it cannot cut.
std::unique_ptr<Haplotype> cutHaplotype(const Haplotype& h, const GenomeLoc& w, const char* contig) {
  const int32_t ws = std::max(w.start, h.loc.start), we = std::min(w.stop, h.loc.stop);
  if (ws >= we) return nullptr;
  // a and b are the window edges as reference offsets from the haplotype's start. Below, r counts
  // reference positions consumed and q haplotype bases consumed; s and t become the base range to
  // copy, with -1 for not yet found.
  const int64_t a = ws - h.loc.start, b = we - h.loc.start;
  int64_t r = 0, q = 0, s = -1, t = -1;
  std::vector<uint32_t> cut;
  for (std::size_t i = 0; i < h.cigar.size(); ++i) {
    const uint32_t op = h.cigar[i] & 15;
    const int64_t L = h.cigar[i] >> 4;
    // At the window's right edge an insertion or any further aligned element lies outside; a soft
    // clip may still be attached to the end.
    if (r == b && op != 4) break;
    if (op == 0 || op == 7 || op == 8 || op == 2) {
      const bool del = op == 2;
      if (r + L > a) {
        // c1 and c2 are the parts of the element before and after the window. For a 50M at r = 0
        // with a = 10 and b = 30 they are 10 and 20, which leaves 20M and bases q + 10 to q + 30.
        const int64_t c1 = std::max<int64_t>(a - r, 0), c2 = std::max<int64_t>(r + L - b, 0);
        if (L - c1 - c2 > 0) appendCigarOp(cut, static_cast<uint32_t>(L - c1 - c2), op);
        // The test on s keeps the value 0 set by a leading soft clip, whose bases would otherwise
        // be cut off. A deletion holds no haplotype bases, so an edge inside one maps to q itself.
        if (s == -1 && a == r + c1) s = q + (del ? 0 : c1);
        if (b == r + L - c2) t = q + (del ? 0 : L - c2);
      }
      r += L;
      if (!del) q += L;
    } else if (op == 1) {
      // An insertion left of the window is dropped from the CIGAR, but q must still pass over its
      // bases to keep later offsets right.
      if (a <= r) cut.push_back(h.cigar[i]);
      q += L;
    } else if (op == 4 && i == 0) {
      // A leading clip belongs to the piece only when the window begins where the haplotype does;
      // then the copied bases start at 0.
      if (a == r) cut.push_back(h.cigar[i]), s = 0;
      q += L;
    } else if (op == 4) {
      // Reached only if the elements so far did not run past the window, so the clip directly
      // follows kept bases and extends t.
      cut.push_back(h.cigar[i]);
      t = q + L;
      break;
    } else {
      throw std::runtime_error("Unsupported cigar operator in trimCigar");
    }
    if (r > b) break;
  }
  // Both window edges must have been found in the CIGAR; one that covers less reference than the
  // haplotype's span ends here.
  if (cut.empty() || s < 0 || t < 0) throw std::runtime_error("aln_start < 0 || aln_end < 0");
  if (t < s || t > static_cast<int64_t>(h.len))
    throw std::runtime_error("haplotype CIGAR " + cigarElementsToString(h.cigar) + " does not match its bases");
  // A piece that starts or ends with an indel has no aligned base to anchor it at that edge.
  const uint32_t first = cut.front() & 15, last = cut.back() & 15;
  if (first == 1 || first == 2 || last == 1 || last == 2) return nullptr;
  auto piece = std::make_unique<Haplotype>();
  piece->adoptBases(copyBases(h.bases + s, static_cast<uint64_t>(t - s)), static_cast<uint64_t>(t - s));
  piece->loc = {ws, we, contig};
  piece->isRef = h.isRef;
  piece->score = h.score;
  piece->cigar = std::move(cut);
  return piece;
}

}  // namespace

void Trimmer::trimActiveRegionNoEvents(const GenomeLoc& region, int32_t regionPadding, const Haplotype& ref,
                                       const std::vector<const Haplotype*>& haplotypes, GenomeLoc& activeRegion,
                                       GenomeLoc& paddedRegion, std::vector<std::unique_ptr<Haplotype>>& trimmed,
                                       bool fromCallable, FILE* debug) const {
  // The empty list stands for the given events; events are still read from the haplotypes, so
  // trimming can take place.
  trimActiveRegion(region, regionPadding, ref, haplotypes, {}, activeRegion, paddedRegion, trimmed, fromCallable,
                   debug);
}

void Trimmer::trimActiveRegion(const GenomeLoc& R, int32_t regionPadding, const Haplotype& ref,
                               const std::vector<const Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                               GenomeLoc& activeRegion, GenomeLoc& paddedRegion,
                               std::vector<std::unique_ptr<Haplotype>>& trimmed, bool fromCallable,
                               FILE* debug) const {
  // A haplotype whose events cannot be read is left out as a whole.
  auto eventsOf = [&](const Haplotype& h, std::vector<Event>& into) {
    // Events are collected apart first, so a failure halfway through leaves none of this
    // haplotype's events in the shared list.
    std::vector<Event> mine;
    try {
      h.getEvents(ref, mine);
    } catch (const std::exception& e) {
      logSkipped(debug, e.what());
      return false;
    }
    into.insert(into.end(), mine.begin(), mine.end());
    return true;
  };
  std::vector<Event> events = givenEvents;
  for (const Haplotype* h : haplotypes) eventsOf(*h, events);
  if (events.empty()) return;

  const GenomeLoc& REF = ref.loc;
  const GenomeLoc maxSpan{std::max(std::max(R.start - maxExtension, 0), REF.start),
                          std::min(R.stop + maxExtension, REF.stop), R.contig};
  // The callable span becomes the union of the events that overlap the region, and stays the whole
  // region when none does. Events outside it do not count here, though they can still mark indel
  // zones below.
  GenomeLoc callable = R;
  bool anyOverlap = false, hasIndel = false;
  for (const Event& e : events) {
    if (!overlaps(e.loc, R)) continue;
    if (!anyOverlap) callable.start = e.loc.start, callable.stop = e.loc.stop, anyOverlap = true;
    else callable.start = std::min(callable.start, e.loc.start), callable.stop = std::max(callable.stop, e.loc.stop);
    if (e.type != Event::kSubstitution) hasIndel = true;
  }
  callable.start = std::max(callable.start, REF.start);
  callable.stop = std::min(callable.stop, REF.stop);
  callable.contig = R.contig;
  // One overlapping event that is not a substitution is enough to select the indel padding for the
  // whole span.
  const int32_t p = hasIndel ? indelPadding : snpPadding;
  // The padding is limited by maxSpan, but the outer min and max keep the callable span inside
  // even where it reaches further. With region [50, 110), a substitution at [100, 101), default
  // settings and ample reference, this gives [80, 121).
  const GenomeLoc extended{
      std::min(callable.start, std::max({maxSpan.start, REF.start, std::max(callable.start - p, 0)})),
      std::max(callable.stop, std::min({maxSpan.stop, REF.stop, callable.stop + p})), R.contig};
  GenomeLoc A = fromCallable ? callable : extended;
  A.start = std::max(A.start, R.start);
  A.stop = std::min(A.stop, R.stop);
  A.contig = R.contig;
  // The larger overshoot of the extended span beyond the active region is used on both sides,
  // capped by regionPadding. Continuing the example without fromCallable, A is [80, 110), e is 11
  // and X is [69, 121).
  int32_t e = std::max(extended.stop - A.stop, 0);
  if (A.start - extended.start >= 0 && A.start - extended.start > e) e = A.start - extended.start;
  e = std::min(e, regionPadding);
  GenomeLoc X{std::max(std::max(A.start - e, 0), REF.start), std::min(A.stop + e, REF.stop), R.contig};

  Zones zones(ref);
  if (markIndelZones) {
    // All events mark zones here, including the given ones and those outside the region, since a
    // padded edge can reach them.
    for (const Event& ev : events)
      if (ev.type != Event::kSubstitution) zones.mark(ev.loc);
    zones.widen(X);
  }
  // From here on W is the window the haplotypes are cut to, while X is the padded region returned
  // to the caller.
  GenomeLoc W = X;
  if (extendByDeletions) {
    int64_t widest = 0;
    for (const Haplotype* h : haplotypes) {
      // The events are read again per haplotype because the shared list no longer tells whose they
      // are.
      std::vector<Event> mine;
      if (!eventsOf(*h, mine)) continue;
      // Deletions are summed within one haplotype, and the largest sum widens both sides.
      // Deletions of 12 and 5 bases inside X in the same haplotype widen W by 17 each way.
      int64_t sum = 0;
      for (const Event& ev : mine)
        if (ev.type == Event::kDeletion)  // only the part inside X counts
          sum += std::max(0, std::min(ev.loc.stop, X.stop) - std::max(ev.loc.start, X.start));
      widest = std::max(widest, sum);
    }
    W.start = static_cast<int32_t>(std::max<int64_t>(X.start - widest, REF.start));
    W.stop = static_cast<int32_t>(std::min<int64_t>(X.stop + widest, REF.stop));
    // Moving the edges may have put them into another zone. With markIndelZones off no flag is
    // set, and this changes nothing.
    zones.widen(W);
  }

  std::vector<std::unique_ptr<Haplotype>> kept;
  // The set holds plain pointers to pieces owned by kept. Moving a unique_ptr leaves its object in
  // place, so they stay valid as kept grows.
  std::set<const Haplotype*, HaplotypeLess> seen;
  for (const Haplotype* h : haplotypes) {
    std::unique_ptr<Haplotype> piece;
    try {
      piece = cutHaplotype(*h, W, R.contig);
    } catch (const std::exception& ex) {
      logSkipped(debug, ex.what());
      continue;
    }
    // A piece equal to an earlier one under HaplotypeLess is not inserted, and is freed at the end
    // of this iteration.
    if (piece && seen.insert(piece.get()).second) kept.push_back(std::move(piece));
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return HaplotypeLess{}(a.get(), b.get()); });
  for (auto& h : kept) trimmed.push_back(std::move(h));

  if (debug != nullptr && trimmed.size() >= 2) {
    std::fprintf(debug, "after trimm :\n");
    std::fprintf(debug, "callableSpan : %s\n", callable.toString().c_str());
    std::fprintf(debug, "padding      : %d\n", p);
    std::fprintf(debug, "maxSpan      : %s\n", maxSpan.toString().c_str());
    std::fprintf(debug, "extendedSpan : %s\n", extended.toString().c_str());
    std::fprintf(debug, "active region %s\n", A.toString().c_str());
    std::fprintf(debug, "extened active region %s\n", W.toString().c_str());
    std::fprintf(debug, "return extened active region %s\n", X.toString().c_str());
    Haplotype cutRef;
    // The printed reference piece points into the reference's own bases instead of copying them,
    // with a single match element spanning W.
    cutRef.bases = ref.bases + (W.start - REF.start);
    cutRef.len = static_cast<uint64_t>(W.stop - W.start);
    cutRef.loc = W;
    cutRef.isRef = true;
    cutRef.cigar.push_back(static_cast<uint32_t>(W.stop - W.start) << 4);
    std::fprintf(debug, "refHaplotype : ");
    printEvents(debug, cutRef, ref, false);
    std::fprintf(debug, "\n");
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      std::fprintf(debug, "%d : ", static_cast<int>(i));
      printEvents(debug, *trimmed[i], ref, false);
      std::fprintf(debug, "\n");
    }
  }
  // The regions are written after the last use of R, so the caller may pass the same object as
  // input and output.
  activeRegion = A;
  paddedRegion = X;
}
