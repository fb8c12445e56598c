// PanelOfNormalsFile.h: the panel of normals kept in one HDF5 file between the
// run that builds it and the runs that call copy number against it.
//
// The file holds thirteen groups of the root with one or two datasets each and
// nothing else: numbers as 64-bit little-endian floats, names as variable-length
// null-terminated ASCII strings. Written in the 1.8 format with checksums on
// the metadata and on every number. Targets are stored as lists of three strings
// (contig, 1-based start, end) beside a list of their names; every matrix
// dataset has the targets along its second dimension, one row per sample or
// eigen-sample. HDF5 runs on the calling thread only; never call these from two
// threads at once.
#pragma once
#include <memory>
#include <string>

namespace cnv {

struct PanelOfNormals;

// Writes `panel` to a new file at `path` (an existing file is replaced), with
// version 6.0 whatever the panel holds. Members that are not set are left out.
// Throws std::invalid_argument "Failed to open Panel of Normals input file."
// when the file cannot be created, and std::runtime_error when a write fails
// (creating the file writes: a full disk may fail it there):
// "Error: CNV: Failed to write to file <path>: <reason>" when the system gave a
// reason, the library's own message otherwise.
void savePanelOfNormals(const PanelOfNormals& panel, const std::string& path);

// Reads a panel written by savePanelOfNormals (or by any writer of the same
// layout). The singular values are optional (numSingularValues -1 without
// them); every other dataset is required, and its absence throws
// std::runtime_error with that dataset's own message ("Failed to load ... from
// Panel of Normals input file.\n"). Every count and shape is checked against
// the target and sample lists, every dataset's type and stored size, its
// strings' heap objects and its numbers (finite) before they are used: a
// disagreement or a damaged dataset throws std::runtime_error naming the file
// and the dataset. A file that cannot be opened, is no HDF5 file or is
// truncated throws std::invalid_argument "Failed to open Panel of Normals
// input file <path>: <reason>.".
//
// Both open the HDF5 library on first use; when it cannot be opened they throw
// std::invalid_argument naming the library and the panel file.
std::unique_ptr<PanelOfNormals> loadPanelOfNormals(const std::string& path);

}  // namespace cnv
