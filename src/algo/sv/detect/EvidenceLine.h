// EvidenceLine.h: the two evidence line formats that TNsv writes (soft-clip
// breakpoint candidates and reads of abnormal pairs), as each reader checks a
// line before it trusts it: the SV detection, its read-pair clustering and the
// merge of partial evidence files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/detect/ContigLengths.h"
#include "readdata/ref/Contig.h"
#include "readdata/vcf/VCFCache.h"

namespace sv {

// A data line: "CHROM POS * * * * * end=;rct=;type=;ref=;alt=;tmapq=;rd=".
struct DataEvidence {
  char type = 0;             // 'L' or 'R'
  std::string_view ref, alt;  // letters; in the event's text
  std::uint32_t rct = 0, tmapq = 0, rd = 0;
};

// A mate line: "CHROM POS NAME * * FLAG * AR=;TN=;OR=;aprrname=;aprpos=;
// aprmapq=;aprend=" (CHROM and POS place the mate).
struct MateEvidence {
  std::uint16_t flag = 0;
  int kind = 0, tumor = 0, forward = 0;
  std::string_view ownContig;
  std::int64_t start = 0, mapq = 0, end = 0;
};

// Each parse takes the line as the evidence writer lays it out: every key
// once and no other, every number the whole value and in the range the
// writer can give (a count of reads, a mapping quality, a BAM flag whose
// bits agree with the kind and strand), letters for bases, the columns the
// format fixes as "*", positions on the reference contigs `contigs`. A line
// of any other form throws std::runtime_error "<place>: <what was wrong>",
// naming the value; `place` names the file and the line
// (evidencePlace below, or a line number where the caller reads the text).
// `from` names where `contigs` come from, for the messages.
DataEvidence parseDataEvidence(const VCFCache::Event& e, std::string_view place, const ContigLengths& contigs,
                               std::string_view from = "the reference");
MateEvidence parseMateEvidence(const VCFCache::Event& e, std::string_view place, const ContigLengths& contigs,
                               std::string_view from = "the reference");

// "<path>: the line at CHROM:POS".
std::string evidencePlace(const std::string& path, const VCFCache::Event& e);

// Refuses (std::runtime_error naming the file) an evidence file read through
// its index whose index lists a contig the reference lacks, or that holds a
// record past the end of its contig: the window walks of the readers would
// pass over both without a word.
void checkEvidenceContigs(VCFCache& file, const std::string& path, const ContigLengths& contigs);

// Checks every line of a whole evidence file (plain or BGZF, as a merge
// reads partial files): header lines only before the first data line, each
// data line plain text, a VCF record (VcfRecordCheck.h) and a data line, or a
// mate line when `mates`, of the format above, its contig one of `order` and
// the lines in that order and by position (`from` names where the
// list comes from). Throws std::runtime_error naming
// the file, the line number and the value.
void checkEvidenceFile(const std::string& path, bool mates, const std::vector<Contig>& order, std::string_view from);

}  // namespace sv
