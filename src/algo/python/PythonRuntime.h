// PythonRuntime.h: the small layer between the Python algorithm and the
// embedded Python 3.11: the process's one interpreter, sub-interpreters with
// a thread state per operating-system thread that enters them, and scopes
// that hold the global interpreter lock.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Python's own names for these (pytypedefs.h), so that no includer needs
// Python.h.
typedef struct _ts PyThreadState;
typedef struct _is PyInterpreterState;

namespace python {

// The process's interpreter. start() may be called from any thread, any
// number of times; the first call initialises Python (its signal handlers
// off: the driver keeps its own) and leaves the global lock free.
// finalize() ends Python at process exit when no sub-interpreter is left.
class Runtime {
 public:
  static void start();
  static void finalize();
  static bool started();
  // Sub-interpreters made and not yet ended.
  static int subInterpreters();
};

// One sub-interpreter. Python 3 binds a thread state to the thread that uses
// it, so each operating-system thread that enters the sub-interpreter gets a
// thread state of its own there, made on its first entry and kept until the
// sub-interpreter ends; they all share its modules. Entries are serialised by
// the global lock, so any thread may call threadState().
class SubInterpreter {
 public:
  // Creates the sub-interpreter (Runtime::start() first). Throws
  // std::runtime_error when Python cannot make it. The lock is free after.
  SubInterpreter();
  // Ends the sub-interpreter: every thread state made by threadState() goes.
  // Objects of the sub-interpreter must have been dropped before, and thread
  // states made elsewhere in it (engines') deleted. While a thread the script
  // started still runs in it (a failing run), the sub-interpreter is left as
  // it is, never ended, and Runtime::finalize() then does nothing.
  ~SubInterpreter();
  SubInterpreter(const SubInterpreter&) = delete;
  SubInterpreter& operator=(const SubInterpreter&) = delete;

  // The calling thread's thread state in this sub-interpreter.
  PyThreadState* threadState();
  // With the lock held and no engine left: one entry per thread the script
  // started that has not ended (from its start() on), with its name in the
  // threading module, or "" for one that module does not know.
  std::vector<std::string> scriptThreads();
  PyInterpreterState* interpreter() const { return interp_; }

 private:
  // The thread states in this sub-interpreter that no threadState() made;
  // call with mutex_ and the lock held.
  std::vector<PyThreadState*> othersLocked() const;

  PyInterpreterState* interp_ = nullptr;
  std::mutex mutex_;
  std::map<std::thread::id, PyThreadState*> states_;
};

// Holds the global lock with `state` current for the scope's lifetime, and
// frees it (with no thread state current) at its end.
class LockScope {
 public:
  explicit LockScope(PyThreadState* state);
  ~LockScope();
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
};

// A thread state of its own in `interp` for one engine, used on the thread
// that made it; deleted (Python state cleared) with the object.
class EngineThreadState {
 public:
  explicit EngineThreadState(PyInterpreterState* interp);
  ~EngineThreadState();
  EngineThreadState(const EngineThreadState&) = delete;
  EngineThreadState& operator=(const EngineThreadState&) = delete;

  PyThreadState* get() const { return state_; }

 private:
  PyThreadState* state_;
};

// With the lock held: reports the pending Python error. SystemExit is cleared
// without a word (Python's printing would end the process); anything else is
// printed with its traceback. Then the script's buffered sys.stdout and
// sys.stderr are flushed.
void reportError();
// With the lock held: flushes the script's sys.stdout and sys.stderr, so that
// nothing it printed is lost when the process ends in a hurry.
void flushOutput();

}  // namespace python
