// PointMtStruct.h: one loaded soft-clip breakpoint candidate with its packed
// read sequence, the record groups of synthesis mode, the contig index built
// after loading, and the pair record that joins two breakpoints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/PackedSeqArena.h"

struct Contig;

namespace sv {

// One breakpoint candidate. The packed sequence always starts with the clip:
// for an 'L' record it is clip + anchor in genome orientation, for any other
// side the reverse complement of anchor + clip. Records never move once
// loaded, so pointers to them stay valid for the run.
struct PointMtStruct {
  const BASE_BIN_TYPE* bases = nullptr;  // in the arena, not owned
  std::uint16_t anchorLen = 0;           // bases aligned to the reference
  std::uint16_t clipLen = 0;             // soft-clipped bases
  std::uint64_t midSeed = 0;
  std::uint64_t endSeed = 0;
  std::uint64_t startSeed = 0;
  std::uint32_t pos = 0;  // 1-based
  std::uint32_t end = 0;
  char side = 'L';  // 'L': the clip lies left of the aligned part
  std::uint8_t available = 1;
  // Index into the group list, -1 for none; 32 bits, as synthesis mode can
  // form more groups than a 16-bit index holds.
  std::int32_t group = -1;
  std::int16_t seedOffset = 0;
  std::uint32_t support = 0;  // reads supporting the breakpoint
  std::uint32_t mapqSum = 0;
  std::uint32_t depth = 0;

  double meanMapq() const { return support ? double(mapqSum) / support : 0.0; }
  std::size_t length() const { return std::size_t(anchorLen) + clipLen; }
};

// Names a record: its contig and its index in that contig's vector.
struct GroupMember {
  std::string contig;
  std::uint32_t index = 0;
};

// Records from anywhere in the genome that carry one breakpoint sequence.
struct PMUGroup {
  std::uint8_t available = 1;
  std::vector<GroupMember> members;
};

// Contig name (byte order) -> that contig's records in ascending `pos`.
using EvidenceMap = std::map<std::string, std::vector<PointMtStruct>>;
using GroupList = std::vector<PMUGroup>;

// Evidence contigs that the reference holds, indexed in byte order of names.
struct ContigIndex {
  std::map<std::string, std::int32_t> index;
  std::vector<const Contig*> contigs;  // by index; owned by the caller's list
};

// Two breakpoints joined: a breakend pair or an insertion. Producers state
// what the counters E1 to E5 hold.
struct BNDIndex {
  std::string seq1;  // bases between the breakpoints as seen from side 1
  std::string seq2;  // the same as seen from side 2
  PointMtStruct* side1 = nullptr;  // not owned
  PointMtStruct* side2 = nullptr;  // not owned; may be null
  std::uint32_t contig1 = 0;
  std::uint32_t contig2 = 0;
  std::uint32_t pos1 = 0;
  std::uint32_t pos2 = 0;
  std::int32_t E1 = 0;
  std::uint32_t E2 = 0;
  std::uint32_t E3 = 0;
  std::uint32_t E4 = 0;
  std::uint32_t E5 = 0;
};

// Packs genome-oriented `clip` and `anchor` into fresh arena words, in the
// order that `record.side` asks. A letter other than A, C, G, T prints
// "Invalid base X" on standard error and leaves code 0 in its slot. Throws
// std::length_error when a text is longer than 65,535 bases, which the 16-bit
// lengths cannot hold; the loader adds the line to the message.
void packEvidence(PointMtStruct& record, std::string_view clip, std::string_view anchor,
                  PackedSeqArena& arena);

// `count` letters from slot `startSlot` (0 to 31) of word `startWord`.
std::string unpackBases(const BASE_BIN_TYPE* words, std::size_t startWord, unsigned startSlot,
                        std::size_t count);

// Genome-oriented texts of a record.
std::string evidenceSequence(const PointMtStruct& record);
std::string clippedPart(const PointMtStruct& record);
std::string anchoredPart(const PointMtStruct& record);
int breakOffset(const PointMtStruct& record);

// The base code at packed index i; complemented for a side other than 'L'.
int packedBaseAt(const BASE_BIN_TYPE* words, std::uint16_t i, char side);

// A grouped record follows its group's flag, any other its own.
bool isAvailable(const PointMtStruct& record, const GroupList& groups);
void markUsed(PointMtStruct& record, GroupList& groups);

// Support of a set of records, each group counted once through all its
// members; null pointers are skipped.
std::uint32_t supportOf(const GroupList& groups, const EvidenceMap& evidence,
                        std::span<const PointMtStruct* const> records);
std::size_t countEvidence(const EvidenceMap& evidence);

// Indexes the evidence contigs found in `contigs` in the map's (byte) order.
ContigIndex buildContigIndex(const EvidenceMap& evidence, const std::vector<Contig>& contigs);

// Whether records i and i + 1 are both available, at most `limit` bases apart
// and of different sides.
bool adjacentOppositeSideWithin(const std::vector<PointMtStruct>& records, std::size_t i,
                                const GroupList& groups, std::uint32_t limit);
inline bool adjacentOppositeSide(const std::vector<PointMtStruct>& records, std::size_t i,
                                 const GroupList& groups) {
  return adjacentOppositeSideWithin(records, i, groups, 10);
}

// Whether B placed at `shift` against A (B[j] facing A[j + shift]) has equal
// bases over the whole overlap; an empty overlap matches, a negative one not.
bool overlapMatchesAt(std::string_view a, std::string_view b, long shift);

// The shift s at which B (breakpoint db) overlaps A (breakpoint da) with equal
// bases, B[j] facing A[j + s], searched outwards from the aligned breakpoints;
// false when none.
bool findOverlapShift(std::string_view a, std::string_view b, int da, int db, int& shift);

// Cuts the union of A and B placed at `shift` at A's breakpoint (u1, u2) and at
// B's (u3, u4).
struct MergedSplit {
  std::string u1, u2, u3, u4;
};
MergedSplit splitMergedSequence(std::string_view a, std::string_view b, int da, int db,
                                int shift);

// Synthesis mode: when the sequences of `a` and `b` overlap (forwards or after
// reverse complementing b), both are repacked to the union sequence and put in
// one group; false when they do not overlap or are both grouped already.
bool mergeEvidencePair(PointMtStruct& a, PointMtStruct& b, GroupList& groups,
                       const GroupMember& keyA, const GroupMember& keyB, PackedSeqArena& arena);

}  // namespace sv
