// ContextObject.cpp: kestrova.Context, through which a script reads the run's
// state, the reference and the reads, and the module that holds the types.
#include "algo/python/KestrovaModule.h"

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "algo/Algo.h"
#include "algo/AlgoContext.h"
#include "base/files/RunFiles.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace python {

namespace {

// Gives a script its view of the run: reference bases, reads, depth, files and job state, through
// a Python object wrapped round an AlgoContext. newContextObject makes a Context, for the script
// itself or, with that one as parent, for an engine. The methods first check that the run context
// is still there, and invalidateContext cuts that link while the Python object may live on. Reads
// are handed out in batches the Context owns, so letting a batch go is what ends its Read objects.
// The ContextWindow carries the extension and the advance position between the script and its
// engine.
constexpr std::uint32_t kDefaultReadMask = 0x704;  // unmapped, secondary, QC-failed, duplicate

// The memory comes zero-filled from tp_alloc and no C++ constructor runs on it. Zero is a valid
// start for the plain members, but the deque has to be constructed in newContextObject and
// destroyed in contextDealloc by hand.
struct ContextObject {
  PyObject_HEAD
  AlgoContext* run;  // null once the owner has ended
  // Written by the script through advance and extension, and read by the engine around its start
  // and step calls.
  ContextWindow window;
  PyObject* readGroups;  // owned; null for none
  // The Read type of this sub-interpreter: fetch_reads makes its objects of it, and coverage
  // accepts no other.
  PyTypeObject* readType;  // owned
  // The lasting owners of the batches. Read objects refer to them weakly, so clearing this deque
  // purges those objects even if the script still holds them.
  std::deque<std::shared_ptr<ReadBatch>> batches;
  DeclaredOutputs* outputs;  // not owned; see collectOutputs
};

// Unchecked cast: the caller must pass a Context. It works because PyObject_HEAD is the first
// member.
ContextObject* asContext(PyObject* object) { return reinterpret_cast<ContextObject*>(object); }

// The run context, or null with RuntimeError set once the owner is gone.
AlgoContext* liveRun(ContextObject* self) {
  if (!self->run)
    PyErr_SetString(PyExc_RuntimeError, "The context is no longer valid");
  return self->run;
}

// Undoes newContextObject, and also runs for one that failed halfway, so it has to cope with a
// null readGroups.
void contextDealloc(PyObject* object) {
  ContextObject* self = asContext(object);
  // Kept in a local because the object's memory is gone by the time the type's reference is
  // dropped.
  PyTypeObject* type = Py_TYPE(object);
  Py_CLEAR(self->readGroups);
  Py_CLEAR(self->readType);
  self->batches.~deque();
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types hold their type
  countScriptObject(-1);
}

// Input text need not be valid UTF-8. A stray byte becomes a lone surrogate instead of an error,
// for example 0xE9 becomes U+DCE9, and encoding with the same handler gives the byte back.
PyObject* unicodeOf(const char* text, Py_ssize_t size) {
  return PyUnicode_DecodeUTF8(text, size, "surrogateescape");
}

PyObject* unicodeOf(const std::string& text) {
  return unicodeOf(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// One read-only mapping of tag to value per read group, in header order. On a failure, dropping
// the tuple also frees the entries set so far, since its unfilled slots are null.
PyObject* buildReadGroups(ReadCache& reads) {
  const std::vector<ReadGroup>& groups = reads.headerSet().readGroups();
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(groups.size()));
  if (!tuple)
    return nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    PyObject* dict = PyDict_New();
    if (!dict) {
      Py_DECREF(tuple);
      return nullptr;
    }
    for (const auto& [tag, value] : groups[i].fields) {
      PyObject* v = unicodeOf(value);
      if (!v || PyDict_SetItemString(dict, tag.c_str(), v) < 0) {
        Py_XDECREF(v);
        Py_DECREF(dict);
        Py_DECREF(tuple);
        return nullptr;
      }
      // PyDict_SetItemString took a reference of its own, so this one has to be given back.
      Py_DECREF(v);
    }
    // The tuple is shared between a parent Context and its children, so scripts get a proxy they
    // cannot write through. The proxy keeps the dict alive after the reference here is dropped.
    PyObject* proxy = PyDictProxy_New(dict);
    Py_DECREF(dict);
    if (!proxy) {
      Py_DECREF(tuple);
      return nullptr;
    }
    // Takes over the reference to proxy, so there is no Py_DECREF for it.
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), proxy);
  }
  return tuple;
}

