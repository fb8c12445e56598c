// PythonAlgo.h: the Python algorithm, which runs a class of a user's script
// as an algorithm: the script object gets open, engine, accumulate, run and
// close; each engine object start, step and stop per shard.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

typedef struct _object PyObject;  // Python's own name (object.h)
class ProfileTimer;

namespace python {

class ScriptEngine;
class SubInterpreter;
struct ModuleTypes;

// Each Python algorithm runs its script in a sub-interpreter of its own, so
// two segments keep separate module state; its engines share it. Python code
// runs only with the global lock held, so script calls of all threads are
// serialised; the Context methods that do lengthy work release it meanwhile.
// Segment: script.py [class [args...]]; the class defaults to "Algo".
class PythonAlgo : public Algo {
 public:
  // Throws std::invalid_argument for an option word or a missing script,
  // std::runtime_error when the script cannot be loaded or its class made.
  PythonAlgo(AlgoContext* context, int argc, char** argv);
  ~PythonAlgo() override;

  // Each throws std::runtime_error ("<name>: python execution error") when the
  // script's method fails; its traceback has been printed then. close also
  // throws when a thread the script started is still running after it. The
  // outputs the script declared (Context.output) are its results once close
  // returns; until then a failing run leaves what they would replace.
  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Result> result, int algoIndex) override;
  std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

 private:
  friend class ScriptEngine;
  class ScriptResult;

  bool loadScript(const std::vector<std::string>& args);
  // Calls `method` of `object` with `args` (a tuple, or null for none) with
  // the lock held, timed by `timer`; a new reference, or throws.
  PyObject* call(PyObject* object, const char* method, PyObject* args, ProfileTimer* timer) const;

  std::unique_ptr<SubInterpreter> interp_;  // null in help mode
  std::unique_ptr<ModuleTypes> types_;
  PyObject* script_ = nullptr;   // the instance of the user's class; owned
  PyObject* context_ = nullptr;  // the algorithm's Context; owned
  std::string scriptPath_;
  std::string className_;
};

}  // namespace python
