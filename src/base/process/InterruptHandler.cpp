// InterruptHandler.cpp: the thread that waits for the signals that end a
// process.
#include "base/process/InterruptHandler.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/files/RunFiles.h"
#include "base/process/ChildProcesses.h"

namespace {

// Every signal whose default action ends the process, but those of a crash
// (base/process/CrashHandler.h) and SIGKILL; the real-time ones are added at start.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT};

std::atomic<int> gClaimed{0};  // 1 + the RunEnd that claimed the end; 0 while none has
std::atomic<pid_t> gClaimant{0};  // the thread that claimed it
std::atomic<int> gStopDuringCommit{0};
const char* gProgram = "";  // set once, before any thread starts

// True for the first claimant only.
bool claimRunEnd(RunEnd how) {
  int none = 0;
  if (!gClaimed.compare_exchange_strong(none, 1 + static_cast<int>(how))) return false;
  gClaimant.store(::gettid());
  return true;
}

sigset_t gStartMask;
bool gPipeIgnoredAtStart = false;

// A thread that takes the signal through sigwait rather than a handler, so
// that the end is one path whatever thread was running.
[[noreturn]] void waitForStop(sigset_t set) {
  int signal = 0;
  for (;;) {
    while (sigwait(&set, &signal) != 0) {
    }
    if (claimRunEnd(RunEnd::kStop)) break;
    // The outputs are being put in place: the stop is honoured once they are.
    if (gClaimed.load() == 1 + static_cast<int>(RunEnd::kCommit)) {
      int none = 0;
      gStopDuringCommit.compare_exchange_strong(none, signal);
    }
  }
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s: interrupted by signal %d (%s)\n", gProgram, signal,
                        strsignal(signal));
  endRunEarly();
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  ::_exit(128 + signal);
}

}  // namespace

void claimRunEndOrWait(RunEnd how) {
  if (claimRunEnd(how)) return;
  for (;;) ::pause();
}

void claimRunEndOnCrash() noexcept {
  if (claimRunEnd(RunEnd::kFailure) || gClaimed.load() == 1 + static_cast<int>(RunEnd::kCommit)) return;
  // Another end is under way in another thread and ends the process; one that
  // crashed in this thread is finished here.
  if (gClaimant.load() == ::gettid()) return;
  for (;;) ::pause();
}

void honourStopAfterCommit(bool committed, int status) {
  const int signal = gStopDuringCommit.load();
  if (signal == 0) return;
  std::fprintf(stderr, "%s: signal %d (%s) came while the outputs were put in place; %s\n", gProgram, signal,
               strsignal(signal), committed ? "every output is complete" : "those not named above are complete");
  std::fflush(stderr);
  ::_exit(status & 0xff);
}

void endRunEarly() noexcept {
  stopChildProcesses();
  RunFiles::abandon();
}

void childSignalState(sigset_t* mask, sigset_t* defaults) {
  *mask = gStartMask;
  sigemptyset(defaults);
  if (!gPipeIgnoredAtStart) sigaddset(defaults, SIGPIPE);
}

void installInterruptHandler(const char* program) {
  static std::once_flag once;
  std::call_once(once, [program] {
    sigset_t set;
    sigemptyset(&set);
    auto add = [&set](int signal) {
      struct sigaction current;
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
      sigaddset(&set, signal);
    };
    for (int signal : kStopSignals) add(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
    pthread_sigmask(SIG_BLOCK, &set, &gStartMask);
    struct sigaction pipe;
    gPipeIgnoredAtStart = sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_IGN;
    std::signal(SIGPIPE, SIG_IGN);
    const char* slash = std::strrchr(program, '/');
    gProgram = slash ? slash + 1 : program;
    try {
      std::thread(waitForStop, set).detach();
    } catch (const std::system_error&) {
      // Without the thread the signals keep their default action.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  });
}