// Only records the position. The engine presets it to the end of the step, calls the script and
// then takes the value as its neededStart_: in a step from 1000 to 2000, advance(1900) leaves 1900
// instead of 2000.
PyObject* contextAdvance(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  unsigned int position;
  if (!PyArg_ParseTuple(args, "I:advance", &position) || !liveRun(self))
    return nullptr;
  self->window.advance = position;
  Py_RETURN_NONE;
}

// The arguments depend on the run: with a current contig the script passes start and end,
// otherwise it names the contig first. They are parsed before the reference is looked at, so wrong
// arguments raise even where the answer would be None.
PyObject* contextFetchRef(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  AlgoContext* run = liveRun(self);
  if (!run)
    return nullptr;
  const char* contig = nullptr;
  unsigned int start, end;
  if (run->contig) {
    if (!PyArg_ParseTuple(args, "II:fetch_ref", &start, &end))
      return nullptr;
    contig = run->contig->name;
  } else if (!PyArg_ParseTuple(args, "sII:fetch_ref", &contig, &start, &end)) {
    return nullptr;
  }
  if (!run->reference)
    Py_RETURN_NONE;
  // An end at or before start gives an empty buffer instead of a wrapped-round size. The buffer is
  // C++ memory, so it can be filled while the interpreter lock is released.
  std::string bases(end > start ? end - start : 0, '\0');
  std::int32_t got;
  Py_BEGIN_ALLOW_THREADS
  got = run->reference->fetch(contig, start, end, bases.data());
  Py_END_ALLOW_THREADS
  if (got < 0) {
    PyErr_SetString(PyExc_RuntimeError, run->reference->lastError().c_str());
    return nullptr;
  }
  // The length is what fetch reported, not what was asked for: a request for 100 to 110 that
  // yields 7 bases returns 7 characters.
  return PyUnicode_FromStringAndSize(bases.data(), got);
}

// Returns a list of Read objects, or None for a run without reads. The reads are looked up with
// the interpreter lock released, so the Python objects are built only afterwards.
PyObject* contextFetchReads(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  AlgoContext* run = liveRun(self);
  if (!run)
    return nullptr;
  const char* contig = nullptr;
  // A mask passed by the script replaces the default as a whole and is not added to it.
  unsigned int start, end, mask = kDefaultReadMask;
  if (run->contig) {
    if (!PyArg_ParseTuple(args, "II|I:fetch_reads", &start, &end, &mask))
      return nullptr;
  } else if (!PyArg_ParseTuple(args, "sII|I:fetch_reads", &contig, &start, &end, &mask)) {
    return nullptr;
  }
  if (!run->reads)
    Py_RETURN_NONE;
  ReadList found;
  ReadCache* cache = run->reads;
  // Random access moves the cache, which may delete reads that earlier
  // batches point to: those batches go first.
  if (!run->contig)
    self->batches.clear();
  Py_BEGIN_ALLOW_THREADS
  if (!run->contig && cache->setContig(contig))
    cache->advance(start, end);
  // A script sees every read as stored, and decides for itself.
  cache->getReads(start, end, mask, found, ReadCache::Bases::optional);
  Py_END_ALLOW_THREADS
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(found.size()));
  // An empty result is a new empty list and leaves no batch behind.
  if (!list || found.empty())
    return list;
  // The list is copied to shared storage, because each Read object keeps a weak pointer to the
  // batch and its index in it.
  auto batch = std::make_shared<ReadBatch>(found.begin(), found.end());
  for (std::size_t i = 0; i < batch->size(); ++i) {
    PyObject* read = newReadObject(self->readType, object, batch, static_cast<int>(i));
    if (!read) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), read);
  }
  // Without this the batch would end with the local pointer and every Read just made would be
  // purged on return. In a traversal, batches from several calls add up until the engine releases
  // them after the step.
  self->batches.push_back(std::move(batch));
  return list;
}

