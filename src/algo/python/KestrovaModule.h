// KestrovaModule.h: the built-in module "kestrova" and its two object types,
// Context and Read, as the Python algorithm's own files see them. Private to
// this folder: it brings Python.h along.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AlgoContext;
class Read;

namespace python {

// The reads of one fetch_reads call. Read objects hold it weakly: once the
// Context lets its batches go, they report the read as purged.
using ReadBatch = std::vector<Read*>;

// The types of one sub-interpreter (heap types, made per sub-interpreter).
struct ModuleTypes {
  PyTypeObject* context = nullptr;  // owned references
  PyTypeObject* read = nullptr;
};

// Creates "kestrova" in the current (sub-)interpreter, enters it in
// sys.modules and fills `types`. False with the Python error set.
bool initBuiltinModule(ModuleTypes& types);

// A new Context over `run` (not owned; see invalidateContext). With a parent
// Context the extension is copied and the read-group tuple shared; without
// one the extension is (0, 0) and the read groups come from the run's read
// cache. Null with the Python error set.
PyObject* newContextObject(const ModuleTypes& types, PyObject* parent, AlgoContext* run);
// Ends the Context's use of its run context: its batches go, and every later
// use from Python raises RuntimeError. Call before the run context goes.
void invalidateContext(PyObject* context);
// Lets every read batch of the Context go (their Read objects are purged).
void releaseReadBatches(PyObject* context);
// While `outputs` is set (the script's class is being made), output(path) on
// the Context declares the path an output of the algorithm `owner` names
// (base/files/RunFiles.h) and appends it to `paths`; otherwise output raises
// RuntimeError, since the run checks and makes its outputs once, at start-up.
// Null ends it.
struct DeclaredOutputs {
  std::string owner;
  std::vector<std::string> paths;
};
void collectOutputs(PyObject* context, DeclaredOutputs* outputs);

// What an engine reads and writes of its Context between script calls.
struct ContextWindow {
  std::uint32_t extensionLeft = 0;
  std::uint32_t extensionRight = 0;
  std::uint32_t advance = 0;
};
ContextWindow& contextWindow(PyObject* context);

// The Read object (of `type`) for read `index` of `batch`, owned by `context`.
PyObject* newReadObject(PyTypeObject* type, PyObject* context, const std::shared_ptr<ReadBatch>& batch,
                        int index);
// The Read type of a new sub-interpreter; null with the error set.
PyTypeObject* newReadType();
// The read behind a Read object; null with RuntimeError set when it is purged.
Read* readFromObject(PyObject* object);
// The read-group tuple of a Context (borrowed; may be null).
PyObject* contextReadGroups(PyObject* context);

// One auxiliary value of type `type` at `cursor`, moved past it; never reads
// at or beyond `end`. Null with TypeError set for an unknown type letter or a
// value that runs past `end` ("Malformed auxiliary data").
PyObject* auxValue(char type, const std::uint8_t*& cursor, const std::uint8_t* end);
// Every field of [begin, end) as a list of (tag, value); null with the error
// set as auxValue does.
PyObject* auxFields(const std::uint8_t* begin, const std::uint8_t* end);

// Context and Read objects made and not yet freed, over every interpreter of
// the process. Once a sub-interpreter has ended, its objects must all be gone:
// one still counted is a reference the module never gave back, with the
// C++ state it holds (batches, weak pointers).
std::int64_t liveScriptObjects();
void countScriptObject(int change);

}  // namespace python
