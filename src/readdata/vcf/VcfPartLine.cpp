// VcfPartLine.cpp: finding a part's description among a VCF's header lines.
#include "readdata/vcf/VcfPartLine.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/text/PartLines.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"

bool isVcfPartLine(const std::string& line) { return line.rfind(kPartVcfLinePrefix, 0) == 0; }

std::optional<std::string> readVcfPartLine(const std::string& path) {
  std::unique_ptr<IOHandle> in = openIOHandleGz(path.c_str(), "r");
  if (!in) throw std::runtime_error("Failed to open file " + path + ": " + std::strerror(errno));
  std::string line;
  while (true) {
    const int got = vcfline::read(in.get(), line);
    if (got < 0) throw std::runtime_error("Failed to read file " + path + ": " + in->error_text());
    // The meta lines end where the column line or the records begin.
    if (got == 0 || line.compare(0, 2, "##") != 0) return std::nullopt;
    if (isVcfPartLine(line)) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      return line.substr(std::strlen(kPartVcfLinePrefix));
    }
  }
}
