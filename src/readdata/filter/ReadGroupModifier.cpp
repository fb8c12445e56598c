// ReadGroupModifier.cpp: parsing --replace_rg values and rewriting @RG lines
// and RG tags with them.
#include "readdata/filter/ReadGroupModifier.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/TextParsers.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace {

// Shell-typed escapes: \t, \n, \r and \\. A backslash before anything else, or
// at the very end, is kept as a plain backslash, so that no value can smuggle a
// NUL into the text and cut it short.
std::string decodeEscapes(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    // p[1] is at worst the closing NUL, which takes the default branch without moving p, so the
    // loop still ends there. The other cases step over the escaped character, so the second
    // backslash of a pair cannot start a new escape.
    switch (p[1]) {
      case 't': out += '\t'; ++p; break;
      case 'n': out += '\n'; ++p; break;
      case 'r': out += '\r'; ++p; break;
      case '\\': out += '\\'; ++p; break;
      default: out += '\\'; break;
    }
  }
  return out;
}

}  // namespace

ReadGroupModifier::ReadGroupModifier(const std::string& option, int inputIndex)
    : ReadHeaderModifier("replace_rg"), inputIndex_(inputIndex) {
  // A value of the wrong form throws out of the constructor, so no modifier exists without a new
  // ID.
  setOptions(option.c_str());
}

ReadGroupModifier::~ReadGroupModifier() = default;

// Reads pass unchanged here because the RG tag is rewritten on the raw record, in modifyRead.
std::unique_ptr<Read> ReadGroupModifier::apply(std::unique_ptr<Read> read) const { return read; }

bool ReadGroupModifier::setOptions(const char* text) {
  const char* name = this->name().c_str();
  if (!text)
    throw std::invalid_argument(formatErrorMessage("%s: Empty option\n", name));
  // Decoding comes before splitting, because a typed "\t" must already be a TAB to separate the
  // attributes.
  optionText_ = decodeEscapes(text);
  // The first "=" ends the old ID, so later ones belong to the attributes. "a=ID:b\tSM:x" gives
  // the old ID "a" and the attributes ID "b" and SM "x".
  std::size_t equals = optionText_.find('=');
  if (equals == std::string::npos)
    throw std::invalid_argument(formatErrorMessage("%s: Invalid option \"%s\"\n", name, text));
  oldId_ = optionText_.substr(0, equals);
  newAttributes_.clear();
  parseKeyValueMap(optionText_.c_str() + equals + 1, "\t", ":", newAttributes_);
  auto id = newAttributes_.find("ID");
  if (id == newAttributes_.end())
    throw std::invalid_argument(formatErrorMessage(
        "%s: Invalid option \"%s\", no ID for readgroup %s\n", name, text, oldId_.c_str()));
  newId_ = id->second;
  // With equal IDs only the @RG line can change, and modifyRead leaves the records alone.
  changesId_ = oldId_ != newId_;
  return true;
}

bool ReadGroupModifier::modifyReadGroup(std::map<std::string, std::string>& attributes,
                                        int inputIndex) const {
  if (!appliesTo(inputIndex))
    return false;
  auto id = attributes.find("ID");
  // A line that already equals the new one counts as unchanged, so true means a real difference.
  if (id == attributes.end() || id->second != oldId_ || attributes == newAttributes_)
    return false;
  // The whole set is replaced, so an old attribute that the option does not repeat is gone.
  attributes = newAttributes_;
  return true;
}

bam1_t* ReadGroupModifier::modifyRead(bam1_t* record, int inputIndex) const {
  if (!appliesTo(inputIndex) || !changesId_)
    return record;
  if (uint8_t* type = findAuxTag(record, "RG")) {
    const char* value = auxToString(type);
    // A tag with no text value, or with another ID, stays as it is.
    if (!value || oldId_ != value)
      return record;
    // The old tag goes first, since appending alone would leave the record with two RG tags.
    deleteAuxTag(record, type);
  } else if (!oldId_.empty()) {
    return record;
  }
  // The length counts the closing NUL, which is part of a Z value in BAM aux data.
  if (appendAuxTag(record, "RG", 'Z', static_cast<int>(newId_.size() + 1),
                   reinterpret_cast<const uint8_t*>(newId_.c_str())) < 0)
    throw std::bad_alloc();
  return record;
}

bool ReadGroupModifier::checkInputIndex(int inputCount) const {
  // The index counts the inputs before the option, so with two inputs an index of 2 means that
  // none follows.
  if (inputIndex_ < inputCount)
    return true;
  // Shown as typed: TABs as "\t", the replacement line between double quotes.
  std::string shown;
  for (char c : optionText_)
    shown += c == '\t' ? std::string("\\t") : std::string(1, c);
  std::size_t equals = shown.find('=');
  if (equals != std::string::npos)
    shown = shown.substr(0, equals + 1) + '"' + shown.substr(equals + 1) + '"';
  std::fprintf(stderr, "Warning: No input BAM is after option --replace_rg %s\n", shown.c_str());
  return false;
}

bool applyReadGroupModifiers(const std::vector<const ReadGroupModifier*>& modifiers,
                             std::map<std::string, std::string>& attributes,
                             unsigned inputIndex) {
  // List order matters: "a" to "b" and then "b" to "c" turns "a" into "c", while the reverse order
  // stops at "b".
  bool changed = false;
  for (const ReadGroupModifier* modifier : modifiers)
    if (modifier && modifier->modifyReadGroup(attributes, static_cast<int>(inputIndex)))
      changed = true;
  return changed;
}
