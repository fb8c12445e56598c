// VCFWriter.cpp: VCF output with an index built while writing, and the
// appending of per-shard temporary files and finished partial outputs.
#include "readdata/vcf/VCFWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/stream/BlockMap.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfHeaderCheck.h"
#include "readdata/vcf/VcfPartLine.h"
#include "readdata/vcf/VcfRecordCheck.h"

namespace {

// Lends a contig index owned by a loaded index to a Result for one merge.
class LentContigIndex {
 public:
  // The reset gives the unique_ptr a pointer it does not own, so merge can take a loaded index
  // like any shard's. Whatever the Result held before would be deleted here, so it must be handed
  // over empty.
  LentContigIndex(VCFWriter::Result& result, GenomeIndex::ContigIndex* ci) : result_(result) {
    result_.ci.reset(ci);
  }
  // Letting go without deleting leaves the contig index with the GenomeIndex that loaded it. The
  // object must be declared after its Result, so that it is destroyed first; otherwise the Result
  // would delete a borrowed index.
  ~LentContigIndex() { (void)result_.ci.release(); }
  LentContigIndex(const LentContigIndex&) = delete;
  LentContigIndex& operator=(const LentContigIndex&) = delete;

 private:
  VCFWriter::Result& result_;
};

}  // namespace

// ---------------------------------------------------------------- Result

VCFWriter::Result::Result() = default;

VCFWriter::Result::~Result() = default;

// ---------------------------------------------------------------- AsyncIndexCache

VCFWriter::AsyncIndexCache::AsyncIndexCache(std::unique_ptr<IOHandle>& out,
                                            std::unique_ptr<GenomeIndex::ContigIndex>& ci)
    : out_(out), ci_(ci) {}

VCFWriter::AsyncIndexCache::~AsyncIndexCache() = default;

// Call it after the record's text has been written: the offset noted is the stream position at
// that moment, which is the record's end. Without a pool the entry goes straight into the contig
// index, with one it is queued in index form until blockWritten converts it.
void VCFWriter::AsyncIndexCache::add(std::uint32_t start, std::uint32_t end) {
  if (failure_) std::rethrow_exception(failure_);
  if (!ci_) return;
  // Every record occupies at least its POS; an empty span has no index bin.
  if (end <= start) end = start + 1;
  if (pool_) {
    q_.push_back({start, end, out_->voffset()});
    return;
  }
  ci_->add(start, end, out_->seek(0, SEEK_CUR));
}

void VCFWriter::AsyncIndexCache::blockWritten(void* user, std::int64_t indexForm,
                                              std::int64_t fileForm) {
  // The callback is a plain function pointer, so the cache comes back through the user argument
  // given to set_block_callback.
  auto* cache = static_cast<AsyncIndexCache*>(user);
  auto& q = cache->q_;
  // Entries are queued in write order, so their offsets never decrease and the scan can stop at
  // the first one beyond the written block.
  while (!q.empty() && q.front().offset <= indexForm) {
    const Entry& e = q.front();
    // Called from inside the stream: a refused entry is kept for the owner.
    if (cache->ci_ && !cache->failure_) {
      try {
        // The entry keeps its distance from the block's end while moving from one offset form to
        // the other. With indexForm 5000 and fileForm 4200, an entry at 4990 is added at 4190.
        cache->ci_->add(e.start, e.end, e.offset - indexForm + fileForm);
      } catch (...) {
        // The first failure is the one kept; later entries are no longer added to the contig
        // index, and the next add or flush throws it.
        cache->failure_ = std::current_exception();
      }
    }
    // Entries are removed also after a failure or without a contig index, so the queue cannot hold
    // up the entries of later blocks.
    q.pop_front();
  }
}

void VCFWriter::AsyncIndexCache::flush() {
  if (!q_.empty() && out_) {
    // The position query writes every pending block, which resolves the
    // entries through blockWritten.
    std::int64_t fileForm = out_->seek(0, SEEK_CUR);
    // What is left ended exactly where the next, still empty, block begins.
    std::int64_t indexForm = out_->voffset();
    // An entry exactly at the end of the last block has an offset equal to indexForm here, which
    // the <= in blockWritten accepts.
    if (fileForm >= 0) blockWritten(this, indexForm, fileForm);
    q_.clear();
  }
  if (failure_) std::rethrow_exception(failure_);
}

