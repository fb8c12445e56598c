// PartialQCalTable.h: the binary partial table that each process of a split
// recalibration writes, and its reading for the merge that adds them up.
#pragma once
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"

// Writes the arguments, geometry, read-group blocks and aliases of `table`.
// std::runtime_error when the file cannot be opened or written (a file that
// failed is removed).
void writePartialQCalTable(const AlignQualBase& table, const std::string& path);

// Reads one partial table. With `first`, `table` (which must hold no blocks)
// takes the file's arguments, geometry and read-group slots; otherwise the
// file must agree with what the first file gave: the same geometry and
// counting arguments, slot count and cell count, and the same key in every
// slot that both name. Arguments that do not shape the cells, aliases and
// keys are taken from the file, the last file winning. Returns one block per
// slot (null for an empty slot), for AlignQualBase::mergePartial. Throws
// std::runtime_error naming the file when it cannot be opened, ends early,
// holds an impossible length or count, or disagrees; the table is then left
// as it was.
std::vector<AlignQualBase::Block> readPartialQCalTable(AlignQualBase& table, const std::string& path,
                                                       bool first);
