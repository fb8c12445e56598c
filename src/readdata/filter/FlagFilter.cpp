// FlagFilter.cpp: parsing drop/pass rule texts, judging reads by them, the
// read_flag_mask parser and the help texts of the language.
#include "readdata/filter/FlagFilter.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadHelp.h"

// Turns drop/pass texts into a list of rules and folds that list into a default decision plus a
// mask, so that judging a read takes one AND and one comparison. The static parser runs the same
// fold, but starts from the caller's default mask and returns a single mask of flags to ignore.
// Problems in a text are printed while it is read; the two static entry points then turn the false
// result into an exception. The table below serves both the lookup of flag names and the help
// text.
const BamFlagName bamFlagTable[12] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
};

namespace {

// The union of the twelve table bits. foldRule also takes this exact value for "all", so "0xfff"
// and "all" mean the same.
constexpr std::uint32_t kAllFlags = 0xfff;

// The mask of one flag word, or false for a word that names no flag.
bool flagWordBits(const std::string& word, std::uint32_t& bits) {
  // Bits are written in any base ("1024", "0x400"), as one number and nothing
  // else, and only the flag word's bits may be named.
  std::int64_t value = 0;
  // The range is checked before the cast, so -1 or 4096 cannot wrap or bring in a bit outside the
  // table; such a word falls through to the names and is refused there. 0 is accepted and names no
  // bit.
  if (parseExactLong(word.c_str(), 0, value) == 0 && value >= 0 && value <= kAllFlags) {
    bits = static_cast<std::uint32_t>(value);
    return true;
  }
  for (const BamFlagName& row : bamFlagTable)
    if (strcasecmp(word.c_str(), row.abbreviation) == 0) {
      bits = row.bit;
      return true;
    }
  return false;
}

// Applies one rule to the decision state. In the passing state m collects the
// dropped bits, in the dropping state the passed bits; "all" starts over.
void foldRule(const FlagRule& rule, bool& pass, std::uint32_t& m) {
  // A rule over every bit replaces the whole state, so the rules folded before it no longer count.
  if (rule.bits == kAllFlags) {
    pass = rule.isPass;
    m = 0;
  } else if (pass) {
    // With m = 0x500, passing 0x100 leaves 0x400, so duplicates are still dropped.
    m = rule.isPass ? m & ~rule.bits : m | rule.bits;
  } else {
    // The roles are swapped here: after "all" was dropped, passing 0x40 makes m 0x40, and dropping
    // 0x40 again makes it 0.
    m = rule.isPass ? m | rule.bits : m & ~rule.bits;
  }
}

bool printReadFlagMask() {
  // The environment is looked up once, on the first call, and the answer holds for the rest of the
  // process. Being set is enough; the variable's value is not looked at.
  static const bool on = std::getenv("PRINT_READ_FLAG_MASK") != nullptr;
  return on;
}

void printLanguage(const char* name) {
  std::fprintf(stderr,
               "  %s option supports any combinations of drop and pass,\n"
               "  separated by ',', while drop/pass value could be 'all' or \n"
               "  combination of bam flags separated by '+'.\n"
               "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
               name);
  std::fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
  std::fprintf(stderr,
               "  --------------------------------------------------------------------\n");
  for (const BamFlagName& row : bamFlagTable)
    std::fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, row.abbreviation, row.bit, row.description);
  std::fprintf(stderr, "\n");
}

// The rules of a read_flag_mask value, or std::invalid_argument naming it.
void readMaskText(FlagFilter& filter, const char* text) {
  // A null text counts as valid and leaves the new filter without rules.
  if (!filter.setOptions(text))
    throw std::invalid_argument(
        formatErrorMessage("read_flag_mask: Invalid value \"%s\"\n", text));
}

}  // namespace

FlagFilter::FlagFilter(const char* name) : ReadFilter(name ? name : "FlagFilter") {}

FlagFilter::~FlagFilter() = default;

