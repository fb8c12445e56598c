// RunInputs.cpp: opening the reference and the read inputs, and settling the
// run's contig list.
#include "driver/RunInputs.h"

#include <stdexcept>

#include "algo/AlgoContext.h"
#include "driver/RunState.h"
#include "readdata/FAHandle.h"

// The FAHandle constructor names the file in every exception it throws.
static void openReference(RunState& run) {
  DriverOptions& options = run.options;
  if (options.referencePath.empty())
    return;
  options.reference = std::make_unique<FAHandle>(options.referencePath);
  run.context.reference = options.reference.get();
}

// Reading aligned reads is not built yet: a run that names them is refused
// with a clear message instead of running on nothing.
static void openReadInputs(RunState& run) {
  const DriverOptions& options = run.options;
  if (!options.inputPaths.empty())
    throw std::runtime_error("driver: cannot open input " + options.inputPaths.front() +
                             ": reading aligned reads is not supported by this build yet");
}

void openRunInputs(RunState& run) {
  DriverOptions& options = run.options;
  openReference(run);
  openReadInputs(run);
  // Without read inputs the contigs are the reference's. Intervals are not
  // checked against them here: the work items warn about unknown contigs.
  if (!options.walkerCache && options.mode != kModePassthru && options.reference)
    options.reference->getContigs(run.contigs, run.contigIndex);
  run.context.intervals = options.intervals.get();
}
