// ContigNames.h: stable texts for the contig names of targets read from files.
#pragma once
#include <string_view>

namespace cnv {

// A pointer to a process-lifetime copy of `name`, the same pointer for equal
// names. NamedInterval does not own its contig text; the readers of this folder
// point their targets here, so matrices and panels built from files can be
// copied and kept without tracking who owns the texts. A run meets a few hundred
// contig names at most. Safe from any thread.
const char* internContigName(std::string_view name);

}  // namespace cnv
