// PairHMM.cpp: the PairHMM and its model and engine bases, the engine factory
// and the per-thread choice of engines.
#include "algo/pairhmm/PairHMM.h"

#include "algo/pairhmm/CpuFeatures.h"
#include "algo/pairhmm/HaploModel.h"
#include "algo/pairhmm/IndelModel.h"
#include "algo/pairhmm/PairHMMEngines.h"
#include "algo/pairhmm/TumorNormalModel.h"

#include <cstdlib>
#include <stdexcept>

namespace pairhmm {

// The constructor chosen fixes the model for the object's life; setParams and model() both reach
// that one instance.
PairHMM::PairHMM(IndelGaps gaps) : model_(std::make_unique<IndelModel>(gaps.gapOpen, gaps.gapContinuation)) {}

PairHMM::PairHMM(int pcrIndelModel) : model_(std::make_unique<HaploModel>(pcrIndelModel)) {}

PairHMM::PairHMM(int pcrIndelModel, int normalSample)
    : model_(std::make_unique<TumorNormalModel>(pcrIndelModel, normalSample)) {}

PairHMM::~PairHMM() = default;

bool PairHMM::setParams(const Params& params) { return model_->setParams(params); }

PairHMM::Model::~Model() = default;

// By default a model needs one scratch byte per clip base.
int PairHMM::Model::passThrough(int maxClipLen) const { return maxClipLen; }

PairHMM::Engine::~Engine() = default;

void PairHMM::Engine::init(int maxRead, int maxHap, int scratchBytes) {
  // Both checks run before any member changes, so a refused size leaves the earlier maxima in
  // place.
  if (maxRead < 0 || maxHap < 0)
    throw std::invalid_argument("Pair-HMM: negative maximum read or haplotype length");
  uint64_t bytes = pairHMMMatrixBytes(maxRead, maxHap);
  if (bytes > kMaxMatrixBytes)
    throw std::runtime_error("Pair-HMM: " + std::to_string(maxRead) + "-base reads against " +
                             std::to_string(maxHap) + "-base haplotypes need " + std::to_string(bytes) +
                             " bytes of matrices, more than the limit of " + std::to_string(kMaxMatrixBytes));
  maxReadLen = maxRead;
  maxHapLen = maxHap;
  readScratch.resize(scratchBytes > 0 ? static_cast<std::size_t>(scratchBytes) : 0);
}

uint64_t pairHMMMatrixBytes(int maxReadLen, int maxHapLen) {
  // In 128 bits: two 31-bit lengths multiply past 64 bits once scaled.
  unsigned __int128 r = maxReadLen > 0 ? static_cast<unsigned>(maxReadLen) : 0u;
  unsigned __int128 h = maxHapLen > 0 ? static_cast<unsigned>(maxHapLen) : 0u;
  // Six matrices with a border row and column, eight values per read position (two priors, six
  // transitions), and 15 bytes of slack for alignment. For 100 by 200 bases: (101 * 201 * 6 + 800)
  // * 8 + 15 = 980863.
  unsigned __int128 bytes = ((r + 1) * (h + 1) * 6 + 8 * r) * sizeof(double) + 15;
  // Saturating keeps an enormous size above the limit that init tests; a wrapped value could fall
  // below it.
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

std::unique_ptr<PairHMM::Engine> createPairHMMEngine(const std::string& name) {
  if (name == "drh") return std::make_unique<EngineRH<double>>();
  if (name == "frh") return std::make_unique<EngineRH<float>>();
  if (name == "dhr") return std::make_unique<EngineHR<double>>();
  if (name == "fhr") return std::make_unique<EngineHR<float>>();
  // The vector constructors check the processor too; checking here first keeps
  // every instruction of their units from running on a processor without them.
  if (name == "drhsse" || name == "frhsse" || name == "dhrsse" || name == "fhrsse") requireSse41();
  if (name == "drhavx" || name == "frhavx" || name == "dhravx" || name == "fhravx") requireAvx();
  if (name == "drhsse") return std::make_unique<EngineRHSSE<double>>();
  if (name == "frhsse") return std::make_unique<EngineRHSSE<float>>();
  if (name == "dhrsse") return std::make_unique<EngineHRSSE<double>>();
  if (name == "fhrsse") return std::make_unique<EngineHRSSE<float>>();
  if (name == "drhavx") return std::make_unique<EngineRHAVX<double>>();
  if (name == "frhavx") return std::make_unique<EngineRHAVX<float>>();
  if (name == "dhravx") return std::make_unique<EngineHRAVX<double>>();
  if (name == "fhravx") return std::make_unique<EngineHRAVX<float>>();
  // Null means an unknown name, whereas a known kind that the processor cannot run has already
  // thrown above.
  return nullptr;
}

namespace {

// Owns the engines of one thread. selectPairHMMEngines hands out plain pointers into it, which
// must not be used after the thread ends.
struct ThreadEngines {
  std::unique_ptr<PairHMM::Engine> primary;
  std::unique_ptr<PairHMM::Engine> fallback;
};

thread_local ThreadEngines threadEngines;

}  // namespace

PairHMMThreadEngines selectPairHMMEngines() {
  ThreadEngines& t = threadEngines;
  // A set primary marks the selection as done, so the environment and the processor are consulted
  // only until it succeeds once on this thread.
  if (!t.primary) {
    std::string primary, fallback;
    if (const char* chosen = std::getenv("phmm")) {
      primary = chosen;
      // The double twin differs in its first letter only: fhrsse falls back to dhrsse. A name
      // starting with d gets no fallback.
      if (!primary.empty() && primary[0] != 'd') fallback = "d" + primary.substr(1);
    } else {
      CpuIdReport cpu = readCpuId();
      // AVX is tested first because processors that have it also have SSE4.1, and the second test
      // would then hide the wider engines.
      if (avxUsable(cpu)) {
        primary = "fhravx";
        fallback = "dhravx";
      } else if (sse41Usable(cpu)) {
        primary = "frhsse";
        fallback = "drhsse";
      } else {
        primary = "frh";
        fallback = "drh";
      }
    }
    std::unique_ptr<PairHMM::Engine> p = createPairHMMEngine(primary);
    // A variable that is set but empty also ends here; it does not select the automatic choice.
    if (!p)
      throw std::runtime_error("Unknown pair-HMM engine \"" + primary +
                               "\" in the environment variable phmm (drh, frh, dhr or fhr, optionally "
                               "followed by sse or avx)");
    std::unique_ptr<PairHMM::Engine> f = fallback.empty() ? nullptr : createPairHMMEngine(fallback);
    // Stored only after both engines exist: if either creation throws, the thread's state stays
    // empty and the next call tries again.
    t.primary = std::move(p);
    t.fallback = std::move(f);
  }
  return {t.primary.get(), t.fallback.get()};
}

}  // namespace pairhmm
