// VcfRecordCheck.cpp: the columns, alleles, numbers and sample values of a VCF
// data line, against what its header defines.
#include "readdata/vcf/VcfRecordCheck.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text/FieldParse.h"
#include "readdata/vcf/LineInput.h"

namespace {

constexpr long long kMaxPosition = 2147483647;  // what the readers' 32-bit positions hold

using Rule = VcfFieldRule;

// The value of [begin, end) when it is a whole number no larger than
// kMaxPosition; -1 otherwise.
long long wholeNumber(const char* begin, const char* end) {
  if (begin == end) return -1;
  long long value = 0;
  for (const char* p = begin; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    value = value * 10 + digit;
    if (value > kMaxPosition) return -1;
  }
  return value;
}

// Whether [begin, end) is a GT value: alleles (a number or ".") joined by
// "/" or "|", with a leading phase mark allowed (VCF 4.4 section 1.6.2).
// `ploidy` gets the number of alleles, `largest` the largest allele index
// (-1 when every allele is missing).
bool readGenotype(const char* begin, const char* end, int& ploidy, long long& largest) {
  const char* p = begin;
  ploidy = 0;
  largest = -1;
  if (p != end && (*p == '/' || *p == '|')) ++p;
  while (true) {
    if (p == end) return false;
    ++ploidy;
    if (*p == '.') {
      ++p;
    } else {
      long long index = 0;
      const char* digits = p;
      for (; p != end && *p >= '0' && *p <= '9'; ++p)
        if (index <= kMaxPosition) index = index * 10 + (*p - '0');
      if (p == digits) return false;
      largest = std::max(largest, index);
    }
    if (p == end) return true;
    if (*p != '/' && *p != '|') return false;
    ++p;
  }
}

// Whether `text` is one or more of A, C, G, T and N, in either case (VCF
// 4.3 section 1.6.1; bcftools takes no IUPAC codes there).
bool isBases(std::string_view text) {
  static constexpr auto kBase = [] {
    std::array<bool, 256> is{};
    for (unsigned char c : std::string_view("ACGTNacgtn")) is[c] = true;
    return is;
  }();
  if (text.empty()) return false;
  for (char c : text)
    if (!kBase[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Whether `a` is one ALT allele (VCF 4.3 sections 1.6.1 and 5.4): bases, "*"
// (an allele deleted by a deletion upstream), a symbolic <ID>, a single
// breakend ".A" or "A.", or a breakend joined to a mate, t[p[, t]p], ]p]t
// or [p[t, where p is a position chrom:pos (chrom possibly an <ID>).
bool isAltAllele(std::string_view a) {
  if (a == "*" || isBases(a)) return true;
  if (a.size() > 2 && a.front() == '<' && a.back() == '>') {
    const std::string_view id = a.substr(1, a.size() - 2);
    for (char c : id)
      if (c == '<' || c == '>' || c == ' ') return false;
    return true;
  }
  const std::size_t open = a.find_first_of("[]");
  if (open == std::string_view::npos) {
    if (a.size() > 1 && a.front() == '.') return isBases(a.substr(1));
    if (a.size() > 1 && a.back() == '.') return isBases(a.substr(0, a.size() - 1));
    return false;
  }
  const std::size_t close = a.find(a[open], open + 1);
  if (close == std::string_view::npos) return false;
  // The bases on one side only; "." there joins a telomere (VCF 4.3 section 5.4.8).
  const std::string_view before = a.substr(0, open), after = a.substr(close + 1);
  const std::string_view bases = before.empty() ? after : before;
  if (before.empty() == after.empty() || !(bases == "." || isBases(bases))) return false;
  const std::string_view mate = a.substr(open + 1, close - open - 1);
  const std::size_t colon = mate.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || mate.find_first_of("[] ") != std::string_view::npos)
    return false;
  return wholeNumber(mate.data() + colon + 1, mate.data() + mate.size()) >= 0;
}

std::string quoted(const char* begin, const char* end) {
  constexpr std::size_t kShown = 40;
  const auto n = static_cast<std::size_t>(end - begin);
  return "'" + std::string(begin, n < kShown ? n : kShown) + (n > kShown ? "...'" : "'");
}

std::string quoted(std::string_view text) { return quoted(text.data(), text.data() + text.size()); }

// The refusal of one number of a typed key `key` of column `column`, or ""
// for "." or a number of its type: an Integer within 32 bits (a leading "+"
// allowed, VCF 4.3 section 1.3), a Float as a double reads it, NaN and
// infinities included. Nothing is allocated for a good number.
// Whether `value` has one of the plain spellings most values have: "." or
// up to 9 characters of [-]digits (with one '.' for a Float), which the field
// parser accepts as well, within range; a value that is not plain goes to it.
inline bool isPlainNumber(std::string_view value, Rule::Type type) {
  if (value.empty() || value.size() > 9) return false;
  if (value.size() == 1 && value[0] == '.') return true;
  std::size_t i = value[0] == '-' ? 1 : 0, digits = 0, points = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.' && type == Rule::Type::kFloat) ++points;
    else return false;
  }
  return digits > 0 && points <= 1;
}

std::string numberFault(std::string_view value, Rule::Type type, std::string_view column, std::string_view key) {
  if (value == ".") return "";
  try {
    if (type == Rule::Type::kInteger) {
      if (value.size() > 1 && value[0] == '+' && value[1] != '-') value.remove_prefix(1);
      (void)fieldInteger(value, INT32_MIN, INT32_MAX, column, key);
    } else {
      (void)fieldReal(value, -DBL_MAX, DBL_MAX, column, key, true);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

bool isNumeric(Rule::Type type) { return type == Rule::Type::kInteger || type == Rule::Type::kFloat; }

// The refusal of a comma list of a typed key's values, or "". An empty
// value stands for a missing one, as readers take it.
std::string valuesFault(std::string_view values, Rule::Type type, std::string_view column, std::string_view key) {
  if (values.empty() || !isNumeric(type)) return "";
  // Split by hand: values are a few bytes each, where a library search costs
  // more than the scan.
  const char* p = values.data();
  const char* const end = p + values.size();
  for (const char* q = p;; ++q) {
    if (q != end && *q != ',') continue;
    const std::string_view one(p, static_cast<std::size_t>(q - p));
    if (!isPlainNumber(one, type)) {
      std::string fault = numberFault(one, type, column, key);
      if (!fault.empty()) return fault;
    }
    if (q == end) return "";
    p = q + 1;
  }
}

// Scans one sample value of a typed key from `p` to the ':' or `end` that ends
// it, and says whether it is plainly a list of numbers: each item "." or up
// to 9 characters of [-]digits (with one '.' for a Float), as isPlainNumber
// takes them, in one pass. A value that is not plain goes to valuesFault.
inline bool scanPlainList(const char*& p, const char* end, Rule::Type type) {
  bool plain = true;
  for (;;) {
    const char* item = p;
    // Most items are digits alone.
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    if (p == end || *p == ':' || *p == ',') {
      plain = plain && p != item && p - item <= 9;
    } else {
      p = item;
      int length = 0, digits = 0, points = 0;
      for (; p != end && *p != ':' && *p != ','; ++p) {
        const char c = *p;
        ++length;
        if (c >= '0' && c <= '9')
          ++digits;
        else if (c == '.')
          ++points;
        else if (!(c == '-' && length == 1))
          plain = false;
      }
      // "." alone is a missing value; an Integer has no point.
      const bool missing = length == 1 && points == 1;
      plain = plain && (missing || (digits > 0 && length <= 9 && points <= (type == Rule::Type::kFloat ? 1 : 0)));
    }
    if (p == end || *p == ':') return plain;
    ++p;
  }
}

// Writes where each of the first `room` TABs of [begin, end) stands to
// `tabs`, and gives the number of all of them; `control` is set when the text holds a
// control byte other than TAB (isControlByte: a C0 control or DEL). One pass
// over the line, 16 bytes at a time with SSE2, else 8 at a time.
#if defined(__SSE2__)
std::size_t findTabs(const char* begin, const char* end, const char** tabs, std::size_t room, bool& control) {
  const __m128i tab = _mm_set1_epi8('\t'), highestControl = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
  unsigned controls = 0;
  std::size_t count = 0;
  for (const char* p = begin; p < end; p += 16) {
    __m128i v;
    unsigned keep = 0xffff;  // the bits of bytes not seen before
    const char* at = p;
    if (end - p >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if (end - begin >= 16) {
      // The last 16 bytes of the line, the first of them seen already.
      at = end - 16;
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      keep = 0xffffu << (p - at);
    } else {
      char block[16];
      std::memset(block, 'A', sizeof block);  // no tab, no control byte
      std::memcpy(block, p, static_cast<std::size_t>(end - p));
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    }
    unsigned tabBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab))) & keep;
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v), _mm_cmpeq_epi8(v, del))));
    controls |= low & ~tabBits & keep;
    for (; tabBits != 0; tabBits &= tabBits - 1, ++count)
      if (count < room) tabs[count] = at + __builtin_ctz(tabBits);
  }
  control = controls != 0;
  return count;
}
#else
// The high bit of each byte: set exactly where that byte of `w` is 0.
inline std::uint64_t zeroBytes(std::uint64_t w) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  return ~(((w & kLow7) + kLow7) | w | kLow7);
}

