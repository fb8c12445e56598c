// Allele.cpp: allele slices and the table of symbolic allele codes.
#include "readdata/vcf/Allele.h"

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr int kCodes = 32;

constexpr const char* kNames[kCodes] = {
    nullptr, nullptr, nullptr, nullptr, "<*:DEL>", nullptr,     nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     "<NON_REF>", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,     nullptr, nullptr,
};

// Element i holds i, so a pointer to it is a one-byte allele text of code i.
constexpr char kCodeBytes[kCodes] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                     22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

bool isCodeByte(const char* bases, std::int32_t length) {
  return length == 1 && static_cast<unsigned char>(*bases) < kCodes;
}

// The name of the one-byte allele at `bases`, or null when it has none.
const char* codeName(const char* bases, std::int32_t length) {
  return isCodeByte(bases, length) ? kNames[static_cast<unsigned char>(*bases)] : nullptr;
}

}  // namespace

const char* symbolicAlleleName(int code) {
  return code >= 0 && code < kCodes ? kNames[code] : nullptr;
}

namespace {

// The codes that have names, with the names' lengths: every ALT of a gVCF
// record is a symbolic allele, looked up here.
struct NamedCode {
  int code;
  std::size_t length;
};
constexpr int namedCodes() {
  int n = 0;
  for (int code = 1; code < kCodes; ++code) n += kNames[code] != nullptr;
  return n;
}
constexpr std::array<NamedCode, namedCodes()> kNamed = [] {
  std::array<NamedCode, namedCodes()> named{};
  std::size_t i = 0;
  for (int code = 1; code < kCodes; ++code)
    if (kNames[code]) named[i++] = {code, std::char_traits<char>::length(kNames[code])};
  return named;
}();

}  // namespace

const char* symbolicAlleleCode(const char* text, std::int32_t length) {
  // The table is tiny and constant: a scan beats any index.
  for (const NamedCode& n : kNamed)
    if (n.length == static_cast<std::size_t>(length) && std::memcmp(kNames[n.code], text, n.length) == 0)
      return &kCodeBytes[n.code];
  return &kCodeBytes[0];
}

Allele::Allele(const char* text, std::int32_t len) : bases(text), length(len) {
  if (length == 0 && text) length = static_cast<std::int32_t>(std::strlen(text));
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    const char* code = symbolicAlleleCode(text, length);
    // An unknown name keeps its text: code 0 would put a zero byte in VCF text.
    if (*code != 0) {
      bases = code;
      length = 1;
    }
  }
}

std::string Allele::str() const {
  if (!bases || length <= 0) return std::string();
  if (isCodeByte(bases, length)) {
    // An unnamed code has no text of its own; "." is VCF's missing value.
    const char* name = codeName(bases, length);
    return name ? name : ".";
  }
  return std::string(bases, static_cast<std::size_t>(length));
}

bool Allele::operator==(const Allele& other) const {
  if (length != other.length) return false;
  if (length <= 0 || bases == other.bases) return true;
  return std::memcmp(bases, other.bases, static_cast<std::size_t>(length)) == 0;
}

int getVarType(const Allele& ref, const std::vector<Allele>& alts) {
  int type = 0;
  for (const Allele& alt : alts) {
    if (alt.length == 0 || alt == ref) continue;
    if (alt.bases[0] == '.' || alt.bases[alt.length - 1] == '.')
      type |= 8;
    else if (alt.length != ref.length)
      type |= 2;
    else
      type |= alt.length == 1 ? 1 : 4;
  }
  return type;
}
