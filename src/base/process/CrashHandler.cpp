// CrashHandler.cpp: the fatal-signal handler and the terminate handler.
#include "base/process/CrashHandler.h"

#include "base/process/InterruptHandler.h"
#include "base/text/UrlText.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <string>
#include <system_error>
#include <typeinfo>
#include <ucontext.h>
#include <unistd.h>

namespace {

// SIGTRAP and SIGSYS too: a breakpoint left in, a system call a seccomp
// filter refused; by default they end the process as a crash does.
constexpr int kCrashSignals[] = {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV, SIGTRAP, SIGSYS};
constexpr int kMaxFrames = 256;

void writeAll(const char* text, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

void writeText(const char* text) { writeAll(text, std::strlen(text)); }

void writeRegisters(const ucontext_t* context) {
  struct Register { const char* name; int index; };
  static const Register kRegisters[] = {
      {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rbx", REG_RBX},
      {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI},
      {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
      {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
      {"rip", REG_RIP}, {"rflags", REG_EFL},
  };
  for (const Register& r : kRegisters) {
    char line[64];
    int n = std::snprintf(line, sizeof line, " %-6s %016lx\n", r.name,
                          static_cast<unsigned long>(context->uc_mcontext.gregs[r.index]));
    if (n > 0) writeAll(line, static_cast<std::size_t>(n));
  }
}

void onCrashSignal(int signal, siginfo_t*, void* context) {
  writeText("Registers:\n");
  writeRegisters(static_cast<const ucontext_t*>(context));
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  if (count > 0) {
    writeText("Backtrace:\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  // After the report, so that it is written even if memory is too damaged
  // for the removal: parts and unfinished outputs must not outlive the run,
  // nor the programs it started. A failure in another thread then waits
  // rather than ends the process halfway through.
  claimRunEndOnCrash();
  endRunEarly();
  // A fault recurs when the handler returns, but a signal sent by raise() or
  // kill() would not: send it again (blocked until we return) so the process
  // always ends with the signal's default action.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

[[noreturn]] void onTerminate() {
  std::exception_ptr inFlight = std::current_exception();
  if (!inFlight) std::abort();

  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string message;
  try {
    std::rethrow_exception(inFlight);
  } catch (const std::system_error& e) {
    message = e.what();
    if (message.empty()) message = e.code().message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }

  const char* raw = type ? type->name() : "";
  if (*raw == '*') ++raw;
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  // A message may name a remote input: its secrets stay hidden here too.
  try {
    message = maskUrlSecrets(message);
  } catch (...) {
    message = "(not shown: out of memory)";
  }
  std::fprintf(stderr, "Uncaught exception \"%s\": %s\n", demangled ? demangled : raw,
               message.c_str());
  std::free(demangled);
  std::abort();
}

}  // namespace

void installCrashHandlers() {
  // Loads the unwinder now: doing so inside a crashing process may not work.
  void* frame = nullptr;
  backtrace(&frame, 0);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);

  std::set_terminate(onTerminate);
}
