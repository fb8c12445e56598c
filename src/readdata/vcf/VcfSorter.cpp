// VcfSorter.cpp: filing lines into bucket chunks, sorting chunks in memory,
// merging each bucket's chunks and appending the buckets in order.
#include "readdata/vcf/VcfSorter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/TimerScope.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfIndexer.h"
#include "readdata/vcf/VcfLineRecord.h"
#include "readdata/vcf/VcfMerge.h"

namespace {

// One whole line with its newline: a last line without one gets one.
int readLine(IOHandle& in, std::string& line) {
  int got = vcfline::read(&in, line);
  // The newline matters because lines are later written back to back: without it, the last record
  // of one input would run into the first of the next. The return value is not adjusted for the
  // added byte, so callers test its sign and take the length from line.size().
  if (got > 0 && line.back() != '\n') line += '\n';
  return got;
}

}  // namespace

// Puts the appends of parallel bucket tasks in order. A task sorts freely, then waits until the
// turns before its own are done, appends and passes the turn on.
struct VcfSorter::Turn {
  std::mutex mutex;
  std::condition_variable changed;
  std::int32_t done = 0;  // buckets appended (or failed) so far

  // The argument is a position among the buckets that have lines, not a bucket number. With
  // buckets 3 and 7 filled, bucket 7 has turn 1 and waits until done is 1.
  void waitFor(std::int32_t bucket) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done >= bucket; });
  }
  void pass() {
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
    // Waiters wait for different values of done, so waking a single one could wake a task whose
    // turn has not come while the right one sleeps on.
    changed.notify_all();
  }
};

VcfSorter::VcfSorter(std::string name, const std::vector<Contig>& contigs, std::string outputPath,
                     std::int32_t chunkSize, std::int32_t bucketCount)
    : name_(std::move(name)), contigs_(contigs), outputPath_(std::move(outputPath)),
      chunkSize_(std::max(chunkSize, 1)), turn_(std::make_unique<Turn>()) {
  // When two contigs share a name, the later index wins.
  for (std::size_t i = 0; i < contigs_.size(); ++i) contigIndex_[contigs_[i].name] = static_cast<std::int32_t>(i);
  const auto n = static_cast<std::int32_t>(contigs_.size());
  const std::int32_t buckets = std::max(bucketCount, 1);
  // Contigs go to buckets in contiguous runs, so bucket order is contig order and appending the
  // buckets in turn gives sorted output. The first r buckets take one contig more: 10 contigs in 4
  // buckets give 3, 3, 2 and 2. With fewer contigs than buckets, q is 0 and the buckets at the end
  // stay empty.
  const std::int32_t q = n / buckets, r = n % buckets;
  for (std::int32_t b = 0; b < buckets; ++b) {
    std::int32_t take = q + (b < r ? 1 : 0);
    for (std::int32_t i = 0; i < take; ++i) contigBucket_.push_back(b);
  }
  buckets_.resize(static_cast<std::size_t>(buckets));
}

// Without a successful merge the chunk files are deleted here and the lines in them reported as
// dropped. After a failed merge buckets_ is already empty, so nothing is reported a second time.
VcfSorter::~VcfSorter() {
  if (merged_) return;
  std::int64_t waiting = 0;
  for (const auto& chunks : buckets_)
    for (const Chunk& c : chunks) waiting += c.lines;
  removeChunks();
  if (waiting > 0)
    std::fprintf(stderr, "%s: %lld sorted lines for %s dropped: the sorter was not finished\n",
                 name_.c_str(), static_cast<long long>(waiting), outputPath_.c_str());
}

void VcfSorter::removeChunks() {
  for (auto& chunks : buckets_)
    for (Chunk& c : chunks) {
      // The handle goes before its file is removed. A chunk whose file could not be made has an
      // empty path and is passed over.
      c.file.reset();
      if (!c.path.empty()) runFiles().removeOwnFile(c.path);
    }
}


void VcfSorter::setHeader(const VCFHeader& header) { header_ = std::make_unique<VCFHeader>(header); }

void VcfSorter::add(const std::string& path) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in)
    throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(), path.c_str(),
                                                openFailureText(path).c_str()));
  add(*in);
  (void)in->close();
}

