// StringSetBase.cpp: the name-list loader shared by the name sets.
#include "readdata/filter/StringSetBase.h"

#include "readdata/stream/IOHandle.h"

#include <cctype>
#include <memory>

StringSetBase::~StringSetBase() = default;

bool StringSetBase::loadLines(const char* path) {
  std::unique_ptr<IOHandle> in = openIOHandle(path, "r");
  if (!in) return false;
  constexpr std::size_t kBufferSize = 65536;
  auto buffer = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    ssize_t n = in->read_until(buffer.get(), kBufferSize - 1, '\n');
    if (n <= 0) break;
    char* line = buffer.get();
    if (line[0] == '#') continue;
    line[n] = '\0';
    while (std::isspace(static_cast<unsigned char>(*line))) ++line;
    char* end = buffer.get() + n;
    while (end > line && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    insert(line);
  }
  in->close();
  return true;
}
