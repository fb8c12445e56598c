// InterruptHandler.h: a run asked to stop (SIGINT, SIGTERM, SIGHUP) removes
// what it recorded as temporary and ends with one line and status 128 + N.
#pragma once

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts later, and starts a thread that waits for them. On one it
// runs removeTemporaryFilesBeforeExit (base/TemporaryFiles.h), writes
// "<program>: interrupted by signal <N> (<name>)" on standard error and ends
// the process with status 128 + N. A signal ignored at the call (as under
// nohup) stays ignored. Call first thing in main, before any thread starts;
// later calls do nothing. A signal that comes after claimRunEnd was won
// leaves the ending to its winner.
void installInterruptHandler(const char* program);

// True for the first caller in the process only: whoever ends the run early
// (a failure or a stop signal) claims it, so that one message is written and
// one exit status given; every later caller must wait for the end of the
// process without writing or exiting. Thread-safe.
bool claimRunEnd();