// Files lines by contig into the current chunk of the contig's bucket, in input order; sorting
// waits until merge. Header lines, lines without a tab and lines of a contig not in the list are
// left out.
void VcfSorter::add(IOHandle& in) {
  if (merged_) throw std::logic_error(name_ + ": lines added to a sorter that has written its output");
  std::string line;
  int got;
  while ((got = readLine(in, line)) > 0) {
    if (line[0] == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    auto contig = contigIndex_.find(line.substr(0, tab));
    if (contig == contigIndex_.end()) continue;
    const std::int32_t bucket = contigBucket_[static_cast<std::size_t>(contig->second)];
    std::vector<Chunk>& chunks = buckets_[static_cast<std::size_t>(bucket)];
    if (chunks.empty() || chunks.back().lines >= chunkSize_) {
      if (!chunks.empty() && chunks.back().file) {
        Chunk& full = chunks.back();
        if (full.file->close() != 0)
          throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(),
                                                      full.path.c_str(), full.file->error_text()));
        full.file.reset();
      }
      chunks.emplace_back();
    }
    Chunk& c = chunks.back();
    if (!c.file) {
      // The stem carries bucket and chunk number: the second chunk of bucket 3 for out.vcf is
      // out.vcf_tmp_3_1.
      const std::string stem =
          outputPath_ + "_tmp_" + std::to_string(bucket) + "_" + std::to_string(chunks.size() - 1);
      c.path = runFiles().makeFile(tempDir, stem, 0);
      if (!c.path.empty()) c.file = openIOHandle(c.path.c_str(), "w");
      if (!c.file)
        throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                    (c.path.empty() ? stem : c.path).c_str(),
                                                    std::strerror(errno)));
    }
    if (c.file->write(line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                                  c.path.c_str(), c.file->error_text()));
    // Counted after the write succeeded, so a line that failed is not in the total.
    ++c.lines;
  }
  if (got < 0) throw std::runtime_error(formatErrorMessage("%s: %s", name_.c_str(), in.error_text()));
}

// Sorts one chunk in memory and writes it back over its own path. With asBucket the result serves
// directly as the bucket's text, so it gets a header and a stricter column check; otherwise it
// stays bare lines for the merge.
void VcfSorter::sortChunk(const Chunk& chunk, bool asBucket) {
  std::unique_ptr<IOHandle> in = openIOHandle(chunk.path.c_str(), "r");
  if (!in)
    throw std::invalid_argument(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                   chunk.path.c_str(), std::strerror(errno)));
  // The records point into these blocks, so the blocks must live until the last record is written.
  VcfLineBlocks blocks(static_cast<std::size_t>(vcfMaxLen()));
  std::vector<VcfLineRecord> records;
  std::string line;
  int got;
  while ((got = readLine(*in, line)) > 0) {
    if (line[0] == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos)
      throw std::runtime_error(formatErrorMessage("%s: %s is corrupted", name_.c_str(), chunk.path.c_str()));
    auto contig = contigIndex_.find(line.substr(0, tab));
    if (contig == contigIndex_.end()) continue;
    // The merge reads CHROM, POS and ID up to the tab after them.
    if (asBucket) {
      // Three tabs are required: after CHROM, POS and ID. A chunk used as a bucket goes through no
      // merge, so they are looked for here.
      const std::size_t tab2 = line.find('\t', tab + 1);
      if (tab2 == std::string::npos || line.find('\t', tab2 + 1) == std::string::npos)
        throw std::runtime_error(formatErrorMessage("%s: %s is corrupted", name_.c_str(), chunk.path.c_str()));
    }
    // The extra byte copies the terminating NUL, which keeps strtol inside the text even when POS
    // is the last thing on the line. The record's length leaves the NUL out but includes the
    // newline.
    char* text = blocks.copy(line.c_str(), line.size() + 1);
    records.push_back({contig->second, static_cast<std::int32_t>(std::strtol(text + tab + 1, nullptr, 10)),
                       static_cast<std::int32_t>(line.size()), 1, text});
  }
  if (got < 0)
    throw std::runtime_error(formatErrorMessage("%s: %s", name_.c_str(), in->error_text()));
  // The input must be released before the same path is opened for writing, which replaces its
  // contents; by now the lines are held in memory.
  in.reset();
  // std::sort is not stable: lines that vcfLineLess finds equal may leave their input order.
  std::sort(records.begin(), records.end(), vcfLineLess);
  std::unique_ptr<IOHandle> out = openIOHandle(chunk.path.c_str(), "w");
  if (!out)
    throw std::invalid_argument(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                   chunk.path.c_str(), std::strerror(errno)));
  if (asBucket && !VCFHeader().write(out.get()))
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                                chunk.path.c_str(), out->error_text()));
  for (const VcfLineRecord& r : records)
    if (out->write(r.text, static_cast<std::size_t>(r.length)) != r.length)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                                  chunk.path.c_str(), out->error_text()));
  if (out->close() != 0)
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(),
                                                chunk.path.c_str(), out->error_text()));
}

