// SamHeaderLine.cpp: writing SAM header lines from attribute maps, and the
// check of a header text as it is read.
#include "readdata/header/SamHeaderLine.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "base/text/FieldParse.h"
#include "readdata/record/BamRecord.h"

std::string joinHeaderLine(const char* type,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string line = std::string("@") + type;
  for (const auto& [name, value] : pairs) {
    line += '\t';
    line += name;
    line += ':';
    line += value;
  }
  return line;
}

std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& attributes) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(attributes.size());
  auto id = attributes.find("ID");
  if (id != attributes.end())
    pairs.emplace_back(*id);
  for (auto it = attributes.begin(); it != attributes.end(); ++it)
    if (it != id)
      pairs.emplace_back(*it);
  return joinHeaderLine(type, pairs);
}

std::string formatProgramLine(const std::map<std::string, std::string>& attributes) {
  return formatHeaderLine("PG", attributes);
}

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// The binary header's length of a contig by name: the k-th @SQ line names
// the k-th contig nearly always; a table by name is made at the first miss.
class BinaryLengths {
 public:
  explicit BinaryLengths(const BamHeader* h) : h_(h) {}
  // -1 when the list has no such contig (or there is no list).
  std::int64_t of(std::string_view sn, std::size_t k) {
    if (!h_) return -1;
    if (k < static_cast<std::size_t>(h_->n_targets) && sn == h_->target_names[k]) return h_->target_lengths[k];
    if (byName_.empty())
      for (int t = 0; t < h_->n_targets; ++t) byName_.emplace(h_->target_names[t], h_->target_lengths[t]);
    auto it = byName_.find(sn);
    return it == byName_.end() ? -1 : static_cast<std::int64_t>(it->second);
  }

 private:
  const BamHeader* h_;
  std::unordered_map<std::string_view, std::uint32_t> byName_;
};

// SAM 1.2.1: a reference name is printable, not "*" or "=" at its start, and
// holds none of \ , " ' ` ( ) [ ] { } < >, which would make regions and
// other fields of it ambiguous.
bool isReferenceName(std::string_view name) {
  if (name.empty() || name[0] == '*' || name[0] == '=') return false;
  for (char c : name)
    if (c < '!' || c > '~' || std::string_view("\\,\"'`()[]{}<>").find(c) != std::string_view::npos) return false;
  return true;
}

// A contig length as most headers spell it: 1 to 10 digits, no sign, from 1
// to 2^31 - 1; -1 for anything else (then the field rule says what is wrong).
std::int64_t plainLength(std::string_view v) {
  if (v.empty() || v.size() > 10) return -1;
  std::int64_t n = 0;
  for (char c : v) {
    if (!isDigitChar(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= INT32_MAX ? n : -1;
}

}  // namespace

void checkSamHeaderText(std::string_view text, const std::string& file, const BamHeader* binary) {
  // NULs padding the end are how some writers leave room to edit a header.
  std::size_t used = text.size();
  while (used > 0 && text[used - 1] == '\0') --used;
  text = text.substr(0, used);
  BinaryLengths lengths(binary);
  std::size_t sqLines = 0;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Named only when a fault is found: a draft assembly's header has
    // millions of lines.
    auto placeOf = [&] { return file + " header line " + std::to_string(lineNumber); };
    // A NUL here has text after it in the header: the text is damaged.
    if (!isPlainLine(line)) requirePlainLine(line, placeOf());
    const std::size_t tab = line.find('\t');
    if (line.empty() || line[0] != '@' || tab == std::string_view::npos) continue;
    const std::string_view type = line.substr(1, tab - 1);
    if (type.size() != 2 || !isLetter(type[0]) || !isLetter(type[1]))
      throw std::runtime_error(placeOf() + ": the record type " + quotedField(type) +
                               " is not two letters (SAM: @HD, @SQ, @RG, @PG, @CO, or another of two letters)");
    // The fields of the types SAM defines; @CO is free text, and another
    // type's fields are its writer's own.
    const bool sq = type == "SQ", rg = type == "RG";
    if (!sq && !rg && type != "HD" && type != "PG") continue;
    std::string_view sn;
    std::int64_t given = 0;
    bool hasLn = false;
    for (std::size_t at = tab + 1; at <= line.size();) {
      std::size_t next = line.find('\t', at);
      if (next == std::string_view::npos) next = line.size();
      const std::string_view field = line.substr(at, next - at);
      at = next + 1;
      if (field.size() < 3 || field[2] != ':' || !isLetter(field[0]) || !(isLetter(field[1]) || isDigitChar(field[1])))
        throw std::runtime_error(placeOf() + ": the field " + quotedField(field) +
                                 " is not TAG:VALUE with a tag of two characters (SAM 1.3)");
      const std::string_view tag = field.substr(0, 2), value = field.substr(3);
      if (sq && tag == "SN") {
        if (!isReferenceName(value))
          throw std::runtime_error(placeOf() + ": the contig name (SN) " + quotedField(value) +
                                   " is no reference name SAM allows (printable, not \"*\" or \"=\" first, none "
                                   "of \\ , \" ' ` ( ) [ ] { } < >)");
        sn = value;
      }
      if (sq && tag == "LN") {
        given = plainLength(value);
        if (given < 0) (void)fieldInteger(value, 1, INT32_MAX, placeOf(), "the @SQ length (LN)");
        hasLn = true;
      }
      if (rg && tag == "PI") (void)fieldInteger(value, INT32_MIN, INT32_MAX, placeOf(), "the @RG insert size (PI)");
    }
    if (sq) {
      const std::size_t k = sqLines++;
      if (!hasLn || sn.empty()) continue;  // the reader says which is missing
      const std::int64_t stored = lengths.of(sn, k);
      if (stored >= 0 && stored != given)
        throw std::runtime_error(placeOf() + ": the @SQ line gives contig " + std::string(sn) + " " +
                                 std::to_string(given) + " bases, but the file's list of contigs gives it " +
                                 std::to_string(stored));
    }
  }
}
