// BinaryFields.h: fixed-width fields and length-prefixed strings in native byte
// order on a byte stream, for the partial tables of this folder (private).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "readdata/stream/IOHandle.h"

// Strings and lists in a partial table are read-group keys, IDs and argument
// texts; a length beyond these bounds means a corrupt file, not a big table.
inline constexpr std::uint32_t kMaxBinaryStringLength = 1u << 20;
inline constexpr std::uint32_t kMaxBinaryListCount = 1u << 20;

// Remembers the first failure; later puts do nothing.
class BinaryWriter {
 public:
  explicit BinaryWriter(IOHandle& out) : out_(out) {}
  template <class T>
  void put(T value) {
    static_assert(std::is_arithmetic_v<T>);
    putBytes(&value, sizeof value);
  }
  void putString(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    putBytes(text.data(), text.size());
  }
  void putBytes(const void* data, std::size_t size) {
    if (ok_ && size > 0) ok_ = out_.write(data, size) == static_cast<ssize_t>(size);
  }
  bool ok() const { return ok_; }

 private:
  IOHandle& out_;
  bool ok_ = true;
};

// Remembers the first short or failed read, or an oversized length; later gets
// leave their outputs alone.
class BinaryReader {
 public:
  explicit BinaryReader(IOHandle& in) : in_(in) {}
  template <class T>
  void get(T& value) {
    static_assert(std::is_arithmetic_v<T>);
    T v;
    if (getBytes(&v, sizeof v)) value = v;
  }
  void getString(std::string& text) {
    std::uint32_t n = 0;
    get(n);
    if (!ok_) return;
    if (n > kMaxBinaryStringLength) {
      ok_ = false;
      return;
    }
    std::string s(n, '\0');
    if (getBytes(s.data(), n)) text = std::move(s);
  }
  bool getBytes(void* data, std::size_t size) {
    if (!ok_) return false;
    auto* p = static_cast<char*>(data);
    while (size > 0) {
      ssize_t got = in_.read(p, size);
      if (got <= 0) {
        ok_ = false;
        return false;
      }
      p += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool ok() const { return ok_; }

 private:
  IOHandle& in_;
  bool ok_ = true;
};
