// ValueRange.h: reads one option value as a number inside a range, and words
// its refusal the same way for every option of the program, whichever layer
// reads it.
#pragma once
#include <cstdint>
#include <string>

// The range part of a refusal: "out of range [<low>, <high>]", or with one
// bound only "not an integer >= <low>" / "not a double <= <high>"; real bounds
// are printed with %g.
std::string wholeRangeText(bool hasLow, bool hasHigh, std::int64_t low, std::int64_t high);
std::string realRangeText(bool hasLow, bool hasHigh, double low, double high);
std::string printedReal(double value);  // %g

// One decimal whole number and nothing else (parseExactLong), within
// [low, high]: true with `out` set. Otherwise false, `out` unchanged, and
// `reason` says what was expected: "not an integer in [<low>, <high>]" for a
// text that is not such a number, else "out of range [<low>, <high>]".
bool readWholeInRange(const char* text, std::int64_t low, std::int64_t high, std::int64_t& out,
                      std::string& reason);
// As readWholeInRange for one real number (parseExactDouble): NaN is not a
// number ("not a number in [<low>, <high>]"), an overflow is out of range,
// an underflow reads as zero.
bool readRealInRange(const char* text, double low, double high, double& out, std::string& reason);

// The refusal of `text` as the value of `option`, the message beginning with
// `who`: "Error: <who>: Invalid <option> value <text>" for an empty reason,
// else "Error: <who>: <option> val <text> is <reason>".
std::string refusedValueMessage(const std::string& who, const std::string& option, const char* text,
                                const std::string& reason);
