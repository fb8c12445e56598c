// StringSetBase.cpp: the name-list loader shared by the name sets.
#include "readdata/filter/StringSetBase.h"

#include "base/text/FieldParse.h"
#include "readdata/stream/IOHandle.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

StringSetBase::~StringSetBase() = default;

bool StringSetBase::loadLines(const char* path) {
  std::unique_ptr<IOHandle> in = openIOHandle(path, "r");
  if (!in) return false;
  constexpr std::size_t kBufferSize = 65536;
  auto buffer = std::make_unique<char[]>(kBufferSize);
  std::string line;
  std::int64_t number = 0;
  for (;;) {
    // A whole line, however the reads cut it; one far past any name is
    // refused before it is all in memory.
    line.clear();
    ssize_t n = 0;
    while ((n = in->read_until(buffer.get(), kBufferSize - 1, '\n')) > 0) {
      line.append(buffer.get(), static_cast<std::size_t>(n));
      if (buffer[n - 1] == '\n' || line.size() > kBufferSize) break;
    }
    if (n < 0)
      throw std::runtime_error(std::string(path) + ": read failed after line " + std::to_string(number) + ": " +
                               in->error_text());
    if (line.empty()) break;
    ++number;
    if (line[0] == '#') continue;
    std::size_t begin = 0, end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    const std::string_view name(line.data() + begin, end - begin);
    // SAM 1.4: a read name is at most 254 characters, and the reads' own are
    // printable (BAM records with others are refused): a longer name, or a
    // NUL, tab or other control byte inside one, would match no read, or
    // another one once cut.
    const std::string place = std::string(path) + " line " + std::to_string(number);
    if (name.size() > 254) {
      const std::string size = line.size() > kBufferSize ? "more than 65536" : std::to_string(name.size());
      throw std::runtime_error(place + ": a name of " + size + " characters, longer than the 254 a read name can have");
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (!isPrintableAscii(static_cast<unsigned char>(name[i])))
        throw std::runtime_error(place + ": the name " + quotedField(name) +
                                 " holds a byte that is no printable character, at column " +
                                 std::to_string(begin + i + 1));
    }
    insert(std::string(name).c_str());
  }
  in->close();
  return true;
}
