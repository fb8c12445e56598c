// PairHMM.h: read-versus-haplotype likelihoods under a pair hidden Markov
// model. A PairHMM owns the model that turns a read's qualities into the
// per-position inputs of the dynamic programme and post-processes a finished
// row; the programme itself runs in a per-thread Engine (scalar or vector).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ReadClip;

namespace pairhmm {

class PairHMM {
 public:
  class Model;
  class Engine;
  // Parameter keys walked in byte order; every value is a double, also for
  // integer and Phred fields. Keys a model does not know are ignored.
  using Params = std::map<std::string, double>;

  // The gap Phred values of the indel model (a type of its own: the
  // tumor-normal constructor also takes two ints).
  struct IndelGaps {
    int gapOpen = 45;
    int gapContinuation = 10;
  };

  // The pileup genotyper's indel model: homopolymer gap penalties.
  explicit PairHMM(IndelGaps gaps);
  // The haplotype callers' model; the PCR indel model index is 0..3.
  explicit PairHMM(int pcrIndelModel);
  // The tumor-normal model: reads of sample `normalSample` get a model of their
  // own (mapping-quality cap 60), every other read the tumor model.
  PairHMM(int pcrIndelModel, int normalSample);
  virtual ~PairHMM();
  PairHMM(const PairHMM&) = delete;
  PairHMM& operator=(const PairHMM&) = delete;

  // False when a value of a known key was invalid: each such key is reported
  // on standard error and left unchanged, and the other keys still apply.
  // Call during set-up only: during batches the model is shared read-only.
  bool setParams(const Params& params);

  const Model& model() const { return *model_; }
  Model& model() { return *model_; }

 private:
  std::unique_ptr<Model> model_;
};

class PairHMM::Model {
 public:
  virtual bool setParams(const Params& params) = 0;
  virtual ~Model();
  // Bytes of Engine::readScratch that prepareRead needs for clips of up to
  // `maxClipLen` bases.
  virtual int passThrough(int maxClipLen) const;
  // Feeds the clip's positions 0..L-1 to the engine (Engine::setReadBase);
  // with `debug`, writes the read's trace line to standard error. The clip
  // must have at least one base.
  virtual void prepareRead(const ReadClip& clip, Engine& engine, bool debug) const = 0;
  // Post-processes the clip's row of `nHaps` log10 likelihoods in place;
  // `refIndex` is the reference haplotype's column, or -1.
  virtual void adjustLikelihoods(const ReadClip& clip, double* row, int nHaps, int refIndex) const = 0;
};

// The dynamic programme of one thread. Per batch: init, then per clip
// setReadBase for every position in increasing order, then compute for each
// haplotype. An engine is used by one thread only.
class PairHMM::Engine {
 public:
  virtual ~Engine();
  // Sizes the buffers for clips of up to `maxReadLen` and haplotypes of up to
  // `maxHapLen` bases; throws std::runtime_error when the matrices would pass
  // kMaxMatrixBytes (computeReadLikelihoods gives such clips a NaN row first).
  virtual void init(int maxReadLen, int maxHapLen, int scratchBytes);
  // Read position `i` of a clip of `readLen` bases; Phred values 0..127.
  // Position 0 starts a new read and forgets the previous haplotype.
  virtual void setReadBase(int readLen, int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                           uint8_t gapContinuation) = 0;
  // log10 P(clip | haplotype). The haplotype's bases must stay in place until
  // the next read starts: the engine reuses the columns of the prefix and
  // suffix it shares with the previous haplotype. NaN for a clip or haplotype
  // longer than init allowed, or an empty clip.
  virtual double compute(int readLen, const char* readBases, int hapLen, const char* hapBases, bool debug) = 0;

  std::vector<uint8_t> matrixBuffer;
  std::vector<uint8_t> readScratch;  // per-read scratch of the model's prepareRead
  int32_t maxReadLen = 0;
  int32_t maxHapLen = 0;
};

// The largest matrix buffer an engine sizes, counted for the double-precision
// layout so that the float and double kinds accept the same clips.
inline constexpr uint64_t kMaxMatrixBytes = uint64_t{4} << 30;
// Bytes of a double-precision engine's buffer for the given maxima.
uint64_t pairHMMMatrixBytes(int maxReadLen, int maxHapLen);

// A new engine of the named kind: "drh", "frh", "dhr", "fhr" (scalar), the
// same with the suffix "sse" (SSE4.1) or "avx" (AVX); null for another name.
// A vector kind throws std::runtime_error when the processor lacks its
// instruction set.
std::unique_ptr<PairHMM::Engine> createPairHMMEngine(const std::string& name);

// The calling thread's engines, made on its first call: the kind named by the
// environment variable `phmm` (its double twin as fallback unless it is a
// double kind), else the fastest kind the processor runs, float with a double
// fallback. Throws std::runtime_error when `phmm` names no engine. The
// engines live as long as the thread.
struct PairHMMThreadEngines {
  PairHMM::Engine* primary = nullptr;
  PairHMM::Engine* fallback = nullptr;  // null when the primary computes in double
};
PairHMMThreadEngines selectPairHMMEngines();

}  // namespace pairhmm
