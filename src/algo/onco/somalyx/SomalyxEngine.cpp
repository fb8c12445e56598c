// SomalyxEngine.cpp: the paired engine: the union of the detectors' ranges and
// the lowest position either still needs.
#include "algo/onco/somalyx/SomalyxEngine.h"

#include <algorithm>

#include "algo/TNsv/TNsvEngine.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovo.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"

namespace onco::somalyx {

// Each detector gets an engine only if it was built, so an engine pointer stays null for a
// detector the run lacks. Later steps test for that.
Somalyx::Engine::Engine(AlgoContext* context, Somalyx* algo)
    : Algo::Engine(context, algo), svSolver_(algo->options().svSolver) {
  // The solver run has no per-shard work, so both pointers stay null.
  if (svSolver_) return;
  if (algo->snvDetector() != nullptr && !algo->options().snvDisabled)
    snvEngine_ = algo->snvDetector()->newEngine(context, 0);
  if (algo->svDetector() != nullptr) svEngine_ = std::make_unique<sv::TNsv::Engine>(context, algo->svDetector());
}

Somalyx::Engine::~Engine() = default;

void Somalyx::Engine::beginShard() {
  if (svSolver_) {
    Algo::Engine::beginShard();
    return;
  }
  // An empty range to start the union: ranges 100 to 200 and 150 to 300 give 100 to 300.
  neededStart_ = 4294967295u;
  neededEnd_ = 0;
  for (Algo::Engine* e : {snvEngine_.get(), svEngine_.get()}) {
    if (e == nullptr) continue;
    e->beginShard();
    neededStart_ = std::min(neededStart_, e->neededStart());
    neededEnd_ = std::max(neededEnd_, e->neededEnd());
  }
}

void Somalyx::Engine::process(std::uint32_t from, std::uint32_t to) {
  if (svSolver_) {
    neededStart_ = from;
    return;
  }
  // Begins at the window's end and only moves down: after a window ending at 1000, an engine still
  // needing 950 sets it to 950.
  neededStart_ = to;
  for (Algo::Engine* e : {snvEngine_.get(), svEngine_.get()}) {
    if (e == nullptr) continue;
    e->process(from, to);
    neededStart_ = std::min(neededStart_, e->neededStart());
  }
}

std::unique_ptr<Algo::Result> Somalyx::Engine::endShard() {
  auto result = std::make_unique<Somalyx::Result>();
  if (svSolver_) return result;
  // A member stays null when its engine is absent.
  if (snvEngine_) result->snvResult = snvEngine_->endShard();
  if (svEngine_) result->svResult = svEngine_->endShard();
  return result;
}

}  // namespace onco::somalyx
