// InterruptHandler.cpp: the thread that waits for the termination signals.
#include "base/InterruptHandler.h"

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

#include "base/TemporaryFiles.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A thread that takes the signal through sigwait, rather than a handler:
// it may lock, so its clean-up waits for files being made to be recorded
// (TemporaryFileScope) and none is left behind, which a handler limited to
// async-signal-safe calls could not promise.
[[noreturn]] void waitForStop(sigset_t set, std::string program) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  if (!claimRunEnd()) {
    // A failure is ending the run already; it removes the same files.
    for (;;) ::pause();
  }
  // Formatted before the other threads are held: one of them may hold a
  // lock the formatting takes.
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s: interrupted by signal %d (%s)\n", program.c_str(), signal,
                        strsignal(signal));
  removeTemporaryFilesBeforeExit();
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  ::_exit(128 + signal);
}

}  // namespace

bool claimRunEnd() {
  static std::atomic<bool> claimed{false};
  return !claimed.exchange(true);
}

void installInterruptHandler(const char* program) {
  static std::once_flag once;
  std::call_once(once, [program] {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
      struct sigaction current;
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const char* slash = std::strrchr(program, '/');
    try {
      std::thread(waitForStop, set, std::string(slash ? slash + 1 : program)).detach();
    } catch (const std::system_error&) {
      // Without the thread the signals keep their default action.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  });
}
