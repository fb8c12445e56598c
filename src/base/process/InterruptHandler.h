// InterruptHandler.h: a run asked to stop by a signal whose default action
// would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM,
// SIGXCPU, ...) removes its own files, ends what it started, and ends with
// one line and status 128 + N.
#pragma once
#include <signal.h>

// Blocks those signals in the calling thread, and so in every thread it
// starts later, and starts a thread that waits for them. On one it runs
// endRunEarly(), writes "<program>: interrupted by signal <N> (<name>)" on
// standard error and ends the process with status 128 + N. A signal ignored
// at the call (as under nohup) stays ignored. Then ignores SIGPIPE, so that a
// closed pipe fails its writer rather than killing the run before it cleans
// up. Call first thing in main, before any thread starts; later calls do
// nothing.
void installInterruptHandler(const char* program);

// Who ends the run: a failure, a stop signal, or a successful run putting
// its outputs in place.
enum class RunEnd { kFailure, kStop, kCommit };

// Returns to the first claimant in the process only, so that one message is
// written and one exit status given; every later one waits here for the end
// of the process. A stop signal that comes after the commit claimed the end
// is kept for the commit to honour once its outputs are in place
// (honourStopAfterCommit). Thread-safe.
void claimRunEndOrWait(RunEnd how);

// For a crash signal's handler, before it ends the run early: claims the
// end, so that a failure or a stop in another thread waits rather than ends
// the process while the run's files go. Returns when the end is this
// thread's, or the commit's (which the crash settles); otherwise waits for
// the end under way to finish the process. Async-signal-safe.
void claimRunEndOnCrash() noexcept;

// After the commit: when a stop signal came during it, ends the process at
// once with "<program>: signal N (name) came while the outputs were put in
// place; ..." and `status`, the one the run ends with otherwise (an
// algorithm's deferred status, 1 when not every output was put in place).
void honourStopAfterCommit(bool committed, int status);

// The files of a run that ends early go (base/files/RunFiles.h) and what it
// started ends (base/process/ChildProcesses.h). Bounded; async-signal-safe.
void endRunEarly() noexcept;

// For a child the run starts: the signal mask the process had before
// installInterruptHandler, and the signals whose action the run changed from
// their default (SIGPIPE unless it was ignored already).
void childSignalState(sigset_t* mask, sigset_t* defaults);