std::size_t findTabs(const char* begin, const char* end, const char** tabs, std::size_t room, bool& control) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  std::uint64_t controls = 0;
  std::size_t count = 0;
  for (const char* p = begin; p < end; p += 8) {
    const auto n = static_cast<std::size_t>(end - p);
    std::uint64_t w = 0, valid = ~0ULL;
    if (n >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      std::memcpy(&w, p, n);
      valid = (1ULL << (8 * n)) - 1;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);  // the first byte lowest, as below
#endif
    std::uint64_t tabBits = zeroBytes(w ^ (kOnes * '\t')) & valid;
    controls |= (zeroBytes(w & (kOnes * 0xe0)) | zeroBytes(w ^ (kOnes * 0x7f))) & ~tabBits & valid;
    for (; tabBits != 0; tabBits &= tabBits - 1, ++count)
      if (count < room) tabs[count] = p + (__builtin_ctzll(tabBits) >> 3);
  }
  control = controls != 0;
  return count;
}
#endif

// The set bits of `x`, inline: without the popcnt instruction in the
// baseline target, __builtin_popcountll is a call into libgcc on every line.
inline std::size_t bitCount(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// Whether [p, end), at most 64 bytes, is plainly a list of values each of
// 1 to 9 digits joined by ',' or ':', with at most `colons` ':': values that
// every FORMAT key takes, typed or not, found 16 bytes at a time (bytes from
// `floor` on may be read). False says nothing: the value-by-value check
// decides.
#if defined(__SSE2__)
bool plainDigitLists(const char* floor, const char* p, const char* end, std::size_t colons) {
  const auto n = static_cast<std::size_t>(end - p);
  if (n == 0 || n > 64) return false;
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), comma = _mm_set1_epi8(','),
                colon = _mm_set1_epi8(':');
  std::uint64_t digits = 0, separators = 0, colonBits = 0;
  for (std::size_t at = 0; at < n; at += 16) {
    __m128i v;
    int shift = 0;  // bytes loaded before `at`, dropped from the bits
    if (n - at >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    } else if (end - floor >= 16) {
      shift = static_cast<int>(16 - (n - at));
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    } else {
      char block[16];
      std::memset(block, 'x', sizeof block);  // neither digit nor separator
      std::memcpy(block, p + at, n - at);
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    }
    const __m128i offset = _mm_sub_epi8(v, zero);
    const __m128i isColon = _mm_cmpeq_epi8(v, colon);
    const auto bits = [&](__m128i mask) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(mask)) >> shift) << at;
    };
    digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset));
    separators |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, comma), isColon));
    colonBits |= bits(isColon);
  }
  const std::uint64_t valid = n == 64 ? ~0ULL : (1ULL << n) - 1;
  // Every byte a digit or separator; no separator first, last or beside
  // another (an empty value or item).
  if (((digits | separators) & valid) != valid) return false;
  if ((separators & 1) || (separators >> (n - 1)) & 1 || (separators & (separators << 1))) return false;
  if (bitCount(colonBits) > colons) return false;
  // No run of 10 digits: a bit of `run` stands for 2, 4, 8, then 10 in a row.
  std::uint64_t run = digits & valid;
  run &= run >> 1;
  run &= run >> 2;
  run &= run >> 4;
  run &= run >> 2;
  return run == 0;
}
#else
bool plainDigitLists(const char*, const char*, const char*, std::size_t) { return false; }
#endif

