// SVSolver.h: joins the single breakends of a germline caller's VCF (ALT t.
// or .t, with the breakend haplotype in INFO BNDHAP) into mate pairs, and
// writes the VCF again with the matched alleles named after their mates
// (]chr2:1000]T), with CIPOS and BNDOVL.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"

class VCFCache;
struct Contig;

struct PoolStep;

namespace sv {

class SVSolver : public Algo {
 public:
  // One single-breakend allele of the input.
  struct Breakend {
    std::string chrom;
    std::uint32_t pos = 0;  // 0-based POS
    std::uint32_t end = 0;  // the record's end as the VCF reader gives it
    std::string alt;        // the allele, dot included
    std::string hap;        // inserted bases, then the aligned side of the junction
    std::string cigar;      // of the haplotype's alignment; may be empty
    std::int32_t allele_idx = 0;
    std::int32_t orient = 0;  // 1: t. (the allele starts with a base); 0: .t
    std::int32_t dp = -1;
    std::int32_t ad = -1;  // -1 plus the allele's AD summed over the samples
    double mq = -1.0;

    // Bases inserted between the reference base and the dot.
    std::int32_t insertLength() const { return static_cast<std::int32_t>(alt.size()) - 2; }
    // The reference offset of haplotype offset q (> 0) along `cigar`, from the
    // junction; negative for orient 1. 0 with fewer than two operations.
    std::int32_t refOffset(std::int32_t q) const;
  };
  // Order of the breakend map: chrom (bytes), pos, end, allele_idx.
  struct BreakendLess {
    bool operator()(const Breakend& a, const Breakend& b) const;
  };
  // One candidate match: the reverse complement of b1.hap agrees with b2.hap
  // over `overlap` bases. b1 and b2 are keys of the breakend map (b2 may be b1).
  struct Adjacency {
    std::int32_t overlap = 0;
    std::int32_t shift = 0;  // junction shift; offsets are 0 unless it is > 0
    std::int32_t off1 = 0;
    std::int32_t off2 = 0;
    const Breakend* b1 = nullptr;
    const Breakend* b2 = nullptr;
  };
  using BreakendMap = std::map<Breakend, const Adjacency*, BreakendLess>;
  class Engine;

  // std::invalid_argument on a bad option, a missing output or reference.
  SVSolver(AlgoContext* context, int argc, char** argv);
  ~SVSolver() override;

  void init() override;
  // Load, match and save; VCF reader and writer errors pass through.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  // The matching step on the loaded map: candidates of chunks of `chunk_size`
  // breakends on the run's pool (when it has more), ranked by overlap, then
  // taken while both breakends are free. Fills the adjacency list.
  void solve();
  // Appends the candidates whose b1 lies in [first, last); reads only. Uses
  // the seed index of solve when it is built (the same candidates, in the
  // same order, as the scan of every later haplotype it replaces).
  void solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                  BreakendMap::const_iterator last) const;
  // Builds or drops the seed index (for tests that compare both searches).
  void buildSeedIndex();
  void dropSeedIndex();

  // The steps of close, public for tests: load fills the breakend map with the
  // admitted single breakends of the input; save writes the output from it.
  void load();
  void save();

  // For tests: the breakends as loaded (a caller may change them, so the
  // order load noted is dropped), and the admission rules of load.
  BreakendMap& breakends() {
    loadOrder_.clear();
    return breakends_;
  }
  const std::vector<Adjacency>& adjacencies() const { return adjacencies_; }
  bool isTandemRepeat(const std::string& text) const;
  void setChunkSize(std::uint64_t n) { chunk_size_ = n; }
  int chunksRun() const { return chunksRun_; }

  // Reverse complement over the IUPAC codes; other characters become '='.
  static std::string reverseComplement(const std::string& text);

 private:
  std::string joinedAlt(const Breakend& b, const Adjacency& a) const;
  std::uint32_t contigLength(const std::string& name, std::uint32_t indexLength) const;
  // Refuses an input whose index lists a contig the reference lacks, or
  // that holds a record past its contig's length: the walks would pass over
  // it, and the copy would lose it without a word.
  void refuseRecordsOutsideContigs(VCFCache& in, const std::vector<Contig>& contigs) const;

  std::uint64_t min_repeat_copies_ = 3;
  std::uint64_t min_repeat_span_ = 20;
  std::uint64_t max_repeat_unit_ = 6;
  std::int64_t min_support_ = 2;
  std::int64_t min_match_ = 20;
  std::uint64_t max_seed_len_ = 20;
  std::int64_t max_insertion_ = 30;
  std::int64_t max_overlap_ = 50;
  std::uint64_t chunk_size_ = 100;
  bool dump_matches_ = false;
  std::string vcfPath_;
  std::string outputPath_;
  BreakendMap breakends_;
  std::vector<Adjacency> adjacencies_;
  int chunksRun_ = 0;
  // The seed occurrences of every b1 in the later haplotypes, found in one
  // pass over the haplotypes' reachable pieces against a small table of the
  // breakends' seed patterns (instead of a large table of every piece).
  struct SeedHit {
    std::int32_t o1;  // b1, b2 as ordinals in map order
    std::int32_t o2;
    std::int32_t m;  // where b1's pattern starts in b2's haplotype
  };
  struct SeedIndex {
    std::vector<BreakendMap::iterator> byOrdinal;  // map order
    std::size_t groupSize = 1;                     // b1 ordinals per hit group
    // Per scan piece (b2 ordinals in order), its hits by the group of their
    // b1: piece k's hits of group g are hits[k][groupStart[k][g], groupStart[k][g + 1]),
    // in b2, then m order.
    std::vector<std::vector<SeedHit>> hits;
    std::vector<std::vector<std::uint32_t>> groupStart;
    bool built = false;
  };
  // The patterns and their lookup table while the index is being built.
  struct IndexTables;
  // Appends the steps that build the seed index of the numbered map (the
  // patterns, then their occurrences), for one pool round with what follows.
  void addIndexSteps(IndexTables& tables, std::vector<PoolStep>& steps);
  // min_match, at most max_seed_len: the seed both searches look for.
  std::int64_t seedLength() const;
  // The map's nodes in order, into the seed index: load's noted order when it
  // holds, else a walk whose pieces between the split keys run side by side.
  void numberBreakends();
  // solveChunk over the ordinals [firstOrdinal, lastOrdinal), which [first,
  // last) holds; also appends the (b1, b2) ordinals of each candidate to `ordinals`.
  void solveRange(std::vector<Adjacency>& out, std::vector<std::pair<std::int32_t, std::int32_t>>& ordinals,
                  BreakendMap::const_iterator first, BreakendMap::const_iterator last, std::int32_t firstOrdinal,
                  std::int32_t lastOrdinal) const;
  SeedIndex seedIndex_;
  std::vector<std::pair<std::string, std::uint32_t>> splitKeys_;  // (chrom, pos) of some loaded breakends
  // The map's nodes in order as load admitted them, when that was the map's
  // order contig by contig; empty when not known.
  std::vector<BreakendMap::iterator> loadOrder_;
};

}  // namespace sv
