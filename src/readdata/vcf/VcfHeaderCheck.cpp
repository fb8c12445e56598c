// VcfHeaderCheck.cpp: the meta-information lines, definitions and #CHROM line
// of a VCF header, as VCF 4.2 section 1.4 and the readers of VCF take them.
#include "readdata/vcf/VcfHeaderCheck.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "base/text/FieldParse.h"

namespace {

using Rule = VcfFieldRule;

const char kColumns[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";

std::string quoted(std::string_view text) { return quotedField(text); }

// The pieces of a structured line's body, name=value each, cut at the commas
// between them. A value that begins with a double quote runs to the next one
// not after a backslash, commas included; a quote elsewhere is text (as htslib
// reads the line). False when a quoted value is left open or something other
// than a comma follows its closing quote.
bool splitAttributes(std::string_view body, std::vector<std::string_view>& pieces) {
  pieces.clear();
  std::size_t start = 0, i = 0;
  while (true) {
    bool afterEq = false;
    for (; i < body.size() && body[i] != ','; ++i) {
      if (afterEq && body[i] == '"') {
        for (++i; i < body.size() && !(body[i] == '"' && body[i - 1] != '\\'); ++i) {
        }
        if (i == body.size()) return false;
        if (i + 1 < body.size() && body[i + 1] != ',') return false;
        afterEq = false;
        continue;
      }
      afterEq = body[i] == '=' && (i == start || body.substr(start, i - start).find('=') == std::string_view::npos);
    }
    pieces.push_back(body.substr(start, i - start));
    if (i == body.size()) return true;
    start = ++i;
  }
}

// Why `id` cannot be the ID of an INFO, FORMAT or ALT line, or "": white
// space, or a character that ends a value in the header line or the column.
std::string keyIdFault(std::string_view id, std::string_view section) {
  const bool format = section == "FORMAT";
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || isControlByte(c)) return "holds white space or a control byte";
    if (c == ',' || c == '<' || c == '>' || (section != "ALT" && (c == '"' || c == ';' || c == '=')) ||
        (format && c == ':'))
      return std::string("holds '") + ch + "', which ends a value in VCF";
  }
  return "";
}

// Whether `name` is a contig name as VCF 4.3 section 1.4.7 has them:
// [0-9A-Za-z!#$%&+./:;?@^_|~-][0-9A-Za-z!#$%&*+./:;=?@^_|~-]*
bool isContigName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || std::strchr("!#$%&+./:;?@^_|~-", c) != nullptr) continue;
    if (i > 0 && (c == '*' || c == '=')) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string VcfHeaderCheck::add(std::string_view line) {
  if (std::string fault = plainLineFault(line); !fault.empty()) return fault;
  if (line.substr(0, 2) == "##") {
    // Trailing tabs are no part of a meta line, as the header model reads it.
    while (!line.empty() && line.back() == '\t') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return "a meta-information line is ##key=value, but " + quoted(line) + " has no '='";
    const std::string_view key = line.substr(2, eq - 2);
    if (key.empty()) return "the meta-information line " + quoted(line) + " has no key";
    // Keys are words (fileformat, INFO, GATKCommandLine.HaplotypeCaller, and
    // GATK's "Mutect Version"): one that holds what opens or ends a value is
    // damage, or a line that is no key=value.
    for (char c : key)
      if (std::strchr("<>\",;\t", c) != nullptr)
        return "the meta-information key " + quoted(key) + " holds '" + std::string(1, c) +
               "', which opens or ends a value";
    const std::string_view value = line.substr(eq + 1);
    const bool definition =
        key == "INFO" || key == "FORMAT" || key == "FILTER" || key == "ALT" || key == "contig";
    if (!definition) return "";
    if (value.size() < 2 || value.front() != '<' || value.back() != '>')
      return "a ##" + std::string(key) + " line is ##" + std::string(key) + "=<...>, but " + quoted(line) +
             " is not closed by '>' or not opened by '<'";
    return structuredFault(key, value.substr(1, value.size() - 2));
  }
  if (line.substr(0, 6) != "#CHROM")
    return "a header line is ##key=value or the #CHROM line, but " + quoted(line) + " is neither";

  // The #CHROM line: the fixed columns, FORMAT, then the sample names. The
  // header model reads every "#" line before the first record, a second
  // #CHROM line too, whose names it would add to the first's.
  if (columnsSeen_) return "a second #CHROM line: " + quoted(line);
  columnsSeen_ = true;
  const std::size_t fixed = sizeof kColumns - 1;
  if (line.substr(0, fixed) != kColumns || (line.size() > fixed && line[fixed] != '\t'))
    return "the #CHROM line does not begin with the 8 fixed columns (#CHROM POS ID REF ALT QUAL FILTER INFO, "
           "tab-separated): " + quoted(line);
  std::string_view rest = line.substr(fixed);
  // Trailing tabs name no sample (records of such files have no column for one).
  while (!rest.empty() && rest.back() == '\t') rest.remove_suffix(1);
  if (rest.empty()) return "";
  if (rest.substr(0, 7) != "\tFORMAT" || (rest.size() > 7 && rest[7] != '\t'))
    return "the #CHROM line has columns after INFO, but FORMAT is not the first of them: " + quoted(line);
  rest.remove_prefix(7);
  std::unordered_set<std::string_view> names;
  int column = 9;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the tab
    const std::size_t tab = rest.find('\t');
    const std::string_view name = rest.substr(0, tab);
    ++column;
    if (name.empty()) return "the #CHROM line's column " + std::to_string(column) + " names no sample";
    if (!names.insert(name).second)
      return "the #CHROM line names the sample " + quoted(name) + " twice; sample names are unique (VCF 4.2 section 1.5)";
    rest.remove_prefix(name.size());
  }
  rules_.samples = static_cast<int>(names.size());
  return "";
}

