// SomalyxEngine.h: Somalyx's per-thread engine: one engine of each detector,
// called one after the other on the same windows; the range it asks for is
// the union of theirs.
#pragma once
#include <cstdint>
#include <memory>

#include "algo/onco/somalyx/Somalyx.h"

namespace onco::somalyx {

// Used by one worker thread.
class Somalyx::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, Somalyx* algo);
  ~Engine() override;

  // Start 4294967295 and end 0 when neither detector has an engine.
  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

 private:
  std::unique_ptr<Algo::Engine> snvEngine_;
  std::unique_ptr<Algo::Engine> svEngine_;
  bool svSolver_;
};

}  // namespace onco::somalyx
