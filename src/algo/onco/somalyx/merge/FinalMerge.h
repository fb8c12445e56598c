// FinalMerge.h: the last step of a Somalyx run: the SV calls are sorted into
// the small-variant VCF, small variants inside a nearby SV's mask window are
// dropped, and the one output VCF is written with its index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"
#include "readdata/vcf/VCFCache.h"

class VCFWriter;
class thread_coop;

namespace onco::somalyx {

struct SvMergeInputs {
  std::string algoName = "Somalyx";  // prefix of error texts
  std::string outputPath;            // the run's output VCF
  std::string snvOutputPath;         // the small-variant VCF (pre_output or the detector's temporary)
  std::string svVcfPath;             // the SV VCF of the SV calling step
  std::string svDataPath;            // SV evidence files, removed with the temporaries
  std::string svMatePath;
  std::int32_t svMaskExt = 0;        // sv_mask_ext
  bool keepTmpOutput = false;
  // The texts of --pre_output, --sv_data_tmp_output and --sv_mate_tmp_output
  // (empty when not given): files the user named survive the merge.
  std::string preOutput;
  std::string svDataTmpOutput;
  std::string svMateTmpOutput;
  std::vector<std::string> contigs;  // the reference's contig names in index order
  // Their lengths, which no line's POS may pass; empty: positions are not
  // checked against them.
  std::vector<std::uint32_t> lengths;
  // Compresses a ".gz" output's blocks when given (the run's pool); the
  // output does not depend on it.
  thread_coop* pool = nullptr;
};

// Writes inputs.outputPath and its index; throws std::runtime_error. On any
// failure after the output was opened, the output (a regular file; never a
// device or a pipe) and its index are removed, and the inputs stay. A CHROM
// missing from `contigs`, a data line without CHROM and POS or of another
// form than a VCF record, a POS past its contig's length or an unsorted
// small-variant file fails naming the file. Lines of any length are copied
// whole; the inputs are removed on success unless kept or named by options.
void mergeSvVcfFiles(const SvMergeInputs& inputs);

// One data line of either input.
struct MergeVcfLine {
  std::string line;           // the text as read, line end included; written unchanged
  std::int32_t contig = -1;   // index of CHROM in the reference's list
  std::uint32_t pos = 0;      // POS - 1
  std::int32_t end = 0;       // INFO END when present, else pos + length of REF
  std::int32_t maskStart = 0; // the SV mask window (SV lines only)
  std::int32_t maskEnd = 0;
};

// Fills `record` from `text` (one line, its line end optional): the copy in
// `line`, then `event` parsed from `scratch` (which keeps the split text the
// event points into). True when FILTER is exactly "." or "PASS". Throws
// std::runtime_error naming `path` for a line without CHROM and POS, one that
// is no VCF record of a file of `samples` samples (VcfRecordCheck.h), a
// CHROM missing from `contigMap` or, with `lengths` (by contig index), a POS
// past its contig's end.
bool parseMergeVcfLine(MergeVcfLine& record, const std::string& text, const ContigNameIndex& contigMap,
                       std::string& scratch, VCFCache::Event& event, const std::string& path, int samples,
                       const std::vector<std::uint32_t>& lengths);

// The mask window of a parsed SV line: [start, end) from its position and
// END, widened by CIPOS's first and CIEND's second bound when the INFO text
// says IMPRECISE, then by `ext` on both sides; a start never goes below 0.
// Returns the start.
std::int32_t computeSvMaskWindow(const VCFCache::Event& event, std::int32_t ext, std::int32_t& start,
                                 std::int32_t& end);

// Writes one line and its index entry, switching the contig index when the
// line's contig differs from `lastContig` (-1 before the first line).
void writeMergeVcfLine(const MergeVcfLine& record, VCFWriter& writer, std::int32_t& lastContig,
                       const std::vector<std::string>& contigs);

// Removes `path` and the index files its name implies (".bai"/".crai" for
// BAM/CRAM, ".idx" for ".vcf"/".gvcf", ".tbi" for ".gz") through
// RunFiles::discardOutput (base/files/RunFiles.h); 0, or -1 at the first that
// is not there (the rest are not tried).
int removeFileAndIndex(const std::string& path);

}  // namespace onco::somalyx
