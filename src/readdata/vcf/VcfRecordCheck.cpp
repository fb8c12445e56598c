// VcfRecordCheck.cpp: the columns, POS, REF and INFO END of a VCF data line.
#include "readdata/vcf/VcfRecordCheck.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "readdata/vcf/LineInput.h"

namespace {

constexpr long long kMaxPosition = 2147483647;  // what the readers' 32-bit positions hold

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
bool isGenotype(const char* begin, const char* end) {
  const char* p = begin;
  if (p != end && (*p == '/' || *p == '|')) ++p;
  while (true) {
    if (p == end) return false;
    if (*p == '.') {
      ++p;
    } else {
      const char* digits = p;
      while (p != end && *p >= '0' && *p <= '9') ++p;
      if (p == digits) return false;
    }
    if (p == end) return true;
    if (*p != '/' && *p != '|') return false;
    ++p;
  }
}

// Whether `text` is a REF allele: one or more of A, C, G, T and N, in
// either case (VCF 4.3 section 1.6.1; bcftools takes no IUPAC codes there).
bool isBases(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (std::memchr("ACGTNacgtn", c, 10) == nullptr) return false;
  return true;
}

std::string quoted(const char* begin, const char* end) {
  constexpr std::size_t kShown = 40;
  const auto n = static_cast<std::size_t>(end - begin);
  return "'" + std::string(begin, n < kShown ? n : kShown) + (n > kShown ? "...'" : "'");
}

}  // namespace

std::string vcfRecordFault(const char* text, int samples) {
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
  // The header's sample columns: a line cut short may leave the last one's
  // GT empty or short of an allele ("0/") instead of losing the column.
  // Other empty values are allowed (VCF 4.5 section 1.6.2).
  std::string sampleFault;
  bool extraColumns = false;
  if (columns < needed && found == 8) {
    const char* format = tabs[7] + 1;
    const char* formatEnd = static_cast<const char*>(std::memchr(format, '\t', static_cast<std::size_t>(stop - format)));
    const bool gtFirst = formatEnd && formatEnd - format >= 2 && std::memcmp(format, "GT", 2) == 0 &&
                         (formatEnd - format == 2 || format[2] == ':');
    // A sample may drop trailing subfields (VCF 4.3 section 1.6.2) but has no
    // more than FORMAT names: more is two lines run together.
    const auto keys = std::count(format, formatEnd ? formatEnd : stop, ':') + 1;
    const char* tab = formatEnd;
    while (tab && columns < needed) {
      const char* column = tab + 1;
      tab = static_cast<const char*>(std::memchr(column, '\t', static_cast<std::size_t>(stop - column)));
      const char* columnEnd = tab ? tab : stop;
      ++columns;
      if (!sampleFault.empty()) continue;
      if (const auto subfields = std::count(column, columnEnd, ':') + 1; subfields > keys) {
        sampleFault = "sample column " + std::to_string(columns - 9) + " has " + std::to_string(subfields) +
                      " subfields, more than the " + std::to_string(keys) + " FORMAT keys";
        continue;
      }
      if (!gtFirst) continue;
      const char* colon = static_cast<const char*>(std::memchr(column, ':', static_cast<std::size_t>(columnEnd - column)));
      const char* gtEnd = colon ? colon : columnEnd;
      if (!isGenotype(column, gtEnd))
        sampleFault = "GT " + quoted(column, gtEnd) + " of sample column " + std::to_string(columns - 9) + " is no genotype";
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
    const char* formatEnd = static_cast<const char*>(std::memchr(tabs[7] + 1, '\t', static_cast<std::size_t>(stop - tabs[7] - 1)));
    if (formatEnd && std::find_if(formatEnd, stop, [](char c) { return c != '\t'; }) != stop)
      return "more columns than the 9 of the fixed ones and FORMAT, with no sample in the header";
  }

  // The first INFO pair whose key is END, as the readers take it.
  long long reach = pos - 1 + (tabs[3] - tabs[2] - 1);  // the last base REF covers
  const char* info = tabs[6] + 1;
  const char* infoEnd = found > 7 ? tabs[7] : stop;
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
  return sampleFault;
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
