// FieldParse.h: the one rule by which the readers of input files take a number
// or a line: a field is one number and nothing else, inside the range that the
// format, the file or the run can hold; a line of text holds no NUL or other
// control byte. Anything else is refused with a message that names the place
// and the value, so that a damaged input is never read as a smaller good one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// `place` names where the field stands, as the caller knows it: "ref.fa.fai
// line 3", "x.bai reference 2 bin 4681". `what` names the field: "the length".
// Every function throws std::runtime_error with the message
//   "<place>: <what> \"<value>\" is not a whole number"
//   "<place>: <what> <value> is out of range (from <low> to <high>)"
// and never reads past `text`'s own bytes (a NUL inside it is a byte like any).

// A decimal integer: an optional '-' and digits, nothing before or after.
std::int64_t fieldInteger(std::string_view text, std::int64_t low, std::int64_t high,
                          std::string_view place, std::string_view what);

// A decimal real number as strtod spells one (digits, '.', an exponent, an
// optional sign), nothing before or after. Hexadecimal is refused; "nan",
// "inf" and "infinity" (any case) only when `allowNonFinite`, and then they
// pass whatever the bounds.
double fieldReal(std::string_view text, double low, double high, std::string_view place,
                 std::string_view what, bool allowNonFinite = false);

// Whether `text` is [sign] digits [. digits] (a digit before or after the
// point) of at most 15 digits, most numbers of a text file: `value` gets the
// number, the double strtod gives for it, without strtod's cost; fieldReal
// takes it within any bounds that hold it.
bool readShortDecimal(std::string_view text, double& value);

// A control byte, as ASCII has them: the C0 controls 0x00 to 0x1f (TAB, LF
// and CR among them) and DEL 0x7f. Every text rule of the readers takes this
// one definition; whether TAB passes as a separator is each format's say.
constexpr bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A byte of printable ASCII, space to '~': no control byte and no byte past
// 0x7f. Read names and quoted texts take only these.
constexpr bool isPrintableAscii(unsigned char c) { return c < 0x80 && !isControlByte(c); }

// Refuses a line that holds a NUL byte or a control byte other than TAB (a CR
// or LF at its end is the caller's to remove first): "<place>: a NUL byte at
// column <n>", "<place>: a control byte 0x<hh> at column <n>" (1-based).
void requirePlainLine(std::string_view line, std::string_view place);
// The same fault without a place ("a NUL byte at column 7"), or "".
std::string plainLineFault(std::string_view line);
// Whether requirePlainLine takes `line`: a test of 16 bytes at a time
// (bytesWithin), for the readers that meet every line of a large file.
bool isPlainLine(std::string_view line);

// Whether `text` holds a control byte, TAB included: a name that reaches a
// text output as one field must hold none.
bool holdsControlByte(std::string_view text);

// A value as messages quote it: in double quotes, a byte outside printable
// ASCII written \xNN, cut to its first 60 bytes with "..." after.
std::string quotedField(std::string_view text);
