// RunFileCheck.h: the run's start-up check of the files an algorithm
// declares (algo/AlgoFiles.h, base/files/RunFiles.h), in the test's own
// process and forgotten afterwards, so that later tests start afresh.
#pragma once
#include "algo/Algo.h"
#include "algo/AlgoContext.h"
#include "algo/AlgoFiles.h"
#include "base/files/RunFiles.h"

// Throws what the run's start-up would throw for `algo` in `context`.
inline void checkRunFiles(const AlgoContext& context, const Algo& algo) {
  struct Forget {
    ~Forget() { runFiles().reset(); }
  } forget;
  declareContextFiles(context);
  declareAlgoFiles(algo);
  runFiles().prepare();
}
