// LocalServer.h: a server process on the loopback address for the length of
// a test: started from a program and its arguments, stopped (with its process
// group) when the object goes. Ports are never guessed: a server either
// reports the port it bound, or is given a free one and watched until it is
// seen listening there itself, another port being tried when it could not
// take it (parallel tests may race for a port).
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testutil/Argv.h"
#include "testutil/FileText.h"

// A loopback port bound but not listening: connections to it are refused,
// and no other process can take it while the object lives.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LocalServer {
 public:
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Runs `argv`, which prints "PORT <n>" as the first line of its standard
  // output once it listens; its standard error goes to `logPath`.
  static std::unique_ptr<LocalServer> reporting(const std::vector<std::string>& argv,
                                                const std::string& logPath) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::unique_ptr<LocalServer> s(new LocalServer);
    s->pid_ = spawn(argv, out[1], logPath);
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.size() < 64 && ::poll(&p, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0)
      throw std::runtime_error("server did not start: " + argv[0] + "\n" + readFile(logPath));
    s->port_ = std::atoi(line.c_str() + 5);
    return s;
  }

  // Gives makeArgv a free loopback port and waits until the started process
  // listens on 127.0.0.1 there; standard output and error go to `logPath`.
  static std::unique_ptr<LocalServer> onFreePort(
      const std::function<std::vector<std::string>(int port)>& makeArgv, const std::string& logPath) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      int port;
      {
        ClosedPort pick;
        port = pick.port();
      }
      std::unique_ptr<LocalServer> s(new LocalServer);
      s->port_ = port;
      s->pid_ = spawn(makeArgv(port), -1, logPath);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        if (s->listening()) return s;
        int status;
        if (::waitpid(s->pid_, &status, WNOHANG) == s->pid_) {
          s->pid_ = -1;
          break;  // could not take the port: try another
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("server did not start: " + makeArgv(0)[0] + "\n" + readFile(logPath));
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  LocalServer() = default;

  static pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, const std::string& logPath) {
    std::vector<std::string> words = argv;
    std::vector<char*> args = argvOf(words);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // so that stop() ends the server's own children too
      int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(stdoutFd >= 0 ? stdoutFd : log, 1);
      ::dup2(log, 2);
      ::execv(args[0], args.data());
      std::_Exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    ::setpgid(pid, pid);
    return pid;
  }

  // Whether a socket of this process listens on 127.0.0.1:port_.
  bool listening() const {
    std::set<std::string> inodes;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (address == local && state == "0A") inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
      char target[64];
      ssize_t n = ::readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
      if (n > 0 && inodes.count(std::string(target, static_cast<std::size_t>(n)))) found = true;
    }
    ::closedir(d);
    return found;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};