bool VCFWriter::AsyncIndexCache::enable(thread_coop* pool) {
  if (!out_ || !pool) return false;
  // The pool is remembered after the stream has accepted the callback. Setting pool_ earlier would
  // make add queue entries that no callback resolves.
  if (out_->set_block_callback(pool, &AsyncIndexCache::blockWritten, this) <= 0) return false;
  pool_ = pool;
  return true;
}

// ---------------------------------------------------------------- VCFWriter

VCFWriter::VCFWriter(std::string name) : name_(std::move(name)), cache_(out_, ci_) {
  param_.format = "vcf";
}

VCFWriter::~VCFWriter() {
  // The stream reports its last blocks to the index cache while it is
  // finished, so it must go before the cache and the contig index (a writer
  // dropped by a failed run is destroyed unclosed).
  out_.reset();
}

// The stream and index pointers are borrowed as they stand at this call, so the final writer must
// already be open and must stay open while the clone is used. The thread pool is not passed on; a
// clone needs its own enableAsync call.
void VCFWriter::initClone(VCFWriter& clone) {
  clone.param_ = param_;
  clone.temp_ = true;
  clone.parent_ = out_.get();
  clone.index_ = index_;
}

std::unique_ptr<VCFWriter> VCFWriter::clone() {
  auto w = std::make_unique<VCFWriter>(name_);
  initClone(*w);
  return w;
}

void VCFWriter::open(const std::string& path) {
  // A pipe or a device gets no index beside it.
  const bool regular = runFiles().writesToFile(path);
  // The stream is opened into a local first, so a failed open leaves the writer's current stream,
  // path and contig index as they were.
  std::unique_ptr<IOHandle> stream =
      parent_ ? parent_->open(path.c_str(), "w") : openIOHandleGz(path.c_str(), "w");
  if (!stream)
    throw std::runtime_error(formatErrorMessage("%s: Failed to open output file %s: %s\n", name_.c_str(),
                                                path.c_str(), std::strerror(errno)));
  out_ = std::move(stream);
  path_ = path;
  ci_.reset();
  indexBeside_ = regular;
  // A temporary writer keeps the index borrowed in initClone. For a final writer param_ is read
  // here, so changes made through param() must come before open.
  if (!temp_) {
    ownedIndex_ = GenomeIndex::create(path, param_);
    index_ = ownedIndex_.get();
  }
  if (asyncPool_) cache_.enable(asyncPool_);
}

void VCFWriter::enableAsync(thread_coop* pool) {
  if (pool == nullptr || pool->workerCount() < 2) return;
  asyncPool_ = pool;
  // With no stream open yet, the remembered pool is attached by the next open instead.
  if (out_) cache_.enable(pool);
}

void VCFWriter::writeHeader(VCFHeader& header) {
  if (!header.write(out_.get()))
    throw std::runtime_error(formatErrorMessage("%s: Failed to write vcf header to file %s, %s\n",
                                                name_.c_str(), path_.c_str(),
                                                out_->error_text()));
}

// The previous contig must have gone through endContig or closeContig. Both flush the cache;
// entries still queued would otherwise be resolved against the new contig index, since the cache
// follows ci_ and the position query below writes pending blocks.
void VCFWriter::startContig(const std::string& name) {
  ci_ = index_->newContigIndex(name.c_str());
  ci_->setOffset(out_->seek(0, SEEK_CUR));
}

void VCFWriter::endContig(Result& result) {
  // The flush must precede finish, because queued entries still have to be added to this contig
  // index.
  cache_.flush();
  if (!ci_) return;
  ci_->finish();
  // The move leaves ci_ null, so the writer has no current contig until startContig is called
  // again. endPart relies on this to recognise a shard that wrote nothing into a carried-over
  // part.
  result.ci = std::move(ci_);
}

void VCFWriter::openPart(const std::string& path, const std::string& contig) {
  open(path);
  startContig(contig);
}

void VCFWriter::endPart(Result& result, bool opened, const std::string& contig, bool keepOpen) {
  if (opened && ci_) {
    endContig(result);
  } else {
    // The empty index still carries the contig's name, which merge compares to decide whether the
    // current contig goes on or a new one starts.
    result.ci = index_->newContigIndex(contig.c_str());
    result.ci->setOffset(0);
    result.ci->finish();
  }
  if (!opened) return;
  // The contig index has already moved into the result, while the stream stays open so that the
  // next shard's records follow in the same file.
  if (keepOpen) {
    result.continued = true;
    return;
  }
  close();
}

