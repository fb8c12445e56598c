// Hdf5FileCheck.cpp: the byte-level checks of an HDF5 file made before the
// HDF5 library reads it.
#include "algo/cnv/Hdf5FileCheck.h"
#include "base/files/RunFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace cnv {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
// The stored form of a variable-length string with 8-byte addresses: its
// length (4 bytes), then the heap ID, a collection address (8) and an object
// index (4).
constexpr std::size_t kStringRecord = 16;
// A global heap collection and each of its objects start with 16 bytes of
// header; objects are padded to a multiple of 8 bytes.
constexpr std::uint64_t kHeapHeader = 16;

std::uint64_t little(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

Hdf5FileCheck::Hdf5FileCheck(const std::string& path) {
  fd_ = ::open(runFiles().nameOf(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    problem_ = std::strerror(errno);
    return;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem_ = "not a regular file";
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  // The superblock starts the file or follows a user block of 512, 1024,
  // 2048 ... bytes.
  std::uint64_t at = 0;
  // Version 1 keeps its end-of-file address at bytes 44 to 51, the others
  // before byte 48.
  unsigned char sb[52];
  for (;; at = at == 0 ? 512 : at * 2) {
    if (at + sizeof kSignature > size_) {
      problem_ = "not an HDF5 file (no HDF5 signature)";
      return;
    }
    if (readAt(at, sb, sizeof kSignature) && std::memcmp(sb, kSignature, sizeof kSignature) == 0) break;
  }
  if (!readAt(at, sb, 48) || (sb[8] == 1 && !readAt(at, sb, sizeof sb))) {
    problem_ = "truncated: the file ends inside its superblock";
    return;
  }
  // Versions 0 and 1 keep the address and length sizes at bytes 13 and 14 and
  // the base address at 24 (28 in version 1); versions 2 and 3 at 9, 10 and
  // 12. The end-of-file address follows the base address by 16 bytes in all.
  const int version = sb[8];
  int addressBytes, lengthBytes, baseAt;
  if (version <= 1) {
    addressBytes = sb[13];
    lengthBytes = sb[14];
    baseAt = version == 0 ? 24 : 28;
  } else if (version <= 3) {
    addressBytes = sb[9];
    lengthBytes = sb[10];
    baseAt = 12;
  } else {
    return;  // a layout newer than these checks: left to the library
  }
  if (addressBytes != 8 || lengthBytes != 8) return;
  base_ = little(sb + baseAt, 8);
  const std::uint64_t end = little(sb + baseAt + 16, 8);
  if (base_ > at || end > size_ - base_) {
    problem_ = "truncated or damaged: it holds " + std::to_string(size_) + " bytes where its superblock records " +
               std::to_string(end) + " from offset " + std::to_string(base_);
    return;
  }
  wideAddresses_ = true;
}

Hdf5FileCheck::~Hdf5FileCheck() {
  if (fd_ >= 0) ::close(fd_);
}

bool Hdf5FileCheck::readAt(std::uint64_t offset, void* into, std::size_t bytes) const {
  auto* out = static_cast<unsigned char*>(into);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd_, out, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    bytes -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string Hdf5FileCheck::collection(std::uint64_t address,
                                      const std::map<std::uint32_t, std::uint64_t>** objects) {
  if (auto it = collections_.find(address); it != collections_.end()) {
    *objects = &it->second;
    return {};
  }
  const std::string where = "the global heap collection at " + std::to_string(address);
  if (address > size_ - base_ || size_ - base_ - address < kHeapHeader)
    return where + " lies beyond the end of the file";
  const std::uint64_t at = base_ + address;
  unsigned char header[kHeapHeader];
  if (!readAt(at, header, sizeof header)) return where + " cannot be read";
  if (std::memcmp(header, "GCOL", 4) != 0 || header[4] != 1) return where + " is damaged (no collection there)";
  const std::uint64_t size = little(header + 8, 8);
  if (size < kHeapHeader || size > size_ - at) return where + " is damaged (its size overruns the file)";
  std::vector<unsigned char> bytes(size);
  if (!readAt(at, bytes.data(), bytes.size())) return where + " cannot be read";
  // The objects tile the collection; the free space, object 0, runs to its
  // end, and a tail too short for an object header is free space too.
  std::map<std::uint32_t, std::uint64_t> found;
  for (std::uint64_t p = kHeapHeader; size - p >= kHeapHeader;) {
    const auto index = static_cast<std::uint32_t>(little(&bytes[p], 2));
    const std::uint64_t length = little(&bytes[p + 8], 8);
    if (index == 0) {
      if (length != size - p) return where + " is damaged (its free space)";
      break;
    }
    const std::uint64_t room = size - p - kHeapHeader;
    if (length > room || (length + 7) / 8 * 8 > room)
      return where + " is damaged (object " + std::to_string(index) + " overruns it)";
    if (!found.emplace(index, length).second)
      return where + " is damaged (object " + std::to_string(index) + " twice)";
    p += kHeapHeader + (length + 7) / 8 * 8;
  }
  *objects = &collections_.emplace(address, std::move(found)).first->second;
  return {};
}

std::string Hdf5FileCheck::checkStrings(std::uint64_t at, std::uint64_t count, std::uint64_t stored,
                                        std::uint64_t maxLength) {
  if (!wideAddresses_) return {};
  if (at > size_ || count > (size_ - at) / kStringRecord || stored != count * kStringRecord)
    return "its " + std::to_string(count) + " strings do not fit where they are stored";
  constexpr std::uint64_t kBlock = 4096;
  std::vector<unsigned char> records(kBlock * kStringRecord);
  for (std::uint64_t first = 0; first < count; first += kBlock) {
    const std::uint64_t n = std::min(kBlock, count - first);
    if (!readAt(at + first * kStringRecord, records.data(), n * kStringRecord)) return "its strings cannot be read";
    for (std::uint64_t i = 0; i < n; ++i) {
      const unsigned char* r = &records[i * kStringRecord];
      const std::uint64_t length = little(r, 4);
      if (length == 0) continue;  // an empty string has no heap object
      const std::string which = "string " + std::to_string(first + i + 1);
      if (length > maxLength) return which + " is " + std::to_string(length) + " bytes long";
      const std::map<std::uint32_t, std::uint64_t>* objects = nullptr;
      const std::string wrong = collection(little(r + 4, 8), &objects);
      if (!wrong.empty()) return which + ": " + wrong;
      const auto object = objects->find(static_cast<std::uint32_t>(little(r + 12, 4)));
      if (object == objects->end()) return which + " points to no object of its global heap collection";
      if (object->second != length)
        return which + " is " + std::to_string(length) + " bytes long but its heap object holds " +
               std::to_string(object->second);
    }
  }
  return {};
}

}  // namespace cnv
