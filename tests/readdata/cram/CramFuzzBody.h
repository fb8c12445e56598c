// CramFuzzBody.h: decodes an arbitrary byte string as a CRAM file from memory,
// for the libFuzzer target and the bounded mutation test. CRC32 and MD5 checks
// are off so that damaged data reaches the container, slice and record decoders.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "readdata/cram/CramFd.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/IOHandle.h"
#include "testutil/MemoryReader.h"

namespace cramfuzz {

using MemIOHandle = fuzzutil::MemoryReader;

// Decodes every record it can; returns the number handed out. Never crashes:
// failures end the walk (an unknown contig of the reference throws, and is caught).
inline int decodeAll(const uint8_t* data, std::size_t size, CramRef* ref) {
  std::unique_ptr<IOHandle> s = std::make_unique<MemIOHandle>(data, size);
  cram_fd* fd = cram_open_handle(s, "fuzz.cram", "r");
  if (!fd) return 0;
  fd->ref_cache = ref;
  fd->ignore_crc32 = 1;
  fd->ignore_md5 = 1;
  bam1_t* b = nullptr;
  int n = 0;
  try {
    for (; n < 200000 && cram_next_record(fd, &b) >= 0; ++n)
      if (checkBamRecord(b)) break;
  } catch (const std::runtime_error&) {
  }
  freeBamRecord(b);
  (void)cram_fd_close(fd);
  return n;
}

}  // namespace cramfuzz
