// ChildProcesses.cpp: starting a shell command in a process group that ends
// with the run, however the run ends.
#include "base/process/ChildProcesses.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/process/InterruptHandler.h"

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

// The keeper of a command's process group: a child of the run that leads the
// group and does nothing but wait, so that a run killed outright (SIGKILL,
// which no handler sees) still ends the command. The kernel tells it of the
// run's end (PR_SET_PDEATHSIG); it then kills its whole group, itself
// included. Only system calls here: it is a fork of a process with threads.
[[noreturn]] void keepGroup(pid_t run) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  // Holds none of the run's files: a pipe the run writes ends when the run does.
  ::close_range(3, ~0U, 0);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGTERM);
  // Signals sent to the group (the command's own `kill 0`) reach the keeper
  // too: only the run's end counts.
  while (::getppid() == run) {
    siginfo_t info;
    ::sigwaitinfo(&wake, &info);
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

// Ends the keeper of a group.
void stopKeeper(pid_t keeper) {
  ::kill(keeper, SIGKILL);
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts the keeper of a new process group; -1 when it cannot be.
pid_t startGroupKeeper() {
  const pid_t run = ::getpid();
  const pid_t keeper = ::fork();
  if (keeper == 0) keepGroup(run);
  if (keeper < 0) return -1;
  // Both sides set the group, so that it exists whichever runs first.
  if (::setpgid(keeper, keeper) != 0 && errno != EACCES) {
    stopKeeper(keeper);
    return -1;
  }
  return keeper;
}

// Starts `command` through /bin/sh in process group `group` (0: a group of
// its own) as a terminal would start it; 0, or the error.
int spawnShell(const std::string& command, pid_t group, pid_t* pid) {
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return e;
  sigset_t mask, defaults;
  childSignalState(&mask, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const int spawned = posix_spawn(pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  return spawned;
}

}  // namespace

int runChildCommand(const std::string& command) {
  // The command joins its keeper's group: ending the run, by any means, ends
  // the shell and what it started. Without a keeper, a group of its own.
  pid_t keeper = startGroupKeeper();
  pid_t pid = -1;
  int spawned = spawnShell(command, keeper > 0 ? keeper : 0, &pid);
  if (spawned != 0 && keeper > 0) {
    stopKeeper(keeper);
    keeper = -1;
    spawned = spawnShell(command, 0, &pid);
  }
  std::atomic<pid_t>* slot = spawned == 0 ? noteGroup(keeper > 0 ? keeper : pid) : nullptr;
  // A run that ended while it started leaves it to no one.
  if (spawned == 0 && gStopped.load()) ::kill(keeper > 0 ? -keeper : -pid, SIGKILL);
  int status = 0;
  pid_t waited = -1;
  int error = spawned;
  if (spawned == 0) {
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    error = errno;
  }
  // The command is over: its keeper goes (what the command left running in
  // the background stays, as a shell leaves it).
  if (keeper > 0) stopKeeper(keeper);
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
