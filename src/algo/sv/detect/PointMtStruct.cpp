// PointMtStruct.cpp: packing, accessors, availability, support, the contig
// index, the neighbour test and the synthesis-mode merge of records.
#include "algo/sv/detect/PointMtStruct.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "algo/sv/detect/PackedMatch.h"
#include "readdata/ref/Contig.h"

namespace sv {

namespace {

// The codes pair up so that 3 - code is the complement (A 0 with T 3, C 1 with G 2), which putBase
// and packedBaseAt rely on. Lower-case letters and N give -1.
int baseCode(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// Writes `code` (0 for an invalid letter, after its message) at base index i.
void putBase(BASE_BIN_TYPE* words, std::size_t i, char c, bool complement) {
  int code = baseCode(c);
  if (code < 0) {
    std::fprintf(stderr, "Invalid base %c\n", c);
    // The slot keeps 0 even when `complement` is set, so packedBaseAt reads it back as A in an 'L'
    // record and as T in any other.
    return;
  }
  if (complement) code = 3 - code;
  // OR can set bits but not clear them, so the word must start at zero, as
  // PackedSeqArena::allocate hands it out. Base 33 with code 2 goes into word 1 as 2 << 2 = 8.
  words[i / 32] |= BASE_BIN_TYPE(code) << (2 * (i % 32));
}

}  // namespace

void packEvidence(PointMtStruct& record, std::string_view clip, std::string_view anchor,
                  PackedSeqArena& arena) {
  constexpr std::size_t kMax = 65535;
  // Checked before the casts to 16 bits below, which would silently cut a longer length. The limit
  // holds for clip and anchor separately, so together they may reach 131070 bases.
  if (clip.size() > kMax || anchor.size() > kMax)
    throw std::length_error("breakpoint sequence of " +
                            std::to_string(std::max(clip.size(), anchor.size())) +
                            " bases is longer than 65535");
  record.clipLen = std::uint16_t(clip.size());
  record.anchorLen = std::uint16_t(anchor.size());
  BASE_BIN_TYPE* words = arena.allocate(packedWords(clip.size() + anchor.size()));
  std::size_t i = 0;
  if (record.side == 'L') {
    for (char c : clip) putBase(words, i++, c, false);
    for (char c : anchor) putBase(words, i++, c, false);
  } else {
    // The reverse complement of anchor + clip is that of the clip followed by that of the anchor,
    // so reading both backwards puts the clip first. Anchor AC and clip GG are stored as CC then
    // GT, the reverse complement of ACGG.
    for (auto it = clip.rbegin(); it != clip.rend(); ++it) putBase(words, i++, *it, true);
    for (auto it = anchor.rbegin(); it != anchor.rend(); ++it) putBase(words, i++, *it, true);
  }
  record.bases = words;
}

std::string unpackBases(const BASE_BIN_TYPE* words, std::size_t startWord, unsigned startSlot,
                        std::size_t count) {
  static constexpr char kLetters[] = "ACGT";
  std::string out(count, 'A');
  std::size_t i = startWord * 32 + startSlot;
  for (std::size_t t = 0; t < count; ++t, ++i) out[t] = kLetters[(words[i / 32] >> (2 * (i % 32))) & 3];
  return out;
}

// `from` counts packed bases, not genome ones. As the clip is packed first on either side, callers
// use the same ranges for both, and the reverse complement here restores genome order.
static std::string genomeOriented(const PointMtStruct& r, std::size_t from, std::size_t count) {
  std::string s = unpackBases(r.bases, from / 32, unsigned(from % 32), count);
  return r.side == 'L' ? s : revCompText(s);
}

std::string evidenceSequence(const PointMtStruct& r) { return genomeOriented(r, 0, r.length()); }
std::string clippedPart(const PointMtStruct& r) { return genomeOriented(r, 0, r.clipLen); }
std::string anchoredPart(const PointMtStruct& r) {
  return genomeOriented(r, r.clipLen, r.anchorLen);
}
int breakOffset(const PointMtStruct& r) { return r.side == 'L' ? r.clipLen : r.anchorLen; }

int packedBaseAt(const BASE_BIN_TYPE* words, std::uint16_t i, char side) {
  int code = int((words[i / 32] >> (2 * (i % 32))) & 3);
  return side == 'L' ? code : 3 - code;
}

bool isAvailable(const PointMtStruct& r, const GroupList& groups) {
  return r.group >= 0 ? groups[std::size_t(r.group)].available != 0 : r.available != 0;
}

void markUsed(PointMtStruct& r, GroupList& groups) {
  if (r.group >= 0)
    groups[std::size_t(r.group)].available = 0;
  else
    r.available = 0;
}

std::uint32_t supportOf(const GroupList& groups, const EvidenceMap& evidence,
                        std::span<const PointMtStruct* const> records) {
  std::uint32_t sum = 0;
  std::vector<std::int32_t> seen;
  for (const PointMtStruct* r : records) {
    if (!r) continue;
    if (r->group < 0) {
      sum += r->support;
      continue;
    }
    // Two listed records of one group whose members have support 3 and 4 add 7, not 14. An
    // ungrouped record has no such check and adds its support as often as it is listed.
    if (std::find(seen.begin(), seen.end(), r->group) != seen.end()) continue;
    seen.push_back(r->group);
    for (const GroupMember& m : groups[std::size_t(r->group)].members) {
      auto it = evidence.find(m.contig);
      if (it != evidence.end() && m.index < it->second.size()) sum += it->second[m.index].support;
    }
  }
  return sum;
}

std::size_t countEvidence(const EvidenceMap& evidence) {
  std::size_t n = 0;
  for (const auto& [name, records] : evidence) n += records.size();
  return n;
}

ContigIndex buildContigIndex(const EvidenceMap& evidence, const std::vector<Contig>& contigs) {
  std::map<std::string, const Contig*> byName;
  for (const Contig& c : contigs) byName[c.name ? c.name : ""] = &c;
  ContigIndex out;
  for (const auto& [name, records] : evidence) {
    auto it = byName.find(name);
    if (it == byName.end()) continue;
    out.index[name] = std::int32_t(out.contigs.size());
    out.contigs.push_back(it->second);
  }
  return out;
}

bool adjacentOppositeSideWithin(const std::vector<PointMtStruct>& records, std::size_t i,
                                const GroupList& groups, std::uint32_t limit) {
  if (i + 1 >= records.size()) return false;
  const PointMtStruct& a = records[i];
  const PointMtStruct& b = records[i + 1];
  if (!isAvailable(a, groups) || !isAvailable(b, groups)) return false;
  if (std::uint32_t(b.pos - a.pos) > limit) return false;
  return a.side != b.side;
}

bool overlapMatchesAt(std::string_view a, std::string_view b, long s) {
  const long la = long(a.size()), lb = long(b.size());
  const long startA = std::max(s, 0L), startB = std::max(-s, 0L);
  const long len = std::min(lb - startB, la - startA);
  // The length test must come first: a negative overlap can put a start past the end of its text,
  // where substr throws. ACGT and GTAA match at shift 2 (GT) and at 4 (empty), but not at 5
  // (length -1).
  return len >= 0 && a.substr(std::size_t(startA), std::size_t(len)) ==
                         b.substr(std::size_t(startB), std::size_t(len));
}

bool findOverlapShift(std::string_view a, std::string_view b, int da, int db, int& shift) {
  const long la = long(a.size()), lb = long(b.size());
  // For a shift from 0 up, B must start left of A's breakpoint (s < da) and B's breakpoint must
  // land before A's last base (s + db < la - 1). The next line is the same with the roles swapped,
  // for negative shifts. splitMergedSequence needs these limits for its cuts.
  const long p = std::min<long>(da, la - db - 1);
  const long n = std::min<long>(db, lb - da - 1);
  auto matches = [&](long s) {
    return ((0 <= s && s < p) || (-n < s && s < 0)) && overlapMatchesAt(a, b, s);
  };
  // The bound is compared unsigned, so a negative term counts as large.
  auto umin = [](long x, long y) { return std::min(std::size_t(x), std::size_t(y)); };
  const std::size_t steps = std::max(umin(da, lb - db - 1), umin(db, la - da - 1));
  const long base = long(da) - db;
  // With both lengths 10, da 5 and db 3, the base is 2 and the order is 2, 3, 1, 4, 0, -1, -2;
  // `matches` rejects 5 and 6 on the way.
  for (std::size_t j = 0; j < steps; ++j) {
    if (matches(base + long(j))) {
      shift = int(base + long(j));
      return true;
    }
    if (j > 0 && matches(base - long(j))) {
      shift = int(base - long(j));
      return true;
    }
  }
  return false;
}

// A's breakpoint is base da - s of B, and B's is base s + db of A. The sequence that starts first
// supplies the left pieces, the one that ends last the right ones. ACGTAC and GTACGG at shift 2
// with da 4 and db 1 give ACGT + ACGG and ACG + TACGG, both spelling the union ACGTACGG.
MergedSplit splitMergedSequence(std::string_view a, std::string_view b, int da, int db,
                                int s) {
  const long la = long(a.size()), lb = long(b.size());
  auto from = [](std::string_view t, long i) { return std::string(t.substr(std::size_t(i))); };
  auto upto = [](std::string_view t, long i) { return std::string(t.substr(0, std::size_t(i))); };
  MergedSplit m;
  if (s >= 0) {
    m.u1 = upto(a, da);
    m.u3 = upto(a, long(s) + db);
  } else {
    m.u1 = upto(b, long(da) - s);
    m.u3 = upto(b, db);
  }
  if (la - s < lb) {
    m.u2 = from(b, long(da) - s);
    m.u4 = from(b, db);
  } else {
    m.u2 = from(a, da);
    m.u4 = from(a, long(s) + db);
  }
  return m;
}

static void repack(PointMtStruct& r, const std::string& before, const std::string& after,
                   PackedSeqArena& arena) {
  if (r.side == 'L')
    packEvidence(r, before, after, arena);
  else
    packEvidence(r, after, before, arena);
}

bool mergeEvidencePair(PointMtStruct& a, PointMtStruct& b, GroupList& groups,
                       const GroupMember& keyA, const GroupMember& keyB, PackedSeqArena& arena) {
  if (a.group >= 0 && b.group >= 0) return false;
  const std::string seqA = evidenceSequence(a);
  const std::string seqB = evidenceSequence(b);
  const int da = breakOffset(a), db = breakOffset(b);
  int shift = 0;
  MergedSplit m;
  if (findOverlapShift(seqA, seqB, da, db, shift)) {
    m = splitMergedSequence(seqA, seqB, da, db, shift);
  } else {
    const std::string rcB = revCompText(seqB);
    const int dbr = int(seqB.size()) - db;
    if (!findOverlapShift(seqA, rcB, da, dbr, shift)) return false;
    MergedSplit f = splitMergedSequence(seqA, rcB, da, dbr, shift);
    m.u1 = std::move(f.u1);
    m.u2 = std::move(f.u2);
    // The pieces of f are in A's orientation while b keeps its own, so B's two are reverse
    // complemented and change places.
    m.u3 = revCompText(f.u4);
    m.u4 = revCompText(f.u3);
  }
  std::int32_t g = a.group >= 0 ? a.group : b.group;
  if (g < 0) {
    groups.push_back(PMUGroup{});
    g = std::int32_t(groups.size() - 1);
  }
  repack(a, m.u1, m.u2, arena);
  // A record already in group g is not listed again: with a in group 2 and b in none, keyB alone
  // is added. A new group gets both keys.
  if (a.group != g) {
    groups[std::size_t(g)].members.push_back(keyA);
    a.group = g;
  }
  repack(b, m.u3, m.u4, arena);
  if (b.group != g) {
    groups[std::size_t(g)].members.push_back(keyB);
    b.group = g;
  }
  return true;
}

}  // namespace sv
