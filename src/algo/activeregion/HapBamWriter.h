// HapBamWriter.h: the haplotype BAM output of the haplotype callers: an
// engine's per-shard part, whose records leave a pending heap in coordinate
// order, and the final file that appends the parts in shard order.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class InputHeaderSet;
class OutputHeader;
class ReadWriter;
class thread_coop;
struct BamHeader;
struct bam1_t;

namespace activeregion {

// Every record carries ZH "A<start>_<end>_H<haplotype>" naming its region (the
// reference haplotype's 0-based span). An engine's writer is used on its
// engine's thread only; the algorithm's writer is opened in init, merged into
// on the merge thread and closed in close, never at once. Partial writers
// share the algorithm's header, which must outlive them. Errors of the BAM
// files are std::runtime_error naming the file; a record without a usable ZH
// tag, or a call on a writer that is not open, is std::logic_error.
class HapBamWriter {
 public:
  using Options = std::map<std::string, std::string>;

  // The algorithm's writer: the output header takes the inputs' read groups.
  HapBamWriter(const InputHeaderSet& inputs, OutputHeader& header, const Options& options);
  // An engine's writer (partial): shares `algorithm`'s header. Its parts
  // are stored without deflate (level 0): the merge reads each once and
  // writes its records again at the output's level.
  explicit HapBamWriter(const HapBamWriter& algorithm);
  ~HapBamWriter();
  HapBamWriter& operator=(const HapBamWriter&) = delete;

  // The algorithm's writer, before it opens and before any partial writer is
  // made of it: in a part of a run split over machines (--shard), the header
  // carries the part's `description` (RunPart::text), which the algorithm
  // learns only after it made this writer.
  void describePart(const std::string& description);
  // Starts a file at `path`: indexed unless partial. "bam_compression" sets the level.
  // The final file's blocks are compressed on `pool` when one is given (the
  // same bytes: blocks are cut by content alone).
  void open(const std::string& path, thread_coop* pool = nullptr);
  // Takes `record` (malloc'ed, owned from now on) into the pending heap.
  void add(bam1_t* record);
  // Writes, in heap order, the pending records placed before `position`
  // (whatever their contig).
  void flushBefore(std::int64_t position);
  // Appends the partial file at `path` (written by a partial writer, with the
  // same header) and deletes it. Records of a region the previous part
  // already held are dropped. The output stays in coordinate order.
  void merge(const std::string& path);
  // Partial: writes every pending record first. Finishes the file and its index.
  void close();

  bool isOpen() const { return writer_ != nullptr; }
  bool partial() const { return partial_; }
  std::size_t pendingCount() const { return pending_.size(); }
  const std::string& path() const;
  BamHeader* header() const { return header_; }

 private:
  using Region = std::tuple<std::int32_t, std::uint32_t, std::uint32_t>;
  struct Pending {
    bam1_t* record;
    std::uint64_t sequence;  // insertion order: keeps otherwise equal records stable
  };
  static bool before(const Pending& a, const Pending& b);
  void push(bam1_t* record);
  bam1_t* pop();
  void writeTop(std::int64_t position, std::int32_t contig, bool anyContig);

  std::vector<Pending> pending_;
  BamHeader* header_ = nullptr;  // owned unless partial
  std::unique_ptr<OutputHeader> description_;  // what header_ was built from; null when partial
  Options options_;
  std::unique_ptr<ReadWriter> writer_;
  bool partial_ = false;
  // merge: the regions (contig, start, end) of the last part that held records.
  std::set<Region> previousRegions_;
  std::uint64_t sequence_ = 0;
  std::int64_t reachEnd_ = 0;  // merge: the largest region end merged on the current contig
};

// The region's start and end in a ZH or ZR text ("A%u_%u_..."); false when
// the text does not begin that way.
bool parseRegionTag(const char* text, std::uint32_t& start, std::uint32_t& end);

}  // namespace activeregion
