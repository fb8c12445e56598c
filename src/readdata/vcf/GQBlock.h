// GQBlock.h: a gVCF reference block (a run of positions in one GQ band), its
// "#FGQB" text line, and the rules that join neighbouring blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class IOHandle;

// A plain value; 0-based positions, compared as unsigned 32-bit values. The
// state follows from start and end:
//   empty  start == end: covers nothing, positioned at start;
//   open   start <  end: covers [start, end) in the band [gqLow, gqHigh), the
//          per-position lists hold end - start entries;
//   mark   start >  end: no block; a record covering [end, start) was the last
//          thing written; refBases holds one byte, the base at start.
struct GQBlock {
  std::int32_t gqLow = -1;   // -1: no band
  std::int32_t gqHigh = -1;  // exclusive
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::vector<std::int32_t> minPL;  // per genotype, the smallest PL of the block
  std::vector<std::int32_t> GQs;    // per position
  std::vector<std::int32_t> DPs;    // per position
  std::vector<char> refBases;       // per position; '.' where not known

  bool isEmpty() const { return start == end; }
  bool isOpen() const { return static_cast<std::uint32_t>(start) < static_cast<std::uint32_t>(end); }
  bool isMark() const { return static_cast<std::uint32_t>(start) > static_cast<std::uint32_t>(end); }

  // Empties the block at position x (no band, lists cleared).
  void clear(std::int32_t x);
  // The position just past the block's last covered position is `x`: the
  // per-position lists shrink to x - start entries.
  void cutAt(std::int32_t x);
  // Drops the first `n` positions: start moves on by n.
  void dropFront(std::int32_t n);

  // Writes the block as one "#FGQB" line of contig `contig`, whatever its
  // state; false when the stream reports an error afterwards.
  bool writeLine(IOHandle* stream, const char* contig) const;
  // Reads an "#FGQB" line at the stream's position into the block and its
  // contig name. A line of another kind (or the end of the stream) is left
  // unread: the block is emptied at its end, `contig` cleared, and the result
  // is true. False for a malformed "#FGQB" line.
  bool readLine(IOHandle* stream, std::string& contig);
};

// Fills `block`, whose start and end are set, from one reference-block
// record's FORMAT keys and first sample column ("GT:DP:GQ:MIN_DP:PL" and
// "0/0:7:30:3:0,30,45"): DP and GQ repeated per position, PL as minPL, band
// [GQ, GQ]. False when the two texts have different field counts, or DP or
// GQ is missing.
bool parseGQBlock(GQBlock& block, const char* keys, const char* values);

// Joins, trims or drops two neighbouring blocks, b1 the earlier: afterwards
// b2 holds what may still grow and b1 a finished block, an unchanged mark,
// or nothing. Throws std::runtime_error when two blocks of one band that are
// joined have minPL lists of different lengths.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);
