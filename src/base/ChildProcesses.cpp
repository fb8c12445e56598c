// ChildProcesses.cpp: starting a shell command in a process group of its own
// and ending the groups of a run that ends early.
#include "base/ChildProcesses.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/InterruptHandler.h"

extern char** environ;

namespace {

// Process groups still running; 0 is a free slot. Read by a signal handler.
constexpr int kMaxChildren = 256;
std::atomic<pid_t> gGroups[kMaxChildren];
std::atomic<bool> gStopped{false};

std::atomic<pid_t>* noteGroup(pid_t group) {
  for (std::atomic<pid_t>& slot : gGroups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return &slot;
  }
  return nullptr;
}

}  // namespace

int runChildCommand(const std::string& command) {
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    errno = e;
    return -1;
  }
  sigset_t mask, defaults;
  childSignalState(&mask, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own: ending the run ends the shell and what it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    errno = spawned;
    return -1;
  }
  std::atomic<pid_t>* slot = noteGroup(pid);
  // A run that ended while it started leaves it to no one.
  if (gStopped.load()) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int error = errno;
  if (slot != nullptr) slot->store(0);
  if (waited < 0) {
    errno = error;
    return -1;
  }
  return status;
}

void stopChildProcesses() noexcept {
  gStopped.store(true);
  for (std::atomic<pid_t>& slot : gGroups)
    if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
}
