// VCFWriter.h: writes one VCF output (plain, or BGZF for a ".gz" name) and
// builds its .idx or .tbi index while the records are written; appends
// per-shard temporary files and finished partial outputs by raw block copy.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VcfHeaderCheck.h"

class IOHandle;
class VCFHeader;
class thread_coop;

// Two roles. A final writer owns the output and its index (created by open,
// saved by close). A temporary writer, made by clone(), writes one shard at a
// time into a temporary file of the final output's kind and hands the
// shard's contig index to a Result; the final writer appends the file with
// mergeTempFile on the merge thread, in genome order.
//
// A writer is used by one thread at a time; the final writer's merges run on
// the merge thread only. Destroying a writer does not close it: every owner
// calls close(). Failures throw std::runtime_error naming the file; the
// output is then left as it was at the failing step.
class VCFWriter {
 public:
  // What one shard hands from its temporary writer to the final writer.
  class Result {
   public:
    Result();
    virtual ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    std::unique_ptr<GenomeIndex::ContigIndex> ci;  // null when the shard handed none
    // The shard's records are in the part a later shard of its batch hands on
    // (see endPart's keepOpen).
    bool continued = false;
  };

  // Index entries of the records written to `out` for the contig index
  // `ci` (both follow the owner's current values). Synchronous by default;
  // once enabled on a pool, a BGZF output compresses on it and the entries
  // wait, with the offset the block will have, for the block to be written.
  // Its callbacks run on the thread that writes into the stream, so it
  // needs no lock.
  class AsyncIndexCache {
   public:
    AsyncIndexCache(std::unique_ptr<IOHandle>& out,
                    std::unique_ptr<GenomeIndex::ContigIndex>& ci);
    ~AsyncIndexCache();
    AsyncIndexCache(const AsyncIndexCache&) = delete;
    AsyncIndexCache& operator=(const AsyncIndexCache&) = delete;

    // Indexes the record just written over [start, end); nothing without a
    // contig index. A span shorter than one base counts as one base. An
    // entry the index refused while a block was written (a position beyond
    // what a .tbi can hold) is thrown here or by flush, on the owner's thread.
    void add(std::uint32_t start, std::uint32_t end);
    // Resolves every pending entry (asks the stream for its position, which
    // writes every pending block). Call before a contig index is finished.
    void flush();
    // Attaches the pool to a BGZF output; false (entries stay synchronous)
    // for any other stream or without one.
    bool enable(thread_coop* pool);
    // The stream's block callback: `indexForm` and `fileForm` of the end of a
    // written block.
    static void blockWritten(void* cache, std::int64_t indexForm, std::int64_t fileForm);

   private:
    struct Entry {
      std::uint32_t start;
      std::uint32_t end;
      std::int64_t offset;  // index form until resolved
    };
    std::unique_ptr<IOHandle>& out_;
    std::unique_ptr<GenomeIndex::ContigIndex>& ci_;
    std::deque<Entry> q_;
    thread_coop* pool_ = nullptr;
    std::exception_ptr failure_;  // never thrown through the stream's code
  };

  // `name` (the owning algorithm's) begins every message. Index parameters
  // default to {"vcf", no flags}; `fullIndex` marks the partial output of
  // one process of a sharded run (contigs without records stay indexed).
  explicit VCFWriter(std::string name);
  virtual ~VCFWriter();
  VCFWriter(const VCFWriter&) = delete;
  VCFWriter& operator=(const VCFWriter&) = delete;

  // A temporary writer of the same class for this output; it opens its
  // files through this writer's stream, so it writes the same kind.
  virtual std::unique_ptr<VCFWriter> clone();
  // Opens the output (a final writer also creates its index: an index file
  // beside it decides the kind, else .tbi for ".gz" and .idx otherwise); on a
  // temporary writer, the next temporary file.
  virtual void open(const std::string& path);
  // Finishes the last contig, closes the stream and (final writer) saves
  // the index. Nothing when not open.
  virtual void close();
  virtual void writeHeader(VCFHeader& header);
  // Compresses a BGZF output on `pool` from now on, also every later file a
  // temporary writer opens. Nothing without a pool of two workers or more:
  // with one, the writing thread would compress alone anyway.
  virtual void enableAsync(thread_coop* pool);

  // Direct writing: startContig, then per record its text on out() and
  // cache().add, then endContig into a Result (and, for a final writer,
  // index()->addContigIndex of the result's ci).
  void startContig(const std::string& name);
  void endContig(Result& result);
  // Hands the current contig index to the index when it has entries (or the
  // output is a sharded partial one), else drops it.
  void closeContig();