// A FORMAT key of a layout: where its name lies in the FORMAT text, and its
// rule (null unless the header types it as a number the check knows, and
// for every key of a line without alleles).
struct FormatKey {
  std::uint32_t begin, length;
  const Rule* rule;
};

// What one FORMAT text gives every sample column under it.
struct FormatLayout {
  std::string format;
  std::vector<FormatKey> keys;
  bool gtFirst = false;
};

// The numeric rule of `key` among `rules`, or null: the header keeps the
// rules of a few keys only (those readers compute with), so a scan of their
// names costs less than hashing the key.
struct RuleList {
  struct Entry {
    std::string name;
    const Rule* rule;
  };
  std::vector<Entry> entries;
  // Bit n set: a name of n bytes (1 to 63); `longNames`: one of more.
  std::uint64_t lengths = 0;
  bool longNames = false;

  explicit RuleList(const VcfRecordRules::Table& table) {
    for (const auto& [name, rule] : table) {
      if (!isNumeric(rule.type) || name.empty()) continue;
      entries.push_back({name, &rule});
      if (name.size() < 64)
        lengths |= std::uint64_t{1} << name.size();
      else
        longNames = true;
    }
  }
  const Rule* find(std::string_view key) const {
    for (const Entry& e : entries)
      if (e.name.size() == key.size() && e.name[0] == key[0] && std::string_view(e.name) == key) return e.rule;
    return nullptr;
  }
  // The key of the INFO item [p, end), up to its first '=', when a name of
  // its length has a rule; else the empty text. Only the bytes at the names'
  // lengths are looked at, most items' keys being of other lengths.
  std::string_view keyOf(const char* p, const char* end) const {
    const auto size = static_cast<std::size_t>(end - p);
    if (longNames) {
      const char* eq = static_cast<const char*>(std::memchr(p, '=', size));
      return eq ? std::string_view(p, static_cast<std::size_t>(eq - p)) : std::string_view();
    }
    for (std::uint64_t rest = lengths; rest != 0; rest &= rest - 1) {
      const auto n = static_cast<std::size_t>(__builtin_ctzll(rest));
      if (n >= size) break;
      if (p[n] != '=') continue;
      // The first '=' stands at n, or before it at a length of no name.
      return std::memchr(p, '=', n) ? std::string_view() : std::string_view(p, n);
    }
    return {};
  }
};

