// Allele.h: an allele as a slice of text owned elsewhere, and the one-byte
// codes that stand for the symbolic alleles the callers produce.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A small value, copied freely. `bases` is never owned: whoever fills an
// allele keeps its text alive while the allele is in use. A symbolic allele
// ("<NON_REF>", "<*:DEL>") is one byte below 32 holding its code, pointing at
// a static table, so it compares equal to any other allele of that code.
struct Allele {
  // Codes with a name; every other code is unnamed.
  static constexpr int kDeletionCode = 4;  // "<*:DEL>"
  static constexpr int kNonRefCode = 14;   // "<NON_REF>"

  const char* bases = nullptr;
  std::int32_t length = 0;
  // Scratch value for producers; 0 after construction and in every allele
  // handed to a record. Nothing here reads it.
  std::int32_t extra = 0;

  Allele() = default;
  // `length` 0 means strlen(text). A bracketed name of a known symbolic
  // allele becomes its code; any other text (an unknown "<...>" name too)
  // is kept as it stands.
  Allele(const char* text, std::int32_t length);

  // The allele's text: a symbolic code as its bracketed name.
  std::string str() const;

  // Same length and bytes.
  bool operator==(const Allele& other) const;
  bool operator!=(const Allele& other) const { return !(*this == other); }
};

// A pointer to the static code byte of the symbolic allele named by the
// `length` bytes of `text` ("<NON_REF>"), or to the code byte 0 when no name
// matches. Never fails.
const char* symbolicAlleleCode(const char* text, std::int32_t length);

// The name of a symbolic code, or null for a code without one (or out of range).
const char* symbolicAlleleName(int code);

// Bit set of the kinds of the ALTs: 1 SNP, 2 indel, 4 MNP, 8 breakend (an ALT
// beginning or ending with "."); ALTs of length 0 or equal to REF add nothing.
int getVarType(const Allele& ref, const std::vector<Allele>& alts);
