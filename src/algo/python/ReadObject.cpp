// ReadObject.cpp: kestrova.Read, a read-only view of one read of the read
// cache, and the conversion of auxiliary fields to Python values.
#include "algo/python/KestrovaModule.h"

#include <cstring>
#include <new>
#include <string>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroup.h"

namespace python {

namespace {

// The Python object behind one read. It points into a batch by index and holds the batch only
// weakly, so a script that keeps a Read does not keep the batch's memory. Each attribute getter
// goes through readFromObject, which raises once the batch is gone. The C++ member means the
// object cannot be treated as plain memory: newReadObject constructs batch in place and
// readDealloc destroys it by hand.
struct ReadObject {
  PyObject_HEAD
  PyObject* owner;  // the Context; owned
  std::weak_ptr<ReadBatch> batch;
  int index;
  // The getters fill these on first use and hand out the same object afterwards, each time with a
  // new reference. They hold copies, so a script that changes the quals bytearray or the blocks
  // list sees its change on the next access, while the read itself stays as it was.
  PyObject* bases;   // caches, owned; null until asked for
  PyObject* quals;
  PyObject* blocks;
};

ReadObject* asRead(PyObject* object) { return reinterpret_cast<ReadObject*>(object); }

// Undoes newReadObject. The type is fetched first because the object's memory is gone after
// tp_free, and it is released last because an instance of a heap type owns a reference to its
// type.
void readDealloc(PyObject* object) {
  ReadObject* self = asRead(object);
  PyTypeObject* type = Py_TYPE(object);
  Py_CLEAR(self->bases);
  Py_CLEAR(self->quals);
  Py_CLEAR(self->blocks);
  // Python frees raw memory and runs no C++ destructors, so without this call the weak count of
  // the batch's control block would never drop.
  self->batch.~weak_ptr();
  Py_CLEAR(self->owner);
  type->tp_free(object);
  Py_DECREF(type);
  countScriptObject(-1);
}

// Null becomes None. Bytes that are not valid UTF-8 become lone surrogates instead of raising: a
// stray 0xE9 reads as U+DCE9, and encoding with the same error handler gives the byte back.
PyObject* text(const char* value) {
  if (!value)
    Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(value, static_cast<Py_ssize_t>(std::strlen(value)), "surrogateescape");
}

// Sets the exception and returns null, so a caller can write return malformed() in one step.
PyObject* malformed() {
  PyErr_SetString(PyExc_TypeError, "Malformed auxiliary data");
  return nullptr;
}

// Copies the bytes out because values in auxiliary data follow each other unpadded, and reading
// through a cast pointer could be misaligned.
template <class T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);  // little-endian, as the host
  return value;
}

// Bytes of one value of a fixed-size type letter; 0 for Z, H and B, -1 for
// an unknown letter.
int fixedSize(char type) {
  switch (type) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': case 'F': return 4;
    case 'd': case 'D': return 8;
    case 'Z': case 'H': case 'B': return 0;
    default: return -1;
  }
}

PyObject* unknownType(char type) {
  // %c takes a code point: a byte above 127 must not turn negative.
  PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", static_cast<unsigned char>(type));
  return nullptr;
}

// Read objects and their attributes.

Read* checked(PyObject* object) { return readFromObject(object); }

PyObject* getName(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? text(read->name) : nullptr;
}

// Gives the Context's own group object, so reads of one group share it. The group's index is its
// position in the Context's tuple; a read without a group, or with an index outside the tuple,
// gives None.
PyObject* getGroup(PyObject* object, void*) {
  Read* read = checked(object);
  if (!read)
    return nullptr;
  PyObject* groups = contextReadGroups(asRead(object)->owner);
  if (!read->readGroup || !groups || read->readGroup->index < 0 ||
      read->readGroup->index >= PyTuple_GET_SIZE(groups))
    Py_RETURN_NONE;
  // The tuple lends this reference, and a getter must return one of its own.
  PyObject* group = PyTuple_GET_ITEM(groups, read->readGroup->index);
  Py_INCREF(group);
  return group;
}