// Returns a tuple with one depth per position of [start, end), counted over the reads passed in;
// an empty or reversed range gives an empty tuple.
PyObject* contextCoverage(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  unsigned int start, end;
  PyObject* sequence;
  if (!PyArg_ParseTuple(args, "IIO:coverage", &start, &end, &sequence) || !liveRun(self))
    return nullptr;
  if (!PySequence_Check(sequence)) {
    PyErr_SetString(PyExc_TypeError, "The third argument is not a sequence");
    return nullptr;
  }
  const Py_ssize_t n = PySequence_Size(sequence);
  if (n < 0)
    return nullptr;
  // The Read pointers are gathered first, under the lock, so that the counting loop touches no
  // Python object and can run without it.
  std::vector<const Read*> reads;
  reads.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(sequence, i);
    if (!item)
      return nullptr;
    // An exact type match, which readFromObject relies on being given a Read.
    if (Py_TYPE(item) != self->readType) {
      Py_DECREF(item);
      PyErr_Format(PyExc_TypeError, "Element %d is not a Read object", static_cast<int>(i));
      return nullptr;
    }
    Read* read = readFromObject(item);
    Py_DECREF(item);
    if (!read)
      return nullptr;
    reads.push_back(read);
  }
  std::vector<std::uint32_t> depth(end > start ? end - start : 0, 0);
  Py_BEGIN_ALLOW_THREADS
  if (!depth.empty())
    for (const Read* read : reads) {
      CigarBlockIter it;
      // The blocks have to lie within [start, end), since p - start indexes depth unchecked. With
      // start 100, a block from 102 to 105 adds one to entries 2, 3 and 4.
      read->beginBlocks(it, start, end, Read::SNP);
      while (read->nextBlock(it))
        for (Locus p = it.refStart; p < it.refEnd; ++p)
          ++depth[p - start];
    }
  Py_END_ALLOW_THREADS
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(depth.size()));
  if (!tuple)
    return nullptr;
  for (std::size_t i = 0; i < depth.size(); ++i) {
    PyObject* value = PyLong_FromUnsignedLong(depth[i]);
    if (!value) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), value);
  }
  return tuple;
}

PyObject* contextTempfile(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  const char* name;
  int suffixLength = 0;
  if (!PyArg_ParseTuple(args, "s|i:tempfile", &name, &suffixLength))
    return nullptr;
  AlgoContext* run = liveRun(self);
  if (!run)
    return nullptr;
  std::string file = name;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  const std::string last = file.substr(file.rfind('/') + 1);
  // At least one character must remain before the suffix: for "out/b.txt" the last part has 5
  // characters, so 4 is accepted and 5 is refused.
  if (suffixLength < 0 || static_cast<std::size_t>(suffixLength) >= last.size()) {
    PyErr_Format(PyExc_ValueError,
                 "tempfile: the suffix length %d must be at least 0 and smaller than the length "
                 "of \"%s\"",
                 suffixLength, last.c_str());
    return nullptr;
  }
  // No C++ exception may cross the interpreter's frames: it becomes an OSError.
  try {
    // A file of the run's own, placed and removed as its parts are: in the
    // temporary folder, else in the run's folder beside the name given.
    return unicodeOf(Algo::tempfile(run->tempDir, file, suffixLength));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    return nullptr;
  }
}

