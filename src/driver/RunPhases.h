// RunPhases.h: the phases of a run after set-up (init, execute, done) and the
// end of the run. A task that fails in a phase ends the process at once with
// status -1.
#pragma once
#include <exception>
#include <system_error>

struct RunState;

// Ends the process at once with `status`, without static destructors (workers
// may still be running), after printing `message` as one line to stderr and
// removing the run's temporary files (shard parts, the job directory). Only
// the first thread to get here reports and ends the run: a failure several
// threads see at once is reported once, and the others wait for the end.
[[noreturn]] void quitRun(int status, const char* message);

// quitRun with status -1 and the failure's message.
[[noreturn]] void quitOnFailure(const std::exception& e);

// For a thread the system refuses to start (a process or memory limit too low
// for the thread count): prints one line naming `threadCount` and the reason,
// and ends the process at once with status 1, as for a bad -t.
[[noreturn]] void quitOnThreadStartFailure(const std::system_error& e, int threadCount);

// Runs one task of a phase; an exception escaping it ends the process
// (quitOnFailure): the other tasks' work is moot.
template <class F>
void runOrQuit(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    quitOnFailure(e);
  }
}

// Recalibration tables, then every algorithm's init. In passthru mode with
// fewer than two threads these run on the calling thread and no worker thread
// is ever started; otherwise the pool's workers are started here.
void runInitPhase(RunState& run);
// The genome pass; not run in passthru mode.
void runExecutePhase(RunState& run);
// Every algorithm's close, then the worker threads are stopped and joined.
void runDonePhase(RunState& run);
// Collects the properties, deletes the algorithms and what the run opened,
// puts the outputs in place and removes the run's folders
// (base/files/RunFiles.h), and prints the properties and the timer report.
// Returns the exit status: 1 when an output could not be put in place, else
// the highest one an algorithm deferred (Algo::deferExitStatus), else 0. A
// stop signal that came while the outputs were put in place ends the process
// right after, with 0 when every output is in place (1 when one is not) and
// a line saying so.
int finishRun(RunState& run);