PyObject* getBases(PyObject* object, void*) {
  ReadObject* self = asRead(object);
  Read* read = checked(object);
  if (!read)
    return nullptr;
  if (read->len <= 0)
    Py_RETURN_NONE;
  if (!self->bases && !(self->bases = PyUnicode_FromStringAndSize(read->getBases(), read->len)))
    return nullptr;
  Py_INCREF(self->bases);
  return self->bases;
}

PyObject* getQuals(PyObject* object, void*) {
  ReadObject* self = asRead(object);
  Read* read = checked(object);
  if (!read)
    return nullptr;
  if (read->len <= 0)
    Py_RETURN_NONE;
  // A script sees the record as stored, as pysam shows it: a read stored
  // without qualities has 255 in every byte, not the quality the callers
  // weigh such bases at.
  if (!self->quals) {
    // A null source makes a bytearray of the right length with unset contents, which the memset
    // below fills once the allocation is known to have worked.
    self->quals = read->qualsAbsent ? PyByteArray_FromStringAndSize(nullptr, read->len)
                                    : PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(read->getQuals()),
                                                                    read->len);
    if (!self->quals)
      return nullptr;
    if (read->qualsAbsent)
      std::memset(PyByteArray_AS_STRING(self->quals), 0xff, static_cast<std::size_t>(read->len));
  }
  Py_INCREF(self->quals);
  return self->quals;
}

PyObject* getFlags(PyObject* object, void*) {
  Read* read = checked(object);
  // As stored, as pysam shows it: an unpaired read's mate bits included.
  return read ? PyLong_FromLong(read->storedFlag()) : nullptr;
}

PyObject* getCigar(PyObject* object, void*) {
  Read* read = checked(object);
  if (!read)
    return nullptr;
  // The CIGAR as stored, as pysam shows it; cigar_blocks shows its reading.
  const std::string cigar = read->storedCigarString();
  return PyUnicode_FromStringAndSize(cigar.data(), static_cast<Py_ssize_t>(cigar.size()));
}

// Builds a list of (op, refStart, refEnd, queryStart, queryEnd) tuples, one per block the iterator
// yields.
PyObject* getCigarBlocks(PyObject* object, void*) {
  ReadObject* self = asRead(object);
  Read* read = checked(object);
  if (!read)
    return nullptr;
  if (!self->blocks) {
    PyObject* list = PyList_New(0);
    if (!list)
      return nullptr;
    CigarBlockIter it;
    read->beginBlocks(it, 0, 0xffffffffu, 0xffffffffu);
    while (read->nextBlock(it)) {
      const char op = static_cast<char>(it.opChar);
      // The op is a single char without a terminating NUL, so it is passed with an explicit length
      // of 1.
      PyObject* block = Py_BuildValue("(s#IIii)", &op, static_cast<Py_ssize_t>(1), it.refStart, it.refEnd,
                                      it.queryStart, it.queryEnd);
      if (!block || PyList_Append(list, block) < 0) {
        Py_XDECREF(block);
        Py_DECREF(list);
        return nullptr;
      }
      // PyList_Append took its own reference, so this one must go or each block would leak.
      Py_DECREF(block);
    }
    // Stored only when complete: a failure inside the loop leaves the cache null, and the next
    // access starts again.
    self->blocks = list;
  }
  Py_INCREF(self->blocks);
  return self->blocks;
}

PyObject* getChr(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? text(read->contigName()) : nullptr;
}

PyObject* getMateChr(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? text(read->mateContigName()) : nullptr;
}

PyObject* getStart(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? PyLong_FromUnsignedLong(read->pos) : nullptr;
}

PyObject* getEnd(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? PyLong_FromUnsignedLong(read->end) : nullptr;
}

PyObject* getMateStart(PyObject* object, void*) {
  Read* read = checked(object);
  // The position is shown unsigned, so a matePos of -1 reads as 4294967295 in the script.
  return read ? PyLong_FromUnsignedLong(static_cast<std::uint32_t>(read->matePos)) : nullptr;
}

PyObject* getInsertSize(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? PyLong_FromLong(read->insertSize) : nullptr;
}

PyObject* getMapQual(PyObject* object, void*) {
  Read* read = checked(object);
  return read ? PyLong_FromLong(read->mapq) : nullptr;
}

