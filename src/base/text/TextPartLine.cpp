// TextPartLine.cpp: finding a part's description among a text file's opening
// comment lines.
#include "base/text/TextPartLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/text/PartLines.h"

// Scans a text file's opening '#' lines for the first that starts with the part prefix and keeps
// what follows it; the path variant wraps that stream scan and turns open and read failures into
// exceptions.
bool isTextPartLine(const std::string& line) { return line.rfind(kPartTextLinePrefix, 0) == 0; }

std::optional<std::string> findTextPartLine(std::FILE* in) {
  std::optional<std::string> found;
  char* text = nullptr;
  std::size_t cap = 0;
  ssize_t got;
  // The comment lines end where the table's own lines begin.
  while ((got = getline(&text, &cap, in)) > 0 && text[0] == '#') {
    std::string line(text, static_cast<std::size_t>(got));
    if (!isTextPartLine(line)) continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // "#KestrovaPart=a b\r\n" gives "a b"; a bare prefix gives an empty string, which still
    // differs from std::nullopt.
    found = line.substr(std::strlen(kPartTextLinePrefix));
    break;
  }
  // getline reuses one buffer for each line, so a single free after the loop covers every exit
  // from it.
  std::free(text);
  return found;
}

std::optional<std::string> readTextPartLine(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) throw std::runtime_error("Failed to open file " + path + ", " + std::strerror(errno));
  errno = 0;
  std::optional<std::string> found = findTextPartLine(in);
  // Taken before fclose, which ends the stream and may change errno; EIO stands in when errno is
  // 0.
  const int error = std::ferror(in) ? (errno ? errno : EIO) : 0;
  std::fclose(in);
  if (error != 0) throw std::runtime_error("Failed to read file " + path + ", " + std::strerror(error));
  return found;
}
