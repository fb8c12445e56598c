// QCalTableWriter.h: writing a counted recalibration table as the text table
// file ("#:KESTROVA_QCAL_TABLE.V1:5"), or as a binary partial table.
#pragma once
#include <optional>
#include <string>

class AlignQualBase;

// Writes `table` (its thread tables already merged in) to `path`: the text
// table, or with `partial` the partial table that a later merge adds up,
// with `description` (a part's, algo/RunPart.h) in its trailer when given.
// Nothing happens for an empty path. Overwrites the cells' empiricalQuality.
// Throws std::invalid_argument when the file cannot be opened and
// std::runtime_error when writing, flushing or closing it fails; a file that
// failed is removed rather than left looking complete.
void writeQCalTable(AlignQualBase& table, const std::string& path, bool partial,
                    const std::optional<std::string>& description = std::nullopt);

// The estimated reported quality of a section whose quality cells have no
// observation: the table's maximum quality, so that no "nan" is ever written.
double emptySectionQuality(const AlignQualBase& table);
