// VcfMerge.cpp: the k-way merge of sorted VCF line runs: range readers,
// groups of them merged on reader threads, and the final merge that writes
// and indexes the output.
#include "readdata/vcf/VcfMerge.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/PartLines.h"
#include "readdata/stream/BlockingQueue.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfLineRecord.h"

namespace {

using ContigMap = ContigPositions;

bool skipWrite() {
  static const bool set = std::getenv("VcfMergeSkipWrite") != nullptr;
  return set;
}

// One input range of one file, read line by line; lines of any length.
class RangeReader {
 public:
  RangeReader(const std::string& name, const ContigMap& contigs, const std::string& path,
              std::unique_ptr<IOHandle> stream, std::int64_t start, std::int64_t end)
      : name_(name), contigs_(contigs), path_(path), stream_(std::move(stream)), end_(end) {
    if (start > 0 && stream_->seek(start, SEEK_SET) < 0) readFailed();
  }

  // The next record of a listed contig; false at the range's end.
  bool next() {
    while (true) {
      if (end_ > 0 && stream_->seek(0, SEEK_CUR) >= end_) return false;
      if (!readLine()) return false;
      if (line_[0] == '#') continue;
      std::size_t tab1 = line_.find('\t');
      if (tab1 == std::string::npos) corrupted();
      // Lines come by contig: the last one's look-up serves the next lines.
      const std::string_view name(line_.data(), tab1);
      if (name != lastName_) {
        lastName_.assign(name);
        lastContig_ = contigs_.find(name);
      }
      if (lastContig_ < 0) continue;
      std::size_t tab2 = line_.find('\t', tab1 + 1);
      std::size_t tab3 = tab2 == std::string::npos ? tab2 : line_.find('\t', tab2 + 1);
      if (tab3 == std::string::npos) corrupted();
      record_.contig = lastContig_;
      record_.position = static_cast<std::int32_t>(std::strtol(line_.c_str() + tab1 + 1, nullptr, 10));
      record_.length = static_cast<std::int32_t>(line_.size());
      record_.span = span(tab3);
      record_.text = line_.data();
      return true;
    }
  }

  const VcfLineRecord& current() const { return record_; }

 private:
  [[noreturn]] void readFailed() {
    throw std::runtime_error(formatErrorMessage("%s: %s", name_.c_str(), stream_->error_text()));
  }
  [[noreturn]] void corrupted() {
    throw std::runtime_error(formatErrorMessage("%s: %s is corrupted", name_.c_str(), path_.c_str()));
  }

  // A whole line with its newline, however long: a last line without one
  // gets one, so that it is never glued to the next record of the output.
  // A range that ends inside a line is an error, never a split record.
  bool readLine() {
    int got = vcfline::read(stream_.get(), line_);
    if (got < 0) readFailed();
    if (got == 0) return false;
    if (line_.back() != '\n') line_ += '\n';
    if (end_ > 0 && stream_->seek(0, SEEK_CUR) > end_)
      throw std::runtime_error(formatErrorMessage("%s: A range of file %s ends inside a line\n",
                                                  name_.c_str(), path_.c_str()));
    return true;
  }

  // The reference bases the record's index entry covers: up to INFO's END
  // when it has one, else its REF.
  std::int32_t span(std::size_t tab3) const {
    std::size_t refEnd = line_.find('\t', tab3 + 1);
    std::size_t stop = line_.size() - 1;  // the newline
    std::int32_t span = static_cast<std::int32_t>((refEnd == std::string::npos ? stop : refEnd) - tab3 - 1);
    std::size_t info = refEnd;
    for (int column = 4; column < 7 && info != std::string::npos; ++column) info = line_.find('\t', info + 1);
    if (info == std::string::npos) return span;
    std::size_t infoStop = std::min(line_.find('\t', info + 1), stop);
    long end;
    if (vcfline::infoEnd(line_.data() + info + 1, infoStop - info - 1, end))
      return static_cast<std::int32_t>(end - record_.position + 1);
    return span;
  }

