// VcfRecordCheck.cpp: the columns, alleles, numbers and sample values of a VCF
// data line, against what its header defines.
#include "readdata/vcf/VcfRecordCheck.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/FieldParse.h"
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
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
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
  if (text.empty()) return false;
  for (char c : text)
    if (std::memchr("ACGTNacgtn", c, 10) == nullptr) return false;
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
  int length = 0, digits = 0, points = 0;
  bool first = true;  // at the first character of an item
  for (;; ++p) {
    if (p == end || *p == ':' || *p == ',') {
      // An item of "." alone, or digits with at most one point.
      const bool ok = (length == 1 && points == 1 && digits == 0) || (digits > 0 && points <= 1 && length <= 9);
      plain = plain && ok;
      if (p == end || *p == ':') return plain;
      length = digits = points = 0;
      first = true;
      continue;
    }
    const char c = *p;
    ++length;
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && (type == Rule::Type::kFloat || length == 1)) {
      ++points;
    } else if (!(c == '-' && first)) {
      plain = false;
    }
    first = false;
  }
}

std::string sampleFaultOf(const char* column, const char* columnEnd, int sample, bool typed, long long alleles);

// The rules of one record's FORMAT keys, looked up once per line.
struct FormatKey {
  std::string_view name;
  const Rule* rule;
};

thread_local std::vector<FormatKey> tFormatKeys;

}  // namespace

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

std::string vcfRecordFault(const char* text, int samples) {
  VcfRecordRules rules;
  rules.samples = samples;
  return vcfRecordFault(text, rules);
}

std::string vcfRecordFault(const char* text, const VcfRecordRules& rules) {
  const int samples = rules.samples;
  // The fixed columns end at the first eight tabs (or the line's end).
  const char* stop = text + std::strlen(text);
  // A CR of a CRLF line ends the last column, as the newline would.
  if (stop > text && stop[-1] == '\r') --stop;
  const char* tabs[8];
  int found = 0;
  for (const char* p = text; found < 8;) {
    const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(stop - p)));
    if (!tab) break;
    tabs[found++] = tab;
    p = tab + 1;
  }
  const long long needed = samples > 0 ? 9LL + samples : 8;
  long long columns = found + 1;
  const char* formatEnd = nullptr;
  bool extraColumns = false;
  if (columns < needed && found == 8) {
    const char* format = tabs[7] + 1;
    formatEnd = static_cast<const char*>(std::memchr(format, '\t', static_cast<std::size_t>(stop - format)));
    const char* tab = formatEnd;
    while (tab && columns < needed) {
      const char* column = tab + 1;
      tab = static_cast<const char*>(std::memchr(column, '\t', static_cast<std::size_t>(stop - column)));
      ++columns;
    }
    // Columns past the header's samples (empty ones at the end aside, as the
    // header's own trailing tabs name no sample).
    if (tab) extraColumns = std::find_if(tab, stop, [](char c) { return c != '\t'; }) != stop;
  }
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
  if (samples == 0 && found == 8 && !noAlleles) {
    const char* end = static_cast<const char*>(std::memchr(tabs[7] + 1, '\t', static_cast<std::size_t>(stop - tabs[7] - 1)));
    if (end && std::find_if(end, stop, [](char c) { return c != '\t'; }) != stop)
      return "more columns than the 9 of the fixed ones and FORMAT, with no sample in the header";
  }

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
  const char* info = tabs[6] + 1;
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
    // INFO values of keys the header types as numbers.
    if (!rules.info.empty() && !(infoEnd - info == 1 && *info == '.')) {
      for (const char* p = info; p < infoEnd;) {
        const char* semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(infoEnd - p)));
        const char* itemEnd = semicolon ? semicolon : infoEnd;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(itemEnd - p)));
        const std::string_view key(p, static_cast<std::size_t>((eq ? eq : itemEnd) - p));
        if (eq && !key.empty()) {
          auto it = rules.info.find(key);
          if (it != rules.info.end() && isNumeric(it->second.type)) {
            std::string fault = valuesFault(std::string_view(eq + 1, static_cast<std::size_t>(itemEnd - eq - 1)),
                                            it->second.type, "INFO", key);
            if (!fault.empty()) return fault;
          }
        }
        p = itemEnd + 1;
      }
    }
  }

  // The first INFO pair whose key is END, as the readers take it.
  long long reach = pos - 1 + (tabs[3] - tabs[2] - 1);  // the last base REF covers
  const char *endText, *endTextEnd;
  if (vcfline::infoEndText(info, static_cast<std::size_t>(infoEnd - info), endText, endTextEnd)) {
    const long long end = wholeNumber(endText, endTextEnd);
    if (end < 0) return "INFO END " + quoted(endText, endTextEnd) + " is not a valid position";
    if (end < pos) return "INFO END " + std::to_string(end) + " lies before POS " + std::to_string(pos);
    reach = end;
  }
  // A telomere lies before the contig's first base (VCF 4.3 section 1.6.1):
  // a record there that claims bases of the contig is no telomere, and a
  // reader placing it before every window would lose it or what follows it.
  if (pos == 0 && reach > 0)
    return "a record at POS 0 (a telomere) covers no base, but this one reaches base " + std::to_string(reach);

  if (samples == 0 || !formatEnd) return "";
  const std::string_view format(tabs[7] + 1, static_cast<std::size_t>(formatEnd - tabs[7] - 1));
  const char* tab = formatEnd;
  for (int sample = 1; tab && sample <= samples; ++sample) {
    const char* column = tab + 1;
    tab = static_cast<const char*>(std::memchr(column, '\t', static_cast<std::size_t>(stop - column)));
    if (sample == 1) {
      // The keys' rules, once for the line.
      tFormatKeys.clear();
      for (std::size_t at = 0;;) {
        const std::size_t colon = format.find(':', at);
        const std::string_view key =
            format.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
        auto it = noAlleles ? rules.format.end() : rules.format.find(key);
        if (!noAlleles && (key.empty() || key.find(' ') != std::string_view::npos))
          return "FORMAT " + quoted(format) + " has an empty key or one holding a blank";
        tFormatKeys.push_back({key, it == rules.format.end() ? nullptr : &it->second});
        if (colon == std::string_view::npos) break;
        at = colon + 1;
      }
    }
    // ALT "." leaves the alleles unsaid: real files (and conformance files
    // that readers must take) give such records a GT naming allele 1 and
    // per-allele values for one ALT, so neither is checked against it.
    std::string fault = sampleFaultOf(column, tab ? tab : stop, sample, !noAlleles,
                                      noAlleles || alt == "." ? -1 : altCount + 1);
    if (!fault.empty()) return fault;
  }
  return "";
}

