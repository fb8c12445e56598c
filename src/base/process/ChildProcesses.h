// ChildProcesses.h: the programs a run starts (an aligner through the shell),
// each in a process group of its own, so that a run that ends early ends
// them too, with whatever they started.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <string>

// Runs `command` through /bin/sh as a terminal would start it: the signal
// mask the process started with, and the signals whose action the run
// changed (SIGPIPE, which it ignores) back at their defaults; a signal the
// user's shell set to be ignored (nohup) stays ignored. Waits for it; while
// it runs, a run ending early kills its process group. Returns the wait
// status, or -1 with errno set when it could not be started or waited for.
int runChildCommand(const std::string& command);

// Kills every process group runChildCommand started that has not ended.
// Async-signal-safe; does not wait.
void stopChildProcesses() noexcept;
