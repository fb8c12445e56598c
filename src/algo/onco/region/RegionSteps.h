// RegionSteps.h: the steps of an assembled tumor-normal region that TNhaplotyper2
// and TNhaplotyper take alike, each reading the caller's RegionRules: the
// candidate variants of the haplotypes, the pairing of clips by read name,
// the usable-read and well-explained marks of the clip status words, and the
// rules of read realignment.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/activeregion/ReadRealigner.h"
#include "algo/activeregion/VarMap.h"
#include "algo/onco/region/RegionRules.h"
#include "readdata/vcf/Allele.h"

class BuggyPhaser;
class Haplotype;
class Read;
struct ReadClip;
class VCFRecord;

namespace onco {

// True when `read` has a read group of sample `sample` (a read without one
// belongs to no sample).
bool readOfSample(const Read& read, std::int32_t sample);

// Bits of a clip's status word.
enum ClipStatus : std::uint32_t {
  kClipPassBaseFilter = 1,  // scored by the pair-HMM
  kClipWellExplained = 2,   // some haplotype explains it well
};

// The alternate allele word of an insertion or deletion entry.
constexpr std::int32_t kIndelAnchor = static_cast<std::int32_t>(0x80000000u);

// The first reference haplotype of a trimmed region's list; a list without one
// is an internal error (std::logic_error).
const Haplotype* referenceHaplotype(const std::vector<const Haplotype*>& haplotypes);

// For every haplotype in order: its substitutions and indels against the
// reference haplotype into `varMap` (events with a base other than A, C, G, T
// left out; two events of one haplotype at one start widened into one entry;
// indel entries' alt word kIndelAnchor), then its allele {bases, length,
// reference flag} appended to `haplotypeAlleles`. With `given`, a haplotype's
// event is kept only at a position the map already holds. The entries point
// into the haplotypes, which must outlive them.
void buildVariants(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, activeregion::VarMap& varMap,
                   std::vector<Allele>& haplotypeAlleles, bool given = false);

// The linking phaser of a region's records, keyed on the first haplotype
// allele flagged as reference.
std::unique_ptr<BuggyPhaser> regionPhaser(const std::vector<Allele>& haplotypes, std::vector<VCFRecord>* records);

// Pairs clips by read name: the first clip of a name and the next one name
// each other; every later clip of the name names the first, and the first
// then names the latest. `mates` gets one entry per clip, -1 without a mate.
void linkClipsByName(const std::vector<ReadClip>& clips, std::vector<std::int32_t>& mates);

// Resizes `status` to one word per clip (new words 0) and `matrix` to nH
// values per clip; a clip with fewer than rules.minUsableBases bases (with
// rules.checkNonNormalReads, also a read not of `normalSample` mapped below
// `minMapQual` or paired with its mate on another contig) gets the unusable mark in
// its row, every other clip the pass bit.
void markUsableReads(const std::vector<ReadClip>& clips, std::size_t nH, const RegionRules& rules,
                     std::int32_t normalSample, std::int32_t minMapQual, std::vector<std::uint32_t>& status,
                     std::vector<double>& matrix);

// Marks the scored clips some haplotype explains within
// -4 x min(ceil(0.02 x clip length), maxErrorPerRead).
void markWellExplained(const std::vector<ReadClip>& clips, std::size_t nH, const std::vector<double>& matrix,
                       double maxErrorPerRead, std::vector<std::uint32_t>& status);

// The realignment rules of a caller: ties within 1e-4 keep the lower index,
// and the CIGAR is left-aligned always or only with one indel, as its rules
// say. (A leading deletion never stays: the realigned read starts after it.)
activeregion::RealignRules realignRules(const RegionRules& rules);

}  // namespace onco
