// RunInputs.cpp: opening the reference and the read inputs.
#include "driver/RunInputs.h"

#include <stdexcept>

#include "driver/RunState.h"

// Reading references and aligned reads is not built yet: a run that names
// either is refused with a clear message instead of running on nothing.
void openRunInputs(RunState& run) {
  const DriverOptions& options = run.options;
  run.context.intervals = options.intervals.get();
  if (!options.referencePath.empty())
    throw std::runtime_error("driver: cannot open reference " + options.referencePath +
                             ": reading references is not supported by this build yet");
  if (!options.inputPaths.empty())
    throw std::runtime_error("driver: cannot open input " + options.inputPaths.front() +
                             ": reading aligned reads is not supported by this build yet");
}
