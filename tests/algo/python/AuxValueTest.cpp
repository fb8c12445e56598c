// AuxValueTest.cpp: the conversion of BAM auxiliary fields to Python values,
// in an embedded interpreter: every type letter, B arrays of each subtype, and
// values that run past the record's data, which must fail rather than be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/python/KestrovaModule.h"
#include "algo/python/PythonRuntime.h"

namespace {

// The repr of auxFields over `bytes`, or "<Kind>: <message>" when it fails.
std::string convert(const std::string& bytes) {
  // The cast to unsigned matters for bytes above 127: 0xfe stays 254 whether or not plain char is
  // signed.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // A copy of exactly the field bytes, so that reading past them is a heap
  // overflow that a sanitizer reports.
  std::unique_ptr<std::uint8_t[]> own(new std::uint8_t[bytes.size()]);
  // For the "no fields" case the size is 0, so nothing is copied and auxFields gets an empty
  // range, begin equal to end.
  std::copy(begin, begin + bytes.size(), own.get());
  // A null result means a Python exception is pending; otherwise the object is released below,
  // once its repr has been taken.
  PyObject* value = python::auxFields(own.get(), own.get() + bytes.size());
  std::string text;
  if (value) {
    PyObject* repr = PyObject_Repr(value);
    // The UTF-8 buffer belongs to repr, so it is copied into text before repr is released.
    text = PyUnicode_AsUTF8(repr);
    Py_DECREF(repr);
    Py_DECREF(value);
  } else {
    PyObject *type, *error, *trace;
    // Fetching also clears the pending exception, so the next case, run in the same interpreter,
    // does not start with this one's error set.
    PyErr_Fetch(&type, &error, &trace);
    // A fetched error may still be a bare message or null; normalizing makes it an exception
    // instance, whose str is the message.
    PyErr_NormalizeException(&type, &error, &trace);
    PyObject* message = PyObject_Str(error);
    text = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + PyUnicode_AsUTF8(message);
    Py_DECREF(message);
    // The X forms accept null, which trace is when the exception was raised with no Python frame
    // running.
    Py_XDECREF(type);
    Py_XDECREF(error);
    Py_XDECREF(trace);
  }
  return text;
}

// Builds a string from byte values. Zeros are kept, where a literal converted to std::string would
// end at the first one; ints let 0xfe be listed without a narrowing error.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes)
    s.push_back(static_cast<char>(v));
  return s;
}

TEST(AuxValueTest, FieldsAndMalformedValues) {
  python::Runtime::start();
  python::SubInterpreter interp;
  // convert calls the Python C API, so the lock is held through the loop. Locals are destroyed in
  // reverse order, so it goes before interp.
  python::LockScope lock(interp.threadState());
  struct Case {
    const char* what;
    std::string bytes;
    const char* want;
  };
  // Numbers are little-endian: fe ff is 0xfffe, -2 as 's' but 65534 as 'S', and 00 00 c0 3f is the
  // float 1.5. An array is 'B', subtype, four-byte count, then elements. The unknown type 0xfe
  // appears in its message as U+00FE, two bytes in UTF-8.
  const Case cases[] = {
      {"every scalar type",
       "XAAz" + b({'c', 'c', 'c', 0xfe, 'C', 'C', 'C', 0xfe, 's', 's', 's', 0xfe, 0xff, 'S', 'S', 'S', 0xfe, 0xff}) +
           b({'i', 'i', 'i', 0xfe, 0xff, 0xff, 0xff, 'I', 'I', 'I', 0xfe, 0xff, 0xff, 0xff}) +
           b({'f', 'f', 'f', 0, 0, 0xc0, 0x3f, 'd', 'd', 'd', 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}) +
           b({'Z', 'Z', 'Z', 'h', 'i', 0, 'H', 'H', 'H', '1', 'A', 0}),
       "[('XA', 'z'), ('cc', -2), ('CC', 254), ('ss', -2), ('SS', 65534), ('ii', -2), ('II', 4294967294), "
       "('ff', 1.5), ('dd', 1.5), ('ZZ', 'hi'), ('HH', '1A')]"},
      {"arrays of c, S and f",
       b({'B', '1', 'B', 'c', 3, 0, 0, 0, 1, 0xff, 2, 'B', '2', 'B', 'S', 1, 0, 0, 0, 0xff, 0xff}) +
           b({'B', '3', 'B', 'f', 1, 0, 0, 0, 0, 0, 0x80, 0x3f}),
       "[('B1', (1, -1, 2)), ('B2', (65535,)), ('B3', (1.0,))]"},
      {"empty array", b({'B', '0', 'B', 'i', 0, 0, 0, 0}), "[('B0', ())]"},
      {"no fields", "", "[]"},
      {"unknown type", b({'X', 'Y', 'q', 1}), "TypeError: Unknown auxiliary data type 'q'"},
      {"type byte above 127", b({'X', 'Y', 0xfe, 1}), "TypeError: Unknown auxiliary data type '\xc3\xbe'"},
      {"unknown array subtype", b({'X', 'Y', 'B', 'q', 0, 0, 0, 0}), "TypeError: Unknown auxiliary data type 'q'"},
      {"text without its NUL", b({'X', 'Y', 'Z', 'a', 'b'}), "TypeError: Malformed auxiliary data"},
      {"int cut short", b({'X', 'Y', 'i', 1, 2}), "TypeError: Malformed auxiliary data"},
      {"array count beyond the data", b({'X', 'Y', 'B', 'i', 2, 0, 0, 0, 1, 0, 0, 0}),
       "TypeError: Malformed auxiliary data"},
      {"huge array count", b({'X', 'Y', 'B', 'c', 0xff, 0xff, 0xff, 0x7f, 1}), "TypeError: Malformed auxiliary data"},
      {"negative array count", b({'X', 'Y', 'B', 'c', 0xff, 0xff, 0xff, 0xff}), "TypeError: Malformed auxiliary data"},
      {"array header cut short", b({'X', 'Y', 'B', 'c', 1}), "TypeError: Malformed auxiliary data"},
      {"tag without a type", b({'X', 'Y'}), "TypeError: Malformed auxiliary data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convert(c.bytes), c.want);
  }
}

}  // namespace