bool FlagFilter::setOptions(const char* text) {
  // Null keeps the rules and mask of an earlier call, whereas any other text replaces them.
  if (!text)
    return true;
  const char* name = this->name().c_str();
  rules_.clear();
  bool error = false;
  if (*text == '\0') {
    std::fprintf(stderr, "%s: Empty value, drop=xxx,pass=yyy expected\n", name);
    error = true;
  }
  std::vector<std::pair<std::string, std::string>> items;
  parseKeyValueList(text, ",", "=", items);
  for (const auto& [key, value] : items) {
    // Keys must match in lower case, unlike the flag names. An unknown key adds no rule, but the
    // remaining items are still checked, so one run reports all of them.
    if (key != "pass" && key != "drop") {
      std::fprintf(stderr, "%s: Unknown option %s\n", name, key.c_str());
      error = true;
      continue;
    }
    FlagRule rule{key == "pass", 0};
    std::vector<std::string> words;
    splitString(value.c_str(), "+", words);
    // The splitter drops a trailing empty word: "DUP+" names a flag it lacks.
    if (!words.empty() && value.back() == '+')
      words.emplace_back();
    if (words.empty()) {
      std::fprintf(stderr, "%s: Empty %s\n", name, key.c_str());
      error = true;
    }
    for (const std::string& word : words) {
      std::uint32_t bits = 0;
      // Only lower-case "all" is known; "ALL" goes on to flagWordBits, which finds no such flag.
      if (word == "all") {
        if (words.size() == 1) {
          rule.bits = ~0u;
        } else {
          std::fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n",
                       name);
          error = true;
        }
      } else if (flagWordBits(word, bits)) {
        rule.bits |= bits;
      } else {
        std::fprintf(stderr, "%s: Unknown bam flag value %s, a flag name or bits in [0, 0xfff] expected\n", name,
                     word.c_str());
        error = true;
        rule.bits = ~0u;
      }
    }
    // Cuts the ~0u set above down to 0xfff; without this foldRule would not recognise the rule as
    // "all".
    rule.bits &= kAllFlags;
    rules_.push_back(rule);
  }
  // The fold starts by passing every read. Dropping DUP and SECONDARY gives pass = true, m =
  // 0x500; dropping "all" and then passing READ1 gives pass = false, m = 0x40.
  bool pass = true;
  std::uint32_t m = 0;
  for (const FlagRule& rule : rules_)
    foldRule(rule, pass, m);
  defaultPass_ = pass;
  mask_ = m;
  return !error;
}

std::unique_ptr<Read> FlagFilter::apply(std::unique_ptr<Read> read) const {
  // A shared bit reverses the default. With mask 0x500 and default pass, a read with 0x400 is a
  // hit and is dropped; with mask 0x40 and default drop, a read with 0x40 is a hit and is kept. An
  // empty mask never hits, so the default then decides alone.
  bool hit = (read->maskWord() & mask_) != 0;
  return hit == defaultPass_ ? nullptr : std::move(read);
}

void FlagFilter::printHelp() const {
  const char* name = this->name().c_str();
  std::fprintf(stderr, "%s option:\n", name);
  std::fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
  printLanguage(name);
}

void FlagFilter::checkMask(const char* text) {
  // A temporary filter under the option's name, so that its messages on stderr begin with
  // "read_flag_mask".
  FlagFilter filter("read_flag_mask");
  readMaskText(filter, text);
}

std::uint32_t FlagFilter::parseMask(std::uint32_t defaultMask, const char* text,
                                    std::uint32_t fixedBits) {
  FlagFilter filter("read_flag_mask");
  readMaskText(filter, text);
  std::uint32_t result = defaultMask;
  if (!filter.rules_.empty()) {
    bool pass = true;
    // The default mask is taken as bits already dropped, so a rule adds to it or removes from it
    // until an "all" rule clears it.
    std::uint32_t m = defaultMask;
    for (const FlagRule& rule : filter.rules_)
      foldRule(rule, pass, m);
    // The passed bits of the dropping state become a mask of every other flag.
    if (!pass)
      m = ~m & kAllFlags;
    // Takes the bits in fixedBits from defaultMask and the others from m. With default 0x704, m
    // 0x400 and fixed 0x4, the difference 0x304 is cut to 0x4, and the result is 0x404.
    result = (fixedBits & (defaultMask ^ m)) ^ m;
  }
  if (printReadFlagMask()) {
    char letters[32];
    formatFlagLetters(result, letters);
    std::fprintf(stderr, "read_flag_mask: %s\n", letters);
  }
  return result;
}

void printReadFlagMaskHelp(int argc, char** argv) {
  std::fprintf(stderr, "  --read_flag_mask drop=xxx,pass=yyy\n\n");
  printLanguage("read_flag_mask");
}
