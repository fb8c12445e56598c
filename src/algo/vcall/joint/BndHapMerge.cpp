// BndHapMerge.cpp: single-breakend alleles of several inputs at one position
// merged when they describe one breakend haplotype (BNDHAP: the aligned part
// of the haplotype as bases, '|', and its CIGAR).
#include <algorithm>
#include <cassert>
#include <cstring>

#include "algo/assembler/CigarUtils.h"
#include "algo/vcall/joint/JointSite.h"
#include "readdata/record/BamRecord.h"

namespace joint {

namespace {

// Both members are indices: `event` into the inputs' events, `alt` into that event's ALTs. The
// same `alt` picks the item of the record's BNDHAP list, so the event's ALTs must stand in the
// record's order.
struct Candidate {
  int event;
  int alt;
};

// The BNDHAP item of ALT number `alt` (0-based) of the record, or "".
std::string bndHapOf(const VCFCache::Event* record, int alt) {
  EventFieldIterator it;
  for (EventFieldIterator::init(&it, record, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
    if (it.keyLength != 6 || std::strncmp(it.key, "BNDHAP", 6) != 0 || it.value == nullptr) continue;
    const char* p = it.value;
    const char* end = it.value + it.valueLength;
    for (int i = 0;; ++i) {
      const char* comma = std::find(p, end, ',');
      // Items are counted by their commas, so an empty one keeps its place: in "x,,y" item 1 is ""
      // and item 2 is "y". A number past the last item ends the inner loop and gives "".
      if (i == alt) return std::string(p, comma);
      if (comma == end) break;
      p = comma + 1;
    }
  }
  return std::string();
}

}  // namespace

// Walks the CIGAR with `q` as the query position and keeps what falls in [from, to), shortening
// the operations at both edges: 10M2D5M clipped to [8, 12) becomes 2M2D2M. With `to` at 0 or below
// the result is empty.
void clipCigarToQuery(std::vector<std::uint32_t>& cigar, std::int32_t from, std::int32_t to) {
  std::vector<std::uint32_t> out;
  if (!cigar.empty() && to > 0) {
    std::int64_t q = 0;
    for (std::uint32_t e : cigar) {
      if (q >= to) break;
      const std::uint32_t op = e & 15, len = e >> 4;
      const std::int64_t qe = cigarConsumesQuery(op) ? q + len : q;
      // An operation that uses no query bases has qe == q, so one lying exactly at `from` is
      // dropped here, and one lying at `to` is cut off by the break above.
      if (qe > from) {
        const std::uint32_t kept =
            cigarConsumesQuery(op)
                ? static_cast<std::uint32_t>(std::min<std::int64_t>(qe, to) - std::max<std::int64_t>(q, from))
                : len;
        appendCigarOp(out, kept, op);
      }
      q = qe;
    }
  }
  cigar.swap(out);
}

// On success `hb` is cut down to the part both haplotypes share; on false it is unchanged. b must
// be at least as long as a, because la - 1 bases of b are read in either comparison.
bool mergeBndHap(const Allele& a, const Allele& b, const std::string& ha, std::string& hb,
                 std::int32_t minBndOverlap) {
  const std::size_t barA = ha.find('|'), barB = hb.find('|');
  if (barA == std::string::npos || barB == std::string::npos) return false;
  const std::string_view sa(ha.data(), barA), sb(hb.data(), barB);
  const std::string cb = hb.substr(barB + 1);
  const std::int32_t la = a.length, lb = b.length;
  if (la <= 0 || lb <= 0) return false;
  // `sb` is a view into `hb`, so the whole new text is built before it is assigned back.
  auto cut = [&](std::size_t keepFrom, std::size_t keepLength, std::int32_t qFrom, std::int32_t qTo) {
    std::vector<std::uint32_t> cigar = parseCigar(cb);
    clipCigarToQuery(cigar, qFrom, qTo);
    hb = std::string(sb.substr(keepFrom, keepLength)) + "|" + cigarElementsToString(cigar);
  };
  const std::size_t sbLength = sb.size();
  if (a.bases[la - 1] == '.' && b.bases[lb - 1] == '.') {
    // Trailing breakends: anchored on the left, haplotypes compared from their ends.
    if (std::memcmp(a.bases, b.bases, static_cast<std::size_t>(la - 1)) != 0) return false;
    std::size_t d = 0;
    while (d < sa.size() && d < sb.size() && sa[sa.size() - 1 - d] == sb[sb.size() - 1 - d]) ++d;
    if (d < static_cast<std::size_t>(minBndOverlap)) return false;
    // Only the shared tail stays. With 30 bases in `hb`, d = 25 and lb = 2, bases 5 to 29 are kept
    // and the CIGAR is clipped to [5, 30); each further base of b moves that end by one.
    if (d < sbLength)
      cut(sbLength - d, d, static_cast<std::int32_t>(sbLength - d),
          static_cast<std::int32_t>(sbLength) + lb - 2);
    return true;
  }
  if (a.bases[0] == '.' && b.bases[0] == '.') {
    // Leading breakends: anchored on the right, haplotypes compared from their starts.
    if (std::memcmp(a.bases + 1, b.bases + (lb - la) + 1, static_cast<std::size_t>(la - 1)) != 0)
      return false;
    std::size_t u = 0;
    while (u < sa.size() && u < sb.size() && sa[u] == sb[u]) ++u;
    if (u < static_cast<std::size_t>(minBndOverlap)) return false;
    // The mirror case: u = 20 and lb = 3 keep the first 20 bases and the CIGAR's query range [0,
    // 21).
    if (u < sbLength) cut(0, u, 0, static_cast<std::int32_t>(u) + lb - 2);
    return true;
  }
  return false;
}

void collectBndHaps(std::vector<Event>& events, std::uint32_t position,
                    std::vector<Allele>& siteAlleles, std::vector<std::string>& bndHaps,
                    std::int32_t minBndOverlap) {
  siteAlleles.clear();
  bndHaps.clear();
  std::vector<Candidate> candidates;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Event& ev = events[e];
    if (ev.record == nullptr || static_cast<std::uint32_t>(ev.record->pos) != position) continue;
    for (std::size_t j = 0; j < ev.alts.size(); ++j) {
      const Allele& a = ev.alts[j];
      if (isSymbolic(a) || (a.length == 1 && a.bases[0] == '*') || !isBreakend(a)) continue;
      candidates.push_back({static_cast<int>(e), static_cast<int>(j)});
    }
  }
  auto allele = [&](const Candidate& c) -> Allele& {
    return events[static_cast<std::size_t>(c.event)].alts[static_cast<std::size_t>(c.alt)];
  };
  // Longest first; among equal lengths the later event, then the later ALT.
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
    const std::int32_t lx = allele(x).length, ly = allele(y).length;
    if (lx != ly) return lx > ly;
    if (x.event != y.event) return x.event > y.event;
    return x.alt > y.alt;
  });
  for (const Candidate& c : candidates) {
    Allele& a = allele(c);
    std::string h = bndHapOf(events[static_cast<std::size_t>(c.event)].record, c.alt);
    bool merged = false;
    for (std::size_t x = 0; x < siteAlleles.size(); ++x) {
      assert(siteAlleles[x].length >= a.length && "placed breakend alleles come longest first");
      // A merge may shorten bndHaps[x], so later candidates are compared with what all the alleles
      // merged so far have in common. The first place that fits is taken.
      if (mergeBndHap(a, siteAlleles[x], h, bndHaps[x], minBndOverlap)) {
        a.bases = siteAlleles[x].bases;
        a.length = siteAlleles[x].length;
        a.extra = static_cast<std::int32_t>(x);
        merged = true;
        break;
      }
    }
    if (merged) continue;
    if (h.empty()) {
      // Nothing describes this haplotype: the allele takes no site place.
      a.extra = -1;
      continue;
    }
    // Until genotypeSite adds 1 for REF, `extra` is the 0-based index into siteAlleles. The allele
    // and its haplotype are pushed together, which keeps both lists parallel.
    a.extra = static_cast<std::int32_t>(siteAlleles.size());
    siteAlleles.push_back(a);
    siteAlleles.back().extra = 0;
    bndHaps.push_back(std::move(h));
  }
}

// Compacts the list in place after pruning. Entry x belongs to allele number x + 1, as number 0 is
// REF: newNumbers {0, 1, -1, 2} keeps haplotypes 0 and 2, the latter moving to place 1. This
// relies on the kept alleles staying in their old order.
void keepBndHaps(std::vector<std::string>& bndHaps, const std::vector<std::int32_t>& newNumbers) {
  std::size_t kept = 0;
  for (std::size_t x = 0; x < bndHaps.size(); ++x) {
    if (x + 1 >= newNumbers.size() || newNumbers[x + 1] < 0) continue;
    if (kept != x) bndHaps[kept] = std::move(bndHaps[x]);
    ++kept;
  }
  bndHaps.resize(kept);
}

}  // namespace joint
