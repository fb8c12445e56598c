// PythonRuntime.cpp: the embedded interpreter's life, its sub-interpreters
// and their thread states.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "algo/python/PythonRuntime.h"

#include <atomic>
#include <stdexcept>

namespace python {

namespace {

std::once_flag startOnce;
std::atomic<bool> isStarted{false};
// Sub-interpreters alive; Python is not finalised under a live one.
std::atomic<int> liveSubInterpreters{0};

// Takes the lock in the main interpreter for work that needs no sub-interpreter
// current (making or ending one). The calling thread must hold no thread state.
class MainLock {
 public:
  MainLock() : state_(PyGILState_Ensure()), main_(PyThreadState_Get()) {}
  ~MainLock() {
    PyThreadState_Swap(main_);
    PyGILState_Release(state_);
  }
  MainLock(const MainLock&) = delete;
  MainLock& operator=(const MainLock&) = delete;

 private:
  PyGILState_STATE state_;
  PyThreadState* main_;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Python 3.11 keeps some of its own start-up allocations (the types readied
// for its built-in modules, interned names) past Py_Finalize. A leak check
// under AddressSanitizer would report them in every run; they are Python's,
// allocated and held inside libpython, so the check leaves them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3.11.so\n"; }
#endif

void Runtime::start() {
  std::call_once(startOnce, [] {
    Py_InitializeEx(0);
    // The main thread state stays with the interpreter; PyGILState_Ensure
    // finds it again on this thread.
    PyEval_SaveThread();
    isStarted = true;
  });
}

bool Runtime::started() { return isStarted; }

int Runtime::subInterpreters() { return liveSubInterpreters.load(); }

void Runtime::finalize() {
  if (!isStarted || liveSubInterpreters > 0)
    return;
  PyGILState_Ensure();
  Py_FinalizeEx();
  isStarted = false;
}

SubInterpreter::SubInterpreter() {
  MainLock lock;
  PyThreadState* state = Py_NewInterpreter();
  if (!state)
    throw std::runtime_error("Python: cannot create a sub-interpreter");
  interp_ = state->interp;
  states_[std::this_thread::get_id()] = state;
  ++liveSubInterpreters;
}

SubInterpreter::~SubInterpreter() {
  MainLock lock;
  PyThreadState* own = threadState();
  PyThreadState_Swap(own);
  // Py_EndInterpreter wants the current thread state to be the only one left.
  for (auto& [id, state] : states_) {
    if (state == own)
      continue;
    PyThreadState_Clear(state);
    PyThreadState_Delete(state);
  }
  states_.clear();
  Py_EndInterpreter(own);
  --liveSubInterpreters;
}

PyThreadState* SubInterpreter::threadState() {
  std::lock_guard<std::mutex> guard(mutex_);
  PyThreadState*& state = states_[std::this_thread::get_id()];
  if (!state)
    state = PyThreadState_New(interp_);
  return state;
}

LockScope::LockScope(PyThreadState* state) { PyEval_RestoreThread(state); }

LockScope::~LockScope() { PyEval_SaveThread(); }

EngineThreadState::EngineThreadState(PyInterpreterState* interp) : state_(PyThreadState_New(interp)) {
  if (!state_)
    throw std::runtime_error("Python: cannot create a thread state");
}

EngineThreadState::~EngineThreadState() {
  PyEval_RestoreThread(state_);
  PyThreadState_Clear(state_);
  PyThreadState_DeleteCurrent();  // also frees the lock
}

void flushOutput() {
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None)
      continue;
    PyObject* done = PyObject_CallMethod(stream, "flush", nullptr);
    if (done)
      Py_DECREF(done);
    else
      PyErr_Clear();
  }
}

void reportError() {
  if (PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_SystemExit))
      PyErr_Clear();
    else
      PyErr_Print();
  }
  flushOutput();
}

}  // namespace python
