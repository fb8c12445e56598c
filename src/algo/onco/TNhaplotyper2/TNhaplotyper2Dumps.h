// TNhaplotyper2Dumps.h: TNhaplotyper2's debug listings on standard error: the
// pileup of one position of a scanned window, and the reads of a region.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>

class Read;

namespace onco::tnhaplotyper2 {

// One line for `read` at `locus` of the window [start, end) whose upper-case
// bases are `ref`: name, mapping quality, base, base quality, and R when the
// base is the reference's, N otherwise (a deletion is "D 16 N"; a base before
// an indel or next to a soft clip is N). Nothing when the read's counted blocks
// miss the locus.
void dumpPileupForRead(const char* ref, std::uint32_t start, std::uint32_t end, Read& read, std::uint32_t locus);

// The window's pileup at its first position whose status has the dump bit:
// the tumor reads, then all others. Nothing when no position asks for it.
void dumpWindowPileup(const char* ref, std::uint32_t start, std::uint32_t end, const std::uint32_t* status,
                      const std::list<Read*>& reads, std::int32_t tumorSample);

// A region's read listing (dumpReads) to standard error after a heading, for
// RegionAssembly::readDump; `reads` must outlive it.
std::function<void(const char*)> regionReadDump(const std::list<Read*>& reads, std::int32_t normalSample);

}  // namespace onco::tnhaplotyper2