// Whether one sample column [column, columnEnd) (sample counts from 1) of
// the line at `line`, under `layout`, of a
// record of `alleles` alleles (-1: not known) is usable; if not, `fault`
// says why.
bool sampleFine(const char* line, const char* column, const char* columnEnd, int sample, long long alleles,
                const FormatLayout& layout, std::string& fault) {
  const std::vector<FormatKey>& keys = layout.keys;
  // Most columns are a GT and lists of whole numbers: their numbers are
  // seen at once, and only a column that is not so plain is read value by
  // value for what is wrong with it.
  if (layout.gtFirst && keys.size() >= 2) {
    const char* colon = static_cast<const char*>(std::memchr(column, ':', static_cast<std::size_t>(columnEnd - column)));
    int ploidy;
    long long largest;
    if (colon && readGenotype(column, colon, ploidy, largest) && !(alleles >= 0 && largest >= alleles) &&
        plainDigitLists(line, colon + 1, columnEnd, keys.size() - 2))
      return true;
  }
  std::size_t k = 0;
  for (const char* p = column;; ++k) {
    const char* valueEnd = p;
    const Rule* rule = k < keys.size() ? keys[k].rule : nullptr;
    bool plain = false;
    if (rule)
      plain = scanPlainList(valueEnd, columnEnd, rule->type);
    else
      while (valueEnd != columnEnd && *valueEnd != ':') ++valueEnd;
    // A sample may drop trailing subfields (VCF 4.3 section 1.6.2) but has no
    // more than FORMAT names: more is two lines run together.
    if (k == keys.size()) {
      const auto subfields = std::count(column, columnEnd, ':') + 1;
      fault = "sample column " + std::to_string(sample) + " has " + std::to_string(subfields) +
              " subfields, more than the " + std::to_string(keys.size()) + " FORMAT keys";
      return false;
    }
    if (k == 0 && layout.gtFirst) {
      // A line cut short may leave the last sample's GT empty or short of an
      // allele ("0/") instead of losing the column. Other empty values are
      // allowed (VCF 4.5 section 1.6.2).
      int ploidy;
      long long largest;
      if (!readGenotype(p, valueEnd, ploidy, largest)) {
        fault = "GT " + quoted(p, valueEnd) + " of sample column " + std::to_string(sample) + " is no genotype";
        return false;
      }
      if (alleles >= 0 && largest >= alleles) {
        fault = "GT " + quoted(p, valueEnd) + " of sample column " + std::to_string(sample) + " names allele " +
                std::to_string(largest) + ", but the record has " + std::to_string(alleles) + " (REF and " +
                std::to_string(alleles - 1) + " ALT)";
        return false;
      }
    } else if (rule && !plain && valueEnd != p && !(valueEnd - p == 1 && *p == '.')) {
      const std::string_view name(layout.format.data() + keys[k].begin, keys[k].length);
      fault = valuesFault(std::string_view(p, static_cast<std::size_t>(valueEnd - p)), rule->type, "FORMAT", name);
      if (!fault.empty()) {
        fault = "sample column " + std::to_string(sample) + ", " + fault;
        return false;
      }
    }
    if (valueEnd == columnEnd) return true;
    p = valueEnd + 1;
  }
}

