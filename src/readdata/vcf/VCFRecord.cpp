// VCFRecord.cpp: filling a record and writing it as VCF text (VCF 4.2,
// section 1.6.1 for the columns).
#include "readdata/vcf/VCFRecord.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "base/text/StringFormat.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/GQBlock.h"

namespace {

bool equalsNoCase(const char* text, std::size_t n, const char* word) {
  return std::strlen(word) == n && strncasecmp(text, word, n) == 0;
}

// printf's spellings of values that are not finite: [+-]nan, [+-]inf,
// [+-]infinity, in any case ("-nan" from a negative NaN included).
bool isNonFinite(const char* text, std::size_t n) {
  if (n > 0 && (text[0] == '-' || text[0] == '+')) {
    ++text;
    --n;
  }
  return equalsNoCase(text, n, "nan") || equalsNoCase(text, n, "inf") ||
         equalsNoCase(text, n, "infinity");
}

// Appends one stored value; each comma-separated piece of it that is not a
// finite number's text becomes ".".
void appendValue(std::string& out, const std::string& value) {
  if (value.find_first_of("nNiI") == std::string::npos) {
    out += value;
    return;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t comma = value.find(',', start);
    std::size_t stop = comma == std::string::npos ? value.size() : comma;
    if (isNonFinite(value.data() + start, stop - start))
      out += '.';
    else
      out.append(value, start, stop - start);
    if (comma == std::string::npos) break;
    out += ',';
    start = comma + 1;
  }
}

void appendValues(std::string& out, const VCFRecord::Values& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    appendValue(out, values[i]);
  }
}

// GT sorts first, every other key byte-wise after it.
bool formatKeyLess(const std::string* a, const std::string* b) {
  bool aGT = *a == "GT", bGT = *b == "GT";
  if (aGT || bGT) return aGT && !bGT;
  return *a < *b;
}

char refBase(char c) {
  switch (c) {
    case 'A': case 'a': return 'A';
    case 'C': case 'c': return 'C';
    case 'G': case 'g': return 'G';
    case 'T': case 't': return 'T';
    default: return 'N';
  }
}

const VCFRecord::Values kNoValues;

}  // namespace

VCFRecord::VCFRecord() : qual(std::numeric_limits<double>::quiet_NaN()) {}

void VCFRecord::clear() {
  alts.clear();
  chrom.clear();
  pos = 0;
  end = 0;
  id.clear();
  filters.clear();
  qual = std::numeric_limits<double>::quiet_NaN();
  info.clear();
  samples.clear();
}

void VCFRecord::setInfoFlag(const std::string& key, bool on) {
  if (on)
    info[key].clear();
  else
    info.erase(key);
}

void VCFRecord::vaddInfo(const std::string& key, const char* format, va_list args) {
  info[key].push_back(formatTextV(format, args));
}

void VCFRecord::addInfo(const std::string& key, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vaddInfo(key, format, args);
  va_end(args);
}

void VCFRecord::addInfo(const std::string& key, int value) {
  info[key].push_back(formatText("%d", value));
}

void VCFRecord::addInfo(const std::string& key, long value) {
  info[key].push_back(formatText("%ld", value));
}

void VCFRecord::addInfo(const std::string& key, std::size_t value) {
  info[key].push_back(formatText("%zu", value));
}

void VCFRecord::addInfo(const std::string& key, double value) {
  info[key].push_back(formatText("%.2f", value));
}

void VCFRecord::vaddFormat(const std::string& sample, const std::string& key,
                           const char* format, va_list args) {
  samples[sample][key].push_back(formatTextV(format, args));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, const char* format,
                          ...) {
  va_list args;
  va_start(args, format);
  vaddFormat(sample, key, format, args);
  va_end(args);
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, int value) {
  samples[sample][key].push_back(formatText("%d", value));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, long value) {
  samples[sample][key].push_back(formatText("%ld", value));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key,
                          std::size_t value) {
  samples[sample][key].push_back(formatText("%zu", value));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, double value) {
  samples[sample][key].push_back(formatText("%.2f", value));
}

