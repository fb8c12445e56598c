// ReadGroupModifier.h: the header modifier behind --replace_rg, which replaces
// one read group of the input given after the option: its @RG line, and the RG
// tag of that input's reads.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "readdata/filter/ReadFilter.h"

struct bam1_t;

// Value form: OLD_ID=ATTRIBUTES, where ATTRIBUTES is the new @RG line's
// TAB-separated NAME:VALUE items and must hold ID. "\t", "\n", "\r" and "\\"
// in the value stand for TAB, line feed, carriage return and a backslash; any
// other backslash is kept as it is. An empty OLD_ID gives the new read group
// to the input's reads that have none.
//
// All fields are set by the constructor; afterwards every operation only reads
// the modifier, so worker threads share it without locks.
class ReadGroupModifier : public ReadHeaderModifier {
 public:
  // `inputIndex` is the number of inputs given before the option, so that the
  // modifier applies to the input that follows it. Throws std::invalid_argument
  // for a value that is not of the form above.
  ReadGroupModifier(const std::string& option, int inputIndex);
  ~ReadGroupModifier() override;

  // The modifier never drops or replaces a read as a filter.
  std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override;
  // True, or throws std::invalid_argument ("replace_rg: ..."); null is an error.
  bool setOptions(const char* text) override;

  // Replaces `attributes` by the new line's when they are this modifier's
  // input's read group with the old ID and differ from the new line; true then.
  bool modifyReadGroup(std::map<std::string, std::string>& attributes, int inputIndex) const;
  // Rewrites the RG tag of a record of this modifier's input that carries the
  // old ID (or, for an empty old ID, has none), appending RG:Z:<new ID> at the
  // end of its aux data. Returns the record; never null.
  bam1_t* modifyRead(bam1_t* record, int inputIndex) const;
  bool appliesTo(int inputIndex) const { return inputIndex == inputIndex_; }
  // False, after a warning on stderr, when no input follows the option.
  bool checkInputIndex(int inputCount) const;

  int inputIndex() const { return inputIndex_; }
  bool changesId() const { return changesId_; }
  const std::string& optionText() const { return optionText_; }  // escapes decoded
  const std::string& oldId() const { return oldId_; }
  const std::string& newId() const { return newId_; }
  const std::map<std::string, std::string>& newAttributes() const { return newAttributes_; }

 private:
  int inputIndex_;
  bool changesId_ = false;  // only then are reads rewritten
  std::string optionText_;
  std::string oldId_;
  std::string newId_;
  std::map<std::string, std::string> newAttributes_;
};

// Runs every non-null modifier in order over one @RG line's attributes of input
// `inputIndex`; a later modifier sees what an earlier one left, so
// replacements chain. True when any replaced the attributes.
bool applyReadGroupModifiers(const std::vector<const ReadGroupModifier*>& modifiers,
                             std::map<std::string, std::string>& attributes,
                             unsigned inputIndex);