void VcfSorter::packBucket(const std::string& bucketPath, const std::string& packed) {
  indexVcfFile({name_, nullptr}, bucketPath.c_str(), packed.c_str());
}

// Called between waitFor and pass, since the tasks share the one writer. An empty path means the
// bucket had no lines.
void VcfSorter::appendBucket(const std::string& bucketPath, const std::string& packed, VCFWriter& writer) {
  if (bucketPath.empty()) return;
  // A BGZF output appends BGZF blocks: the bucket is copied compressed.
  writer.merge(packed.empty() ? bucketPath : packed);
}

// Sorting, merging and compressing run in parallel with other buckets, as each task touches its
// own bucket's chunks; the append alone waits for its turn.
void VcfSorter::sortBucket(std::int32_t bucket, std::int32_t turn, VCFWriter& writer) {
  std::vector<Chunk>& chunks = buckets_[static_cast<std::size_t>(bucket)];
  std::string bucketPath, packed;
  bool myTurn = false;
  // Serves both success and failure, so it tests which files were named so far. Chunk paths may
  // come up again here after the merge branch has removed them.
  auto removeBucketFiles = [&] {
    for (Chunk& c : chunks) runFiles().removeOwnFile(c.path);
    if (!bucketPath.empty()) {
      runFiles().removeOwnFile(bucketPath);
      runFiles().removeOwnFile(bucketPath + ".idx");
    }
    if (!packed.empty()) {
      runFiles().removeOwnFile(packed);
      runFiles().removeOwnFile(packed + ".tbi");
    }
  };
  try {
    std::int64_t total = 0;
    for (const Chunk& c : chunks) total += c.lines;
    const bool bgzf = hasGzExtension(outputPath_.c_str());
    if (total > 0 && bgzf && chunks.size() == 1) {
      // One chunk is its own merge: sorted, it is the bucket's text, and the
      // BGZF copy is made from it with no merge pass between.
      sortChunk(chunks[0], true);
      bucketPath = chunks[0].path;
    } else {
      std::vector<std::string> sorted;
      for (const Chunk& c : chunks) {
        sortChunk(c, false);
        sorted.push_back(c.path);
      }
      if (total > 0) {
        const std::string stem = outputPath_ + "_tmp_" + std::to_string(bucket);
        bucketPath = runFiles().makeFile(tempDir, stem, 0);
        if (bucketPath.empty())
          throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                      stem.c_str(), std::strerror(errno)));
        mergeVcfFiles(name_, contigs_, sorted, bucketPath.c_str(), nullptr, 0, nullptr);
      }
      // The merged bucket now holds these lines, so the chunks' disk space is given back before
      // compression needs more.
      for (Chunk& c : chunks) runFiles().removeOwnFile(c.path);
    }
    // Compressed before its turn: only the copy into the output is in order.
    if (total > 0 && bgzf) {
      // Made beside the bucket, never a name that may be a user's file.
      packed = runFiles().makeCompanion(bucketPath, ".gz");
      if (packed.empty())
        throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                    (bucketPath + ".gz").c_str(), std::strerror(errno)));
      packBucket(bucketPath, packed);
    }
    turn_->waitFor(turn);
    myTurn = true;
    appendBucket(bucketPath, packed, writer);
    removeBucketFiles();
    turn_->pass();
  } catch (...) {
    // A failed bucket still takes its turn, so the buckets after it finish.
    removeBucketFiles();
    // The turn is passed exactly once per task and never before the earlier ones are done;
    // otherwise done would run ahead and a later bucket could be appended too soon.
    if (!myTurn) turn_->waitFor(turn);
    turn_->pass();
    throw;
  }
}

