// RunPhases.h: the phases of a run after set-up (init, execute, done) and the
// end of the run. A task that fails in a phase ends the process at once with
// status -1.
#pragma once

struct RunState;

// Recalibration tables, then every algorithm's init. In passthru mode with
// fewer than two threads these run on the calling thread and no worker thread
// is ever started; otherwise the pool's workers are started here.
void runInitPhase(RunState& run);
// The genome pass; not run in passthru mode.
void runExecutePhase(RunState& run);
// Every algorithm's close, then the worker threads are stopped and joined.
void runDonePhase(RunState& run);
// Collects the properties, deletes the algorithms and what the run opened,
// removes the temporary directory and prints the properties and the timer
// report. Returns the exit status.
int finishRun(RunState& run);
