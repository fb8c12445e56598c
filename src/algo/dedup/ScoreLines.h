// ScoreLines.h: choosing the reads of one window that get a score record,
// and formatting their score lines.
#pragma once
#include <cstdint>
#include <list>
#include <string>

class Read;
class VcfLineRecordHelper;

// The settings of LocusCollector that decide which reads get a record.
struct ScoreLineParams {
  std::uint32_t readFlagMask = 0x90C;  // flag word bits that exclude a read
  std::int32_t pairStartDistThr = 600;  // mates on one contig nearer than this get no record
  std::int32_t scoreInfoReduce = 1;     // non-zero: only reads with a twin end in the list
  std::int32_t fixmate = 0;             // non-zero: no reduction
};

// One read of a window's list, as the reduction sorts them.
struct ScoreCandidate {
  Read* read;
  std::int32_t fivePrimePos;
  std::int32_t mateContigIndex;  // -1: the mate names no contig of the merged header
  std::int32_t orientation;      // bit 0 read reverse (0x10), bit 1 mate reverse (0x20)
  std::int32_t readIndex;        // 1-based place in the list
};

// Adds to `lines` one score line for each read of `reads` (one window's list,
// in cache order, all on one contig) that starts in [writeStart, writeEnd)
// and that the selection rules pick, filed under its mate's contig index and
// POS. A read whose mate names no contig gets no line, whatever the mode.
// Lines of any length are written whole.
void writeScoreLines(std::uint32_t writeStart, std::uint32_t writeEnd, const std::list<Read*>& reads,
                     const ScoreLineParams& params, VcfLineRecordHelper& lines);

