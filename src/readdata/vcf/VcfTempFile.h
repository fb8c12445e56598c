// VcfTempFile.h: unique temporary files for the sorting and merging of VCF
// lines (folder-private).
#pragma once
#include <string>

namespace vcftmp {

// With an empty `dir`, `file` itself (nothing is created). Otherwise a new
// empty file in `dir` named after the last component of `file`, with "_" and
// six random characters before its last `suffixLength` characters; an empty
// string (errno set) when it cannot be created, never the name of the
// output it is named after.
std::string create(const std::string& dir, const std::string& file, int suffixLength);

}  // namespace vcftmp
