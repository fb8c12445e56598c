// HTTPText.h: small text helpers of the HTTP client that other code uses too:
// Base64, splitting and joining at a character, letter case and blank trimming.
#pragma once
#include <string>
#include <vector>

// Standard Base64 (RFC 4648). Without noNewlines the text is broken into lines
// of 64 characters, each (the last too) ending in "\n"; with it, one line
// without "\n". Empty input gives "".
std::string base64Encode(const void* data, int len, bool noNewlines);
// Decodes `text` (read as lines when it holds a "\n", else as one line) into
// `out`, which is resized to text.size() and not shrunk: the result is the
// decoded count, 0 or negative when nothing decodes.
int base64Decode(const std::string& text, std::vector<unsigned char>& out);

// Every field, empty ones included: "" gives one empty field, "a," gives "a"
// and "", ",," gives three empty fields.
std::vector<std::string> splitByChar(const std::string& s, char c);
// The elements with `c` before each one that follows a non-empty result, so
// leading empty elements leave no separator behind.
std::string joinStrings(const std::vector<std::string>& v, char c);

std::string lowerCase(const std::string& s);
std::string upperCase(const std::string& s);
// Without the spaces and tabs at both ends.
std::string trimSpaceTab(const std::string& s);
