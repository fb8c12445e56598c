// IndexFuzzBody.h: loads an arbitrary byte string as a .tbi (its content, then
// compressed into BGZF as the format stores it) or as a linear .idx, and, when
// it loads, queries every contig of it, also through the lazy loading of
// tabix, and looks for a line of its data file that it lists nowhere. Shared
// by the libFuzzer targets and the deterministic mutation tests.
#pragma once
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"

#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace indexfuzz {

// The text the golden .idx files of the tests index (tests/data/readdata/index/idx).
inline constexpr char kGoldenVcf[] =
    "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    "chr1\t101\t.\tA\tG\t.\t.\t.\nchr1\t16101\t.\tACGT\tA\t.\t.\t.\n"
    "chr1\t16200\t.\tC\tT\t.\t.\t.\nchr2\t41000\t.\tGA\tG\t.\t.\t.\n";

// Data files in `dir`, dated 1970 so that no index is out of date: with.vcf
// holds the golden VCF text, with.vcf.gz 4096 bytes (only its size matters);
// and a second name of each that has no data file, so that offsets are
// checked against the data, or not at all.
struct Files {
  explicit Files(std::string dir) : dir(std::move(dir)) {
    const std::string filler(4096, 'x');
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"/with.vcf.gz", filler},
                                     std::pair<const char*, std::string>{"/with.vcf", kGoldenVcf}}) {
      std::FILE* f = std::fopen((this->dir + name).c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      struct utimbuf times = {1, 1};
      utime((this->dir + name).c_str(), &times);
    }
  }
  std::string dir;
};

inline void writeBytes(const std::string& path, const void* data, std::size_t size) {
  // A new file each time: file systems flush a file rewritten in place when
  // it is closed, which would make most of the time of each input.
  std::remove(path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// The bytes as BGZF blocks of stored (uncompressed) deflate data: what any
// BGZF reader reads, made without a compressor.
inline std::string bgzfOf(const uint8_t* data, std::size_t size) {
  std::string out;
  auto put16 = [&out](unsigned v) { out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8); };
  auto put32 = [&put16](uint32_t v) { put16(v & 0xffff), put16(v >> 16); };
  auto block = [&](const uint8_t* p, std::size_t n) {
    out.append("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    put16(static_cast<unsigned>(18 + 5 + n + 8 - 1));  // BSIZE
    out += '\x01';                                      // the final block, stored
    put16(static_cast<unsigned>(n));
    put16(static_cast<unsigned>(~n & 0xffff));
    out.append(reinterpret_cast<const char*>(p), n);
    put32(static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))));
    put32(static_cast<uint32_t>(n));
  };
  for (std::size_t at = 0; at < size; at += 0xff00) block(data + at, std::min<std::size_t>(0xff00, size - at));
  block(data, 0);  // the end-of-file block
  return out;
}

// Queries every indexed contig of a loaded index over a few windows.
inline void queryAll(GenomeIndex& index) {
  static const std::uint32_t kWindows[][2] = {{0, 1}, {0, 16384}, {100000, 100100}, {1u << 28, 1u << 29},
                                              {0, 0xffffffffu}};
  std::vector<GenomeIndex::Chunk> chunks;
  for (const Contig& c : index.contigs()) {
    GenomeIndex::ContigIndex* ci = index.getContigIndex(c.name);
    if (!ci) continue;
    for (const auto& w : kWindows) {
      chunks.clear();
      (void)ci->query(w[0], w[1], chunks);
    }
    index.releaseContigIndex(ci);
  }
}

// Looks for a data line the loaded index lists nowhere: the answer is an
// offset of the data, or none, or a read failure.
inline void findUnlistedLine(const GenomeIndex& index, const std::string& dataPath) {
  std::unique_ptr<IOHandle> data = openIOHandleGz(dataPath.c_str(), "r");
  if (!data) return;
  std::string line;
  const std::int64_t at = index.firstUnlistedLine(*data, hasGzExtension(dataPath.c_str()), 0, '#', line);
  if (at < -2 || (at >= 0 && line.empty())) std::abort();
}

// The bytes are the uncompressed content of a .tbi file. Returns whether
// they loaded beside the data file.
inline bool exerciseTbiBytes(const Files& files, const uint8_t* data, std::size_t size) {
  bool loaded = false;
  const std::string compressed = bgzfOf(data, size);
  for (const char* name : {"/with.vcf.gz", "/none.vcf.gz"}) {
    const std::string dataPath = files.dir + name;
    writeBytes(dataPath + ".tbi", compressed.data(), compressed.size());
    Tabix index(GenomeIndex::Param{});
    if (!index.load(dataPath)) continue;
    loaded = loaded || name[1] == 'w';
    queryAll(index);
    findUnlistedLine(index, dataPath);
    // Read back lazily, a contig at a time: the same sections, read again.
    GenomeIndex::Param lazy;
    lazy.lazyLoad = lazy.coarse = true;
    Tabix again(lazy);
    if (!again.load(dataPath)) std::abort();  // the same bytes loaded once
    try {
      queryAll(again);
    } catch (const std::exception&) {
      std::abort();  // a section that loaded once reloads
    }
  }
  return loaded;
}

// The bytes are a linear .idx file. Returns whether they loaded beside the
// data file.
inline bool exerciseIdxBytes(const Files& files, const uint8_t* data, std::size_t size) {
  bool loaded = false;
  for (const char* name : {"/with.vcf", "/none.vcf"}) {
    const std::string dataPath = files.dir + name;
    writeBytes(dataPath + ".idx", data, size);
    LinearIndex index(GenomeIndex::Param{});
    if (!index.load(dataPath)) continue;
    loaded = loaded || name[1] == 'w';
    queryAll(index);
    findUnlistedLine(index, dataPath);
    (void)index.clone();
  }
  return loaded;
}

}  // namespace indexfuzz
