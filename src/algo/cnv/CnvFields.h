// CnvFields.h: how the copy-number text files spell a start or an end: an
// unsigned whole number in automatic base, the way their readers have always
// taken it (0x.. hexadecimal, a leading 0 octal, else decimal).
#pragma once
#include <cstdint>
#include <string_view>

namespace cnv {

// The whole field, digits of its base only (no sign, blank or trailing
// text), from `low` to `high`. Throws std::runtime_error in the words of
// FieldParse.h: "<place>: <what> \"<value>\" is not a whole number" or
// "<place>: <what> <value> is out of range (from <low> to <high>)".
std::uint32_t autoBaseField(std::string_view text, std::uint32_t low, std::uint32_t high,
                            std::string_view place, std::string_view what);

// The same test without the throw: the value, or -1 for no number of that
// spelling; values past 2^32 - 1 give 2^32.
std::int64_t autoBaseValue(std::string_view text);

}  // namespace cnv