const VCFRecord::Values& VCFRecord::getFormat(const std::string& sample,
                                              const std::string& key) const {
  auto s = samples.find(sample);
  if (s == samples.end()) return kNoValues;
  auto k = s->second.find(key);
  return k == s->second.end() ? kNoValues : k->second;
}

void VCFRecord::write(IOHandle* stream, const std::vector<std::string>& sampleNames) const {
  // The line is assembled in a per-thread buffer and written at once: one
  // call into the stream instead of one per piece.
  thread_local std::string line;
  line.clear();
  char number[64];

  line += chrom.empty() ? std::string_view(".") : std::string_view(chrom);
  int n = std::snprintf(number, sizeof number, "\t%d\t", pos + 1);
  line.append(number, static_cast<std::size_t>(n));
  line += id.empty() ? std::string_view(".") : std::string_view(id);
  line += '\t';

  for (std::int32_t i = 0; i < ref.length; ++i) line += refBase(ref.bases[i]);
  line += '\t';

  if (alts.empty()) line += '.';
  for (std::size_t i = 0; i < alts.size(); ++i) {
    if (i > 0) line += ',';
    const Allele& a = alts[i];
    if (a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32)
      line += a.str();
    else if (a.length > 0)
      line.append(a.bases, static_cast<std::size_t>(a.length));
  }
  line += '\t';

  if (std::isfinite(qual)) {
    n = std::snprintf(number, sizeof number, "%4.2f", qual);
    line.append(number, static_cast<std::size_t>(n));
  } else {
    line += '.';
  }
  line += '\t';

  if (filters.empty()) line += '.';
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    if (it != filters.begin()) line += ';';
    line += *it;
  }
  line += '\t';

  bool anyInfo = false;
  for (const auto& [key, values] : info) {
    // A single value that is no finite number is a site value nobody could
    // compute: the key is left out rather than written as "nan".
    if (values.size() == 1 && isNonFinite(values[0].data(), values[0].size())) continue;
    if (anyInfo) line += ';';
    anyInfo = true;
    line += key;
    if (!values.empty()) {
      line += '=';
      appendValues(line, values);
    }
  }
  if (!anyInfo) line += '.';

  if (!sampleNames.empty()) {
    thread_local std::vector<const std::string*> keys;
    keys.clear();
    for (const auto& [name, fields] : samples)
      for (const auto& [key, values] : fields) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), formatKeyLess);
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const std::string* a, const std::string* b) { return *a == *b; }),
               keys.end());
    static const std::string kGT = "GT";
    if (keys.empty()) keys.push_back(&kGT);
    // "./." is a genotype; any other missing field is "." (a "./." in a
    // numeric field is a parse error for readers).
    const char* firstMissing = *keys[0] == "GT" ? "./." : ".";

    line += '\t';
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) line += ':';
      line += *keys[k];
    }
    for (const std::string& name : sampleNames) {
      line += '\t';
      auto s = samples.find(name);
      if (s == samples.end() || s->second.empty()) {
        line += firstMissing;
        continue;
      }
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) line += ':';
        auto f = s->second.find(*keys[k]);
        if (f == s->second.end() || f->second.empty())
          line += k == 0 ? firstMissing : ".";
        else
          appendValues(line, f->second);
      }
    }
  }
  line += '\n';
  (void)stream->write(line.data(), line.size());
}

