// PythonAlgo.cpp: the Python algorithm: loading the script, forwarding every
// step of the run to the script's objects, and the per-thread engines.
// Python.h, through the module's header, goes before every standard header.
#include "algo/python/KestrovaModule.h"

#include "algo/python/PythonAlgo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoContext.h"
#include "algo/OptionTable.h"
#include "algo/python/PythonRuntime.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/Contig.h"

namespace python {

namespace {

// Timers of the script calls, looked up once.
struct CallTimers {
  ProfileTimer* open = ProfileTimer::get("algo.open");
  ProfileTimer* run = ProfileTimer::get("algo.run");
  ProfileTimer* accumulate = ProfileTimer::get("algo.accumulate");
  ProfileTimer* close = ProfileTimer::get("algo.close");
  ProfileTimer* start = ProfileTimer::get("engine.start");
  ProfileTimer* step = ProfileTimer::get("engine.step");
  ProfileTimer* stop = ProfileTimer::get("engine.stop");
};

const CallTimers& timers() {
  static const CallTimers t;
  return t;
}

const char* modeName(int mode) {
  switch (mode) {
    case kModeNormal: return "traversal";
    case kModeSharded: return "sharded traversal";
    default: return "non-traversal";
  }
}

// The failure of a script that left `threads` running after its close, each
// named by its name or "" for none.
std::string threadsLeftText(const std::string& algo, const std::vector<std::string>& threads) {
  std::string text = algo + ": the script left " + std::to_string(threads.size()) +
                     (threads.size() == 1 ? " thread" : " threads") + " running after close";
  std::string names;
  for (const std::string& name : threads)
    if (!name.empty())
      names += (names.empty() ? "" : ", ") + name;
  if (!names.empty())
    text += " (" + names + ")";
  return text + ": a thread it starts must end before close returns";
}

}  // namespace

// What an engine's stop returned for one shard.
class PythonAlgo::ScriptResult : public Algo::Result {
 public:
  ScriptResult(SubInterpreter* interp, PyObject* value) : interp_(interp), value_(value) {}
  // A result dropped unmerged (a run that stops) still lets its value go
  // under the lock.
  ~ScriptResult() override {
    if (value_) {
      LockScope lock(interp_->threadState());
      Py_DECREF(value_);
    }
  }
  // The value, which the caller now owns; call with the lock held.
  PyObject* take() {
    PyObject* value = value_;
    value_ = nullptr;
    return value;
  }

 private:
  SubInterpreter* interp_;
  PyObject* value_;
};

// One thread's engine: a thread state of its own in the algorithm's
// sub-interpreter, the script's engine object and its Context.
class ScriptEngine : public Algo::Engine {
 public:
  ScriptEngine(AlgoContext* threadContext, PythonAlgo* algo)
      : Engine(threadContext, algo), owner_(algo), state_(algo->interp_->interpreter()) {
    LockScope lock(state_.get());
    contextObject_ = newContextObject(*algo->types_, algo->context_, threadContext);
    if (!contextObject_) {
      reportError();
      throw std::runtime_error(algo->name() + ": python execution error");
    }
    PyObject* args = PyTuple_Pack(1, contextObject_);
    if (!args) {
      reportError();
      throw std::runtime_error(algo->name() + ": python execution error");
    }
    object_ = algo->call(algo->script_, "engine", args, nullptr);
  }

  ~ScriptEngine() override {
    // The thread state goes after this (member order), with the lock free.
    LockScope lock(state_.get());
    invalidateContext(contextObject_);
    Py_CLEAR(object_);
    Py_CLEAR(contextObject_);
    flushOutput();
  }

  void beginShard() override {
    Engine::beginShard();
    LockScope lock(state_.get());
    Py_DECREF(owner_->call(object_, "start", nullptr, timers().start));
    ContextWindow& window = contextWindow(contextObject_);
    neededStart_ = window.extensionLeft >= neededStart_ ? 0 : neededStart_ - window.extensionLeft;
    // A large extension saturates rather than wrapping round to a small end.
    const std::uint64_t end = static_cast<std::uint64_t>(neededEnd_) + window.extensionRight;
    neededEnd_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
    if (context_->contig)
      neededEnd_ = std::min(neededEnd_, context_->contig->end);
    window.advance = neededStart_;
  }

