// TextFiles.h: the tab-separated text files of the copy-number code: the
// read-count file, the plain matrix text (also the tangent-normal file), the
// target-list and value-list files, and the reader of read-count and
// tangent-normal files.
#pragma once
#include <string>
#include <vector>

#include "algo/cnv/TargetWeightMatrix.h"

namespace cnv {

// A value as every writer here prints it: a whole number (below 1e15 in size)
// in full, anything else with "%g". Whole counts of a million and more thus read
// back exactly.
std::string formatValue(double value);

// Writers create or truncate `path`. An open or close failure throws
// std::runtime_error "Error: CNV: Failed to open file <path>: <reason>" (or
// "Failed to close file").

// The read-count file: two "##" lines, "contig\tstart\tstop\tname" with the
// sample names, then per target its 0-based start, end, name and values.
void writeReadCounts(const TargetWeightMatrix& matrix, const std::string& path);

// Plain matrix text: `header` and "\n" unless it is empty; then each row, led by
// its label and a tab when `labels` is not empty and the label is not, with its
// values separated by tabs.
void writeMatrixText(const Matrix& matrix, const std::string& path, const std::string& header,
                     const std::vector<std::string>& labels);

// One "contig\tstart+1\tend\tname" line per target.
void writeTargetList(const std::string& path, const std::vector<NamedInterval>& targets);

// One value per line.
void writeValueList(const std::string& path, const std::vector<double>& values);

// Reads a read-count file (oneBasedStart false) or a tangent-normal file (true,
// its starts are 1-based). Lines starting with "#" are skipped; a line whose
// first field is "contig" is a header naming samples from its fifth field on;
// starts and ends read with automatic base (0x.. hexadecimal, 0.. octal).
// Throws std::invalid_argument "Incomplete header in the input file." for a
// header without a sample, "Ill-constructed input data file." for a data line
// before any header, and "Incorrect input target weights file." followed by
// the path and why when no data line was read (also for a file that cannot be
// opened). A damaged data line throws std::runtime_error naming the file, the
// line and the field: one of fewer fields than the header's samples ask for
// (blank lines are passed over; fields past them are not read), a NUL or control byte, an
// empty contig or name, a start or stop that is not one whole number or
// stops before it starts, a value that is not one finite number (read counts
// are not negative either). Target contig texts are interned.
TargetWeightMatrix readTargetWeights(const std::string& path, bool oneBasedStart);

}  // namespace cnv