// Works only while collectOutputs has set a target, which loadScript does around the call of the
// script's class.
PyObject* contextOutput(PyObject* object, PyObject* args) {
  ContextObject* self = asContext(object);
  PyObject* bytes = nullptr;
  if (!PyArg_ParseTuple(args, "O&:output", PyUnicode_FSConverter, &bytes))
    return nullptr;
  // Copied so that the converter's bytes object can be released before the checks that return
  // early.
  const std::string path(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  if (!liveRun(self))
    return nullptr;
  if (!self->outputs) {
    PyErr_SetString(PyExc_RuntimeError, "output: outputs are declared in the constructor, before the run starts");
    return nullptr;
  }
  if (path.empty()) {
    PyErr_SetString(PyExc_ValueError, "output: the path is empty");
    return nullptr;
  }
  self->outputs->paths.push_back(path);
  // The script writes under the name it gets back: the file in the run's
  // folder that takes the output's name when the run succeeds. One that
  // cannot be made fails the run at start-up, naming the output.
  RunFiles::Output output;
  output.owner = self->outputs->owner;
  output.what = "output file";
  output.path = path;
  output.early = true;
  runFiles().declareOutput(output);
  const std::string written = runFiles().nameOf(path);
  // The file system decoding matches PyUnicode_FSConverter above, so a name with undecodable bytes
  // survives the way out and back in.
  return PyUnicode_DecodeFSDefaultAndSize(written.data(), static_cast<Py_ssize_t>(written.size()));
}

PyObject* getExtension(PyObject* object, void*) {
  ContextObject* self = asContext(object);
  if (!liveRun(self))
    return nullptr;
  return Py_BuildValue("(II)", self->window.extensionLeft, self->window.extensionRight);
}

// Python passes a null value for a deletion. The whole value is checked before either side is
// stored, so a refused assignment leaves the old extension in place.
int setExtension(PyObject* object, PyObject* value, void*) {
  ContextObject* self = asContext(object);
  if (!liveRun(self))
    return -1;
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "Cannot delete the extension attribute");
    return -1;
  }
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
    PyErr_SetString(PyExc_TypeError, "The extension attribute value must be a tuple of size 2");
    return -1;
  }
  PyObject* left = PyTuple_GET_ITEM(value, 0);
  PyObject* right = PyTuple_GET_ITEM(value, 1);
  if (!PyLong_Check(left) || !PyLong_Check(right)) {
    PyErr_SetString(PyExc_TypeError, "The extension attribute values must be integers");
    return -1;
  }
  // The mask conversion raises no range error: the value is reduced modulo 2^32, so 4294967297 is
  // stored as 1.
  self->window.extensionLeft = static_cast<std::uint32_t>(PyLong_AsUnsignedLongMask(left));
  self->window.extensionRight = static_cast<std::uint32_t>(PyLong_AsUnsignedLongMask(right));
  return 0;
}

PyObject* rangeTuple(const char* name, std::uint32_t start, std::uint32_t end) {
  PyObject* text = unicodeOf(name, static_cast<Py_ssize_t>(std::char_traits<char>::length(name)));
  if (!text)
    return nullptr;
  // "N" hands the reference to text over to Py_BuildValue, so it must not be released here.
  return Py_BuildValue("(NII)", text, start, end);
}

PyObject* getFragment(PyObject* object, void*) {
  AlgoContext* run = liveRun(asContext(object));
  if (!run)
    return nullptr;
  // Outside a contig, or with a shard that names none, the script sees None.
  if (!run->contig || !run->shard.contig)
    Py_RETURN_NONE;
  return rangeTuple(run->shard.contig, run->shard.start, run->shard.end);
}

PyObject* getContig(PyObject* object, void*) {
  AlgoContext* run = liveRun(asContext(object));
  if (!run)
    return nullptr;
  if (!run->contig)
    Py_RETURN_NONE;
  return rangeTuple(run->contig->name, run->contig->start, run->contig->end);
}

// A mode without a name here gives None, not an error.
PyObject* getMode(PyObject* object, void*) {
  AlgoContext* run = liveRun(asContext(object));
  if (!run)
    return nullptr;
  switch (run->mode) {
    case kModeNormal: return PyUnicode_FromString("unsharded");
    case kModeSharded: return PyUnicode_FromString("sharded");
    case kModePassthru: return PyUnicode_FromString("passthru");
    case kModeHelp: return PyUnicode_FromString("help");
    default: Py_RETURN_NONE;
  }
}

PyObject* getReadGroups(PyObject* object, void*) {
  ContextObject* self = asContext(object);
  if (!liveRun(self))
    return nullptr;
  if (!self->readGroups)
    Py_RETURN_NONE;
  // A getter returns a reference the caller owns, while the Context keeps its own.
  Py_INCREF(self->readGroups);
  return self->readGroups;
}

PyMethodDef contextMethods[] = {
    {"advance", contextAdvance, METH_VARARGS, "Advance the read cache"},
    {"fetch_ref", contextFetchRef, METH_VARARGS, "Fetch the reference sequence"},
    {"fetch_reads", contextFetchReads, METH_VARARGS, "Fetch reads"},
    {"coverage", contextCoverage, METH_VARARGS, "Compute depth coverage"},
    {"tempfile", contextTempfile, METH_VARARGS, "Create tempory file"},
    {"output", contextOutput, METH_VARARGS, "Declare an output file, checked and created at start-up"},
    {nullptr, nullptr, 0, nullptr},
};

