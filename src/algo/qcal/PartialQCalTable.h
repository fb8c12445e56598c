// PartialQCalTable.h: the binary partial table that each process of a split
// recalibration writes, and its reading for the merge that adds them up.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"

// Writes the arguments, geometry, read-group blocks and aliases of `table`,
// then, with `description`, a trailer that holds the description of the part
// of a split run the table is (algo/RunPart.h). std::runtime_error when the
// file cannot be opened or written (a file that failed is removed).
void writePartialQCalTable(const AlignQualBase& table, const std::string& path,
                           const std::optional<std::string>& description);

// The description of a part the partial table at `path` carries in its
// trailer, or std::nullopt when the table ends after its aliases. Reads the
// whole file and throws std::runtime_error naming it as
// readPartialQCalTable does, and when its trailer is cut short or damaged.
std::optional<std::string> readPartialQCalDescription(const std::string& path);

// Reads one partial table. With `first`, `table` (which must hold no blocks)
// takes the file's arguments, geometry and read-group slots; otherwise the
// file must agree with what the first file gave: the same geometry and
// counting arguments, slot count and cell count, and the same key in every
// slot that both name. Arguments that do not shape the cells, aliases and
// keys are taken from the file, the last file winning. Returns one block per
// slot (null for an empty slot), for AlignQualBase::mergePartial. Throws
// std::runtime_error naming the file when it cannot be opened, ends early,
// holds an impossible length or count, or disagrees, or when its trailer is
// cut short or damaged; the table is then left as it was. The trailer's
// description is not looked at here (readPartialQCalDescription).
std::vector<AlignQualBase::Block> readPartialQCalTable(AlignQualBase& table, const std::string& path,
                                                       bool first);

// Reads the partial tables at `paths` in turn into `table` (which must hold
// no blocks) and adds them up, slot by slot. Throws as readPartialQCalTable;
// the files before the one that failed stay added.
void mergePartialQCalTables(AlignQualBase& table, const std::vector<std::string>& paths);
