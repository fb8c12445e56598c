// Haplotype.cpp: haplotype text forms, orders and events.
#include "algo/assembler/Haplotype.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"

namespace {

// Manages a haplotype's bases and gives its text form, its sort orders and its variant events.
// getEvents is the main path: it walks the CIGAR with one cursor in the reference haplotype's
// bases and one in its own, checks the lengths before reading, and records only changes whose
// bases are A, C, G or T. compareHaplotypes falls back on HaplotypeLess for ties, and printEvents
// is built on toString and getEvents. The ownsBases flag decides whether a buffer is freed here or
// merely borrowed.
bool isNucleotide(char c) { return baseCode[static_cast<uint8_t>(c)] <= 3; }

bool allNucleotides(const char* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (!isNucleotide(s[i])) return false;
  return true;
}

}  // namespace

std::string GenomeLoc::toString() const {
  if (contig == nullptr || contig[0] == '\0') return "unmapped";
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s:%d-%d", contig, start, stop);
  return buf;
}

Haplotype::~Haplotype() {
  if (ownsBases) delete[] bases;
}

void Haplotype::adoptBases(std::unique_ptr<char[]> copy, uint64_t n) {
  // Only an owned buffer is freed; a borrowed one is just replaced. Setting ownsBases below hands
  // the new array to the destructor.
  if (ownsBases) delete[] bases;
  bases = copy.release();
  len = n;
  ownsBases = true;
}

std::unique_ptr<char[]> copyBases(const char* bases, uint64_t n) {
  auto copy = std::make_unique<char[]>(n + (n == 0 ? 2 : 1));  // zeroed, so NUL-terminated
  if (n > 0) std::memcpy(copy.get(), bases, n);
  return copy;
}

std::string Haplotype::toString(bool showScore) const {
  const long scoreMillis = showScore ? std::lround(score * 1000) : 0;  // halves away from zero
  char buf[1024];
  std::snprintf(buf, sizeof buf, "bases=%.*s,len=%d,GenomeLoc=%s,isRef=%c,score=%ld*.001,cigar=%s",
                static_cast<int>(len), bases ? bases : "", static_cast<int>(len), loc.toString().c_str(),
                isRef ? 't' : 'f', scoreMillis, cigarElementsToString(cigar).c_str());
  return buf;
}

bool HaplotypeLess::operator()(const Haplotype* a, const Haplotype* b) const {
  if (a == b) return false;
  if (a->len != b->len) return a->len < b->len;
  // Equal lengths and one shared buffer mean equal sequences. This also keeps two haplotypes
  // without bases away from strncmp.
  if (a->bases == b->bases) return false;
  return std::strncmp(a->bases, b->bases, a->len) < 0;
}

// Two reference haplotypes fall through to the other rules, so that the order
// stays a strict weak order for the sorts that use it.
bool compareHaplotypes(const Haplotype* a, const Haplotype* b) {
  if (a->isRef != b->isRef) return a->isRef;
  // Comparing whole millionths keeps ties consistent for the sorts: 2.0000001 and 2.0000004 both
  // become 2000000, and the bases decide.
  const auto sa = static_cast<int64_t>(a->score * 1000000), sb = static_cast<int64_t>(b->score * 1000000);
  if (sa != sb) return sa > sb;
  return HaplotypeLess{}(a, b);
}

