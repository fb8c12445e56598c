// SystemInfo.cpp: system description from uname and cpuid, clocks, memory
// gauges and deflate priming.
#include "base/system/SystemInfo.h"

#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Gathers facts about the machine and the process from the kernel and the processor, and warms up
// zlib. The description is formatted once, through an appender that truncates, into a static
// buffer that its callers share. The clock and the memory gauges keep no state and ask the system
// at each call; the memory ones give 0 on failure.
constexpr std::size_t kDescriptionSize = 1024;

// Appends to a fixed buffer; each piece gets the room that is left.
struct Appender {
  char* buffer;
  std::size_t size;
  std::size_t used = 0;

  std::size_t room() const { return size - used; }
  template <class... Args>
  void add(const char* format, Args... args) {
    if (room() <= 1) return;
    int n = std::snprintf(buffer + used, room(), format, args...);
    if (n < 0) return;
    // snprintf returns the length it wanted, not what it wrote: with 24 bytes of room and n = 30,
    // `used` grows by 23, onto the NUL, and later pieces are dropped.
    used += static_cast<std::size_t>(n) < room() ? static_cast<std::size_t>(n) : room() - 1;
  }
};

void buildDescription(char* buffer, std::size_t size) {
  Appender out{buffer, size};
  buffer[0] = '\0';
  struct utsname os;
  if (uname(&os) == 0) out.add("os version: %s %s\n", os.sysname, os.release);

  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  unsigned maxBasic = a;
  char vendor[13];
  // Leaf 0 spells the vendor in the order EBX, EDX, ECX.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = '\0';
  out.add("cpu vendor: %s\n", vendor);
  if (maxBasic != 0) {
    __cpuid(1, a, b, c, d);
    out.add(" signature: %08x\n", a);
    out.add("  features: %08x %08x\n", d, c);
  }
  if (maxBasic >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    out.add("  extended: %08x %08x\n", b, c);
  }
  __cpuid(0x80000000u, a, b, c, d);
  unsigned maxExtended = a;
  if (maxExtended > 0x80000000u) {
    __cpuid(0x80000001u, a, b, c, d);
    out.add("  amd bits: %08x %08x\n", d, c);
  }
  // The whole line or none: 12 characters of label, up to 48 of brand and the newline make 61,
  // plus the NUL. The 13th word stays zero and ends the string.
  if (maxExtended > 0x80000003u && out.room() > 61) {
    unsigned brand[13] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf)
      __cpuid(0x80000002u + leaf, brand[leaf * 4], brand[leaf * 4 + 1], brand[leaf * 4 + 2],
              brand[leaf * 4 + 3]);
    out.add("     brand: %s\n", reinterpret_cast<const char*>(brand));
  }
}

}  // namespace

const char* describeSystem() {
  static char description[kDescriptionSize];
  // Initialising a static runs the builder once, even with concurrent first callers.
  static const bool built = (buildDescription(description, sizeof description), true);
  (void)built;
  return description;
}

double wallClockSeconds() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}

std::uint64_t peakMemoryBytes() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) << 10;  // reported in KiB
}

std::uint64_t residentMemoryBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0;
  // The skipped first field is the total size and does not count in `got`.
  int got = std::fscanf(f, "%*s%ld", &pages);
  std::fclose(f);
  if (got != 1 || pages < 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void primeDeflate() {
  z_stream stream;
  // Null allocator hooks make zlib use its own.
  std::memset(&stream, 0, sizeof stream);
  if (deflateInit_(&stream, Z_DEFAULT_COMPRESSION, "1.2.3", static_cast<int>(sizeof stream)) ==
      Z_OK)
    deflateEnd(&stream);
}
