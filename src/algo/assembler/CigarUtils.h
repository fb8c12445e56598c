// CigarUtils.h: operations on packed CIGARs (length << 4 | code, codes 0..9
// for "MIDNSHP=XB"): text form, trimming to query positions, projection of a
// read's CIGAR through its haplotype's onto the reference, left alignment.
// Every CIGAR built here merges an element into a last one of the same code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kCigarLetters[] = "MIDNSHP=XB";

// Appends `length` of operation `op`, merging with a last element of the same op.
void appendCigarOp(std::vector<uint32_t>& cigar, uint32_t length, uint32_t op);

// Lengths over the reference-consuming (M, D, N, =, X) and the base-consuming
// (M, I, S, =, X) elements.
int64_t cigarReferenceLength(const std::vector<uint32_t>& cigar);
int64_t cigarQueryLength(const std::vector<uint32_t>& cigar);

// The CIGAR of a text such as "4M1I5M"; empty for the empty text and for any
// malformed one (no number, a number <= 0 or too long to pack, an unknown letter).
std::vector<uint32_t> parseCigar(const std::string& text);
std::string cigarElementsToString(const std::vector<uint32_t>& cigar);

// Keeps the part covering query positions start..end (both inclusive). A
// deletion is never cut: one inside the range or right after it stays whole.
// Only M, =, X, I, S and D are accepted: std::runtime_error otherwise, with the
// CIGAR unchanged.
void trimCigar(std::vector<uint32_t>& cigar, int32_t start, int32_t end);

// Composes a read's CIGAR against a haplotype with the haplotype's CIGAR against
// the reference; the read starts at haplotype base `readOffset`. Appends to
// `out` (never starting with a deletion: that moves the start instead) and
// returns the read's start relative to the haplotype CIGAR's first reference base.
int32_t projectCigarToReference(const std::vector<uint32_t>& readCigar, const std::vector<uint32_t>& hapCigar,
                                std::vector<uint32_t>& out, int32_t readOffset);

// Moves each indel that follows a single M element as far left as the bases
// allow (insertions also checking the reference when `checkRef`). `ref` and
// `read` are the sequences, the CIGAR starting at refIndex and readIndex; an
// indel whose block would reach past either sequence is left where it is.
// `out` may be `in`. std::runtime_error if the reference length changed.
void leftAlignCigarSequentially(const std::vector<uint32_t>& in, const char* ref, std::size_t refLen,
                                const char* read, std::size_t readLen, int32_t refIndex, int32_t readIndex,
                                std::vector<uint32_t>& out, bool checkRef);
// One step of that: a CIGAR of exactly M then I or D, rewritten in place.
void leftShiftIndel(std::vector<uint32_t>& cigar, const char* ref, const char* read, bool checkRef);
