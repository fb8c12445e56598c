// Hdf5FileCheck.h: checks of an HDF5 file's own bytes that the HDF5 library
// trusts without checking: the signature, the end of file the superblock
// records against the file's size, and the global heap objects that
// variable-length strings point to (a damaged heap crashes the library).
// Plain reads of the file, following the HDF5 File Format Specification 3.0:
// the superblock (II.A), global heap collections (III.E) and the stored form of
// variable-length data (IV.A.2.l, a length and a global heap ID).
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace cnv {

// Not thread-safe; one check per file open.
class Hdf5FileCheck {
 public:
  // Reads the signature and the superblock of `path`; problem() then says
  // why the file cannot be an intact HDF5 file, or is empty.
  explicit Hdf5FileCheck(const std::string& path);
  ~Hdf5FileCheck();
  Hdf5FileCheck(const Hdf5FileCheck&) = delete;
  Hdf5FileCheck& operator=(const Hdf5FileCheck&) = delete;

  const std::string& problem() const { return problem_; }
  std::uint64_t fileSize() const { return size_; }

  // Checks `count` variable-length strings whose stored forms take `stored`
  // bytes from the absolute file offset `at` (a contiguous dataset): each
  // non-empty one points to an object of an intact global heap collection
  // inside the file, the object is as long as the string, and no string is
  // longer than `maxLength`. Returns what is wrong, or an empty text. Files
  // whose addresses are not 8 bytes wide are not checked.
  std::string checkStrings(std::uint64_t at, std::uint64_t count, std::uint64_t stored, std::uint64_t maxLength);

 private:
  bool readAt(std::uint64_t offset, void* into, std::size_t bytes) const;
  // Object index to object size of the collection at `address` (relative to
  // the base address); empty text or what is wrong with the collection.
  std::string collection(std::uint64_t address, const std::map<std::uint32_t, std::uint64_t>** objects);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t base_ = 0;
  bool wideAddresses_ = false;
  std::string problem_;
  std::map<std::uint64_t, std::map<std::uint32_t, std::uint64_t>> collections_;
};

}  // namespace cnv
