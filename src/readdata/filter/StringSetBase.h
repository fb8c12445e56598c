// StringSetBase.h: the interface of read-name sets (in memory or in an LMDB
// file), as the read-name filter and duplicate marking use them.
#pragma once
#include <cstdint>

// A set of NUL-terminated names. contains() and size() may run on several
// threads at once; insert() and load() on one thread with nothing else running.
class StringSetBase {
 public:
  virtual ~StringSetBase();
  StringSetBase(const StringSetBase&) = delete;
  StringSetBase& operator=(const StringSetBase&) = delete;

  virtual bool contains(const char* name) const = 0;
  virtual uint64_t size() const = 0;  // distinct names
  virtual bool insert(const char* name) = 0;
  // Adds every name of a text file (one a line); false when it cannot be
  // opened; throws as loadLines does.
  virtual bool load(const char* path) = 0;

 protected:
  StringSetBase() = default;
  // The common loader: a line whose first byte is '#' is skipped, others are
  // inserted without their leading and trailing white space (an empty line
  // inserts the empty name). False when `path` cannot be opened (errno tells
  // why); throws std::runtime_error naming the file and the line for a name
  // no read can have (longer than 254 characters, or holding a byte that is
  // no printable character) and for a read error.
  bool loadLines(const char* path);
};
