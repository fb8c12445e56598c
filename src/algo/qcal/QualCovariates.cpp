// QualCovariates.cpp: platform names, read-group keys, context and cycle keys.
#include "algo/qcal/QualCovariates.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

struct PlatformName {
  const char* name;
  int index;
};

// In byte order of the names: the first that matches wins, so "454" is tried
// before "LS454" and "COMPLETE" before "COMPLETE_GENOMICS" (same index each).
constexpr PlatformName kPlatforms[] = {
    {"454", 5},         {"CAPILLARY", 8}, {"COMPLETE", 3}, {"COMPLETE_GENOMICS", 3},
    {"HELICOS", 9},     {"ILLUMINA", 0},  {"IONTORRENT", 6}, {"LS454", 5},
    {"PACBIO", 2},      {"SLX", 0},       {"SOLEXA", 0},   {"SOLID", 1},
};

constexpr int kIndelCycleCushion = 4;  // bases at either end without an indel cycle

}  // namespace

int platformOfText(const char* pl) {
  if (!pl) return -1;
  std::string upper(pl);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const PlatformName& p : kPlatforms)
    if (upper.find(p.name) != std::string::npos) return p.index;
  return -1;
}

bool hasDiscreteCycles(int platform) { return platform >= 0 && platform <= 3; }

std::string readGroupKey(const char* id, const char* pu) {
  if (pu) return std::string("PU") + pu;
  return std::string("RG") + (id ? id : "");
}

void contextKeys(const char* bases, int length, int k, bool reverse, int goodBegin, int goodEnd,
                 std::int32_t* keys) {
  const std::int32_t none = 1 << (2 * k);
  if (goodBegin < 0) goodBegin = 0;
  if (goodEnd > length) goodEnd = length;
  for (int i = 0; i < length; ++i) keys[i] = none;
  if (k <= 0 || goodBegin >= goodEnd) return;
  const std::int32_t mask = none - 1;
  // A rolling key over the good region, read in the strand's direction;
  // `valid` counts the regular bases at the end of the window, so a base that
  // is not A, C, G or T blanks the next k windows.
  std::int32_t key = 0;
  int valid = 0;
  auto roll = [&](int i, int code) {
    if (code < 0) {
      valid = 0;
      key = 0;
      return;
    }
    key = (key >> 2) | (code << (2 * (k - 1)));
    if (++valid >= k) keys[i] = key & mask;
  };
  if (!reverse) {
    for (int i = goodBegin; i < goodEnd; ++i) roll(i, baseCode(bases[i]));
  } else {
    for (int i = goodEnd - 1; i >= goodBegin; --i) roll(i, baseCode(complementBase(bases[i])));
  }
}

void buildDiscreteCycleKeys(const CycleKeyRule& rule, std::int32_t* table) {
  const std::int32_t m = rule.maxCycle;
  auto keyOf = [&](std::int32_t c) {
    return c >= rule.lowest && c <= rule.highest ? c - rule.lowest : rule.noCycle;
  };
  for (std::int32_t t = 0; t < m; ++t) {
    table[t] = keyOf(t + 1);
    table[m + t] = keyOf(m - t);
    table[2 * m + t] = keyOf(-(t + 1));
    table[3 * m + t] = keyOf(-(m - t));
  }
}

void cycleKeys(const char* bases, int length, int platform, bool reverse, bool secondOfPair,
               const CycleKeyRule& rule, std::int32_t* mismatchKeys, std::int32_t* indelKeys) {
  if (hasDiscreteCycles(platform)) {
    if (length > rule.maxCycle) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "Error: cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max "
                    "argument to increase the maximum allowed value, which will increase the memory "
                    "consumption",
                    length, rule.maxCycle);
      throw std::invalid_argument(text);
    }
    // A reverse read's cycles run from its last base: read its block from
    // position M - L on, so base i gets cycle L - i.
    int block = (reverse ? 1 : 0) + (secondOfPair ? 2 : 0);
    const std::int32_t* keys = rule.discrete + static_cast<std::int64_t>(block) * rule.maxCycle +
                               (reverse ? rule.maxCycle - length : 0);
    for (int i = 0; i < length; ++i) {
      mismatchKeys[i] = keys[i];
      bool cushion = i < kIndelCycleCushion || i >= length - kIndelCycleCushion;
      indelKeys[i] = cushion ? rule.noCycle : keys[i];
    }
    return;
  }
  if (platform != 5 && platform != 6 && platform != 8 && platform != 9) {
    char text[128];
    std::snprintf(text, sizeof text, "Error: the specified platform index %d is not supported", platform);
    throw std::invalid_argument(text);
  }
  // Flow platforms: the bases are read in passes of T, A, C, G runs; each pass
  // is one cycle, and a base that is not regular starts the next pass.
  auto keyOf = [&](std::int32_t c) {
    return c >= rule.lowest && c <= rule.highest ? c - rule.lowest : rule.noCycle;
  };
  const std::int32_t step = secondOfPair ? -1 : 1;
  std::int32_t cycle = step;
  // A reverse read is walked from its last base; the letters are compared as
  // stored, in either case.
  auto baseAt = [&](int n) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(bases[reverse ? length - 1 - n : n])));
  };
  auto put = [&](int n, std::int32_t c) {
    int at = reverse ? length - 1 - n : n;
    mismatchKeys[at] = indelKeys[at] = keyOf(c);
  };
  static const char kFlowOrder[] = "TACG";
  int i = 0;
  while (i < length) {
    for (int f = 0; f < 4; ++f)
      while (i < length && baseAt(i) == kFlowOrder[f]) put(i++, cycle);
    cycle += step;
    if (i < length && baseCode(baseAt(i)) < 0) put(i++, cycle);
  }
}
