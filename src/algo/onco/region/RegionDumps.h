// RegionDumps.h: the read and clip listings that the tumor-normal callers'
// debug levels write for a region.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <vector>

class Haplotype;
class Read;
struct Interval;
struct ReadClip;

namespace onco {

// One line per read, numbered from 0: number, N for the normal sample and T
// otherwise (a read without a read group is T), name, 1-based position,
// mapping quality, bases, qualities (+33) and CIGAR, tab-separated.
void dumpReads(FILE* out, const std::list<Read*>& reads, std::int32_t normalSample);

// One clip line: number, N or T as above, name, `position` + 1, mapping
// quality, the read's status word shifted left by 16 over its flag word, then
// the bases of [s, e) and, with `quals`, a tab and their qualities (+33).
void printClip(FILE* out, int number, Read& read, std::uint32_t position, int s, int e, const std::uint8_t* quals,
               std::int32_t normalSample);

// printClip for every clip, numbered from 0, at its reference start with the
// read's qualities.
void printClips(FILE* out, const std::vector<ReadClip>& clips, std::int32_t normalSample);

// A debug region's opening lines on standard error: the region and its padded
// span, then with `level` bit 2 "org reads", the reads and the clips.
void printRegionOpening(const Interval& region, const Interval& padded, int level, const std::list<Read*>& reads,
                        const std::vector<ReadClip>& clips, std::int32_t normalSample);

// "reads after filtering:" and printClip for every clip whose row of
// `alleles` likelihoods does not begin with NaN, on standard error.
void printFilteredClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                        std::size_t alleles, std::int32_t normalSample);

// The haplotypes scored for a region ("REF" or "HAP", 1-based start, length,
// CIGAR, bases), then, tumor reads first and the others after, each clip that
// a haplotype explains well (status kClipWellExplained): its number, read
// name, 1-based start, length, the read's CIGAR and N or T, and on a line of
// its own its row of likelihoods with `decimals` digits; on standard error.
void printModeledClips(const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& clips,
                       const std::vector<double>& likelihoods, const std::vector<std::uint32_t>& status,
                       std::int32_t tumorSample, std::int32_t normalSample, int decimals = 6);

}  // namespace onco