// Opens the output, writes the header, then sorts the filled buckets as tasks that append in
// order. Any failure removes the chunks and the output and is thrown on.
void VcfSorter::merge() {
  static ProfileTimer* timer = ProfileTimer::get("vcfmerge");
  TimerScope timed(timer);
  VCFWriter writer(name_);
  try {
    writer.open(outputPath_);
    // The index gets the contig list before any bucket is appended.
    writer.index()->setContigs(contigs_);
    if (header_) {
      writer.writeHeader(*header_);
    } else {
      // Without a header set by the caller, one is built from the contig list, with each contig's
      // end as its length.
      VCFHeader h;
      h.reserveEntries("contig", contigs_.size());
      for (const Contig& c : contigs_)
        h.addEntry("contig", c.name, "length", std::to_string(c.end).c_str(), "assembly", "unknown", nullptr);
      writer.writeHeader(h);
    }
    for (auto& chunks : buckets_)
      for (Chunk& c : chunks) {
        // The last chunk of a bucket is still open from add. It must be closed before sortChunk
        // reads it by path, or lines not yet written out could be missed.
        if (!c.file) continue;
        if (c.file->close() != 0)
          throw std::runtime_error(
              formatErrorMessage("Failed to close file %s: %s\n", c.path.c_str(), c.file->error_text()));
        c.file.reset();
      }
    turn_->done = 0;
    // Only buckets with lines take a task and a turn: an empty one would
    // append nothing, yet every turn handed on wakes every waiting task.
    std::vector<std::int32_t> filled;
    // Turns are ranks in this list and so have no gaps. With buckets 0 and 5 filled, bucket 5 gets
    // turn 1; waiting for its own number would never end, as done stops at 2.
    for (std::size_t b = 0; b < buckets_.size(); ++b)
      if (!buckets_[b].empty()) filled.push_back(static_cast<std::int32_t>(b));
    // The lowest failed bucket's error.
    runTasks(pool, filled.size(), [this, &writer, &filled](std::size_t k) {
      // A waiting task holds its thread, so tasks with lower turns must get to run for the wait to
      // end.
      sortBucket(filled[k], static_cast<std::int32_t>(k), writer);
    });
    writer.close();
  } catch (...) {
    // The owner sees the failure; nothing of the sort is left behind.
    removeChunks();
    // With no buckets left, a later finish does not try the merge again.
    buckets_.clear();
    // The output is discarded only if the writer had got as far as opening it.
    if (writer.out()) runFiles().discardOutput(outputPath_);
    throw;
  }
  buckets_.clear();
  merged_ = true;
}

void VcfSorter::finish() {
  // The constructor makes at least one bucket, so a sorter that received no lines still writes an
  // output with just a header. A second call does nothing more.
  if (!buckets_.empty() && !merged_) merge();
  header_.reset();
}

void sortVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                  const std::vector<std::string>& inputs, const char* output,
                  const std::string& tempDir, VCFHeader* header, thread_coop* pool) {
  // Chunks of a million lines and 256 buckets: with 25 contigs, each has a bucket to itself and
  // 231 stay empty.
  VcfSorter sorter(name, contigs, output, 1000000, 256);
  if (header) {
    sorter.setHeader(*header);
  } else {
    VCFHeader first;
    // The first input's header stands for all of them; with no inputs, at() throws.
    readVcfHeader(inputs.at(0), first);
    sorter.setHeader(first);
  }
  // Must be set before the first add, which creates chunk files in this directory.
  sorter.tempDir = tempDir;
  sorter.pool = pool;
  for (const std::string& input : inputs) sorter.add(input);
  // Called explicitly so that a failed merge throws to the caller; the destructor would merely
  // drop the lines.
  sorter.finish();
}