// The most FORMAT layouts kept: a gVCF has two or three (reference blocks,
// variants, their spanning deletions), whose lines the scan of the kept
// texts, the latest first, mostly finds at the first. A file of more layouts
// looks the keys of one up again once four others came between.
constexpr std::size_t kLayoutsKept = 4;

}  // namespace

struct VcfRecordChecker::Impl {
  explicit Impl(const VcfRecordRules& r) : rules(r), infoRules(r.info), formatRules(r.format) {}

  const VcfRecordRules& rules;
  RuleList infoRules, formatRules;
  // The layouts met, the latest first.
  std::vector<FormatLayout> layouts;
  FormatLayout scratch;  // of a line without alleles, which takes no types
  // Where the tabs of the line being checked stand, as many as the check
  // reads: those that end the fixed columns, FORMAT and each sample, and one
  // past them.
  std::vector<const char*> tabRoom;

  // The check of a line, a control byte refused first.
  std::string check(const char* text, std::size_t length, VcfLineColumns* split);
  // The layout of `format` with the rules it keys, or null with `fault` set
  // when a key is empty or holds a blank.
  const FormatLayout* layoutOf(std::string_view format, bool typed, std::string& fault);
};

const FormatLayout* VcfRecordChecker::Impl::layoutOf(std::string_view text, bool typed, std::string& fault) {
  if (typed) {
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      if (layouts[i].format != text) continue;
      if (i > 0) std::rotate(layouts.begin(), layouts.begin() + static_cast<std::ptrdiff_t>(i),
                             layouts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return &layouts.front();
    }
  }
  FormatLayout made;
  made.format.assign(text);
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    const std::string_view key = text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (typed && (key.empty() || key.find(' ') != std::string_view::npos)) {
      fault = "FORMAT " + quoted(text) + " has an empty key or one holding a blank";
      return nullptr;
    }
    made.keys.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(key.size()),
                         typed ? formatRules.find(key) : nullptr});
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  made.gtFirst = made.keys.front().length == 2 && text.substr(0, 2) == "GT";
  if (!typed) {
    scratch = std::move(made);
    return &scratch;
  }
  if (layouts.size() == kLayoutsKept) layouts.pop_back();
  layouts.insert(layouts.begin(), std::move(made));
  return &layouts.front();
}