  // A temporary writer's part for one shard, made with the shard's first
  // record so that a shard without records costs no file: opens `path` and
  // starts `contig`.
  void openPart(const std::string& path, const std::string& contig);
  // Ends the shard into `result`: the opened part's contig is finished and
  // the part closed; without one, or when the shard wrote nothing into a part
  // carried over to it, result gets the empty contig index that a part
  // without records would have handed on. With `keepOpen` an opened part
  // stays open for the next shard of the batch (see resumePart), and the
  // result is marked continued.
  void endPart(Result& result, bool opened, const std::string& contig, bool keepOpen = false);
  // Starts `contig` in the part kept open by the shard before.
  void resumePart(const std::string& contig) { startContig(contig); }

  // Appends one shard's temporary file (the caller removes the file). An
  // empty path is a shard whose part was never opened (see openPart): only
  // its result's contig index is taken. A continued result waits, with every
  // result after it, for the part its batch's last shard hands on.
  void mergeTempFile(Result* result, const std::string& tempPath);
  // Appends one shard result read from an open stream of the output's kind.
  virtual void merge(Result* result, IOHandle* source);
  // Appends a finished, indexed file: its header only while the output is
  // still empty, then its records contig by contig.
  virtual void merge(const std::string& path);

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  IOHandle* out() const { return out_.get(); }
  GenomeIndex* index() const { return index_; }
  GenomeIndex::ContigIndex* contigIndex() const { return ci_.get(); }
  AsyncIndexCache& cache() { return cache_; }
  GenomeIndex::Param& param() { return param_; }

 protected:
  // Appends the byte range of `tci` from `source` and merges its entries.
  virtual void copy(IOHandle* source, GenomeIndex::ContigIndex& tci);
  // Settings a clone of any writer class shares with its final writer.
  void initClone(VCFWriter& clone);
  // Copies the header lines of `reader` to the output while the output is
  // still empty (`copy`), and leaves `reader` at its first line not copied;
  // "#FGQB" lines count as data when `stopAtBlocks`.
  void copyHeader(IOHandle* reader, const std::string& path, bool copy, bool stopAtBlocks);
  // The first step of merge(path): loads the file's index (std::runtime_error
  // when it cannot) and adopts it as the output's while the output has none.
  // Null when the file adds nothing: no records, and the output (not empty,
  // which `outputEmpty` says) has its header already.
  std::unique_ptr<GenomeIndex> loadPartialIndex(const std::string& path, bool& outputEmpty);
  // Throws naming the partial file `path` and the line when a data line of it
  // lies where its index `loaded` reaches no contig's data: the merge copies
  // what the index lists, and would drop it without a word (tabix leaves
  // out a line whose POS it cannot read, a part's only record too).
  void checkListedLines(const std::string& path, const GenomeIndex& loaded);
  // Throws when the output already holds a finished index of this contig.
  void checkNotFinished(const std::string& contig, const std::string& path);
  // Reads the records of `contig` in the byte range [from, to) of the
  // partial file `path` and throws naming the file and the record for one
  // that is no VCF record of the header's samples, one of another contig or
  // one before the record ahead of it: the range is copied unread, and would
  // reach the output as it is. "#" lines (block marks) are passed over. The
  // sample columns are the header's, or a line's own when the header names
  // none (a shard's temporary part).
  void checkPartRecords(IOHandle* reader, const std::string& path, const std::string& contig, std::int64_t from,
                        std::int64_t to);
  [[noreturn]] void failWrite();

  std::string name_;
  std::string path_;
  std::unique_ptr<IOHandle> out_;
  IOHandle* parent_ = nullptr;  // temporary writers: the final writer's stream
  std::unique_ptr<GenomeIndex> ownedIndex_;
  GenomeIndex* index_ = nullptr;  // a temporary writer borrows its final writer's
  std::unique_ptr<GenomeIndex::ContigIndex> ci_;
  GenomeIndex::Param param_;
  AsyncIndexCache cache_;
  thread_coop* asyncPool_ = nullptr;
  bool temp_ = false;
  bool indexBeside_ = true;  // false for a device or a pipe: no index is saved
  std::string sourcePath_;  // the file being appended, for messages
  // What the header of the file being appended defines for its records.
  std::unique_ptr<VcfHeaderCheck> partHeader_;
  // Contig indexes of continued results, in order, waiting for their part.
  std::vector<std::unique_ptr<GenomeIndex::ContigIndex>> waiting_;
};
