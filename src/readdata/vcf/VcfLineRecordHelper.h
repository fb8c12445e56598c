// VcfLineRecordHelper.h: collects VCF-shaped lines emitted in any order and
// writes them as sorted runs to a temporary file, for mergeVcfFiles.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/VcfLineRecord.h"
#include "readdata/vcf/VcfMerge.h"

class IOHandle;

// Whenever the lines held reach the memory limit they are sorted in line
// order and appended as one run to a temporary file named after the output
// (compressed when the output's name ends in ".gz"); `ranges` then maps the
// file to the stream range of each run, which is what mergeVcfFiles takes.
// By default one file takes all runs; with the environment variable
// vcf_merge_one_file_per_worker set to 0 each run has a file of its own.
// Used by one thread at a time; the files are the run's own
// (base/files/RunFiles.h), and the caller removes them after the merge.
// Failures throw std::runtime_error naming the temporary file.
class VcfLineRecordHelper {
 public:
  // `tempDir` empty: the output's directory. The output's file name must be
  // longer than four characters.
  VcfLineRecordHelper(std::string name, std::string outputPath, std::string tempDir,
                      std::int64_t memoryLimit);
  ~VcfLineRecordHelper();
  VcfLineRecordHelper(const VcfLineRecordHelper&) = delete;
  VcfLineRecordHelper& operator=(const VcfLineRecordHelper&) = delete;

  // Copies the line (`length` bytes with its newline; a NUL at text[length]).
  void addLine(std::int32_t contig, std::int32_t position, const char* text, std::int32_t length);
  // Writes the lines held as one run; nothing when none is held.
  void sort();
  // Writes the last run and closes the temporary file.
  void close();

  VcfFileRanges ranges;

 private:
  std::string name_, outputPath_, tempDir_, tempPath_;
  std::int64_t memoryLimit_;
  std::deque<VcfLineRecord> records_;
  std::int64_t total_ = 0;
  std::unique_ptr<IOHandle> out_;
  std::int64_t lastOffset_ = 0;
  VcfLineBlocks lines_;
};