VcfRecordChecker::VcfRecordChecker(const VcfRecordRules& rules) : impl_(std::make_unique<Impl>(rules)) {}

VcfRecordChecker::~VcfRecordChecker() = default;

std::string vcfFilterIdFault(std::string_view id) {
  if (id.empty()) return "is empty";
  if (id == "0") return "is \"0\", which VCF reserves";
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || isControlByte(c)) return "holds white space or a control byte";
    if (c == ';' || c == ',' || c == '<' || c == '>' || c == '"')
      return std::string("holds '") + ch + "', which ends or opens a value in VCF";
  }
  return "";
}

std::string vcfRecordFault(std::string_view text, int samples, VcfLineColumns* columns) {
  // Rules of samples alone are the same for every file, and a checker reads
  // the count of samples afresh for each line: a thread keeps one, so that no
  // line pays for making one.
  thread_local VcfRecordRules rules;
  thread_local VcfRecordChecker checker(rules);
  rules.samples = samples;
  return checker.fault(text.data(), text.size(), columns);
}

std::string vcfRecordFault(std::string_view text, const VcfRecordRules& rules) {
  return VcfRecordChecker(rules).fault(text.data(), text.size());
}

std::string VcfRecordChecker::fault(const char* text, std::size_t length, VcfLineColumns* split) {
  return impl_->check(text, length, split);
}