// aux() returns a list of (tag, value) pairs for the whole record; aux(tag) returns that tag's
// value, or None when the record lacks it. A read that is not a BAMRead gives None either way.
PyObject* readAux(PyObject* object, PyObject* args) {
  const char* tag = nullptr;
  if (!PyArg_ParseTuple(args, "|s:aux", &tag))
    return nullptr;
  Read* read = checked(object);
  if (!read)
    return nullptr;
  const BAMRead* bam = dynamic_cast<const BAMRead*>(read);
  if (!bam)
    Py_RETURN_NONE;
  const bam1_t* record = &bam->record;
  const std::uint8_t* end = record->data + record->data_len;
  if (!tag)
    return auxFields(bamAux(record), end);
  // Only the first two characters count. The test on tag[0] keeps an empty string from being read
  // past its terminator.
  const char wanted[2] = {tag[0], tag[0] ? tag[1] : '\0'};
  const std::uint8_t* type = findAuxTag(record, wanted);
  if (!type)
    Py_RETURN_NONE;
  // The found pointer is at the type letter, and the value starts one byte later.
  const std::uint8_t* cursor = type + 1;
  return auxValue(static_cast<char>(*type), cursor, end);
}

PyMethodDef readMethods[] = {
    {"aux", readAux, METH_VARARGS, "Auxiliary data"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make every attribute read-only: assigning to one raises AttributeError.
PyGetSetDef readAttributes[] = {
    {"name", getName, nullptr, "read name", nullptr},
    {"group", getGroup, nullptr, "read group", nullptr},
    {"bases", getBases, nullptr, "bases", nullptr},
    {"quals", getQuals, nullptr, "quals", nullptr},
    {"flags", getFlags, nullptr, "flags", nullptr},
    {"cigar", getCigar, nullptr, "cigar", nullptr},
    {"cigar_blocks", getCigarBlocks, nullptr, "cigar blocks", nullptr},
    {"chr", getChr, nullptr, "chr", nullptr},
    {"start", getStart, nullptr, "start", nullptr},
    {"end", getEnd, nullptr, "end", nullptr},
    {"mate_chr", getMateChr, nullptr, "mate_chr", nullptr},
    {"mate_start", getMateStart, nullptr, "mate_start", nullptr},
    {"insert_size", getInsertSize, nullptr, "insert_size", nullptr},
    {"map_qual", getMapQual, nullptr, "map_qual", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot readSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(readDealloc)},
    {Py_tp_doc, const_cast<char*>("Read objects")},
    {Py_tp_methods, readMethods},
    {Py_tp_getset, readAttributes},
    {0, nullptr},
};

// Scripts cannot call kestrova.Read() themselves; an instance made that way would have no
// constructed batch pointer and no owner.
PyType_Spec readSpec = {
    "kestrova.Read", sizeof(ReadObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, readSlots,
};

}  // namespace

PyTypeObject* newReadType() { return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&readSpec)); }

// Returns a new reference, or null with the Python error set. The new object takes its own
// reference to the Context.
PyObject* newReadObject(PyTypeObject* type, PyObject* context, const std::shared_ptr<ReadBatch>& batch,
                        int index) {
  PyObject* object = type->tp_alloc(type, 0);
  if (!object)
    return nullptr;
  countScriptObject(+1);
  ReadObject* self = asRead(object);
  // tp_alloc returns zeroed memory, which leaves the three caches null but constructs nothing, so
  // the weak_ptr is built here before use.
  new (&self->batch) std::weak_ptr<ReadBatch>(batch);
  self->index = index;
  self->owner = context;
  Py_INCREF(context);
  return object;
}

// The batch is locked only for the lookup. The returned pointer does not keep it alive, so callers
// use it at once and do not store it.
Read* readFromObject(PyObject* object) {
  ReadObject* self = asRead(object);
  std::shared_ptr<ReadBatch> batch = self->batch.lock();
  if (!batch || self->index < 0 || static_cast<std::size_t>(self->index) >= batch->size()) {
    PyErr_SetString(PyExc_RuntimeError, "The read has been purged");
    return nullptr;
  }
  return (*batch)[static_cast<std::size_t>(self->index)];
}