  void process(std::uint32_t from, std::uint32_t to) override {
    LockScope lock(state_.get());
    ContextWindow& window = contextWindow(contextObject_);
    window.advance = to;
    PyObject* args = Py_BuildValue("(II)", from, to);
    if (!args) {
      reportError();
      throw std::runtime_error(owner_->name() + ": python execution error");
    }
    Py_DECREF(owner_->call(object_, "step", args, timers().step));
    neededStart_ = window.advance;
    releaseReadBatches(contextObject_);
  }

  std::unique_ptr<Algo::Result> endShard() override {
    LockScope lock(state_.get());
    PyObject* value = owner_->call(object_, "stop", nullptr, timers().stop);
    return std::make_unique<PythonAlgo::ScriptResult>(owner_->interp_.get(), value);
  }

 private:
  PythonAlgo* owner_;
  EngineThreadState state_;
  PyObject* object_ = nullptr;
  PyObject* contextObject_ = nullptr;
};

PythonAlgo::PythonAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  Runtime::start();
  OptionTable table;  // no options of its own: any option word is refused
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeNormal) | modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s script.py [class [args]]\n",
                 name().c_str(), name().c_str());
    table.printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  int index = 0;
  if (table.parse(argc, argv, &index) != -1)
    throw std::invalid_argument(name() + ": unknown option");
  int word = optind;
  if (word >= argc)
    throw std::invalid_argument(name() + ": missing script file");
  scriptPath_ = argv[word++];
  noteInput("script file", scriptPath_);
  className_ = word < argc ? argv[word++] : "Algo";
  const std::vector<std::string> args(argv + word, argv + argc);

  interp_ = std::make_unique<SubInterpreter>();
  types_ = std::make_unique<ModuleTypes>();
  bool loaded;
  {
    LockScope lock(interp_->threadState());
    loaded = initBuiltinModule(*types_);
    if (!loaded)
      reportError();
    loaded = loaded && loadScript(args);
    flushOutput();
  }
  if (!loaded)
    throw std::runtime_error(name() + ": Error loading script file");
}

PythonAlgo::~PythonAlgo() {
  if (!interp_)
    return;
  {
    LockScope lock(interp_->threadState());
    if (context_)
      invalidateContext(context_);
    Py_CLEAR(script_);
    Py_CLEAR(context_);
    Py_CLEAR(types_->context);
    Py_CLEAR(types_->read);
    flushOutput();
  }
  interp_.reset();
  // With the last sub-interpreter gone every script object must be freed; one
  // left is a reference this module kept, and a leak a leak check would not
  // see (it was allocated under the interpreter's frames).
  if (Runtime::subInterpreters() == 0 && python::liveScriptObjects() != 0)
    std::fprintf(stderr, "%s: %lld script objects (Context, Read) were never released\n", name().c_str(),
                 static_cast<long long>(python::liveScriptObjects()));
}

bool PythonAlgo::loadScript(const std::vector<std::string>& args) {
  std::FILE* file = std::fopen(scriptPath_.c_str(), "r");
  if (!file) {
    std::fprintf(stderr, "%s: Failed to open script file %s, %s\n", name().c_str(), scriptPath_.c_str(),
                 std::strerror(errno));
    return false;
  }
  PyObject* main = PyImport_AddModule("__main__");  // borrowed
  PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
  PyObject* path = globals ? PyUnicode_DecodeFSDefault(scriptPath_.c_str()) : nullptr;
  if (!path || PyDict_SetItemString(globals, "__file__", path) < 0) {
    Py_XDECREF(path);
    std::fclose(file);
    reportError();
    return false;
  }
  Py_DECREF(path);
  // Not PyRun_SimpleFile: its own error printing would end the process on
  // SystemExit.
  PyObject* ran = PyRun_FileExFlags(file, scriptPath_.c_str(), Py_file_input, globals, globals, 1, nullptr);
  if (!ran) {
    reportError();
    return false;
  }
  Py_DECREF(ran);

  PyObject* cls = PyObject_GetAttrString(main, className_.c_str());
  if (!cls) {
    reportError();
    return false;
  }
  if (!PyCallable_Check(cls)) {
    Py_DECREF(cls);
    std::fprintf(stderr, "%s: %s is not callable\n", name().c_str(), className_.c_str());
    return false;
  }
  context_ = newContextObject(*types_, nullptr, context());
  PyObject* callArgs = context_ ? PyTuple_New(static_cast<Py_ssize_t>(args.size() + 1)) : nullptr;
  if (!callArgs) {
    Py_DECREF(cls);
    reportError();
    return false;
  }
  Py_INCREF(context_);
  PyTuple_SET_ITEM(callArgs, 0, context_);
  for (std::size_t i = 0; i < args.size(); ++i) {
    PyObject* word = PyUnicode_DecodeUTF8(args[i].data(), static_cast<Py_ssize_t>(args[i].size()), nullptr);
    if (!word) {
      Py_DECREF(callArgs);
      Py_DECREF(cls);
      reportError();
      return false;
    }
    PyTuple_SET_ITEM(callArgs, static_cast<Py_ssize_t>(i + 1), word);
  }
  // The outputs it declares are checked and made at start-up, as every
  // algorithm's are.
  DeclaredOutputs outputs{name(), {}};
  collectOutputs(context_, &outputs);
  script_ = PyObject_Call(cls, callArgs, nullptr);
  collectOutputs(context_, nullptr);
  Py_DECREF(callArgs);
  Py_DECREF(cls);
  if (!script_) {
    reportError();
    return false;
  }
  // Declared again among the algorithm's files, as every algorithm's are.
  for (const std::string& path : outputs.paths)
    noteOutput("output file", path);
  if (PyObject_HasAttrString(script_, "engine"))
    addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded));
  if (PyObject_HasAttrString(script_, "run"))
    addSupportedModes(modeBit(kModePassthru));
  return true;
}