void VCFWriter::closeContig() {
  cache_.flush();
  if (!ci_) return;
  // An index without entries is kept just for fullIndex; otherwise it is dropped by the reset
  // below.
  if (ci_->featureCount() > 0 || param_.fullIndex) {
    ci_->finish();
    index_->addContigIndex(std::move(ci_));
  }
  ci_.reset();
}

void VCFWriter::failWrite() {
  throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n",
                                              name_.c_str(), path_.c_str(), out_->error_text()));
}

// If shards 1 and 2 of a batch are continued and shard 3 hands on the part, the first two calls
// just store their indexes. The third opens the file and appends the ranges of shards 1, 2 and 3
// in that order from the one reader.
void VCFWriter::mergeTempFile(Result* result, const std::string& tempPath) {
  if (result && result->continued) {
    waiting_.push_back(std::move(result->ci));
    return;
  }
  std::unique_ptr<IOHandle> reader;
  if (!tempPath.empty()) {
    reader = out_->open(tempPath.c_str(), "r");
    if (!reader)
      throw std::runtime_error(formatErrorMessage("%s: Failed to open temp file %s, %s\n",
                                                  name_.c_str(), tempPath.c_str(),
                                                  std::strerror(errno)));
    sourcePath_ = tempPath;
  }
  // A batch's earlier shards first: their records lead the part.
  for (auto& ci : waiting_) {
    // Records are listed for this shard but there is no file to copy them from. Indexes without
    // entries may pass, because merge does not touch the source for them.
    if (ci && ci->featureCount() > 0 && !reader)
      throw std::logic_error(name_ + ": a batch of shards ended without its part");
    Result earlier;
    earlier.ci = std::move(ci);
    merge(&earlier, reader.get());
  }
  waiting_.clear();
  merge(result, reader.get());
  if (reader) (void)reader->close();
}

void VCFWriter::merge(Result* result, IOHandle* source) {
  GenomeIndex::ContigIndex* tci = result ? result->ci.get() : nullptr;
  // Neighbouring shards of one contig share a single index: for shards on chr1, chr1 and chr2,
  // startContig runs at the first and the third. A null result matches nothing and so ends the
  // current contig, which is how close() finishes the last one.
  if (!(tci && ci_ && tci->name() == ci_->name())) {
    closeContig();
    if (!tci) return;
    startContig(tci->name());
  }
  // An empty shard may come with a null source, so the copy must be skipped for it.
  if (tci->featureCount() > 0) copy(source, *tci);
}

void VCFWriter::copy(IOHandle* source, GenomeIndex::ContigIndex& tci) {
  BlockMap map;
  // A result of -1 means the two streams do not fit together and -2 that reading failed; other
  // negative values are reported as a write failure of the output. The map filled here is then
  // needed to add the shard's entries to the output's index.
  int r = out_->copy_range(source, tci.startOffset(), tci.endOffset(), &map);
  if (r == -1)
    throw std::runtime_error(formatErrorMessage("%s: Incompatible temp file format\n", name_.c_str()));
  if (r == -2)
    throw std::runtime_error(formatErrorMessage("%s: Failed to read from temp file, %s\n",
                                                name_.c_str(), source->error_text()));
  if (r < 0) failWrite();
  ci_->add(tci, map);
}

void VCFWriter::copyHeader(IOHandle* reader, const std::string& path, bool copy,
                           bool stopAtBlocks) {
  std::string line;
  while (true) {
    // A line is recognised as data after it has been read, so its start is kept for seeking back
    // to it.
    std::int64_t lineStart = reader->seek(0, SEEK_CUR);
    int got = vcfline::read(reader, line);
    if (got < 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n",
                                                  name_.c_str(), path.c_str(),
                                                  reader->error_text()));
    if (got == 0) break;
    // Header lines are collected even when they are not copied, since checkPartRecords takes its
    // rules from them for each partial file.
    if (partHeader_ && line[0] == '#') {
      // The rules are read from the lines as they stand; the header's own
      // faults are not this check's.
      std::string_view text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      (void)partHeader_->add(text);
    }
    if (line[0] != '#' || (stopAtBlocks && line.compare(0, 6, "#FGQB\t") == 0)) {
      if (reader->seek(lineStart, SEEK_SET) < 0)
        throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n",
                                                    name_.c_str(), path.c_str(),
                                                    reader->error_text()));
      break;
    }
    // A part's description is the part's own: the merge is the whole run's.
    if (copy && !isVcfPartLine(line) && out_->write(line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      failWrite();
  }
}

