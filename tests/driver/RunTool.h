// RunTool.h: runs a program with arguments and captures its exit status,
// standard output and standard error; or starts one, to stop it midway.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testutil/Argv.h"
#include "testutil/FileText.h"

extern char** environ;

struct ToolResult {
  int status = -1;  // the exit status as the shell sees it (0-255), -1 if killed
  std::string out;
  std::string err;
};

// `env` entries ("NAME=value") are added to this process's environment. A
// non-empty `stdinPath` is opened for reading and writing as standard input.
inline ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          const std::string& stdinPath = "") {
  char outPath[] = "/tmp/runtool_out_XXXXXX";
  char errPath[] = "/tmp/runtool_err_XXXXXX";
  int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (!stdinPath.empty())
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDWR, 0);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  std::vector<std::string> envWords;
  for (char** e = environ; *e; ++e)
    envWords.push_back(*e);
  envWords.insert(envWords.end(), env.begin(), env.end());
  std::vector<char*> envp = argvOf(envWords);
  ToolResult result;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

// Starts `words` (the program first) with standard error to the file
// `errPath`, without waiting for it; -1 when it cannot be started.
inline pid_t startTool(std::vector<std::string> words, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = argvOf(words);
  pid_t pid = -1;
  if (posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts `words` as startTool does and sends it `signal` as soon as
// `underway` holds (asked every few milliseconds), or after a minute. The exit
// status as the shell sees it, -1 if it could not be started or was killed
// otherwise; a run that ends before it is stopped gives its own status.
inline int interruptOnceUnderway(const std::vector<std::string>& words, const std::string& errPath,
                                 const std::function<bool()>& underway, int signal = SIGINT) {
  const pid_t pid = startTool(words, errPath);
  if (pid < 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!underway() && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, signal);
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
