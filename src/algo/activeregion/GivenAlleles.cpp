// GivenAlleles.cpp: the given alleles of an active region and the haplotypes
// and events the assembly adds for them.
#include "algo/activeregion/GivenAlleles.h"

#include <cctype>
#include <cstring>
#include <string>

#include "algo/activeregion/GivenRecord.h"
#include "algo/assembler/CigarUtils.h"

namespace {

bool usableAlt(const Allele& a) {
  if (a.length == 0) return false;
  if (a.length == 1 && (static_cast<unsigned char>(a.bases[0]) <= 31 || a.bases[0] == '*')) return false;
  // strchr also finds the terminator of the letter list, so a zero byte needs its own test.
  for (std::int32_t i = 0; i < a.length; ++i)
    if (std::strchr("ACGTNacgtn", a.bases[i]) == nullptr || a.bases[i] == '\0') return false;
  return true;
}

// Bases shared by the ends of REF and every ALT, each keeping one base: the
// count to cut, or 0 as soon as one ALT cannot share any.
std::int32_t sharedEnd(const Allele& ref, const std::vector<Allele>& alts, bool suffix) {
  std::int32_t limit = ref.length - 1;
  for (const Allele& a : alts) {
    auto at = [&](const Allele& x, std::int32_t k) { return suffix ? x.bases[x.length - 1 - k] : x.bases[k]; };
    if (limit <= 0 || a.length == 1 || at(a, 0) != at(ref, 0)) return 0;
    std::int32_t n = 0;
    while (n < limit && n < a.length - 1 && at(a, n) == at(ref, n)) ++n;
    // The limit can only shrink from one ALT to the next, so the result is the length shared by
    // all of them.
    limit = n;
  }
  return limit;
}

// Changes the text in place through a const_cast, so the bases must lie in writable memory. A
// first byte below 32 is not a letter, and such an allele is left alone.
void upperCase(const Allele& a) {
  if (a.length == 0 || static_cast<unsigned char>(a.bases[0]) < 32) return;
  char* text = const_cast<char*>(a.bases);
  for (std::int32_t i = 0; i < a.length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

}  // namespace

namespace activeregion {

// Filters the records by position, trims the bases REF and ALTs share, and adds one entry per ALT
// under the trimmed position. Entries hold pointers into existing text, which must outlive the
// map.
void collectGivenAlleleEntries(const std::vector<const VCFCache::Event*>& events, std::uint32_t activeStart,
                               std::uint32_t activeEnd, std::uint32_t paddedEnd, VarMap& alleles,
                               const std::string& algo, const std::string& path) {
  std::vector<Allele> alts;
  std::size_t taken = 0;  // ALTs of the region so far
  for (const VCFCache::Event* e : events) {
    if (e->pos < 0) continue;
    std::uint32_t pos = static_cast<std::uint32_t>(e->pos);
    // The active range is tested on the record's own position; after trimming, only the padded end
    // is checked.
    if (pos < activeStart || pos >= activeEnd) continue;
    Allele ref;
    if (!givenRecordAlleles(*e, ref, alts)) continue;
    if (ref.length == 0) continue;
    // Unusable ALTs go first so that they cannot stop the trimming of the others.
    std::erase_if(alts, [](const Allele& a) { return !usableAlt(a); });
    // Alleles compare without case; the line is this engine's own copy.
    upperCase(ref);
    for (const Allele& a : alts) upperCase(a);
    if (alts.empty()) {
      // With no usable ALT, a one-base REF entry with an empty ALT remains, which
      // buildGivenHaplotypes turns into an event without a new haplotype.
      ref.length = 1;
      if (static_cast<std::uint64_t>(pos) + 1 <= paddedEnd) alleles[pos].push_back({-1, ref, Allele()});
      continue;
    }
    // The end is trimmed before the start, which keeps an indel in a repeat at its leftmost place:
    // CAA to CA becomes CA to C at the same position, whereas trimming the start first would give
    // AA to A one base later.
    const std::int32_t tail = sharedEnd(ref, alts, true);
    ref.length -= tail;
    for (Allele& a : alts) a.length -= tail;
    const std::int32_t head = sharedEnd(ref, alts, false);
    ref.bases += head;
    ref.length -= head;
    for (Allele& a : alts) {
      a.bases += head;
      a.length -= head;
    }
    // Each base cut from the front moves the position: ACG to ACT has no shared end, loses AC, and
    // becomes G to T at pos + 2.
    pos += static_cast<std::uint32_t>(head);
    if (getVarType(ref, alts) == 0 || static_cast<std::uint64_t>(pos) + ref.length > paddedEnd) continue;
    // A record is taken whole or not at all, and a later one with fewer ALTs may still fit. Since
    // `taken` never passes the limit, the unsigned subtraction cannot wrap.
    if (alts.size() > kMaxGivenAlts - taken) {
      warnGivenRecordSkipped(algo, path, *e, alts.size(),
                             "would take the given alleles of its region past " + std::to_string(kMaxGivenAlts) +
                                 ", the most one region assembles");
      continue;
    }
    taken += alts.size();
    std::vector<VarEntry>& list = alleles[pos];
    for (const Allele& a : alts) list.push_back({-1, ref, a});
  }
}

// Writes one full-length haplotype per ALT, each with just that change to the reference, plus its
// event. Pass an `out` with no earlier haplotypes, because refilling the buffer would replace the
// bases they point to.
void buildGivenHaplotypes(const VarMap& alleles, const Haplotype& ref, GivenHaplotypes& out) {
  const std::int64_t L = static_cast<std::int64_t>(ref.len);
  const std::int64_t start = ref.loc.start, end = ref.loc.start + L;
  // One buffer for every haplotype, sized first so that it never moves.
  std::size_t total = 0;
  for (const auto& [p, entries] : alleles)
    for (const VarEntry& v : entries)
      if (v.alt.length > 0 && p + static_cast<std::int64_t>(v.ref.length) <= end)
        total += static_cast<std::size_t>(L - v.ref.length + v.alt.length);
  // This total must count exactly the entries the loop below writes; if the two conditions drift
  // apart, the copies would overrun the buffer.
  out.buffer.assign(total, 0);
  std::size_t used = 0;
  for (const auto& [p, entries] : alleles) {
    for (const VarEntry& v : entries) {
      const std::int64_t refLen = v.ref.length;
      if (p + refLen > end) continue;
      // Map positions must not lie before the reference haplotype's start, as a negative offset
      // would break the copies below.
      const std::int64_t off = static_cast<std::int64_t>(p) - start;
      Event ev;
      ev.loc = {static_cast<int32_t>(p), static_cast<int32_t>(p + refLen), ref.loc.contig};
      ev.offset = 0;
      if (v.alt.length == 0) {
        ev.type = Event::kDeletion;
        ev.haplotype = &ref;
        ev.length = 0;
        out.events.push_back(ev);
        continue;
      }
      const std::int64_t altLen = v.alt.length;
      char* bases = out.buffer.data() + used;
      // Copies the reference before the allele, the ALT, then the reference after REF. With L =
      // 100, off = 40, a 1-base REF and a 3-base ALT, that is 40 + 3 + 59 = 102 bases.
      std::memcpy(bases, ref.bases, static_cast<std::size_t>(off));
      std::memcpy(bases + off, v.alt.bases, static_cast<std::size_t>(altLen));
      std::memcpy(bases + off + altLen, ref.bases + off + refLen, static_cast<std::size_t>(L - off - refLen));
      const std::int64_t len = L - refLen + altLen;
      used += static_cast<std::size_t>(len);
      auto h = std::make_unique<Haplotype>();
      h->bases = bases;
      h->len = static_cast<std::uint64_t>(len);
      h->loc = ref.loc;
      h->isRef = false;
      h->score = 0;
      const std::uint32_t tailLen = static_cast<std::uint32_t>(L - off - refLen);
      // Operations use the BAM codes 0 = M, 1 = I, 2 = D. The example above gives 41M2I59M; a
      // 3-base REF with a 1-base ALT at the same offset gives 41M2D57M, whose M and D lengths add
      // up to L.
      if (altLen > refLen) {
        appendCigarOp(h->cigar, static_cast<std::uint32_t>(off + refLen), 0);
        appendCigarOp(h->cigar, static_cast<std::uint32_t>(altLen - refLen), 1);
        appendCigarOp(h->cigar, tailLen, 0);
        ev.type = Event::kInsertion;
      } else if (altLen < refLen) {
        appendCigarOp(h->cigar, static_cast<std::uint32_t>(off + altLen), 0);
        appendCigarOp(h->cigar, static_cast<std::uint32_t>(refLen - altLen), 2);
        appendCigarOp(h->cigar, tailLen, 0);
        ev.type = Event::kDeletion;
      } else {
        appendCigarOp(h->cigar, static_cast<std::uint32_t>(L), 0);
        ev.type = Event::kSubstitution;
      }
      ev.haplotype = h.get();
      ev.length = static_cast<int32_t>(altLen);
      out.events.push_back(ev);
      out.pointers.push_back(h.get());
      // Moving the unique_ptr passes on ownership without moving the Haplotype, so the raw
      // pointers stored just before stay valid while out.haplotypes keeps it.
      out.haplotypes.push_back(std::move(h));
    }
  }
}

}  // namespace activeregion