void Haplotype::getEvents(const Haplotype& ref, std::vector<Event>& events) const {
  if (loc.start < ref.loc.start || loc.stop > ref.loc.stop)
    throw std::runtime_error("haplotype span " + loc.toString() + " lies outside the reference haplotype's " +
                             ref.loc.toString());
  // Both cursors are offsets into the base arrays, not contig positions: a haplotype starting at
  // 120 against a reference starting at 100 begins at refPos 20.
  int64_t refPos = int64_t{loc.start} - ref.loc.start, hapPos = 0;
  const int64_t refLen = static_cast<int64_t>(ref.len), hapLen = static_cast<int64_t>(len);
  const std::size_t n = cigar.size();
  auto event = [&](int32_t type, int64_t from, int64_t to, int64_t offset, int64_t length) {
    Event e;
    e.type = type;
    e.loc = {static_cast<int32_t>(ref.loc.start + from), static_cast<int32_t>(ref.loc.start + to), ref.loc.contig};
    // The event points back to this haplotype and indexes its bases, so it is usable only while
    // the haplotype lives and keeps them.
    e.haplotype = this;
    e.offset = static_cast<int32_t>(offset);
    e.length = static_cast<int32_t>(length);
    events.push_back(e);
  };
  auto fits = [&](int64_t r, int64_t q) {
    if (r > refLen || q > hapLen)
      throw std::runtime_error("haplotype CIGAR " + cigarElementsToString(cigar) + " runs past its bases or the "
                               "reference haplotype's");
  };
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t op = cigar[i] & 15;
    const int64_t L = cigar[i] >> 4;
    switch (op) {
      case 0: case 7: case 8:  // M, =, X: one substitution per differing base
        fits(refPos + L, hapPos + L);
        for (int64_t j = 0; j < L; ++j) {
          const char r = ref.bases[refPos + j], h = bases[hapPos + j];
          if (r != h && isNucleotide(r) && isNucleotide(h))
            event(Event::kSubstitution, refPos + j, refPos + j + 1, hapPos + j, 1);
        }
        refPos += L, hapPos += L;
        break;
      // With the reference at 100, 5M2I5M gives span 104-105, offset 4 and length 3: the anchor
      // and two inserted bases. An insertion at either end of the CIGAR gives no event.
      case 1:  // I
        fits(refPos, hapPos + L);
        // The anchor is the haplotype base before the insertion, so there must be one.
        if (i > 0 && i + 1 < n && refPos > 0 && hapPos > 0 && isNucleotide(ref.bases[refPos - 1]) && allNucleotides(bases + hapPos, L))
          event(Event::kInsertion, refPos - 1, refPos, hapPos - 1, L + 1);
        hapPos += L;
        break;
      // With the reference at 100, 5M3D4M gives span 104-108, the anchor and three deleted bases,
      // while the alternative allele is the anchor alone at offset 4.
      case 2:  // D
        fits(refPos + L, hapPos);
        if (refPos > 0 && hapPos > 0 && isNucleotide(ref.bases[refPos - 1]) && allNucleotides(ref.bases + refPos, L))
          event(Event::kDeletion, refPos - 1, refPos + L, hapPos - 1, 1);
        refPos += L;
        break;
      case 4: {  // S: only at either end
        if (i != 0 && i + 1 != n) throw std::runtime_error("iC == 0 || iC == cigar.numCigarElements() - 1");
        // The anchor is the aligned base next to the clip: the one after a leading clip, the one
        // before a trailing clip. So 3S10M gives offset 0 and length 4, and 10M3S gives offset 9
        // and length 4.
        const int64_t delta = i == 0 ? 0 : -1;
        if (refPos + delta < 0) throw std::runtime_error("refPos + delta >= 0");
        fits(refPos + delta + 1, hapPos + L);
        if (hapPos + delta >= 0 && isNucleotide(ref.bases[refPos + delta]) && allNucleotides(bases + hapPos, L))
          event(Event::kSoftClip, refPos + delta, refPos + delta + 1, hapPos + delta, L + 1);
        hapPos += L;
        break;
      }
      default:
        // A skip reads no bases, so it is not checked here; the next element that does read calls
        // fits with the moved cursor.
        if (op == 3) refPos += L;  // N
        break;
    }
  }
}

void printEvents(FILE* out, const Haplotype& h, const Haplotype& ref, bool showScore) {
  std::vector<Event> events;
  // Runs before the first write, so a CIGAR that does not fit throws without leaving half a line
  // in the output.
  h.getEvents(ref, events);
  std::fprintf(out, "%s,events=EventMap{", h.toString(showScore).c_str());
  for (const Event& e : events)
    std::fprintf(out, "%s/%.*s,", e.loc.toString().c_str(), e.length, e.haplotype->bases + e.offset);
  std::fputs("}", out);
}