std::string VcfHeaderCheck::structuredFault(std::string_view key, std::string_view body) {
  std::vector<std::string_view> pieces;
  const std::string kind = "##" + std::string(key);
  if (!splitAttributes(body, pieces)) return "a quoted value of a " + kind + " line is not closed: " + quoted(body);
  std::string_view id, number, type;
  bool hasId = false, hasNumber = false, hasType = false;
  for (std::string_view p : pieces) {
    const std::size_t eq = p.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return "an attribute of a " + kind + " line is name=value, but " + quoted(p) + " is not";
    const std::string_view name = p.substr(0, eq), value = p.substr(eq + 1);
    if (name == "ID") {
      id = value, hasId = true;
    } else if (name == "Number") {
      number = value, hasNumber = true;
    } else if (name == "Type") {
      type = value, hasType = true;
    }
  }
  if (!hasId || id.empty()) return "a " + kind + " line names no ID: " + quoted(body);
  if (key == "FILTER") {
    const std::string why = id == "PASS" ? "" : vcfFilterIdFault(id);
    if (!why.empty()) return "the ##FILTER ID " + quoted(id) + " " + why;
    return "";
  }
  if (key == "contig") {
    if (!isContigName(id))
      return "the ##contig ID " + quoted(id) + " is no contig name (VCF 4.3 section 1.4.7)";
    for (std::string_view p : pieces)
      if (p.substr(0, 7) == "length=") {
        try {
          (void)fieldInteger(p.substr(7), 1, 2147483647, "the ##contig line of " + std::string(id), "length");
        } catch (const std::runtime_error& e) {
          return e.what();
        }
      }
    return "";
  }
  if (const std::string why = keyIdFault(id, key); !why.empty())
    return "the " + kind + " ID " + quoted(id) + " " + why;
  if (key == "ALT") return "";

  // INFO and FORMAT: what their values are. A definition without Number or
  // Type is read as htslib reads it (any count, String): real files (a Flag
  // without Number) carry them.
  Rule rule;
  if (!hasNumber || number == ".") {
    rule.number = Rule::kAny;
  } else if (number == "A") {
    rule.number = Rule::kPerAlt;
  } else if (number == "R") {
    rule.number = Rule::kPerAllele;
  } else if (number == "G") {
    rule.number = Rule::kPerGenotype;
  } else {
    try {
      rule.number = static_cast<int>(fieldInteger(number, 0, 2147483647, kind + " " + std::string(id), "Number"));
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) + " (a count, A, R, G or \".\")";
    }
  }
  if (!hasType || type == "String") {
    rule.type = Rule::Type::kString;
  } else if (type == "Integer") {
    rule.type = Rule::Type::kInteger;
  } else if (type == "Float") {
    rule.type = Rule::Type::kFloat;
  } else if (type == "Flag" && key == "INFO") {
    rule.type = Rule::Type::kFlag;
  } else if (type == "Character") {
    rule.type = Rule::Type::kCharacter;
  } else {
    return kind + " " + std::string(id) + ": Type " + quoted(type) + " is not one of Integer, Float, " +
           (key == "INFO" ? "Flag, " : "") + "Character and String";
  }
  // The records' values are checked for the keys whose meaning VCF fixes and
  // that readers compute with; other keys are the writer's own, and real files
  // carry text under a numeric Type (GIAB's datasetsmissingcall), which the
  // peers read as missing.
  static const char* const kInfoNumbers[] = {"AC", "AF", "AN", "BQ", "DP", "MQ", "MQ0", "NS"};
  static const char* const kFormatNumbers[] = {"AD", "ADF", "ADR", "DP", "GL", "GP", "GQ", "MIN_DP", "PL"};
  bool checked = false;
  if (key == "INFO") {
    for (const char* k : kInfoNumbers) checked = checked || id == k;
  } else {
    for (const char* k : kFormatNumbers) checked = checked || id == k;
  }
  if (checked) (key == "INFO" ? rules_.info : rules_.format).emplace(std::string(id), rule);
  return "";
}

std::string VcfHeaderCheck::finish() const {
  if (!columnsSeen_) return "the header has no #CHROM line (VCF 4.2 section 1.5)";
  return "";
}
