// StringMdbSet.cpp: the read-name set over LMDB.
#include "readdata/filter/StringMdbSet.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/FieldParse.h"

#include <lmdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

[[noreturn]] void fail(int line, const char* call, int rc) {
  std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE_NAME__, line, call, mdb_strerror(rc));
  throw std::runtime_error(lookupErrorFormat("mdb failed"));
}

// `call` is the text of the failing call, as the report line shows it.
#define MDB_CHECK(rc, call)                \
  do {                                     \
    int mdbRc_ = (rc);                     \
    if (mdbRc_ != 0) fail(__LINE__, call, mdbRc_); \
  } while (0)

MDB_val keyOf(const char* name) {
  if (!name) name = "";
  return MDB_val{std::strlen(name), const_cast<char*>(name)};
}

}  // namespace

StringMdbSet::StringMdbSet(std::string filename, std::string mode, uint64_t mapSize)
    : filename_(std::move(filename)), mode_(std::move(mode)), mapSize_(mapSize) {}

StringMdbSet::~StringMdbSet() { close(); }

void StringMdbSet::close() {
  if (!env_) return;
  if (dbiOpen_) mdb_dbi_close(env_, dbi_);
  mdb_env_close(env_);
  env_ = nullptr;
  dbiOpen_ = false;
}

void StringMdbSet::open() {
  const bool readOnly = mode_ == "r";
  MDB_CHECK(mdb_env_create(&env_), "mdb_env_create(&env)");
  MDB_CHECK(mdb_env_set_maxreaders(env_, 256 + 1), "mdb_env_set_maxreaders(env, 256+1)");
  // Every writing mode takes the map size, so that a grown map really is larger.
  if (!readOnly) MDB_CHECK(mdb_env_set_mapsize(env_, mapSize_), "mdb_env_set_mapsize(env, mapsize)");
  MDB_CHECK(mdb_env_set_maxdbs(env_, 4), "mdb_env_set_maxdbs(env, 4)");
  unsigned flag = readOnly ? MDB_RDONLY : mode_ == "w" ? MDB_WRITEMAP : 0;
  // A set this run writes is an output: under its temporary name until the run succeeds.
  const std::string path = readOnly ? runFiles().nameOf(filename_) : runFiles().nameToWrite(filename_);
  MDB_CHECK(mdb_env_open(env_, path.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, 0664),
            "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664)");
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env_, nullptr, readOnly ? MDB_RDONLY : 0, &txn),
            "mdb_txn_begin(env, NULL, (rw_mode == \"r\") ? MDB_RDONLY : 0, &txn)");
  int rc = mdb_dbi_open(txn, nullptr, readOnly ? 0 : MDB_CREATE, &dbi_);
  if (rc != 0) {
    mdb_txn_abort(txn);
    MDB_CHECK(rc, "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)");
  }
  MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
  dbiOpen_ = true;
  if (readOnly) checkNames();
}

