// ExecutePhase.cpp: the genome pass of the execute phase.
#include <cstdio>
#include <cstdlib>

#include "driver/RunPhases.h"
#include "driver/RunState.h"

// The traversal (work items, scheduler, per-thread walkers and the in-order
// merge) is not built yet. Set-up refuses every run that would need it (a run
// with a reference or read inputs), so this is reached only if that changes
// first; it then stops rather than pretend to have traversed anything.
void runExecutePhase(RunState& run) {
  std::fprintf(stderr, "driver: the genome traversal is not available in this build\n");
  std::exit(1);
}