  const std::string& name_;
  const ContigMap& contigs_;
  const std::string& path_;
  std::unique_ptr<IOHandle> stream_;
  std::int64_t end_;
  std::string line_;
  std::string lastName_;
  std::int32_t lastContig_ = -1;  // of lastName_; -1: not listed
  VcfLineRecord record_{};
};

// Records handed from a reader thread to the merging thread.
struct RecordBuffer {
  static constexpr std::size_t kCapacity = 5120;
  static constexpr std::int64_t kByteLimit = 20971520;
  struct Entry {
    std::int32_t contig, position, length, span;
    std::size_t offset;
  };
  std::vector<Entry> entries;
  std::string text;
  std::int64_t bytes = 0;
  std::size_t next = 0;
};

template <class Source>
struct LaterFirst {
  bool operator()(const Source* a, const Source* b) const { return vcfLineLess(b->current(), a->current()); }
};

// The merge of a group of range readers, run on a thread of its own and
// taken by the merging thread buffer by buffer. Three buffers circulate, so
// the reader keeps at most two filled ones ahead.
class GroupStream {
 public:
  explicit GroupStream(std::vector<std::unique_ptr<RangeReader>> readers)
      : readers_(std::move(readers)) {
    for (int i = 0; i < 3; ++i) {
      buffers_.push_back(std::make_unique<RecordBuffer>());
      free_.push(buffers_.back().get());
    }
    thread_ = std::thread([this] { run(); });
  }

  // Stops the reader (also one that waits for a free buffer) and joins it.
  ~GroupStream() {
    free_.close();
    thread_.join();
  }
  GroupStream(const GroupStream&) = delete;
  GroupStream& operator=(const GroupStream&) = delete;

  // The next record; its text stays valid until the following call.
  bool advance() {
    while (!current_ || current_->next >= current_->entries.size()) {
      if (current_) free_.push(current_);
      current_ = filled_.pop();
      if (!current_) {
        if (error_) std::rethrow_exception(error_);
        return false;
      }
      current_->next = 0;
    }
    const RecordBuffer::Entry& e = current_->entries[current_->next++];
    record_ = {e.contig, e.position, e.length, e.span, current_->text.data() + e.offset};
    return true;
  }

  const VcfLineRecord& current() const { return record_; }

