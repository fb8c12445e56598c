// TNsnvEngine.h: TNsnv's per-thread engine: the window's three stages
// (base counts, first tumor LOD, pileups), the candidate statistics and
// judgement, and the writers of the shard's parts.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/TNsnv/TNsnv.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

class Read;

namespace onco::tnsnv {

extern const char* const kFailureNames[12];

// One read's base (or deletion) at a candidate position.
struct PileupEntry {
  enum : std::uint32_t {
    kTumor = 0x1, kForward = 0x2, kReverse = 0x4, kKept = 0x8, kQualPass = 0x10, kMapqPass = 0x20,
    kNotNoisy = 0x40, kBase = 0x80, kNearDeletion = 0x100, kNearInsertion = 0x200
  };
  std::uint32_t flags;
  double errorProbability;
  const Read* read;
  std::uint8_t base;
  std::uint8_t qual;
};

// The counts of one reference position after stage 1 and 2.
struct LocusRecord {
  std::uint32_t pos;
  int debug;
  char ref;
  std::uint64_t tumorCount[4];
  const char* dbsnpId;
  const VCFCache::Event* pon;
  std::uint64_t normalCount, tumorDepth, tumorQ20, normalQ20;
  double tumorFrac[4];
  double initLod[4];
  int altStatus[4];
  std::uint8_t flags;  // 1 dbSNP, 2 COSMIC, 4 PoN, 8 covered, 16 touched by a read
};

// A candidate position's stage-3 values.
struct LocusStats {
  LocusRecord rec{};
  int tInsCount = 0, tDelCount = 0;
  std::uint64_t normalDepth = 0, tumorDepth = 0, tQ20 = 0, nQ20 = 0;
  // Per sample (0 tumor, 1 normal): kept bases, quality-passing, those with
  // MAPQ 0, final, final from noisy reads.
  std::uint64_t kept[2] = {}, qualPass[2] = {}, qualPassMapq0[2] = {}, finals[2] = {}, noisyFinals[2] = {};
  std::uint64_t totalReads = 0, mapQ0Reads = 0;
  std::uint64_t tCount[4] = {}, tSum[4] = {}, nCount[4] = {}, nSum[4] = {};
  double power = 0, tumorPower = 0, normalPower = 0, normalPowerNsp = 0, normalPowerWsp = 0;
};

struct AltStats {
  int status = 0;
  std::uint32_t failures = 0;
  char letter = 0;
  double tumorF = 0, initTLod = 0, tLodFstar = 0, lodMargin = 0, contaminantLod = 0;
  std::uint64_t cleanDepth = 0, tAltCount = 0, tRefCount = 0, tAltSum = 0, tRefSum = 0;
  double fpirMedian = -1, fpirMad = -1, rpirMedian = -1, rpirMad = -1;
  bool hasOffsets = false;
  std::uint8_t tRefMaxMapq = 0, tAltMaxMapq = 0;
  double forwardFrac = 0, tLodForward = 0, reverseFrac = 0, tLodReverse = 0;
  double powerPositive = 0, powerNegative = 0;
  std::uint64_t strandCounts[4] = {};
  std::uint64_t nAltCount = 0, nRefCount = 0, nAltSum = 0, nRefSum = 0;
  double normalF = 0, initNLod = 0, normalMargin = 0;
  int normalBestGt = 0;
};

// Which mate of an overlapping pair counts at a position: 0 neither, 1 the
// earlier (a), 2 the later (b). A "base" is an A, C, G or T letter.
int resolvePair(bool aBase, char aLetter, std::uint8_t aQual, bool aDeletion, bool bBase, char bLetter,
                std::uint8_t bQual, bool bDeletion, char ref, bool keepDiscordant);
// Narrows [lo, hi) to the read's own fragment: a short fragment's read
// stops where the mate's adapter begins (not for a mate placed past its
// contig's end, Read::malFormed).
void clipToFragment(const Read& read, std::uint32_t& lo, std::uint32_t& hi);
// marks[i] for query position i: 2 near a deletion, 1 near an insertion
// (within 5 CIGAR offsets), 0 otherwise; the first mark given stays. A skip
// at the read's edge (the reading of a deletion there) is no offset.
void markNearIndelBases(const Read& read, std::vector<std::uint8_t>& marks);
// Keeps one mate of each name: sets or clears PileupEntry::kKept.
void resolveMateOverlap(std::vector<PileupEntry>& pileup, int ref, bool keepDiscordant);
// The sum of the comma-separated numbers after the first "AC=" of an INFO text
// ("." counts 0); throws std::runtime_error for a value that is no count.
long sumAlleleCounts(const char* info);
// -10 log10 of the candidate's error probability, in log space so that it
// stays finite whatever the LOD margins.
double candidateQual(double tumorMargin, bool withNormal, double normalMargin);

// The failure bits of an evaluated alternate (0x1 fstar_tumor_lod ... 0x400
// seen_in_panel_of_normals); also sets its normal LOD margin.
std::uint32_t failureFlags(const TNsnv::Options& opt, bool hasNormal, double contamination, const LocusStats& ls,
                           AltStats& alt);
// The normal genotype of 10 likelihoods: within 1e-8 of the best, the later one.
int bestNormalGenotype(const double* lik);
// The alternate that represents a position (largest initial tumor LOD, the
// later on a tie; -1 when none was evaluated); two or more reaching
// `minTumorLod` mark all four triallelic.
int chooseAlternate(AltStats* alts, double minTumorLod);
// het - hom-ref of the final elements of a tumor pileup (sorted by quality)
// under a contaminant at `contamination`: only the first finalCount x
// contamination ALT reads count as ALT. `cached` is the model at that fraction.
// `tracePos` >= 0 prints each step of the sum, for the position of that value.
double contaminantLod(const std::vector<PileupEntry>& sorted, int ref, int alt, double tumorF, double contamination,
                      std::uint64_t finalCount, const DiploidLikelihoodModel& cached, std::int64_t tracePos = -1);
// Whether a position counts as callable territory.
bool coveredAt(std::uint64_t tumorDepth, std::uint64_t normalDepth, std::uint8_t flags, bool hasNormal);

class TNsnv::Result : public Algo::Result, public VCFWriter::Result {
 public:
  std::array<std::string, kOutputCount> tempPaths;
  std::string runStartContig, runEndContig;
  std::int64_t runStart = 0, runEnd = 0;
  bool empty = true;
};

class TNsnv::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, TNsnv* algo);
  ~Engine() override;
  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

 private:
  bool isTumor(const Read& read) const;
  char refAt(std::int64_t p) const {
    return p < refStart_ ? 'N' : refBases_[static_cast<std::size_t>(p - refStart_)];
  }
  bool isNoisyRead(const Read& read);
  void collectDeletedPositions(const Read& read, std::vector<std::uint32_t>& out);
  void countStage1(const Read& read, int base, std::uint8_t q, LocusRecord& rec);
  void stage1Singles(const std::list<Read*>& reads);
  void stage1Pairs(const std::list<Read*>& pairs);
  void stage1Decide();
  void countStage2(int base, std::uint8_t q, const Read& read, LocusRecord& rec);
  void stage2Singles(const std::list<Read*>& reads);
  void stage2Pairs(const std::list<Read*>& pairs);
  void stage2Decide();
  void buildPileups(const std::list<Read*>& reads);
  void evaluate(std::size_t rank);
  void computePowers(LocusStats& ls);
  void writeCoverage(const LocusRecord& rec);
  void writeVariant(const LocusStats& ls, const AltStats& a);
  // The shard's temporary VCF, made and opened with its first record: a
  // shard without calls makes no file.
  IOHandle* vcfOut();
  void writeCallStats(std::FILE* out, const LocusStats& ls, const AltStats& a);
  // Trace dumps: one line per read; the elements of a pileup that hold every
  // bit of `mask`, one sorted line each, then their count.
  static void dumpRead(std::FILE* out, const Read& read, const char* contig);
  static void dumpPileup(std::FILE* out, const std::vector<PileupEntry>& pileup, std::uint32_t mask);
  // The traces of a candidate position's statistics (debug level bits 1 and 2).
  void traceCandidatePileups(const LocusStats& ls, const std::vector<PileupEntry>& tumor,
                             const std::vector<PileupEntry>& normal) const;
  // The current alternate's read offsets, each list sorted.
  void traceOffsets(int pos, char alt) const;
  // Stores a's base and quality at each candidate (or every) window position
  // of its aligned blocks in the scratch arrays, and its deletions.
  void scratchMate(const Read& read, int which, const std::vector<int>* prefix, bool setTouched);

  TNsnv* tn_;
  const TNsnv::Options& opt_;
  const BaseTables& tables_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
  std::unique_ptr<VCFWriter> writer_;
  std::array<std::string, kOutputCount> tempPaths_;
  bool vcfKept_ = false;  // the VCF part stays open for the batch's next shard
  std::array<std::FILE*, kOutputCount> temps_{};
  std::string contig_;
  std::int64_t runStart_ = 0, runEnd_ = 0;
  bool noLocusYet_ = true;

  std::uint32_t from_ = 0, to_ = 0;
  std::int64_t refStart_ = 0;
  std::vector<char> refBases_;
  std::vector<LocusRecord> records_;
  std::vector<int> states_;
  std::vector<std::uint32_t> cand1_, cand2_;
  std::vector<int> prefix1_, prefix2_;
  std::vector<std::vector<PileupEntry>> tumorPileups_, normalPileups_;
  // Scratch of the pair passes: bits 1 a's base, 2 b's base, 0x40 a's
  // deletion, 0x80 b's deletion.
  std::vector<std::uint8_t> pairFlags_;
  std::vector<char> aLetter_, bLetter_;
  std::vector<std::uint8_t> aQual_, bQual_;
  std::vector<std::uint32_t> deleted_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint64_t> fwdOffsets_, revOffsets_;
};

}  // namespace onco::tnsnv
