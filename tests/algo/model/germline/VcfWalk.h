// VcfWalk.h: test helpers that read VCF data lines as VCFCache events, from
// a text line or from every record of an indexed file.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "testutil/ShellCommand.h"

// A line split in place, kept with its text.
struct TextEvent {
  std::vector<char> text;
  VCFCache::Event event{};

  explicit TextEvent(const std::string& line) : text(line.begin(), line.end()) {
    text.push_back('\0');
    if (VCFCache::Event::parse(&event, text.data()) != 0)
      throw std::runtime_error("not a data line: " + line);
  }
};

// Calls `visit` with every record of the indexed file, contig by contig in
// the index's order, each contig's records in file order.
inline void walkVcf(const std::string& path,
                    const std::function<void(const VCFCache::Event&, const VCFHeader&)>& visit) {
  VCFCache cache(path);
  VCFHeader header;
  cache.readHeader(header);
  for (const Contig& contig : cache.getContigs()) {
    cache.setContig(contig.name);
    constexpr std::uint32_t kAll = 0x7fffffff;
    cache.advance(0, kAll);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(0, kAll, events);
    for (const VCFCache::Event* e : events) visit(*e, header);
  }
}

// bgzip and tabix a plain VCF into `dir`; the path of the indexed copy, or
// an empty string when tabix refuses the file.
inline std::string indexedCopy(const std::string& plain, const std::string& dir) {
  std::string name = plain.substr(plain.rfind('/') + 1);
  std::string out = dir + "/" + name + ".gz";
  if (runCommand("bgzip -c '" + plain + "' > '" + out + "' && tabix -f -p vcf '" + out + "' 2>/dev/null")
          .status != 0)
    return "";
  return out;
}
