// StringFormat.h: printf into a std::string of whatever length the text
// takes: nothing is ever cut.
#pragma once
#include <cstdarg>
#include <string>

// "" when the format cannot be applied (vsnprintf fails).
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments of a variadic caller; `args` is used up.
std::string formatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
