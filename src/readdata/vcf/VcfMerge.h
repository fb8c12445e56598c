// VcfMerge.h: joins sorted runs of VCF lines from many files, or from stream
// ranges inside them, into one indexed VCF output in line order.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/ref/Contig.h"

class VCFHeader;
class thread_coop;

// Path -> stream ranges {start, end} (positions as the file's stream gives
// them: virtual offsets for ".gz"). An end of 0 or less runs to the end of
// the file.
using VcfFileRanges = std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>>;

// A k-way merge: every range must already be in line order (VcfLineRecord.h),
// the output is too. Lines are copied byte for byte; lines of contigs not in
// `contigs` and lines starting with '#' are skipped. The output is BGZF with
// a .tbi for a ".gz" name, else plain with an .idx; each record is indexed
// over [POS - 1, END) when INFO has an END, else over its REF. The header is
// `header`, or (when null) the first file's, or none for an empty map.
// max(1, threads / 2) reader threads (no more than ranges) feed the merge;
// `pool`, when given, compresses the output. Throws std::runtime_error
// naming the file; the output is then incomplete.
void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                   const VcfFileRanges& files, const char* output, VCFHeader* header, int threads,
                   thread_coop* pool);
// The same for whole files (a path listed twice is merged twice).
void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                   const std::vector<std::string>& files, const char* output, VCFHeader* header,
                   int threads, thread_coop* pool);

// Reads the header of a plain or BGZF VCF file.
void readVcfHeader(const std::string& path, VCFHeader& header);
