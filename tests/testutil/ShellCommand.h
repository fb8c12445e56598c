// ShellCommand.h: runs a shell command line and captures its standard output.
#pragma once
#include <stdio.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

struct CommandResult {
  int status = -1;  // the exit status, -1 when it could not run or was killed
  std::string out;  // standard output; standard error is left to the test's own
};

inline CommandResult runCommand(const std::string& command) {
  CommandResult r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = pclose(p);
  r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The standard output of a command that must succeed; std::runtime_error
// naming the command and its status otherwise.
inline std::string commandOutput(const std::string& command) {
  CommandResult r = runCommand(command);
  if (r.status != 0)
    throw std::runtime_error("failed (" + std::to_string(r.status) + "): " + command);
  return r.out;
}
