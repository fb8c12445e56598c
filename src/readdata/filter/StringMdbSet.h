// StringMdbSet.h: a set of read names kept in an LMDB database file, written
// by duplicate marking and read back by the read-name filter.
#pragma once
#include "readdata/filter/StringSetBase.h"

#include <cstdint>
#include <string>
#include <vector>

struct MDB_env;

// Each name is a key (its bytes without the NUL) with an empty value in the
// file's unnamed database. Modes: "r" reads; "w" writes through a write map that
// doubles whenever it fills; any other text writes without a write map. The file
// takes no lock: one process writes a set at a time, and a set is read only after
// its writer has closed it. Every operation runs a transaction of its own. In
// mode "r", contains() and size() may run on several threads at once; a writing
// set is used by one thread at a time.
//
// A failed LMDB call prints "<source>:<line>: <call>: <LMDB error text>" on
// stderr and throws std::runtime_error ("mdb failed").
class StringMdbSet : public StringSetBase {
 public:
  static constexpr uint64_t kInitialMapSize = 10485760;

  // Opens nothing yet: call open().
  StringMdbSet(std::string filename, std::string mode, uint64_t mapSize = kInitialMapSize);
  ~StringMdbSet() override;  // closes the database and the environment when open

  // In mode "r", also reads every stored name once: a set holding a name no
  // read can have, a value or names out of order throws std::runtime_error
  // naming the file and the entry (a damaged file).
  void open();
  bool contains(const char* name) const override;  // a null name is the empty name
  uint64_t size() const override;
  // False when the store refuses the name (the empty name, or one longer than
  // its 511-byte key limit): nothing is stored.
  bool insert(const char* name) override;
  bool load(const char* path) override { return loadLines(path); }
  // Stores every name in one transaction; names the store refuses are passed over.
  bool insertAll(const std::vector<std::string>& names);

  uint64_t mapSize() const { return mapSize_; }

 private:
  void close();
  void checkNames() const;
  void grow();  // doubles the map of a full environment and opens it again

  MDB_env* env_ = nullptr;
  unsigned int dbi_ = 0;
  bool dbiOpen_ = false;
  std::string filename_;
  std::string mode_;
  uint64_t mapSize_;
};
