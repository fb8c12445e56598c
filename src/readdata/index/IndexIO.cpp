// IndexIO.cpp: byte-order helpers of the index file formats (all little-endian).
#include "readdata/index/IndexIO.h"

#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/LittleEndian.h"

namespace indexio {

bool readBytes(IOHandle& in, void* dst, std::size_t n) {
  auto* p = static_cast<unsigned char*>(dst);
  while (n > 0) {
    auto got = in.read(p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool readUInt32(IOHandle& in, std::uint32_t& value) {
  unsigned char b[4];
  if (!readBytes(in, b, 4)) return false;
  value = loadLE32(b);
  return true;
}

bool readInt32(IOHandle& in, std::int32_t& value) {
  std::uint32_t u;
  if (!readUInt32(in, u)) return false;
  value = static_cast<std::int32_t>(u);
  return true;
}

bool readInt64(IOHandle& in, std::int64_t& value) {
  unsigned char b[8];
  if (!readBytes(in, b, 8)) return false;
  value = static_cast<std::int64_t>(loadLE64(b));
  return true;
}

bool readCString(IOHandle& in, std::string& value) {
  value.clear();
  char c;
  for (;;) {
    if (in.read(&c, 1) != 1) return false;
    if (c == '\0') return true;
    value.push_back(c);
  }
}

std::string contigNameFault(const std::string& name) {
  if (name.empty()) return "an empty contig name";
  if (holdsControlByte(name)) return "the contig name " + quotedField(name) + " holds a control byte";
  return {};
}

std::string recordContigFault(IOHandle& data, std::int64_t offset, int column, char meta, const std::string& name) {
  if (data.seek(offset, SEEK_SET) < 0) return {};
  // The fields up to the contig's, each up to its TAB (a name is short);
  // header lines before it (an index may point at the file's start) are
  // passed over.
  char field[4096];
  ssize_t n = 0;
  for (int k = 1; k <= column; ++k) {
    n = data.read_until(field, sizeof field, '\t');
    if (n <= 0) return {};  // the reader of the data tells what is wrong there
    if (k == 1 && meta != 0 && field[0] == meta) {
      while (n > 0 && field[n - 1] != '\n') n = data.read_until(field, sizeof field, '\n');
      if (n <= 0) return {};
      k = 0;
    }
  }
  std::string_view got(field, static_cast<std::size_t>(n));
  if (!got.empty() && got.back() == '\t') got.remove_suffix(1);
  if (got == name) return {};
  return "contig " + name + ": its first record, at offset " + std::to_string(offset) + ", is of contig " +
         quotedField(got);
}

void putInt32(std::string& out, std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
}

void putInt64(std::string& out, std::int64_t value) {
  auto u = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(u >> (8 * i)));
}

void putCString(std::string& out, const std::string& value) {
  out.append(value);
  out.push_back('\0');
}

bool writeAll(IOHandle& out, const std::string& data) {
  if (data.empty()) return true;
  auto wrote = out.write(data.data(), data.size());
  return wrote >= 0 && static_cast<std::size_t>(wrote) == data.size();
}

std::string failureText(IOHandle& stream) {
  return stream.error() ? readErrorText(stream) : "file truncated";
}

}  // namespace indexio
