// PythonRuntime.cpp: the embedded interpreter's life, its sub-interpreters
// and their thread states.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "algo/python/PythonRuntime.h"

#include <algorithm>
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
  {
    // Py_EndInterpreter aborts the process on a thread the script left
    // running, after waiting for it without end if it is no daemon. A run
    // that succeeds has none left by now (close checks); a failing one ends
    // its process soon: the sub-interpreter, still in use, is left as it is.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!othersLocked().empty())
      return;
  }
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

std::vector<PyThreadState*> SubInterpreter::othersLocked() const {
  // Python makes a thread's state in start(), before the thread runs, and
  // deletes it as the thread ends, both with the lock held: with the lock, this
  // is what Py_EndInterpreter would find.
  std::vector<PyThreadState*> others;
  for (PyThreadState* state = PyInterpreterState_ThreadHead(interp_); state; state = PyThreadState_Next(state)) {
    const bool made =
        std::any_of(states_.begin(), states_.end(), [&](const auto& entry) { return entry.second == state; });
    if (!made)
      others.push_back(state);
  }
  return others;
}

std::vector<std::string> SubInterpreter::scriptThreads() {
  // Threads are told apart by their ident, which a thread state keeps in
  // thread_id (the threading module keys its threads by the same value).
  std::vector<unsigned long> own, idents;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, state] : states_)
      own.push_back(state->thread_id);
    for (PyThreadState* state : othersLocked())
      idents.push_back(state->thread_id);
  }
  std::vector<std::string> names(idents.size());
  // Only a script that imported threading can have named its threads. Until a
  // thread runs, its state holds the ident of the thread that started it: one
  // of ours gives no name.
  PyObject* threading = idents.empty() ? nullptr : PyDict_GetItemString(PyImport_GetModuleDict(), "threading");
  PyObject* all = threading ? PyObject_CallMethod(threading, "enumerate", nullptr) : nullptr;
  PyObject* list = all ? PySequence_Fast(all, "threading.enumerate") : nullptr;
  for (Py_ssize_t i = 0; list && i < PySequence_Fast_GET_SIZE(list); ++i) {
    PyObject* thread = PySequence_Fast_GET_ITEM(list, i);  // borrowed
    PyObject* ident = PyObject_GetAttrString(thread, "ident");
    const unsigned long id = ident && PyLong_Check(ident) ? PyLong_AsUnsignedLong(ident) : 0;
    const auto found = std::find(idents.begin(), idents.end(), id);
    PyObject* name = nullptr;
    if (!PyErr_Occurred() && found != idents.end() && std::find(own.begin(), own.end(), id) == own.end())
      name = PyObject_GetAttrString(thread, "name");
    const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text)
      names[static_cast<std::size_t>(found - idents.begin())] = text;
    Py_XDECREF(name);
    Py_XDECREF(ident);
    PyErr_Clear();
  }
  Py_XDECREF(list);
  Py_XDECREF(all);
  PyErr_Clear();
  return names;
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