VCFRecord::VCFRecord(const GQBlock& block, const std::string& contig, const std::string& sample)
    : VCFRecord() {
  chrom = contig;
  pos = block.start;
  end = block.end;
  if (!block.refBases.empty()) {
    ref.bases = block.refBases.data();
    ref.length = 1;
  }
  static const char* const kNonRef = symbolicAlleleCode("<NON_REF>", 9);
  Allele nonRef;
  nonRef.bases = kNonRef;
  nonRef.length = 1;
  alts.push_back(nonRef);
  addInfo("END", "%d", block.end);

  std::vector<std::int32_t> depths = block.DPs;
  std::sort(depths.begin(), depths.end());
  if (!depths.empty()) {
    addFormat(sample, "MIN_DP", "%d", depths.front());
    addFormat(sample, "DP", "%d", depths[depths.size() / 2]);  // the upper median
  }
  for (std::int32_t pl : block.minPL) addFormat(sample, "PL", "%d", pl);

  std::string gt;
  for (std::size_t i = 1; i < block.minPL.size(); ++i) gt += i > 1 ? "/0" : "0";
  addFormat(sample, "GT", "%s", gt.c_str());

  int gq = 0;
  if (block.minPL.size() == 1) {
    gq = 99;
  } else if (block.minPL.size() > 1) {
    std::vector<std::int32_t> pls = block.minPL;
    std::partial_sort(pls.begin(), pls.begin() + 2, pls.end());
    gq = static_cast<int>(std::min<std::int64_t>(99, std::int64_t(pls[1]) - pls[0]));
  }
  addFormat(sample, "GQ", "%d", gq);
}

void VCFRecord::writeBlock(IOHandle* stream, const GQBlock& block, std::string_view contig,
                           const std::vector<std::string>& sampleNames) {
  // Only the shape every caller's blocks have is spelled out here; anything
  // else goes through the record, whose rules it must follow byte for byte.
  if (sampleNames.size() != 1 || contig.empty() || block.refBases.empty() || block.DPs.empty() ||
      block.minPL.size() < 2) {
    VCFRecord(block, std::string(contig), sampleNames.empty() ? std::string() : sampleNames[0])
        .write(stream, sampleNames);
    return;
  }
  // The line goes straight into a buffer sized for its longest form: a
  // gVCF writes about one block per four positions, and growing a string
  // piece by piece cost more than the rest of the block's handling.
  thread_local std::vector<char> buffer;
  thread_local std::vector<std::int32_t> scratch;
  constexpr std::size_t kIntText = 11;  // "-2147483648"
  const std::size_t longest = contig.size() + 64 + 3 * block.minPL.size() + (4 + block.minPL.size()) * (kIntText + 1);
  if (buffer.size() < longest) buffer.resize(longest);
  char* const first = buffer.data();
  char* const limit = first + buffer.size();
  char* p = first;
  auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  auto putInt = [&p, limit](std::int64_t v) { p = std::to_chars(p, limit, v).ptr; };
  put(contig);
  *p++ = '\t';
  putInt(block.start + 1);
  put("\t.\t");
  *p++ = refBase(block.refBases[0]);
  put("\t<NON_REF>\t.\t.\tEND=");
  putInt(block.end);
  // FORMAT keys: GT first, then byte order.
  put("\tGT:DP:GQ:MIN_DP:PL\t0");
  for (std::size_t i = 2; i < block.minPL.size(); ++i) put("/0");
  *p++ = ':';
  scratch.assign(block.DPs.begin(), block.DPs.end());
  const auto median = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), median, scratch.end());
  putInt(*median);  // the upper median
  *p++ = ':';
  // GQ: the gap between the two smallest PLs (equal ones count twice).
  std::int64_t smallest = std::numeric_limits<std::int64_t>::max(), second = smallest;
  for (const std::int32_t pl : block.minPL) {
    if (pl < smallest) {
      second = smallest;
      smallest = pl;
    } else if (pl < second) {
      second = pl;
    }
  }
  putInt(std::min<std::int64_t>(99, second - smallest));
  *p++ = ':';
  putInt(*std::min_element(block.DPs.begin(), block.DPs.end()));
  *p++ = ':';
  for (std::size_t i = 0; i < block.minPL.size(); ++i) {
    if (i > 0) *p++ = ',';
    putInt(block.minPL[i]);
  }
  *p++ = '\n';
  (void)stream->write(first, static_cast<std::size_t>(p - first));
}
