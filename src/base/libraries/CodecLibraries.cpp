// CodecLibraries.cpp: the bzip2, LZMA and LMDB functions the program calls,
// defined here under their own names and bound on first call to the runtime
// libraries, opened by the sonames the build found (KESTROVA_BZ2_SONAME,
// KESTROVA_LZMA_SONAME, KESTROVA_LMDB_SONAME). Only CRAM blocks of those two
// codecs and LMDB name sets use them, so every other run starts without
// loading them. The executable links these definitions as objects, ahead of
// the libraries, and so needs none of them; tests link the libraries directly.
// Hidden, like the OpenSSL definitions: the program's calls bind to them.
#include <bzlib.h>
#include <lmdb.h>
#include <lzma.h>

#include "base/libraries/RuntimeLibrary.h"

namespace {

enum Library { kBz2, kLzma, kLmdb };

const char* nameOf(Library which) { return which == kBz2 ? "bzip2" : which == kLzma ? "LZMA" : "LMDB"; }

const char* soname(Library which) {
  return which == kBz2 ? KESTROVA_BZ2_SONAME : which == kLzma ? KESTROVA_LZMA_SONAME : KESTROVA_LMDB_SONAME;
}

// Each library is opened once; a failed open throws, and the next call tries
// again.
void* handleOf(Library which) {
  if (which == kBz2) {
    static void* const bz2 = openRuntimeLibrary(nameOf(kBz2), KESTROVA_BZ2_SONAME);
    return bz2;
  }
  if (which == kLzma) {
    static void* const lzma = openRuntimeLibrary(nameOf(kLzma), KESTROVA_LZMA_SONAME);
    return lzma;
  }
  static void* const lmdb = openRuntimeLibrary(nameOf(kLmdb), KESTROVA_LMDB_SONAME);
  return lmdb;
}

void* bindSymbol(Library which, const char* name) {
  return runtimeSymbol(handleOf(which), nameOf(which), soname(which), name);
}

}  // namespace

// The LZMA functions are declared noexcept: a library that cannot be loaded
// ends the process there, with the reason, as an install without it would.
KESTROVA_BOUND(kBz2, int, BZ2_bzBuffToBuffCompress,
               (char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int blockSize100k,
                int verbosity, int workFactor),
               (dest, destLen, source, sourceLen, blockSize100k, verbosity, workFactor))
KESTROVA_BOUND(kBz2, int, BZ2_bzBuffToBuffDecompress,
               (char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int small, int verbosity),
               (dest, destLen, source, sourceLen, small, verbosity))

KESTROVA_BOUND(kLzma, lzma_ret, lzma_code, (lzma_stream * strm, lzma_action action), (strm, action), noexcept)
KESTROVA_BOUND(kLzma, void, lzma_end, (lzma_stream * strm), (strm), noexcept)
KESTROVA_BOUND(kLzma, lzma_ret, lzma_easy_buffer_encode,
               (uint32_t preset, lzma_check check, const lzma_allocator* allocator, const uint8_t* in,
                size_t inSize, uint8_t* out, size_t* outPos, size_t outSize),
               (preset, check, allocator, in, inSize, out, outPos, outSize), noexcept)
KESTROVA_BOUND(kLzma, uint64_t, lzma_easy_decoder_memusage, (uint32_t preset), (preset), noexcept)
KESTROVA_BOUND(kLzma, size_t, lzma_stream_buffer_bound, (size_t uncompressedSize), (uncompressedSize), noexcept)
KESTROVA_BOUND(kLzma, lzma_ret, lzma_stream_decoder, (lzma_stream * strm, uint64_t memlimit, uint32_t flags),
               (strm, memlimit, flags), noexcept)

KESTROVA_BOUND(kLmdb, char*, mdb_strerror, (int err), (err))
KESTROVA_BOUND(kLmdb, int, mdb_env_create, (MDB_env * *env), (env))
KESTROVA_BOUND(kLmdb, int, mdb_env_open, (MDB_env * env, const char* path, unsigned int flags, mdb_mode_t mode),
               (env, path, flags, mode))
KESTROVA_BOUND(kLmdb, int, mdb_env_info, (MDB_env * env, MDB_envinfo* stat), (env, stat))
KESTROVA_BOUND(kLmdb, void, mdb_env_close, (MDB_env * env), (env))
KESTROVA_BOUND(kLmdb, int, mdb_env_set_mapsize, (MDB_env * env, size_t size), (env, size))
KESTROVA_BOUND(kLmdb, int, mdb_env_set_maxreaders, (MDB_env * env, unsigned int readers), (env, readers))
KESTROVA_BOUND(kLmdb, int, mdb_env_set_maxdbs, (MDB_env * env, MDB_dbi dbs), (env, dbs))
KESTROVA_BOUND(kLmdb, int, mdb_env_get_maxkeysize, (MDB_env * env), (env))
KESTROVA_BOUND(kLmdb, int, mdb_txn_begin, (MDB_env * env, MDB_txn* parent, unsigned int flags, MDB_txn** txn),
               (env, parent, flags, txn))
KESTROVA_BOUND(kLmdb, int, mdb_txn_commit, (MDB_txn * txn), (txn))
KESTROVA_BOUND(kLmdb, void, mdb_txn_abort, (MDB_txn * txn), (txn))
KESTROVA_BOUND(kLmdb, int, mdb_dbi_open, (MDB_txn * txn, const char* name, unsigned int flags, MDB_dbi* dbi),
               (txn, name, flags, dbi))
KESTROVA_BOUND(kLmdb, int, mdb_stat, (MDB_txn * txn, MDB_dbi dbi, MDB_stat* stat), (txn, dbi, stat))
KESTROVA_BOUND(kLmdb, void, mdb_dbi_close, (MDB_env * env, MDB_dbi dbi), (env, dbi))
KESTROVA_BOUND(kLmdb, int, mdb_cursor_open, (MDB_txn * txn, MDB_dbi dbi, MDB_cursor** cursor), (txn, dbi, cursor))
KESTROVA_BOUND(kLmdb, void, mdb_cursor_close, (MDB_cursor * cursor), (cursor))
KESTROVA_BOUND(kLmdb, int, mdb_cursor_get, (MDB_cursor * cursor, MDB_val* key, MDB_val* data, MDB_cursor_op op),
               (cursor, key, data, op))
KESTROVA_BOUND(kLmdb, int, mdb_get, (MDB_txn * txn, MDB_dbi dbi, MDB_val* key, MDB_val* data), (txn, dbi, key, data))
KESTROVA_BOUND(kLmdb, int, mdb_put, (MDB_txn * txn, MDB_dbi dbi, MDB_val* key, MDB_val* data, unsigned int flags),
               (txn, dbi, key, data, flags))