void VCFWriter::checkPartRecords(IOHandle* reader, const std::string& path, const std::string& contig,
                                 std::int64_t from, std::int64_t to) {
  auto readFailed = [&] {
    throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n", name_.c_str(), path.c_str(),
                                                reader->error_text()));
  };
  if (to <= from) return;
  if (reader->seek(from, SEEK_SET) < 0) readFailed();
  std::string line;
  // The lowest value lets the first record pass whatever its position. The order is checked within
  // one call, that is, within one contig's range.
  std::int64_t lastPos = INT64_MIN;
  VcfRecordRules rules = partHeader_ ? partHeader_->rules() : VcfRecordRules{};
  const bool headerSamples = rules.samples > 0;
  VcfRecordChecker checker(rules);  // sees the sample count set below for each line
  for (std::int64_t at = from; at < to; at = reader->seek(0, SEEK_CUR)) {
    if (at < 0) readFailed();
    const int got = vcfline::read(reader, line);
    if (got < 0) readFailed();
    if (got == 0) break;  // the copy tells a file that ends early
    // A last record without its newline would run into the next part's
    // first line in the output; the readers of a whole file refuse it too.
    if (line.back() != '\n')
      throw std::runtime_error(formatErrorMessage("Truncated vcf file %s: %.200s\n", path.c_str(), line.c_str()));
    line.pop_back();
    // An empty line is no record: the check refuses it, as the readers do.
    if (!line.empty() && line[0] == '#') continue;
    // A line with samples has nine columns before them, and one tab fewer than columns. Three
    // samples make 12 columns and 11 tabs, and 11 - 8 = 3; a line of eight columns has 7 tabs, and
    // the -1 is raised to 0.
    if (!headerSamples) rules.samples = std::max(0, static_cast<int>(std::count(line.begin(), line.end(), '\t')) - 8);
    VcfLineColumns columns;
    // This must run before the contig and position tests, which use the columns it fills in.
    const std::string fault = checker.fault(line.data(), line.size(), &columns);
    if (!fault.empty())
      throw std::runtime_error(formatErrorMessage("Malformed record in vcf file %s: %s: %.200s\n", path.c_str(),
                                                  fault.c_str(), line.c_str()));
    // CHROM and POS where the check found them: the line is only looked at.
    if (std::string_view(line.data(), static_cast<std::size_t>(columns.tabs[0] - line.data())) != contig)
      throw std::runtime_error(formatErrorMessage("Corrupted index for %s\n", path.c_str()));
    // Equal positions are accepted: 100, 100, 101 passes, while 100, 99 throws.
    if (columns.pos < lastPos)
      throw std::runtime_error(formatErrorMessage("%s: Input file %s out of order\n", name_.c_str(), path.c_str()));
    lastPos = columns.pos;
  }
}

void VCFWriter::checkListedLines(const std::string& path, const GenomeIndex& loaded) {
  std::unique_ptr<IOHandle> reader = out_->open(path.c_str(), "r");
  if (!reader)
    throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(), path.c_str(),
                                                std::strerror(errno)));
  std::string line;
  // The result is -1 when no such line exists, another negative value when reading fails, and
  // otherwise a line was found and stands in `line`.
  const std::int64_t at = loaded.firstUnlistedLine(*reader, hasGzExtension(path_.c_str()), 0, '#', line);
  if (at == -1) return;
  if (at < 0)
    throw std::runtime_error(formatErrorMessage("%s: Failed to read from file %s, %s\n", name_.c_str(), path.c_str(),
                                                reader->error_text()));
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // Under the rules of the line's own samples: the header is read later.
  const int samples = std::max(0, static_cast<int>(std::count(line.begin(), line.end(), '\t')) - 8);
  // A line that is itself malformed is reported with its own fault; a well-formed one points to an
  // index that does not match the file.
  if (const std::string fault = vcfRecordFault(line, samples); !fault.empty())
    throw std::runtime_error(formatErrorMessage("Malformed record in vcf file %s: %s: %.200s\n", path.c_str(),
                                                fault.c_str(), line.c_str()));
  throw std::runtime_error(formatErrorMessage("%s: A record of file %s lies where its index lists none: the index "
                                              "was made for an earlier version of the file: %.200s\n",
                                              name_.c_str(), path.c_str(), line.c_str()));
}

