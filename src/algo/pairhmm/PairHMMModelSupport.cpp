// PairHMMModelSupport.cpp: validation of pair-HMM model parameters, and the
// read trace.
#include "algo/pairhmm/PairHMMModelSupport.h"

#include "readdata/reads/ReadClip.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace pairhmm {

namespace phmm_params {
namespace {

// Guards the model parameters taken from a key-to-value map and prints a read's trace line. The
// integer appliers share one rounding and range test, and a field is assigned only once its value
// has passed, so a missing key keeps the default and still counts as success.
void complain(const char* key, double value, const char* what) {
  std::fprintf(stderr, "PairHMM param %s value %f %s\n", key, value, what);
}

// The value rounded half away from zero when it is within 1e-9 of an integer
// in [lo, hi]; otherwise prints the reason and returns false.
bool integral(const char* key, double value, double lo, double hi, double& rounded) {
  rounded = std::round(value);
  // Written as a negated <= so that NaN fails too; an infinity also lands here, since inf - inf is
  // NaN.
  if (!(std::fabs(value - rounded) <= 1e-9)) {
    complain(key, value, "is not an integer");
    return false;
  }
  // The rounded value is tested, so 255.0000000001 passes as 255 for a byte.
  if (rounded < lo || rounded > hi) {
    complain(key, rounded, "is out of range");
    return false;
  }
  return true;
}

}  // namespace

bool applyByte(const PairHMM::Params& params, const char* key, uint8_t& field) {
  auto it = params.find(key);
  if (it == params.end()) return true;
  double v;
  if (!integral(key, it->second, 0, 255, v)) return false;
  field = static_cast<uint8_t>(v);
  return true;
}

bool applyInt(const PairHMM::Params& params, const char* key, int32_t& field) {
  auto it = params.find(key);
  if (it == params.end()) return true;
  double v;
  // Both bounds are exact in a double, so the cast below cannot overflow.
  if (!integral(key, it->second, INT32_MIN, INT32_MAX, v)) return false;
  field = static_cast<int32_t>(v);
  return true;
}

bool applyDouble(const PairHMM::Params& params, const char* key, double& field, bool* given) {
  auto it = params.find(key);
  if (it == params.end()) return true;
  if (std::isinf(it->second)) {
    complain(key, it->second, "is out of range");
    return false;
  }
  field = it->second;
  if (given) *given = true;
  return true;
}

void writeReadTrace(const ReadClip& clip, int len, const char* bases, const uint8_t* quals, const char* ins,
                    const char* del) {
  std::string line = clip.read->name ? clip.read->name : "";
  char span[48];
  // Only the start is shifted: sloc 9 with eloc 20 prints 10-20.
  std::snprintf(span, sizeof span, "\t%u-%u\t", clip.sloc + 1, clip.eloc);
  line += span;
  if (len >= 1) {
    line.append(bases, static_cast<std::size_t>(len));
    line += '\t';
    // Only these are raw Phred values (30 becomes '?'); ins and del are appended unchanged, so
    // they must arrive already encoded.
    for (int i = 0; i < len; ++i) line += static_cast<char>(quals[i] + 33);
    line += '\t';
    line.append(ins, static_cast<std::size_t>(len));
    line += '\t';
    line.append(del, static_cast<std::size_t>(len));
  } else {
    // Keeps six tab-separated columns when the clip is empty.
    line += "\t\t\t";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace phmm_params

}  // namespace pairhmm