namespace {

// What insert stores: read names (SAM 1.4: 1 to 254 printable characters, as
// the reads' own are) with empty values, in the store's byte order. The first
// entry that is not, as a message; "" when every one is. LMDB keeps no
// checksum: a damaged page shows only so.
std::string firstDamagedEntry(const std::string& path) {
  MDB_env* env = nullptr;
  MDB_CHECK(mdb_env_create(&env), "mdb_env_create(&env)");
  struct Closer {
    MDB_env* env;
    ~Closer() { mdb_env_close(env); }
  } closer{env};
  MDB_CHECK(mdb_env_set_maxdbs(env, 4), "mdb_env_set_maxdbs(env, 4)");
  MDB_CHECK(mdb_env_open(env, path.c_str(), MDB_NOSYNC | MDB_RDONLY | MDB_NOSUBDIR | MDB_NOLOCK, 0664),
            "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|MDB_RDONLY|MDB_NOSUBDIR|MDB_NOLOCK, 0664)");
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
  MDB_dbi dbi = 0;
  MDB_CHECK(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open(txn, NULL, 0, &dbi)");
  MDB_cursor* cursor = nullptr;
  MDB_CHECK(mdb_cursor_open(txn, dbi, &cursor), "mdb_cursor_open(txn, dbi, &cursor)");
  std::string previous, fault;
  std::uint64_t entry = 0;
  MDB_val key, value;
  int rc;
  for (rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
    ++entry;
    const std::string_view name(static_cast<const char*>(key.mv_data), key.mv_size);
    if (name.empty() || name.size() > 254)
      fault = "a name of " + std::to_string(name.size()) + " bytes (a read name has 1 to 254)";
    else if (std::any_of(name.begin(), name.end(), [](char c) { return !isPrintableAscii(static_cast<unsigned char>(c)); }))
      fault = "the name " + quotedField(name) + ", which holds a byte that is no printable character";
    else if (value.mv_size != 0)
      fault = "the name " + quotedField(name) + " with a value of " + std::to_string(value.mv_size) + " bytes";
    else if (entry > 1 && !(previous < name))
      fault = "the name " + quotedField(name) + " out of order after " + quotedField(previous);
    if (!fault.empty()) break;
    previous.assign(name);
  }
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  if (!fault.empty()) return path + ": entry " + std::to_string(entry) + " of the name database is " + fault;
  if (rc != MDB_NOTFOUND)
    return path + ": reading entry " + std::to_string(entry + 1) + " of the name database failed: " +
           mdb_strerror(rc);
  return "";
}

}  // namespace

void StringMdbSet::checkNames() const {
  const std::string path = runFiles().nameOf(filename_);
  // In a child process of its own: LMDB follows its pages as they are, and a
  // damaged one can lead it past the file's map; the child's end says so
  // without ending the run. The child only reads.
  int pipeEnds[2];
  const pid_t child = ::pipe(pipeEnds) == 0 ? ::fork() : -1;
  if (child < 0) {
    const std::string fault = firstDamagedEntry(path);
    if (!fault.empty()) throw std::runtime_error(fault + ": the file is damaged");
    return;
  }
  if (child == 0) {
    // The run's crash report and clean-up belong to the run, not to this walk.
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) ::signal(sig, SIG_DFL);
    ::close(pipeEnds[0]);
    std::string fault;
    int status = 0;
    try {
      fault = firstDamagedEntry(path);
      status = fault.empty() ? 0 : 1;
    } catch (const std::exception& e) {
      fault = path + ": the name database cannot be read: " + e.what();
      status = 1;
    }
    for (std::size_t at = 0; at < fault.size();) {
      const ssize_t n = ::write(pipeEnds[1], fault.data() + at, fault.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(status);
  }
  ::close(pipeEnds[1]);
  std::string fault;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) fault.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    throw std::runtime_error(filename_ + ": reading the name database ended with signal " +
                             std::to_string(WTERMSIG(status)) + ": the file is damaged");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error((fault.empty() ? filename_ + ": the name database cannot be read" : fault) +
                             ": the file is damaged");
}

bool StringMdbSet::contains(const char* name) const {
  MDB_val key = keyOf(name), value;
  // The store takes no empty key and none beyond its key limit: such a name
  // is never in the set.
  if (key.mv_size == 0 || key.mv_size > static_cast<std::size_t>(mdb_env_get_maxkeysize(env_))) return false;
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
  // Only "not found" means absent: a damaged database must not pass reads
  // that it lists.
  int rc = mdb_get(txn, dbi_, &key, &value);
  if (rc != 0 && rc != MDB_NOTFOUND) {
    mdb_txn_abort(txn);
    MDB_CHECK(rc, "mdb_get(txn, dbi, &key, &data)");
  }
  MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
  return rc == 0;
}

uint64_t StringMdbSet::size() const {
  MDB_txn* txn = nullptr;
  MDB_CHECK(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
  MDB_stat mst;
  int rc = mdb_stat(txn, dbi_, &mst);
  if (rc != 0) {
    mdb_txn_abort(txn);
    MDB_CHECK(rc, "mdb_stat(txn, dbi, &mst)");
  }
  MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
  return mst.ms_entries;
}

void StringMdbSet::grow() {
  MDB_envinfo info;
  MDB_CHECK(mdb_env_info(env_, &info), "mdb_env_info(env, &info)");
  mapSize_ = static_cast<uint64_t>(info.me_mapsize) * 2;
  close();
  open();
}

bool StringMdbSet::insert(const char* name) {
  for (;;) {
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin(env, NULL, 0, &txn)");
    MDB_val key = keyOf(name), value{0, nullptr};
    int rc = mdb_put(txn, dbi_, &key, &value, MDB_NODUPDATA);
    if (rc == MDB_MAP_FULL) {
      mdb_txn_abort(txn);
      grow();
      continue;
    }
    if (rc == MDB_KEYEXIST) rc = 0;  // already there: stays once
    if (rc != 0) {  // the store refuses the name
      mdb_txn_abort(txn);
      return false;
    }
    rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL) {
      grow();
      continue;
    }
    // A lost commit would silently drop names that later runs rely on.
    MDB_CHECK(rc, "mdb_txn_commit(txn)");
    return true;
  }
}

bool StringMdbSet::insertAll(const std::vector<std::string>& names) {
  for (;;) {
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin(env, NULL, 0, &txn)");
    bool full = false;
    for (const std::string& name : names) {
      MDB_val key = keyOf(name.c_str()), value{0, nullptr};
      if (mdb_put(txn, dbi_, &key, &value, MDB_NODUPDATA) == MDB_MAP_FULL) {
        full = true;
        break;
      }
    }
    if (full) {
      mdb_txn_abort(txn);
      grow();
      continue;
    }
    int rc = mdb_txn_commit(txn);
    if (rc == MDB_MAP_FULL) {
      grow();
      continue;
    }
    MDB_CHECK(rc, "mdb_txn_commit(txn)");
    return true;
  }
}
