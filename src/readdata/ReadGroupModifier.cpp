// ReadGroupModifier.cpp: the --replace_rg header modifier.
#include "readdata/ReadGroupModifier.h"

#include <cstdio>
#include <utility>

// Holds the option's value with the count of inputs before it, and checks that an input follows.
ReadGroupModifier::ReadGroupModifier(std::string text, int inputIndex)
    : text_(std::move(text)), inputIndex_(inputIndex) {}

ReadGroupModifier::~ReadGroupModifier() = default;

bool ReadGroupModifier::checkInputIndex(int inputCount) const {
  // With inputIndex_ 2, a count of 3 passes and 2 warns.
  if (inputIndex_ < inputCount)
    return true;
  std::fprintf(stderr, "Warning: No input BAM is after option --replace_rg %s\n", text_.c_str());
  return false;
}