std::string VcfRecordChecker::Impl::check(const char* text, std::size_t length, VcfLineColumns* split) {
  const int samples = rules.samples;
  const char* stop = text + length;
  // A CR of a CRLF line ends the last column, as the newline would.
  if (stop > text && stop[-1] == '\r') --stop;
  // The tabs of the line, in the pass that looks for control bytes.
  tabRoom.resize(10 + static_cast<std::size_t>(std::max(samples, 0)));
  bool control;
  const std::size_t tabCount = findTabs(text, stop, tabRoom.data(), tabRoom.size(), control);
  if (control) {
    std::string fault = plainLineFault(std::string_view(text, static_cast<std::size_t>(stop - text)));
    if (!fault.empty()) return fault;
  }
  // The fixed columns end at the first eight tabs (or the line's end); the
  // ninth ends FORMAT, those after it the samples.
  const int found = static_cast<int>(std::min<std::size_t>(tabCount, 8));
  const char* const* tabs = tabRoom.data();
  const long long needed = samples > 0 ? 9LL + samples : 8;
  const long long columns = static_cast<long long>(std::min<std::size_t>(tabCount, 8 + static_cast<std::size_t>(samples))) + 1;
  const char* formatEnd = tabCount > 8 ? tabs[8] : nullptr;
  // Columns past the header's samples (empty ones at the end aside, as the
  // header's own trailing tabs name no sample).
  const auto nonTabAfter = [stop](const char* tab) {
    return std::find_if(tab, stop, [](char c) { return c != '\t'; }) != stop;
  };
  const bool extraColumns =
      samples > 0 && tabCount > 8 + static_cast<std::size_t>(samples) && nonTabAfter(tabs[8 + samples]);
  if (columns < 8)
    return std::to_string(columns) + (columns == 1 ? " column" : " columns") + ", fewer than the 8 fixed ones";
  if (columns < needed)
    return std::to_string(columns) + " columns, fewer than the " + std::to_string(needed) +
           " of the fixed ones, FORMAT and the header's " + std::to_string(samples) +
           (samples == 1 ? " sample" : " samples");

  if (extraColumns)
    return "more columns than the " + std::to_string(needed) + " of the fixed ones, FORMAT and the header's " +
           std::to_string(samples) + (samples == 1 ? " sample" : " samples");

  const long long pos = wholeNumber(tabs[0] + 1, tabs[1]);
  if (pos < 0) return "POS " + quoted(tabs[0] + 1, tabs[1]) + " is not a valid position";
  // Readers take REF's length for the bases a record covers and compare it
  // with the reference: any other text would be read as bases silently. A
  // line without alleles (REF and ALT "*") is a row of this system's own
  // data files (duplicate scores, SV evidence), which use the VCF layout.
  const std::string_view ref(tabs[2] + 1, static_cast<std::size_t>(tabs[3] - tabs[2] - 1));
  const std::string_view alt(tabs[3] + 1, static_cast<std::size_t>(tabs[4] - tabs[3] - 1));
  const bool noAlleles = ref == "*" && alt == "*";
  if (!isBases(ref) && !noAlleles)
    return "REF " + quoted(tabs[2] + 1, tabs[3]) + " is not made of bases (A, C, G, T, N)";
  // Without samples in the header, a column past FORMAT is a second line run
  // into this one (our own data rows keep their own layout).
  if (samples == 0 && formatEnd && !noAlleles && nonTabAfter(formatEnd))
    return "more columns than the 9 of the fixed ones and FORMAT, with no sample in the header";

  // ALT: "." alone, or alleles. Their count sizes the per-allele values.
  long long altCount = 0;
  if (!noAlleles && alt != ".") {
    for (std::size_t at = 0;;) {
      const std::size_t comma = alt.find(',', at);
      const std::string_view one = alt.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      if (one.empty()) return "ALT " + quoted(alt) + " has an empty allele";
      // A "." after the first allele is read as no allele by the readers
      // that meet it; it is still counted, as a position of the list.
      if (one != "." && !isAltAllele(one))
        return "ALT " + quoted(one) + " is not an allele (bases, *, a symbolic <ID> or a breakend)";
      ++altCount;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }

  const std::string_view qual(tabs[4] + 1, static_cast<std::size_t>(tabs[5] - tabs[4] - 1));
  const std::string_view filter(tabs[5] + 1, static_cast<std::size_t>(tabs[6] - tabs[5] - 1));
  const char* infoBegin = tabs[6] + 1;
  const char* infoEnd = found > 7 ? tabs[7] : stop;
  if (!noAlleles) {
    // ID: "." or identifiers joined by ";", none empty or holding a blank.
    const std::string_view id(tabs[1] + 1, static_cast<std::size_t>(tabs[2] - tabs[1] - 1));
    if (id != "." && (id.empty() || id.front() == ';' || id.back() == ';' || id.find(";;") != std::string_view::npos ||
                      id.find(' ') != std::string_view::npos))
      return "ID " + quoted(id) + " is not \".\" or identifiers joined by ';', none empty or holding a blank";
    // QUAL is a Phred-scaled probability: "." or a number of at least 0.
    if (qual != ".") {
      try {
        (void)fieldReal(qual, 0, DBL_MAX, "QUAL", "the quality", true);
      } catch (const std::runtime_error& e) {
        return e.what();
      }
    }
    if (filter != "." && filter != "PASS") {
      for (std::size_t at = 0;;) {
        const std::size_t semicolon = filter.find(';', at);
        const std::string_view one =
            filter.substr(at, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - at);
        if (one == ".") return "FILTER " + quoted(filter) + " mixes \".\" (no filter applied) with filters";
        const std::string why = vcfFilterIdFault(one);
        if (!why.empty()) return "FILTER " + quoted(filter) + ": a filter name " + why;
        if (semicolon == std::string_view::npos) break;
        at = semicolon + 1;
      }
    }
  }

  // One pass over INFO: the values of keys the header types as numbers, and
  // the first pair whose key is END, as the readers take it.
  const bool typedInfo = !noAlleles && !infoRules.entries.empty();
  const char *endText = nullptr, *endTextEnd = nullptr;
  for (const char* p = infoBegin; p < infoEnd;) {
    const char* semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(infoEnd - p)));
    const char* itemEnd = semicolon ? semicolon : infoEnd;
    if (!endText && itemEnd - p >= 4 && std::memcmp(p, "END=", 4) == 0) {
      endText = p + 4;
      endTextEnd = itemEnd;
    }
    if (typedInfo) {
      const std::string_view key = infoRules.keyOf(p, itemEnd);
      if (const Rule* rule = key.empty() ? nullptr : infoRules.find(key)) {
        const char* value = p + key.size() + 1;
        std::string fault =
            valuesFault(std::string_view(value, static_cast<std::size_t>(itemEnd - value)), rule->type, "INFO", key);
        if (!fault.empty()) return fault;
      }
    }
    p = itemEnd + 1;
  }

  long long reach = pos - 1 + (tabs[3] - tabs[2] - 1);  // the last base REF covers
  long long end = -1;
  if (endText) {
    end = wholeNumber(endText, endTextEnd);
    if (end < 0) return "INFO END " + quoted(endText, endTextEnd) + " is not a valid position";
    if (end < pos) return "INFO END " + std::to_string(end) + " lies before POS " + std::to_string(pos);
    reach = end;
  }
  // A telomere lies before the contig's first base (VCF 4.3 section 1.6.1):
  // a record there that claims bases of the contig is no telomere, and a
  // reader placing it before every window would lose it or what follows it.
  if (pos == 0 && reach > 0)
    return "a record at POS 0 (a telomere) covers no base, but this one reaches base " + std::to_string(reach);

  if (samples > 0 && formatEnd) {
    // The keys' rules of the line's FORMAT layout, looked up again only for
    // a layout the checker no longer keeps.
    const std::string_view format(tabs[7] + 1, static_cast<std::size_t>(formatEnd - tabs[7] - 1));
    std::string fault;
    const FormatLayout* layout = layoutOf(format, !noAlleles, fault);
    if (!layout) return fault;
    // ALT "." leaves the alleles unsaid: real files (and conformance files
    // that readers must take) give such records a GT naming allele 1 and
    // per-allele values for one ALT, so neither is checked against it.
    const long long alleles = noAlleles || alt == "." ? -1 : altCount + 1;
    for (int sample = 1; sample <= samples; ++sample) {
      const char* column = tabs[7 + sample] + 1;
      const char* columnEnd = tabCount > static_cast<std::size_t>(8 + sample) ? tabs[8 + sample] : stop;
      if (!sampleFine(text, column, columnEnd, sample, alleles, *layout, fault)) return fault;
    }
  }
  if (split) {
    std::copy(tabs, tabs + found, split->tabs);
    split->tabCount = found;
    split->formatEnd = formatEnd;
    split->pos = pos;
    split->end = end;
  }
  return "";
}

int vcfHeaderSampleCount(const std::string& text) {
  // As VCFHeader reads it: sample names follow a FORMAT column.
  constexpr std::string_view kWithFormat = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
  std::string_view line(text);
  if (line.substr(0, kWithFormat.size()) != kWithFormat) return 0;
  // Trailing tabs name no sample: records of such files have no column for one.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
  int tabs = 0;
  for (char c : line) tabs += c == '\t';
  return tabs > 8 ? tabs - 8 : 0;
}
