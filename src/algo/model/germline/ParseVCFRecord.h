// ParseVCFRecord.h: one indexed-reader event (a VCF data line split in
// place) as a VCFRecord, for the germline model's features.
#pragma once
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

class VCFHeader;

namespace model {

// Clears `record` and fills it from `event`: CHROM, position and end as the
// event has them; ID, ALT, FILTER and INFO empty where their column is
// exactly "."; QUAL NaN for "." (otherwise strtod's reading, 0 for no
// number). INFO and FORMAT values are split at "," with every piece kept;
// an INFO key without "=" is a flag. FORMAT values are stored for the
// header's sample names, in column order; a value that is exactly "." is
// left out, and a sample with nothing left gets no entry. A bracketed ALT or
// REF longer than two characters that names a known symbolic allele becomes
// its one-byte code; other texts stay as they are. Empty ALT entries
// (adjacent commas) are skipped. Never fails.
//
// The alleles point into the event's text: the record is valid only while
// the event is (until its cache's window moves).
VCFRecord& parseVCFRecord(const VCFCache::Event& event, const VCFHeader& header,
                          VCFRecord& record);

}  // namespace model