// An entry without a setter is read-only: assigning to it raises AttributeError.
PyGetSetDef contextAttributes[] = {
    {"extension", getExtension, setExtension, "Read cache extension", nullptr},
    {"fragment", getFragment, nullptr, "Current fragment", nullptr},
    {"contig", getContig, nullptr, "Current contig", nullptr},
    {"mode", getMode, nullptr, "Job mode", nullptr},
    {"read_groups", getReadGroups, nullptr, "List of all read groups", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot contextSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(contextDealloc)},
    {Py_tp_doc, const_cast<char*>("Context objects")},
    {Py_tp_methods, contextMethods},
    {Py_tp_getset, contextAttributes},
    {0, nullptr},
};

// Scripts can neither call this type nor, without the base-type flag, derive from it. Every
// Context therefore comes from newContextObject, which constructs the deque that contextDealloc
// destroys.
PyType_Spec contextSpec = {
    "kestrova.Context", sizeof(ContextObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, contextSlots,
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "kestrova", "Kestrova builtin module", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

namespace {
// Atomic because the one count spans all interpreters and is read without holding an interpreter
// lock.
std::atomic<std::int64_t> liveObjects{0};
}  // namespace

std::int64_t liveScriptObjects() { return liveObjects.load(); }
void countScriptObject(int change) { liveObjects += change; }

// Expects the lock of the interpreter being set up. The types go to the caller through types and
// are not entered in the module, so a script meets them only through the objects it is given.
bool initBuiltinModule(ModuleTypes& types) {
  types.context = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&contextSpec));
  if (!types.context)
    return false;
  types.read = newReadType();
  if (!types.read)
    return false;
  PyObject* module = PyModule_Create(&moduleDef);
  if (!module)
    return false;
  // With the module in sys.modules, the script's import finds it there and searches no further.
  // The dict holds its own reference, so the local one goes either way.
  const int entered = PyDict_SetItemString(PyImport_GetModuleDict(), "kestrova", module);
  Py_DECREF(module);
  return entered == 0;
}

PyObject* newContextObject(const ModuleTypes& types, PyObject* parent, AlgoContext* run) {
  PyObject* object = types.context->tp_alloc(types.context, 0);
  if (!object)
    return nullptr;
  // From here on dropping the object runs contextDealloc, so the count and the deque must be in
  // place before the first step that can fail.
  countScriptObject(+1);
  ContextObject* self = asContext(object);
  new (&self->batches) std::deque<std::shared_ptr<ReadBatch>>();
  self->run = run;
  self->outputs = nullptr;
  self->readType = types.read;
  Py_INCREF(self->readType);
  // The extension is copied once: what the script set on its own Context before an engine is made
  // becomes that engine's starting value, and later changes stay separate. Without a parent, run
  // must not be null.
  if (parent) {
    ContextObject* from = asContext(parent);
    self->window.extensionLeft = from->window.extensionLeft;
    self->window.extensionRight = from->window.extensionRight;
    self->readGroups = from->readGroups;
    Py_XINCREF(self->readGroups);
  } else if (run->reads) {
    self->readGroups = buildReadGroups(*run->reads);
    if (!self->readGroups) {
      Py_DECREF(object);
      return nullptr;
    }
  }
  return object;
}

// The script may still hold the Context, so the object stays and only its links go. With run null,
// liveRun turns later calls into a RuntimeError instead of a use of a dead pointer.
void invalidateContext(PyObject* context) {
  ContextObject* self = asContext(context);
  self->batches.clear();
  self->run = nullptr;
}

// Called by the engine after each step, so a Read kept from one step is purged in the next.
void releaseReadBatches(PyObject* context) { asContext(context)->batches.clear(); }

// The pointer is borrowed: the target must outlive its use here, and a second call with null has
// to follow before it goes.
void collectOutputs(PyObject* context, DeclaredOutputs* outputs) { asContext(context)->outputs = outputs; }

// Does not check the run. The reference is good only as long as the Context object itself.
ContextWindow& contextWindow(PyObject* context) { return asContext(context)->window; }

PyObject* contextReadGroups(PyObject* context) { return asContext(context)->readGroups; }

}  // namespace python
