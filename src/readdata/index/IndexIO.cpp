// IndexIO.cpp: byte-order helpers of the index file formats (all little-endian).
#include "readdata/index/IndexIO.h"

#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/LittleEndian.h"

namespace indexio {

// Moves the index files' integers and strings between streams and memory, and examines the
// tab-separated data lines that index offsets point at. The integer readers all go through
// readBytes, while the put functions build the same byte layout in a string that writeAll passes
// on in one call. The line checks combine readLineHead, fieldOf and isListedStart; they seek in
// the data handle and leave it at a new position, so callers must seek again before reading
// elsewhere.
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
  // The bytes are assembled unsigned and then reinterpreted, so FF FF FF FF comes out as -1.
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

int readLineHead(IOHandle& data, std::string& head) {
  char piece[4096];
  ssize_t n = data.read_until(piece, sizeof piece, '\n');
  if (n <= 0) return n < 0 ? -1 : 0;
  head.assign(piece, static_cast<std::size_t>(n));
  // The first piece is already in head; later pieces only use up the line, so that the next read
  // starts on a new one. A line of 10000 bytes can take reads of 4096, 4096 and 1808 bytes, of
  // which the first is kept.
  while (piece[n - 1] != '\n') {
    n = data.read_until(piece, sizeof piece, '\n');
    if (n < 0) return -1;
    // Data that end without a newline still yield their last line.
    if (n == 0) break;
  }
  if (!head.empty() && head.back() == '\n') head.pop_back();
  return 1;
}

std::optional<std::string_view> fieldOf(std::string_view line, int column) {
  // Drops one leading column per round: for column 2 of "chr1\t100\tA" the tab at 4 goes with what
  // precedes it, leaving "100\tA".
  for (int k = 1; k < column; ++k) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    line.remove_prefix(tab + 1);
  }
  // In the last column find gives npos, and substr then takes all that is left.
  return line.substr(0, line.find('\t'));
}

bool isListedStart(std::string_view text) {
  // Without this an empty field would pass the loop below and count as a number.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string recordContigFault(IOHandle& data, std::int64_t offset, int column, int beginColumn, char meta,
                              const std::string& name, std::int64_t& unlisted) {
  if (data.seek(offset, SEEK_SET) < 0) return {};
  // Header lines before the record (an index may point at the file's start)
  // are passed over.
  std::string head;
  std::int64_t at;
  // The position is taken before the line is read, so `at` is the line's own start. Only header
  // lines lead to another round.
  while ((at = data.seek(0, SEEK_CUR)) >= 0 && readLineHead(data, head) > 0) {
    if (meta != 0 && !head.empty() && head[0] == meta) continue;
    const std::optional<std::string_view> contig = fieldOf(head, column), begin = fieldOf(head, beginColumn);
    if (!contig || !begin || !isListedStart(*begin)) {
      if (unlisted < 0 || at < unlisted) unlisted = at;
      return {};
    }
    if (*contig == name) return {};
    return "contig " + name + ": its first record, at offset " + std::to_string(offset) + ", is of contig " +
           quotedField(*contig);
  }
  return {};  // the reader of the data tells what is wrong there
}

std::int64_t firstUnlistedLineIn(IOHandle& data, std::int64_t from, std::int64_t to, int beginColumn, char meta) {
  if (data.seek(from, SEEK_SET) < 0) return -1;
  std::string head;
  // `continue` still runs the seek that fetches the next line's start; a failed seek makes `at`
  // negative and ends the loop.
  for (std::int64_t at = from; at >= 0 && at < to; at = data.seek(0, SEEK_CUR)) {
    if (readLineHead(data, head) <= 0) return -1;
    if (meta != 0 && !head.empty() && head[0] == meta) continue;
    const std::optional<std::string_view> begin = fieldOf(head, beginColumn);
    if (!begin || !isListedStart(*begin)) return at;
  }
  return -1;
}

void putInt32(std::string& out, std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  // Lowest byte first: 258 is stored as 02 01 00 00.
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
  // A short write counts as a failure; the rest is not retried.
  return wrote >= 0 && static_cast<std::size_t>(wrote) == data.size();
}

std::string failureText(IOHandle& stream) {
  return stream.error() ? readErrorText(stream) : "file truncated";
}

}  // namespace indexio
