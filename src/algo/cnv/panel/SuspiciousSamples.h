// SuspiciousSamples.h: the quality-control test of panel creation: normal
// samples whose tangent-normalised level departs from their contig's level in
// some quarter of the contig.
#pragma once
#include <string>
#include <vector>

namespace cnv {

struct TangentResult;

// Per run of at least 4 targets on one contig: L is the median of 2^x over
// all the run's values; a sample is suspicious when the median of 2^x over one
// of the run's four quarters differs from L by 0.12 or more. Each sample is
// reported once, at its first finding, with a line on stderr; the names come
// in the order found. Throws std::invalid_argument when the sample names and
// the columns of the tangent normals disagree.
std::vector<std::string> findSuspiciousSamples(const TangentResult& result);

}  // namespace cnv
