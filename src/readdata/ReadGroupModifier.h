// ReadGroupModifier.h: the header modifier behind --replace_rg, which replaces
// the read-group data of the inputs given after the option.
#pragma once
#include <string>

#include "readdata/ReadFilter.h"

class ReadGroupModifier : public ReadHeaderModifier {
 public:
  // `text` is the option's value; `inputIndex` the number of inputs given
  // before the option, so that it applies to the inputs that follow.
  ReadGroupModifier(std::string text, int inputIndex);
  ~ReadGroupModifier() override;

  // False, after a warning on stderr, when no input follows the option.
  bool checkInputIndex(int inputCount) const;

  const std::string& text() const { return text_; }
  int inputIndex() const { return inputIndex_; }

 private:
  std::string text_;
  int inputIndex_;
};
