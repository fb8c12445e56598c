// CrashHandler.h: crash reports on standard error for fatal signals and for
// exceptions that nothing caught.
#pragma once

// Installs, for SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV, SIGTRAP and SIGSYS, a
// handler that writes the interrupted thread's registers and a backtrace, ends
// the run's files and children (endRunEarly, base/process/InterruptHandler.h) and then
// lets the signal end the process with its default action; and a terminate
// handler that writes "Uncaught exception "<type>": <message>" and aborts (so
// the registers and backtrace follow). Call first thing in main.
void installCrashHandlers();
