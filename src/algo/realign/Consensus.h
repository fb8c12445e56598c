// Consensus.h: the alternative sequences of a realignment target and the
// primitives that build them, score reads against them and move reads onto
// them. Everything works in window coordinates: position 0 is the start of the
// target's reference window W.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Read;

namespace realign {

class AlignedRead;

// The consensus bases cover the whole window; `cigar` aligns them to the
// window from `refOffset` on.
struct Consensus {
  std::int32_t refOffset = 0;
  std::int32_t mismatchTotal = 0;
  std::vector<std::uint32_t> cigar;
  std::string bases;

  std::string debugText() const;
};

// A known insertion or deletion at `eventPos` (reference coordinates) with REF
// length `refLength` and ALT `alt`. std::runtime_error when the lengths agree.
void createConsensus(std::string_view window, std::int32_t windowStart, std::int32_t eventPos,
                     std::int32_t refLength, std::string_view alt, Consensus& out);
// The window with the read's single indel applied; false when the read's
// realignedCigar does not give one.
bool consensusFromRead(std::string_view window, std::int32_t windowStart, AlignedRead& read, Consensus& out);
// The CIGAR with its single indel moved left as far as reference `ref` (from
// index `refIndex`) and sequence `seq` (from `seqIndex`) allow; other CIGARs
// come back unchanged.
std::vector<std::uint32_t> shiftIndelLeft(const std::vector<std::uint32_t>& cigar, std::string_view ref,
                                          std::string_view seq, std::int32_t refIndex, std::int32_t seqIndex);
// Quality sum of the mismatches of the read's clipped bases placed at its
// first placed base (alignedStart, AlignedRead.h) + `shift` on `bases`, plus 99 per base hanging past the end. Once the
// sum exceeds `limit` the result is only known to exceed it.
std::int32_t consensusMismatchSum(Read& read, std::string_view bases, std::int32_t windowStart, std::int32_t lead,
                                  std::int32_t trail, std::int32_t shift, std::int32_t limit = INT_MAX);

struct Placement {
  std::int32_t offset;  // of the first clipped base on the consensus bases
  std::int32_t score;
};
// The read's best placement on the consensus; ties keep its own placement,
// then the lowest offset. Reads only; safe from scoring jobs.
Placement placeRead(AlignedRead& read, const Consensus& consensus, std::int32_t windowStart);
// Quality sum of the mismatches along the read's own match blocks.
std::int32_t computeAlignedScore(Read& read, std::string_view window, std::int32_t windowStart);
// Moves the read onto the consensus at `offset`; false when the consensus
// CIGAR does not begin with I,M or M,I or M,D.
bool applyConsensus(const Consensus& consensus, std::int32_t windowStart, AlignedRead& read, std::int32_t offset);

}  // namespace realign
