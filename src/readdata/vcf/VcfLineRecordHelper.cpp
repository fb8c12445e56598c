// VcfLineRecordHelper.cpp: sorted runs of VCF lines in temporary files.
#include "readdata/vcf/VcfLineRecordHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/PathPlace.h"
#include "base/files/RunFiles.h"
#include "base/timing/TimerScope.h"
#include "readdata/stream/IOHandle.h"

namespace {

// Sorts lines in memory and spills them as runs. addLine() stores a copy and a record pointing to
// it, and calls sort() once the text held reaches the limit; sort() orders the records, appends
// them to the temporary file and notes the run's offsets in ranges. close() comes last, to write
// what is still held.
constexpr std::size_t kBlockSize = 1048576;

// Unset or a nonzero number gives true; 0 gives false, as does text that does not start with a
// number.
bool oneFilePerWorker() {
  static const bool one = [] {
    const char* v = std::getenv("vcf_merge_one_file_per_worker");
    return v == nullptr || std::strtol(v, nullptr, 10) != 0;
  }();
  return one;
}

}  // namespace

VcfLineRecordHelper::VcfLineRecordHelper(std::string name, std::string outputPath, std::string tempDir,
                                         std::int64_t memoryLimit)
    : name_(std::move(name)), outputPath_(std::move(outputPath)), tempDir_(std::move(tempDir)),
      memoryLimit_(memoryLimit), lines_(kBlockSize) {}

// Defaulted here because the header only declares IOHandle, and out_ needs the complete type to
// delete it.
VcfLineRecordHelper::~VcfLineRecordHelper() = default;

void VcfLineRecordHelper::addLine(std::int32_t contig, std::int32_t position, const char* text,
                                  std::int32_t length) {
  const std::size_t n = static_cast<std::size_t>(length) + 1;
  records_.push_back({contig, position, length, 1, lines_.copy(text, n)});
  total_ += static_cast<std::int64_t>(n);
  // The NUL counts too: at a limit of 100, lines of 40 bytes add 41 each, and the third, reaching
  // 123, starts a sort.
  if (total_ >= memoryLimit_) sort();
}

void VcfLineRecordHelper::sort() {
  if (records_.empty()) return;
  if (!out_) {
    // The run goes to a file of its own or nowhere: never into the output.
    tempPath_ = runFiles().makeFile(tempDir_, outputPath_, 4);
    if (!tempPath_.empty()) out_ = openIOHandleGz(tempPath_.c_str(), "w");
    if (!out_)
      throw std::runtime_error(formatErrorMessage(
          "%s: Cannot not open file %s, %s", name_.c_str(),
          (tempPath_.empty() ? (tempDir_.empty() ? folderOf(outputPath_) : tempDir_) + "/" : tempPath_).c_str(),
          std::strerror(errno)));
  }
  {
    static ProfileTimer* timer = ProfileTimer::get("VcfLineRecordHelper::sort");
    TimerScope timed(timer);
    std::sort(records_.begin(), records_.end(), vcfLineLess);
  }
  for (const VcfLineRecord& r : records_) (void)out_->write(r.text, static_cast<std::size_t>(r.length));
  (void)out_->flush();
  std::int64_t position = out_->seek(0, SEEK_CUR);
  // Each run starts where the one before ended: uncompressed runs of 300 and 200 bytes give (0,
  // 300) and (300, 500).
  ranges[tempPath_].emplace_back(lastOffset_, position);
  lastOffset_ = position;
  if (!oneFilePerWorker()) {
    if (out_->close() != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                                  tempPath_.c_str(), out_->error_text()));
    out_.reset();
    lastOffset_ = 0;
  }
  // The records point into the blocks of lines_, so both are emptied together.
  records_.clear();
  lines_.clear();
  total_ = 0;
}

void VcfLineRecordHelper::close() {
  sort();
  // out_ is null when no line was added or when each run closed its own file.
  if (!out_) return;
  if (out_->close() != 0)
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                                tempPath_.c_str(), out_->error_text()));
  out_.reset();
}