PyObject* PythonAlgo::call(PyObject* object, const char* method, PyObject* args, ProfileTimer* timer) const {
  PyObject* result = nullptr;
  {
    TimerScope timing(timer);
    PyObject* function = PyObject_GetAttrString(object, method);
    if (function) {
      result = args ? PyObject_Call(function, args, nullptr) : PyObject_CallNoArgs(function);
      Py_DECREF(function);
    }
    Py_XDECREF(args);
  }
  if (!result) {
    reportError();
    throw std::runtime_error(name() + ": python execution error");
  }
  flushOutput();
  return result;
}

void PythonAlgo::init() {
  const int mode = context()->mode;
  if (!(supportedModes() & modeBit(mode))) {
    char text[256];
    if (mode > kModePassthru)
      std::snprintf(text, sizeof text, "%s unknown mode %d", className_.c_str(), mode);
    else
      std::snprintf(text, sizeof text, "%s does not support %s mode, %s.%s() method is not defined",
                    className_.c_str(), modeName(mode), className_.c_str(),
                    mode == kModePassthru ? "run" : "engine");
    throw std::runtime_error(text);
  }
  Algo::init();
  LockScope lock(interp_->threadState());
  Py_DECREF(call(script_, "open", nullptr, timers().open));
}

std::unique_ptr<Algo::Engine> PythonAlgo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<ScriptEngine>(threadContext, this);
}

void PythonAlgo::processResult(const Shard&, std::unique_ptr<Result> result, int) {
  auto* own = dynamic_cast<ScriptResult*>(result.get());
  if (!own)
    return;
  LockScope lock(interp_->threadState());
  PyObject* value = own->take();
  // A tuple is spread over the arguments, anything else is the one argument.
  PyObject* args = PyTuple_Check(value) ? value : PyTuple_Pack(1, value);
  if (args != value)
    Py_DECREF(value);
  if (!args) {
    reportError();
    throw std::runtime_error(name() + ": python execution error");
  }
  Py_DECREF(call(script_, "accumulate", args, timers().accumulate));
}

void PythonAlgo::close() {
  LockScope lock(interp_->threadState());
  if (context()->mode == kModePassthru)
    Py_DECREF(call(script_, "run", nullptr, timers().run));
  Py_DECREF(call(script_, "close", nullptr, timers().close));
  // A thread still running may still be writing an output: the script's work
  // is not done, so the run fails and its outputs go. The engines, whose
  // thread states would count too, were released before close.
  const std::vector<std::string> left = interp_->scriptThreads();
  if (!left.empty())
    throw std::runtime_error(threadsLeftText(name(), left));
}

namespace {

// Ends Python when the registration goes at process exit.
class PythonAlgoBuilder : public TemplateAlgoBuilder<PythonAlgo> {
 public:
  using TemplateAlgoBuilder<PythonAlgo>::TemplateAlgoBuilder;
  ~PythonAlgoBuilder() { Runtime::finalize(); }
};

PythonAlgoBuilder pythonBuilder("Python", "Python");

}  // namespace

}  // namespace python
