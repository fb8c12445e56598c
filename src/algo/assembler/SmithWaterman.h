// SmithWaterman.h: affine-gap pairwise aligners of a read (or haplotype) against
// a reference: the plain aligner, the one that reports tied paths, and the one
// that aligns only the middle two mostly equal sequences do not share.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace SMITHWATERMAN {

// Scores are summed as signed 32-bit values; a gap of L bases scores
// gap_open + (L - 1) * gap_extend.
struct SWParameters {
  int32_t match;
  int32_t mismatch;
  int32_t gap_open;
  int32_t gap_extend;
};

// How the read's ends are treated (fill boundary and trace-back).
enum OverhangStrategy : int32_t {
  SOFTCLIP = 0,
  GLOBAL = 1,
  GAPPED_START = 2,
  EXTEND_MATCH = 3,
  LOCAL = 4,
};

// Haplotype-to-reference and read-to-haplotype alignment.
inline constexpr SWParameters kStandardParameters{200, -150, -260, -11};
// First alignment of assembled haplotypes (with LOCAL and local mode).
inline constexpr SWParameters kLocalParameters{1, -4, -6, -1};
// Dangling ends and soft-clip placement (with GAPPED_START).
inline constexpr SWParameters kDanglingParameters{25, -50, -110, -6};
// Put around both sequences of a haplotype alignment.
inline constexpr char PAD[] = "NNNNNNNNNN";
inline constexpr int32_t kPadLength = 10;

// Scores that gap states start from: never winning, never overflowing.
inline constexpr int32_t kMinusInfinity = -(1 << 30);

// Owned and reset by the caller before each call (reset()); align writes only
// the fields its strategy defines. The CIGAR is packed (length << 4 | code) and
// holds only M, I, D and S, never two neighbours with one code nor a length 0.
struct SWAlignmentResult {
  std::vector<uint32_t> cigar;
  int32_t alignment_offset = -1;  // reference index where the alignment starts
  int32_t score = 0;
  int32_t end_row = -1;           // reference row the trace-back started from
  int32_t end_col = -1;           // read column of that cell
  uint8_t fill_status = 0;
  uint8_t tie_flag_minor = 0;
  uint8_t tie_flag_major = 0;
  uint8_t edge_indel_flag = 0;

  void reset() {
    cigar.clear();  // keeps its storage
    alignment_offset = -1;
    score = 0;
    end_row = end_col = -1;
    fill_status = tie_flag_minor = tie_flag_major = edge_indel_flag = 0;
  }
};

// Appends `length` of trace state `state` (0 M, 1 I, 2 D, 3 S) to `cigar`,
// merging with a last operation of the same code; nothing when length <= 0.
void pushCigar(std::vector<uint32_t>& cigar, int state, int64_t length);

class SmithWaterman {
 public:
  virtual ~SmithWaterman();
  // Aligns read[0, readLen) against reference[0, refLen). `alphabet` (may be
  // null) scores a pair as a match only when both bytes are the same letter of
  // it. Throws std::runtime_error on an empty sequence.
  virtual void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read,
                     int32_t readLen, const SWParameters& params, const char* alphabet = nullptr,
                     int32_t alphabetLen = 0) = 0;
};

// The work areas of alignTwoSided, kept by the caller across the haplotypes of
// one window (HaplotypeCigar.h sizes and initialises them). Matrices have one
// line of R + 1 values per haplotype row.
struct TwoSidedAreas {
  int32_t* fwdScore;
  int32_t* fwdVertScore;
  int32_t* regionScore;
  int32_t* candScore;
  int32_t* fwdTrace;
  int32_t* fwdVertLen;
  int32_t* bwdScore;
  int32_t* bwdTrace;
  int32_t* bwdVertScore;
  int32_t* bwdVertLen;
  int32_t* bwdTies;
  int32_t* regionTrace;
  int64_t* candCell;       // row * (R + 1) + column
  int32_t* candTrace;
  uint8_t* regionSeen;     // column by column, lines of maxRows bytes; all 0 between calls
  std::size_t maxRows;     // rows a column of regionSeen holds
  std::size_t candCapacity;  // entries of each candidate array
};

// A single object is used by one thread at a time; it keeps a work buffer that
// grows to the largest alignment it has made.
class SWPairwiseAlignment : public SmithWaterman {
 public:
  SWPairwiseAlignment(bool localMode, int32_t strategy) : local_mode(localMode), overhand_strategy(strategy) {}
  ~SWPairwiseAlignment() override;
  SWPairwiseAlignment(const SWPairwiseAlignment&) = delete;
  SWPairwiseAlignment& operator=(const SWPairwiseAlignment&) = delete;

  void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWParameters& params, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;

  // Aligns `hap` (H bytes) against `ref` (R bytes), reusing the forward rows
  // 0..b and the backward rows 0..d-1 computed for the previous haplotype of the
  // same reference; forward rows up to c and backward rows up to e-1 are made
  // (c = H - e when e > 2, else c = H). Writes cigar, alignment_offset and
  // score. SOFTCLIP only (std::runtime_error otherwise).
  void alignTwoSided(SWAlignmentResult& result, const char* ref, int32_t R, const char* hap, int32_t H,
                     const SWParameters& params, int32_t b, int32_t c, int32_t d, int32_t e,
                     const TwoSidedAreas& areas);

  bool local_mode;
  int32_t overhand_strategy;

 private:
  std::vector<int32_t> work_buffer_;
};

// Also reports whether the chosen path passed a cell where another move scored
// as well (tie_flag_major; tie_flag_minor is decoded but never produced).
class SWPairwiseAlignmentWithAlterPath : public SWPairwiseAlignment {
 public:
  using SWPairwiseAlignment::SWPairwiseAlignment;
  // Process-wide diagnostic: when set, align prints both matrices to standard
  // output (dumpMatrices, SWFill.h) before the trace-back. Nothing in the tool
  // sets it.
  static std::atomic<bool> print_matrices;

  void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWParameters& params, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;
};

// For two mostly equal sequences: aligns only what lies between their shared
// prefix and suffix, and falls back to a full alignment where that cannot work.
// The result's CIGAR must be empty on entry.
class SWPairwiseAlignmentPrefix : public SmithWaterman {
 public:
  explicit SWPairwiseAlignmentPrefix(int32_t strategy) : overhand_strategy(strategy) {}
  void align(SWAlignmentResult& result, const char* reference, int32_t refLen, const char* read, int32_t readLen,
             const SWParameters& params, const char* alphabet = nullptr, int32_t alphabetLen = 0) override;

  int32_t overhand_strategy;
  bool use_alter_path_a = false;
  bool use_alter_path_b = false;
  bool use_alter_path_c = false;
  bool redo_on_flag = false;
  bool shrink_prefix = false;
};

// Puts a run of `a` matches before `cigar`; true when the indel that then follows
// it could move one base into the shared prefix.
bool prependPrefixMatch(std::vector<uint32_t>& cigar, int32_t a, const char* reference, const char* read);
// Appends a run of `s` matches; true when the indel before it could move one base
// into the shared suffix.
bool appendSuffixMatch(std::vector<uint32_t>& cigar, int32_t s, const char* reference, int32_t refLen,
                       const char* read, int32_t readLen);

}  // namespace SMITHWATERMAN
