// Haplotype.h: a candidate sequence of one genomic window with its CIGAR
// against the reference, its span, and the variant events it carries.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A half-open span [start, stop) of a contig. The contig name is borrowed (all
// spans of a region share one name, which must outlive them); "" is unmapped.
struct GenomeLoc {
  int32_t start = 0;
  int32_t stop = 0;
  const char* contig = "";

  std::string toString() const;  // "chr1:100-250" (0-based as stored), or "unmapped"
};

class Haplotype;

// A variant of one haplotype against the reference haplotype. Indels and soft
// clips carry one anchor base, so neither allele is ever empty.
struct Event {
  enum Type : int32_t { kSubstitution = 0, kInsertion = 1, kDeletion = 2, kSoftClip = 3 };
  int32_t type = kSubstitution;
  GenomeLoc loc;                        // span of the reference allele
  const Haplotype* haplotype = nullptr;  // borrowed
  int32_t offset = 0;                   // first base of the alternative allele in haplotype->bases
  int32_t length = 0;                   // bases of the alternative allele
};

class Haplotype {
 public:
  Haplotype() = default;
  virtual ~Haplotype();
  Haplotype(const Haplotype&) = delete;
  Haplotype& operator=(const Haplotype&) = delete;

  // Takes over `copy` (made by copyBases) as the haplotype's own bases.
  void adoptBases(std::unique_ptr<char[]> copy, uint64_t n);

  // "bases=...,len=...,GenomeLoc=...,isRef=t|f,score=N*.001,cigar=..." (the
  // score shown as 0 unless asked for), cut at 1023 characters.
  std::string toString(bool showScore) const;

  // Appends this haplotype's events against `ref`, walking its CIGAR from its
  // span's start. std::runtime_error when the span or the CIGAR does not fit
  // `ref` (a soft clip inside the CIGAR, a span outside ref's).
  void getEvents(const Haplotype& ref, std::vector<Event>& events) const;

  char* bases = nullptr;  // owned only when ownsBases
  uint64_t len = 0;
  GenomeLoc loc;
  bool isRef = false;
  double score = 0;
  std::vector<uint32_t> cigar;  // bases against the reference over loc
  bool ownsBases = false;
};

// Writes the haplotype's text, then ",events=EventMap{span/bases,...}" (no line end).
void printEvents(FILE* out, const Haplotype& h, const Haplotype& ref, bool showScore);

// Copies n bases and a NUL; owned by the caller.
std::unique_ptr<char[]> copyBases(const char* bases, uint64_t n);

// A, C, G, T (either case) to 0..3, every other byte to 4.
inline constexpr std::array<int32_t, 256> baseCode = [] {
  std::array<int32_t, 256> t{};
  for (int32_t& v : t) v = 4;
  t['A'] = t['a'] = 0;
  t['C'] = t['c'] = 1;
  t['G'] = t['g'] = 2;
  t['T'] = t['t'] = 3;
  return t;
}();

// The de-duplication order: shorter first, then the bases (compared up to a NUL).
struct HaplotypeLess {
  bool operator()(const Haplotype* a, const Haplotype* b) const;
};

// The order of sorted haplotype lists: reference first, then the higher score
// (in millionths, truncated), then HaplotypeLess.
bool compareHaplotypes(const Haplotype* a, const Haplotype* b);
