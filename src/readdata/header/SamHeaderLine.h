// SamHeaderLine.h: SAM header lines (SAM spec 1.3) written back from their
// attributes: a record type and name/value pairs joined by TABs; and the
// check of a header text as a reader takes it.
#pragma once
#include <map>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

// "@" type, then TAB name ":" value per pair, in the given order; no line end.
// Names and values are written unchanged, TABs and colons included.
std::string joinHeaderLine(const char* type,
                           const std::vector<std::pair<std::string, std::string>>& pairs);
// The ID pair first when there is one, then the other pairs in byte order of
// their names.
std::string formatHeaderLine(const char* type, const std::map<std::string, std::string>& attributes);
// A "@PG" line.
std::string formatProgramLine(const std::map<std::string, std::string>& attributes);

struct BamHeader;

// Checks a BAM or CRAM file's SAM header text as it is read (SAM 1.3), and
// throws std::runtime_error naming `file` ("BAM file x.bam"), the line
// (1-based) and the value at the first fault:
// - a NUL byte with text after it (NULs that only pad the text's end are
//   none), or a control byte other than TAB in a line (a CR at a line's end
//   is that line's own);
// - a header line ("@" and a TAB) whose record type is not two letters, or,
//   in @HD, @SQ, @RG and @PG lines, a field other than TAG:VALUE with a tag
//   of a letter and a letter or digit;
// - an @SQ SN that is no reference name SAM 1.2.1 allows;
// - an @SQ LN that is not a whole number from 1 to 2^31 - 1, or (with
//   `binary`, the file's list of contigs) not the length that list gives the
//   contig; an @RG PI that is not a whole 32-bit number.
// Lines that do not begin with "@", or hold no TAB, are left to the reader
// (it skips them).
void checkSamHeaderText(std::string_view text, const std::string& file, const BamHeader* binary);
