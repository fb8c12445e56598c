// VcfRecordCheck.h: the check every reader of VCF data lines makes before it
// trusts one: the columns, POS, REF, ALT, QUAL, FILTER, INFO and the sample
// values of a record, against what its header defines.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// What a header's INFO or FORMAT line defines for its key (VCF 4.2 section 1.4.2).
struct VcfFieldRule {
  enum class Type : std::uint8_t { kInteger, kFloat, kFlag, kCharacter, kString };
  // Number: a count of values, or one of these.
  static constexpr int kAny = -1;          // "."
  static constexpr int kPerAlt = -2;       // "A"
  static constexpr int kPerAllele = -3;    // "R"
  static constexpr int kPerGenotype = -4;  // "G"
  Type type = Type::kString;
  int number = kAny;
};

// What the header of a file says its records hold: the number of sample
// columns and the definitions of INFO and FORMAT keys. A key without one is
// text, as VCF readers take it (htslib assumes Type=String).
struct VcfLineColumns;

struct VcfRecordRules {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, VcfFieldRule, Hash, std::equal_to<>>;

  int samples = 0;
  Table info, format;
};

// What makes the data line `text` (every byte of it, no newline, tabs
// intact) no usable record under `rules`, or the empty text when nothing
// does:
//  - a NUL or a control byte other than TAB (isControlByte; a CR ending the
//    line aside), said first and as requirePlainLine words it without a
//    place ("a NUL byte at column 7"): no field, key or value holds one;
//  - fewer than the eight fixed columns (VCF 4.3 section 1.6), or, with
//    samples, fewer than FORMAT and one column for each; a sample column
//    with more subfields than FORMAT has keys, or non-empty columns past the
//    samples': lines cut short or run together;
//  - a POS that is not a whole number from 0 (a telomere, VCF 4.3 section
//    1.6.1) to 2^31 - 1;
//  - a REF that is not one or more of A, C, G, T and N (either case); an ALT
//    that is not "." or a list of alleles: bases, "*", a symbolic <ID>, a
//    breakend (VCF 4.3 section 5.4); a QUAL that is not "." or a number of
//    at least 0; a FILTER that is not "." or a list of valid names;
//  - an INFO END that is not such a number or lies before POS, or a record at
//    POS 0 that covers bases of the contig;
//  - an INFO value of a key the rules type Integer or Float that is not "."
//    or such a number (an Integer within 32 bits); the same for the sample
//    values of such FORMAT keys; a GT (as the first FORMAT key) that is no
//    genotype, or that names an allele the record lacks when ALT lists its
//    alleles (htsjdk refuses such a GT; after ALT "." real files give
//    allele 1, which passes).
// The counts of Number=A, R or G values are not checked: GATK's own gVCFs
// carry PL lists shorter than their alleles ask, and the peers read them.
// A line without alleles (REF and ALT "*") is a row of this system's own data
// files in the VCF layout: only its columns, POS and END are checked.
// A reader that read such damage as 0 or as text would drop records, move
// them, or change what it computes from them without a word.
std::string vcfRecordFault(std::string_view text, const VcfRecordRules& rules);
// The same under a header that defines nothing but `samples` sample columns;
// when it is empty and `columns` is given, `columns` says where the line's
// columns lie (VcfRecordChecker::fault).
std::string vcfRecordFault(std::string_view text, int samples, VcfLineColumns* columns = nullptr);

// Where the check found the columns of a line it passed: the first eight tabs
// (`tabCount` of them, 7 when the line ends after INFO), the tab that ends
// FORMAT (null when none), POS and INFO's first END (-1 when none).
// Pointers into the line checked.
struct VcfLineColumns {
  const char* tabs[8];
  int tabCount;
  const char* formatEnd;
  long long pos;
  long long end;
};

// vcfRecordFault for the lines of one file, line after line, in one pass over
// each line's bytes: it keeps the rules of the last four FORMAT layouts it
// met, the latest first, so that the lines of a file of a few layouts (a
// gVCF has two or three) cost no look-up; a line of a layout no longer kept
// looks its keys up again. One per reading thread; `rules` must outlive it,
// and may change its sample count between lines (the rules' tables are read
// once).
class VcfRecordChecker {
 public:
  explicit VcfRecordChecker(const VcfRecordRules& rules);
  ~VcfRecordChecker();
  VcfRecordChecker(const VcfRecordChecker&) = delete;
  VcfRecordChecker& operator=(const VcfRecordChecker&) = delete;

  // vcfRecordFault(text, rules) of the `length` bytes of `text`, whose NUL
  // stands at text[length]; when it is empty and `columns` is given,
  // `columns` says where the line's columns lie.
  std::string fault(const char* text, std::size_t length, VcfLineColumns* columns = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why `id` cannot name a filter in a FILTER column and a ##FILTER line, or
// the empty text: empty, "0" (reserved, VCF 4.3 section 1.6.1), or holding
// white space, a control byte, ';' (the column's separator) or one of
// ',', '<', '>', '"' (which end or open a value of the header line).
std::string vcfFilterIdFault(std::string_view id);

// The number of samples the header line "#CHROM..." names (`text` with or
// without its newline): the columns after FORMAT, less empty ones at the
// end; 0 without FORMAT or for any other line.
int vcfHeaderSampleCount(const std::string& text);
