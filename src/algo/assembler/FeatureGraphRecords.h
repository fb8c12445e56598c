// FeatureGraphRecords.h: the settings and per-position records the
// feature-graph assembler builds from a region's reads: alleles per reference
// position, soft-clipped read ends and where they were placed, and the allele
// vectors of reads (scaffolds) and of haplotypes (colors).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Read;

// The calling algorithm's settings; read-only during a run.
struct FeatureGraphParams {
  int32_t min_read_len = 10;           // clips with fewer query bases are not used
  int32_t min_map_qual = 20;           // reads below this mapping quality are not used
  int32_t fg_min_base_qual = 15;       // a base counts only above this quality
  int32_t fg_min_depth = 0;            // features with fewer observations are dropped
  int32_t fg_min_indel_support = 2;    // minimum count of an allele not one base long
  double fg_min_indel_ratio = 0.01;    // ... and of its count over the depth
  int32_t fg_min_snp_support = 2;      // minimum count of a one-base allele
  double fg_min_snp_ratio = 0.01;
  int32_t fg_min_scaffold_support = 0; // scaffolds of fewer reads are dropped
  int32_t fg_max_haplotype = 128;      // colors kept (negative: all)
  bool realign_cigar = true;           // recompute each haplotype's CIGAR by alignment
  bool fg_extend_softclip = true;      // place soft-clipped ends on the reference
  int32_t fg_extend_softclip_thresh = -10;  // minimum placement score per clip base
};

struct FeatureAllele {
  std::string bases;  // "" a deleted base; one base; or inserted bases with their aligned base
  int32_t count = 0;  // weighted observations
};

// What the reads show at one reference position.
struct Feature {
  int32_t pos = 0;
  char refBase = 'N';
  int32_t depth = 0;                   // calls of addAllele
  std::vector<FeatureAllele> alleles;  // in order of first observation
  std::map<std::string, int32_t> index;

  // Adds `weight` to the allele with these bases (appending it when new); the
  // depth grows by one whatever the weight.
  void addAllele(const std::string& bases, int32_t weight = 1);
};

// Soft-clip sequences ordered longer first, then byte-wise.
struct LongerFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};
using ClipReads = std::map<std::string, std::vector<Read*>, LongerFirst>;

// Per window position: clips before an alignment starting here (stored
// reversed, the base next to the alignment first) and after one ending just
// before here (in read order).
struct SoftClipSlot {
  ClipReads leading;
  ClipReads trailing;
};
using SoftClipTable = std::vector<SoftClipSlot>;

struct PlacedAllele {
  int32_t pos = 0;
  std::string bases;
};

// One merged soft-clip sequence of a position and side, with its reads (sorted
// by address, for binary search) and the alleles its placement produced (none
// when the alignment was not accepted).
struct ClipPlacement {
  std::string seq;
  std::vector<Read*> reads;
  std::vector<PlacedAllele> alleles;
};
struct ClipPlacementSlot {
  std::vector<ClipPlacement> leading;
  std::vector<ClipPlacement> trailing;
};

// One entry per multi-allele feature: an allele index, or -1 for none.
using AlleleVector = std::vector<int32_t>;

// Lexicographic, with -1 after every allele index.
struct AlleleVectorLess {
  bool operator()(const AlleleVector& a, const AlleleVector& b) const;
};
using ScaffoldCounter = std::map<AlleleVector, int32_t, AlleleVectorLess>;

struct Scaffold {
  AlleleVector alleles;
  int32_t count = 0;
  int32_t first = 0;  // lowest index with an allele (the length when none)
  int32_t end = 1;    // highest such index plus one (1 when none)
};

struct Color {
  AlleleVector alleles;
  double score = 0;  // reads of the scaffolds merged into it
};

// "i:pos_bases+" for each set entry (bases "-" when empty).
std::string scaffoldToString(const AlleleVector& v, const std::vector<Feature>& multi);