void VCFWriter::checkNotFinished(const std::string& contig, const std::string& path) {
  if (GenomeIndex::ContigIndex* done = index_->getContigIndex(contig)) {
    // The index obtained by getContigIndex is given back before the throw, as it is after each use
    // in merge(path).
    index_->releaseContigIndex(done);
    throw std::runtime_error(
        formatErrorMessage("%s: Input file %s out of order\n", name_.c_str(), path.c_str()));
  }
}

std::unique_ptr<GenomeIndex> VCFWriter::loadPartialIndex(const std::string& path, bool& outputEmpty) {
  std::unique_ptr<GenomeIndex> loaded = index_->clone();
  if (!loaded->load(path))
    throw std::runtime_error(formatErrorMessage("%s: Failed to load index for file %s\n",
                                                name_.c_str(), path.c_str()));
  // This runs before anything of the file is appended, so a mismatch between file and index stops
  // the merge without having changed the output.
  checkListedLines(path, *loaded);
  outputEmpty = out_->seek(0, SEEK_CUR) == 0;
  // A file without records adds nothing, but while the output is still
  // empty its header is the output's header: otherwise merging only empty
  // partial files would leave no header at all.
  if (loaded->featureCount() == 0 && !outputEmpty) return nullptr;
  // Replacing the index is limited to the time before the output has records or a current contig.
  // Files merged later are added to the index chosen here.
  if (loaded->featureCount() > 0 && index_->featureCount() == 0 && !ci_) {
    ownedIndex_ = loaded->clone();
    index_ = ownedIndex_.get();
  }
  return loaded;
}

void VCFWriter::merge(const std::string& path) {
  bool outputEmpty = false;
  std::unique_ptr<GenomeIndex> loaded = loadPartialIndex(path, outputEmpty);
  if (!loaded) return;
  std::unique_ptr<IOHandle> reader = out_->open(path.c_str(), "r");
  if (!reader)
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to open file %s\n", name_.c_str(), path.c_str()));
  sourcePath_ = path;
  // A new check object for each file keeps the header rules of one partial file from being applied
  // to the records of the next. It must exist before copyHeader, which fills it.
  partHeader_ = std::make_unique<VcfHeaderCheck>();
  copyHeader(reader.get(), path, outputEmpty, false);
  // The header has been dealt with by now, so a file without records can still supply the output's
  // header.
  if (loaded->featureCount() == 0) return;
  for (const Contig& contig : loaded->contigs()) {
    GenomeIndex::ContigIndex* c = loaded->getContigIndex(contig.name);
    if (!c) continue;
    if (c->featureCount() != 0) {
      // A contig may be split across consecutive files: if one file ends in chr2 and the next
      // begins with chr2, the open index simply continues. A contig that was already closed into
      // the output's index is refused.
      if (!ci_ || ci_->name() != contig.name) checkNotFinished(contig.name, path);
      try {
        // The whole range is read once for checking and then copied in a second pass, so a contig
        // with a bad record is not appended. Contigs of the same file handled earlier are already
        // in the output by then.
        checkPartRecords(reader.get(), path, contig.name, c->startOffset(), c->endOffset());
      } catch (...) {
        loaded->releaseContigIndex(c);
        throw;
      }
      Result scratch;
      LentContigIndex lend(scratch, c);
      try {
        merge(&scratch, reader.get());
      } catch (...) {
        loaded->releaseContigIndex(c);
        throw;
      }
    }
    loaded->releaseContigIndex(c);
  }
}

void VCFWriter::close() {
  if (out_) {
    // The last contig has to be closed while the stream is still open, because the cache flush
    // asks it for its position. A temporary writer skips this, as endPart hands its contig index
    // to a result.
    if (!temp_) merge(static_cast<Result*>(nullptr), parent_);
    if (out_->close() < 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to close output file %s, %s\n",
                                                  name_.c_str(), path_.c_str(),
                                                  out_->error_text()));
    out_.reset();
  }
  if (temp_) return;
  if (index_) {
    // The index is saved after the output stream has been closed, and a failed close throws before
    // reaching this point.
    if (indexBeside_ && !index_->save(path_))
      throw std::runtime_error(formatErrorMessage("%s: failed to save index for file %s: %s\n", name_.c_str(),
                                                  path_.c_str(), index_->saveFailure().c_str()));
    ownedIndex_.reset();
    // With both the stream and the index pointer cleared, a second close() does nothing.
    index_ = nullptr;
  }
}
