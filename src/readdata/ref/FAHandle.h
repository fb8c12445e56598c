// FAHandle.h: random access to the bases of a FASTA reference through its .fai index.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"

class FastaIndex;
struct FastaIndexEntry;
class IOHandle;

// The driver opens the reference once; each worker thread fetches through its own copy,
// which shares the loaded index and the record of checked contigs, and reads with its
// own stream. One handle is used by one thread at a time; copies may fetch at once.
// Copies must be destroyed before the handle they were copied from (their stream
// borrows its file).
class FAHandle {
 public:
  // Opens the FASTA file (local path or URL), checks its first lines and loads the index
  // found beside it ("<path>.fai", else the path with its extension replaced by
  // ".fai"; the index is never built). Throws std::invalid_argument on every failure.
  explicit FAHandle(const std::string& path);
  // A per-thread copy. Throws std::runtime_error when its stream cannot be made.
  FAHandle(const FAHandle& other);
  FAHandle& operator=(const FAHandle&) = delete;
  ~FAHandle();

  // How a fetch gives bases. A base is any printable byte but ">" (as samtools
  // faidx reads them); lower case comes upper-cased either way.
  enum class Bases {
    // The IUPAC nucleotide letters and the gap marks "*", "-" and "."; any
    // other base (an X or x mask) as N, so that callers meet only the letters
    // they know.
    kCalling,
    // Every base as written, upper-cased: the reference as CRAM compares reads
    // with it and digests it (@SQ M5 and slice MD5), as samtools does.
    kAsWritten,
  };

  // Copies the bases of [start, end) of `contig` into `out` (no NUL; room for
  // end - start bytes). The end is clipped to the contig's length. Returns the
  // count; 0 when start >= end or start >= length; -1 for an unknown contig
  // (silently), a read failure, a file shorter than its index says, or bytes
  // that do not fit the index's layout: a byte that is no base where it places
  // a base, or no blanks ending in a newline where it places a line end (with
  // a message on stderr). Besides the bytes it reads, the first fetch of a
  // contig checks the contig's ends against its index entry: just before the
  // first base a header line that names the contig (">name", then the end of
  // the line or a blank), the first line's end, and the last base followed by
  // its line end and then the next header or the end of the file. Once a
  // contig is found not to fit, every later fetch of it, through this handle
  // or a copy, fails with the same message.
  std::int32_t fetch(const char* contig, std::uint32_t start, std::uint32_t end, char* out,
                     Bases bases = Bases::kCalling);
  // Why the last fetch that returned -1 failed, one line without a newline.
  const std::string& lastError() const { return lastError_; }
  // As fetch, for an algorithm whose results would be wrong without those
  // bases: -1 throws std::runtime_error "<who>: cannot fetch reference of
  // contig C at S-E: why" (S 1-based); 0 and counts are returned.
  std::int32_t fetchOrThrow(const std::string& who, const char* contig, std::uint32_t start, std::uint32_t end,
                            char* out);

  // Appends {name, 0, length} for each sequence, in index order, whose name is not in
  // `index` yet, and enters it there with its position in `contigs`. Returns the
  // number of sequences in the index. The names live as long as this handle's index.
  int getContigs(std::vector<Contig>& contigs, ContigNameIndex& index) const;
  // Appends {name, 0, length} for every sequence, in index order.
  void getContigs(std::vector<Contig>& contigs) const;

  const std::string& path() const { return path_; }

 private:
  struct LayoutChecks;  // which contigs were checked, shared by a handle and its copies

  // Refuses a fetch that met byte `found` (0-255; -1: the end of the file) at
  // file byte `at` where the index places `placed` ("a base", "a line end",
  // ...): sets lastError_, says it on stderr, marks the contig as not fitting
  // its index, -1.
  std::int32_t layoutFault(const char* contig, const FastaIndexEntry& e, std::uint64_t at, int found,
                           const char* placed);
  // The once-per-contig checks of its ends (see fetch): 0, or -1 as layoutFault
  // (also when an earlier check of the contig failed) or on a read failure.
  std::int32_t checkContigStart(const char* contig, const FastaIndexEntry& e);
  std::int32_t checkContigEnds(const char* contig, const FastaIndexEntry& e);
  std::int32_t checkFirstLineEnd(const char* contig, const FastaIndexEntry& e);
  std::int32_t checkContigTail(const char* contig, const FastaIndexEntry& e);
  // Sets lastError_ to `message`, says it on stderr, marks the contig as not
  // fitting its index (the first message of a contig is the one kept), -1.
  std::int32_t recordFault(const FastaIndexEntry& e, const std::string& message);
  // Sets lastError_ to the recorded fault of a contig that does not fit its index, says it on stderr, -1.
  std::int32_t repeatFault(const FastaIndexEntry& e);
  // Up to `n` bytes from file byte `at` (fewer only at the end of the file), or
  // -1 with lastError_ set and said on stderr.
  std::int64_t readAt(std::uint64_t at, char* buf, std::size_t n);

  std::string path_;
  std::shared_ptr<const FastaIndex> index_;  // shared by a handle and its copies
  std::shared_ptr<LayoutChecks> checks_;     // shared as the index is
  std::unique_ptr<IOHandle> stream_;
  std::string lastError_;
};