// Decodes one value at cursor and moves cursor past it, which is how auxFields and the array case
// below step through the data. Returns null with TypeError set for an unknown letter or a value
// that would run beyond end.
PyObject* auxValue(char type, const std::uint8_t*& cursor, const std::uint8_t* end) {
  const int size = fixedSize(type);
  if (size < 0)
    return unknownType(type);
  if (size > 0) {
    if (end - cursor < size)
      return malformed();
    const std::uint8_t* at = cursor;
    cursor += size;
    switch (type) {
      case 'A': return PyUnicode_FromOrdinal(*at);
      case 'c': return PyLong_FromLong(load<std::int8_t>(at));
      case 'C': return PyLong_FromLong(load<std::uint8_t>(at));
      case 's': return PyLong_FromLong(load<std::int16_t>(at));
      case 'S': return PyLong_FromLong(load<std::uint16_t>(at));
      case 'i': return PyLong_FromLong(load<std::int32_t>(at));
      case 'I': return PyLong_FromUnsignedLong(load<std::uint32_t>(at));
      case 'f': case 'F': return PyFloat_FromDouble(load<float>(at));
      // Only d and D get here, since fixedSize has already turned unknown letters away.
      default: return PyFloat_FromDouble(load<double>(at));
    }
  }
  if (type == 'Z' || type == 'H') {
    const void* nul = std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor));
    if (!nul)
      return malformed();
    const auto* stop = static_cast<const std::uint8_t*>(nul);
    PyObject* value = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(cursor), stop - cursor,
                                           "surrogateescape");
    // Steps over the NUL too: the value "ab" moves the cursor by 3.
    cursor = stop + 1;
    return value;
  }
  // B: a subtype, a count, then the values.
  if (end - cursor < 5)
    return malformed();
  const char subtype = static_cast<char>(cursor[0]);
  const std::int32_t count = load<std::int32_t>(cursor + 1);
  const int elementSize = fixedSize(subtype);
  if (elementSize < 0)
    return unknownType(subtype);
  // Skips one subtype byte and four count bytes. With subtype s and count 2, the values need 2 * 2
  // = 4 more bytes, so the array takes 9 in all.
  cursor += 5;
  // Every value takes at least one byte: a count beyond what is left cannot
  // be right, and must not size the tuple.
  if (count < 0 || count > end - cursor ||
      (elementSize > 0 && static_cast<std::int64_t>(count) * elementSize > end - cursor))
    return malformed();
  PyObject* tuple = PyTuple_New(count);
  if (!tuple)
    return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    PyObject* value = auxValue(subtype, cursor, end);
    if (!value) {
      // Slots not yet filled are null, which the tuple's deallocation accepts, so a partly filled
      // tuple can be dropped.
      Py_DECREF(tuple);
      return nullptr;
    }
    // The tuple takes over the reference, so value is not released here.
    PyTuple_SET_ITEM(tuple, i, value);
  }
  return tuple;
}

// Walks the fields from begin to end. Each is two tag bytes, a type letter and a value: N, M, C
// and the byte 5 give ("NM", 5) and move the cursor by 4. One bad field fails the whole list, as
// nothing after it can be located.
PyObject* auxFields(const std::uint8_t* begin, const std::uint8_t* end) {
  PyObject* list = PyList_New(0);
  if (!list)
    return nullptr;
  for (const std::uint8_t* cursor = begin; cursor < end;) {
    if (end - cursor < 3) {
      Py_DECREF(list);
      return malformed();
    }
    const char type = static_cast<char>(cursor[2]);
    PyObject* tag = PyUnicode_DecodeLatin1(reinterpret_cast<const char*>(cursor), 2, nullptr);
    cursor += 3;
    // Each step runs only if the one before succeeded, so a single check of pair below covers all
    // three failures.
    PyObject* value = tag ? auxValue(type, cursor, end) : nullptr;
    PyObject* pair = value ? PyTuple_Pack(2, tag, value) : nullptr;
    // PyTuple_Pack took its own references, so both are released whether or not the pair was made.
    Py_XDECREF(tag);
    Py_XDECREF(value);
    if (!pair || PyList_Append(list, pair) < 0) {
      Py_XDECREF(pair);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(pair);
  }
  return list;
}

}  // namespace python