namespace {

// The fault of one sample column [column, columnEnd) (sample counts from 1)
// of a record of `alleles` alleles (-1: not known); `typed`: whether the
// header's types apply (not to a line without alleles), or "".
std::string sampleFaultOf(const char* column, const char* columnEnd, int sample, bool typed, long long alleles) {
  const std::vector<FormatKey>& keys = tFormatKeys;
  const bool gtFirst = keys.front().name == "GT";
  std::size_t k = 0;
  for (const char* p = column;; ++k) {
    const char* valueEnd = p;
    const Rule* rule = k < keys.size() ? keys[k].rule : nullptr;
    bool plain = false;
    if (rule && typed && isNumeric(rule->type))
      plain = scanPlainList(valueEnd, columnEnd, rule->type);
    else
      while (valueEnd != columnEnd && *valueEnd != ':') ++valueEnd;
    // A sample may drop trailing subfields (VCF 4.3 section 1.6.2) but has no
    // more than FORMAT names: more is two lines run together.
    if (k == keys.size()) {
      const auto subfields = std::count(column, columnEnd, ':') + 1;
      return "sample column " + std::to_string(sample) + " has " + std::to_string(subfields) +
             " subfields, more than the " + std::to_string(keys.size()) + " FORMAT keys";
    }
    const std::string_view value(p, static_cast<std::size_t>(valueEnd - p));
    if (k == 0 && gtFirst) {
      // A line cut short may leave the last sample's GT empty or short of an
      // allele ("0/") instead of losing the column. Other empty values are
      // allowed (VCF 4.5 section 1.6.2).
      int ploidy;
      long long largest;
      if (!readGenotype(p, valueEnd, ploidy, largest))
        return "GT " + quoted(p, valueEnd) + " of sample column " + std::to_string(sample) + " is no genotype";
      if (alleles >= 0 && largest >= alleles)
        return "GT " + quoted(p, valueEnd) + " of sample column " + std::to_string(sample) + " names allele " +
               std::to_string(largest) + ", but the record has " + std::to_string(alleles) +
               " (REF and " + std::to_string(alleles - 1) + " ALT)";
    } else if (rule && typed && !plain && !value.empty() && value != ".") {
      std::string fault = valuesFault(value, rule->type, "FORMAT", keys[k].name);
      if (!fault.empty()) return "sample column " + std::to_string(sample) + ", " + fault;
    }
    if (valueEnd == columnEnd) return "";
    p = valueEnd + 1;
  }
}

}  // namespace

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