 private:
  void run() {
    try {
      std::priority_queue<RangeReader*, std::vector<RangeReader*>, LaterFirst<RangeReader>> heap;
      for (auto& r : readers_)
        if (r->next()) heap.push(r.get());
      while (RecordBuffer* b = free_.pop()) {
        b->entries.clear();
        b->text.clear();
        b->bytes = 0;
        while (!heap.empty() && b->entries.size() < RecordBuffer::kCapacity &&
               b->bytes < RecordBuffer::kByteLimit) {
          RangeReader* top = heap.top();
          heap.pop();
          const VcfLineRecord& r = top->current();
          b->entries.push_back({r.contig, r.position, r.length, r.span, b->text.size()});
          b->text.append(r.text, static_cast<std::size_t>(r.length) + 1);  // with its NUL
          b->bytes += r.length + 24;
          if (top->next()) heap.push(top);
        }
        const bool done = heap.empty();
        filled_.push(b);
        if (done) break;
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    filled_.close();
  }

  std::vector<std::unique_ptr<RangeReader>> readers_;
  std::vector<std::unique_ptr<RecordBuffer>> buffers_;
  BlockingQueue<RecordBuffer> free_, filled_;
  RecordBuffer* current_ = nullptr;
  VcfLineRecord record_{};
  std::exception_ptr error_;  // set by the reader before it closes filled_
  std::thread thread_;
};

}  // namespace

std::int32_t vcfMaxLen() {
  static const std::int32_t size = [] {
    constexpr std::int32_t kDefault = 1048576;
    const char* v = std::getenv("VCF_MAX_LEN");
    if (!v) return kDefault;
    char* end;
    long long n = std::strtoll(v, &end, 10);
    if (n <= 0) return kDefault;
    long long scale = 1;
    switch (*end) {
      case '\0': break;
      case 'k': case 'K': scale = 1LL << 10; break;
      case 'm': case 'M': scale = 1LL << 20; break;
      case 'g': case 'G': scale = 1LL << 30; break;
      default: return kDefault;
    }
    long long size = n * scale;
    return size > 0 && size < (1LL << 31) ? static_cast<std::int32_t>(size) : kDefault;
  }();
  return size;
}

void readVcfHeader(const std::string& path, VCFHeader& header) {
  std::unique_ptr<IOHandle> in = openIOHandleGz(path.c_str(), "r");
  if (!in)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s", path.c_str(), openFailureText(path).c_str()));
  header.read(in.get());
  if (in->error() != 0)
    throw std::runtime_error(formatErrorMessage("Failed to read file %s: %s", path.c_str(), in->error_text()));
}

void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                   const std::vector<std::string>& files, const char* output, VCFHeader* header,
                   int threads, thread_coop* pool) {
  VcfFileRanges ranges;
  for (const std::string& f : files) ranges[f].emplace_back(0, -1);
  mergeVcfFiles(name, contigs, ranges, output, header, threads, pool);
}

void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs,
                   const VcfFileRanges& files, const char* output, VCFHeader* header, int threads,
                   thread_coop* pool) {
  const ContigMap contigMap(contigs);

  // One stream per file; one clone of it per range (clones go first).
  std::vector<std::unique_ptr<IOHandle>> handles;
  std::vector<std::unique_ptr<RangeReader>> readers;
  struct DropReadersFirst {
    std::vector<std::unique_ptr<RangeReader>>& readers;
    ~DropReadersFirst() { readers.clear(); }
  } dropReadersFirst{readers};
  for (const auto& [path, list] : files) {
    std::unique_ptr<IOHandle> handle = openIOHandleGz(path.c_str(), "r");
    if (!handle)
      throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name.c_str(),
                                                  path.c_str(), openFailureText(path).c_str()));
    for (const auto& [start, end] : list) {
      std::unique_ptr<IOHandle> clone = handle->clone();
      if (!clone)
        throw std::runtime_error(formatErrorMessage("%s: Cannot not open file %s, %s", name.c_str(),
                                                    path.c_str(), handle->error_text()));
      readers.push_back(std::make_unique<RangeReader>(name, contigMap, path, std::move(clone), start, end));
    }
    handles.push_back(std::move(handle));
  }

  VCFWriter writer(name);
  writer.open(output);
  try {
    writer.enableAsync(pool);
    writer.index()->setContigs(contigs);
    if (header) {
      writer.writeHeader(*header);
    } else if (!files.empty()) {
      VCFHeader first;
      readVcfHeader(files.begin()->first, first);
      // A merge of a split run's parts is the whole run's output.
      first.removeLine(kPartLineKey);
      writer.writeHeader(first);
    }

    // Consecutive readers in max(1, threads / 2) groups, one thread each.
    std::vector<std::unique_ptr<GroupStream>> groups;
    const std::size_t n = readers.size();
    const std::size_t count = static_cast<std::size_t>(std::max(1, threads / 2));
    const std::size_t size = n == 0 ? 0 : (n - 1) / count + 1;
    for (std::size_t g = 0; g < count && g * size < n; ++g) {
      std::vector<std::unique_ptr<RangeReader>> members;
      for (std::size_t i = g * size; i < std::min((g + 1) * size, n); ++i) members.push_back(std::move(readers[i]));
      groups.push_back(std::make_unique<GroupStream>(std::move(members)));
    }

    std::priority_queue<GroupStream*, std::vector<GroupStream*>, LaterFirst<GroupStream>> heap;
    for (auto& g : groups)
      if (g->advance()) heap.push(g.get());
    const bool write = !skipWrite();
    std::int32_t openContig = -1;
    auto closeContig = [&] {
      VCFWriter::Result done;
      writer.endContig(done);
      if (done.ci) writer.index()->addContigIndex(std::move(done.ci));
    };
    try {
      while (!heap.empty()) {
        GroupStream* top = heap.top();
        heap.pop();
        const VcfLineRecord& r = top->current();
        if (r.contig != openContig) {
          if (openContig >= 0) closeContig();
          const char* contig = contigs[static_cast<std::size_t>(r.contig)].name;
          if (GenomeIndex::ContigIndex* done = writer.index()->getContigIndex(contig)) {
            writer.index()->releaseContigIndex(done);
            throw std::logic_error(contig);
          }
          writer.startContig(contig);
          openContig = r.contig;
        }
        if (write) {
          if (writer.out()->write(r.text, static_cast<std::size_t>(r.length)) != r.length)
            throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name.c_str(),
                                                        output, writer.out()->error_text()));
          // POS 0 (a telomere) is indexed at the contig's first base.
          auto start = static_cast<std::uint32_t>(std::max(r.position - 1, 0));
          writer.cache().add(start, start + static_cast<std::uint32_t>(std::max(r.span, 0)));
        }
        if (top->advance()) heap.push(top);
      }
    } catch (const std::logic_error&) {
      // The index refuses a contig that comes back, or a position before the
      // one written last: the runs were not in line order.
      throw std::runtime_error(formatErrorMessage("%s: Input records out of order for output %s\n",
                                                  name.c_str(), output));
    }
    groups.clear();
    if (openContig >= 0) closeContig();
    writer.close();
  } catch (...) {
    // An incomplete output must not pass for a merged one; a device or a
    // pipe is left alone.
    runFiles().discardOutput(output);
    throw;
  }
}
