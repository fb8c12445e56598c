// FAHandle.cpp: opening a FASTA reference and fetching its bases.
#include "readdata/ref/FAHandle.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/ErrorFormatCatalog.h"
#include "base/StringFormat.h"
#include "readdata/ref/FastaIndex.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kHeaderPiece = 1023;
constexpr int kCommentPieces = 10;  // pieces after the first that a comment line may take
constexpr std::size_t kFetchBuffer = 4096;

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What a byte where the index places a base gives, as samtools reads FASTA:
// any printable byte but ">" is a base. For calling (`asWritten` false) the
// IUPAC nucleotide letters in either case come upper-cased and the gap marks
// "*", "-" and "." as they are; every other base (an X mask) comes as N, the
// unknown base every caller already handles. As written, every base comes
// upper-cased, as CRAM takes reference bases and their MD5 (SAM 1.3 @SQ M5).
// 0 for every other byte, which cannot be a base: a blank or line end, a
// header's ">" or damage read where the index places bases.
constexpr std::array<char, 256> makeBaseTable(bool asWritten) {
  std::array<char, 256> t{};
  for (int c = '!'; c <= '~'; ++c)
    t[static_cast<unsigned char>(c)] = asWritten ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c) : 'N';
  t[static_cast<unsigned char>('>')] = 0;
  if (asWritten) return t;
  for (const char* p = "ACGTUNRYSWKMBDHV"; *p; ++p) {
    t[static_cast<unsigned char>(*p)] = *p;
    t[static_cast<unsigned char>(*p + 0x20)] = *p;
  }
  for (const char* p = "*-."; *p; ++p) t[static_cast<unsigned char>(*p)] = *p;
  return t;
}
constexpr std::array<char, 256> kCallingBase = makeBaseTable(false);
constexpr std::array<char, 256> kWrittenBase = makeBaseTable(true);

// The blanks that may follow a line's bases before its newline (isspace but
// the newline itself): samtools faidx counts them in the line's bytes only.
constexpr std::array<bool, 256> makeBlankTable() {
  std::array<bool, 256> t{};
  for (const char* p = " \t\r\v\f"; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
  return t;
}
constexpr std::array<bool, 256> kBlank = makeBlankTable();

// Whether `c`, at `column` of a line of the index's layout, is the line end
// the index places there: a newline last, blanks before it.
bool isLineEnd(char c, std::uint64_t column, std::uint64_t bytesPerLine) {
  return column + 1 == bytesPerLine ? c == '\n' : kBlank[static_cast<unsigned char>(c)];
}

[[noreturn]] void throwInvalidInput() {
  throw std::invalid_argument(lookupErrorFormat("Invalid input file"));
}

// Before the first ">" line only blank lines and ";" comments may come.
void checkHeader(IOHandle& in, const std::string& path) {
  char buf[kHeaderPiece + 1];
  for (int lineNo = 1;; ++lineNo) {
    ssize_t n = in.read_until(buf, kHeaderPiece, '\n');
    if (n < 0)
      throw std::invalid_argument(
          formatErrorMessage("Failed to read FASTA file %s: %s\n", path.c_str(), in.error_text()));
    if (n == 0 || buf[0] == '>') return;
    // gzip and BGZF files both start with the gzip magic bytes (RFC 1952 2.3.1).
    if (lineNo == 1 && n >= 2 && static_cast<unsigned char>(buf[0]) == 0x1f &&
        static_cast<unsigned char>(buf[1]) == 0x8b)
      throw std::invalid_argument(formatErrorMessage(
          "FASTA file %s is compressed (gzip or bgzip); the reference must be plain text: decompress it and "
          "index it with samtools faidx\n",
          path.c_str()));
    if ((n == 1 && buf[0] == '\n') || (n == 2 && buf[0] == '\r' && buf[1] == '\n')) continue;
    if (buf[0] != ';') {
      std::fprintf(stderr, lookupErrorFormat("FASTA: Invalid header at line %d in %s\n"), lineNo,
                   path.c_str());
      throwInvalidInput();
    }
    bool ended = buf[n - 1] == '\n';
    for (int piece = 0; !ended && piece < kCommentPieces; ++piece) {
      n = in.read_until(buf, kHeaderPiece, '\n');
      if (n <= 0) break;
      ended = buf[n - 1] == '\n';
    }
    if (!ended) {
      std::fprintf(stderr, lookupErrorFormat("FASTA: Comment too long at line %d in %s\n"), lineNo,
                   path.c_str());
      throwInvalidInput();
    }
  }
}

// The message names the index files looked for and the command that makes one.
[[noreturn]] void throwNoIndex(const std::string& path, const std::string& tried) {
  std::string text = formatErrorMessage("Failed to find FASTA index file for %s\n", path.c_str());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  throw std::invalid_argument(text + " (looked for " + tried + "): index it with samtools faidx " + path + "\n");
}

// "<path>.fai", else the path with its extension replaced: "ref.fa" finds "ref.fa.fai"
// or "ref.fai".
std::string findIndex(const std::string& path) {
  std::string withSuffix = path + ".fai";
  if (fileExists(withSuffix)) return withSuffix;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot > kHeaderPiece) throwNoIndex(path, withSuffix);
  if (path.compare(dot, std::string::npos, ".fai") == 0)
    throw std::invalid_argument(formatErrorMessage("FASTA input %s is an index file\n", path.c_str()));
  std::string replaced = path.substr(0, dot) + ".fai";
  if (!fileExists(replaced)) throwNoIndex(path, withSuffix + " or " + replaced);
  return replaced;
}

std::uint64_t filePosition(const FastaIndexEntry& e, std::uint64_t p) {
  return e.offset + p / e.basesPerLine * e.bytesPerLine + p % e.basesPerLine;
}

// Every sequence's last base must lie inside the file: an index made for
// another (longer) file would otherwise read past the end only when a fetch
// reaches there.
void checkExtents(const FastaIndex& index, IOHandle& in, const std::string& path) {
  const std::int64_t size = in.size();
  if (size < 0) return;  // a stream of unknown size: fetches still check what they read
  for (const std::string& name : index.names()) {
    const FastaIndexEntry& e = *index.find(name.c_str());
    if (e.length == 0) continue;
    const std::uint64_t last = filePosition(e, e.length - 1);
    if (last >= static_cast<std::uint64_t>(size))
      throw std::invalid_argument(formatErrorMessage(
          "FASTA file %s is shorter than its index says: contig %s ends at byte %llu, past the end of the file "
          "(%lld bytes); index it again with samtools faidx\n",
          path.c_str(), name.c_str(), static_cast<unsigned long long>(last + 1), static_cast<long long>(size)));
  }
}

}  // namespace

FAHandle::FAHandle(const std::string& path) : path_(path) {
  stream_ = openIOHandle(path.c_str(), "r");
  if (!stream_)
    throw std::invalid_argument(
        formatErrorMessage("Failed to open FASTA file %s: %s\n", path.c_str(), std::strerror(errno)));
  checkHeader(*stream_, path);
  std::string indexPath = findIndex(path);
  auto index = std::make_shared<FastaIndex>();
  if (index->load(indexPath) != 0)
    throw std::invalid_argument(formatErrorMessage("Invalid input file %s", indexPath.c_str()));
  checkExtents(*index, *stream_, path);
  index_ = std::move(index);
}

FAHandle::FAHandle(const FAHandle& other) : path_(other.path_), index_(other.index_) {
  stream_ = other.stream_->clone();
  if (!stream_)
    throw std::runtime_error(formatErrorMessage("Failed to open FASTA file %s: %s\n", path_.c_str(),
                                                other.stream_->error_text()));
}

FAHandle::~FAHandle() = default;

std::int32_t FAHandle::fetchOrThrow(const std::string& who, const char* contig, std::uint32_t start,
                                   std::uint32_t end, char* out) {
  const std::int32_t got = fetch(contig, start, end, out);
  if (got < 0)
    throw std::runtime_error(who + ": cannot fetch reference of contig " + (contig ? contig : "") + " at " +
                             std::to_string(std::uint64_t{start} + 1) + "-" + std::to_string(end) +
                             (lastError_.empty() ? "" : ": " + lastError_));
  return got;
}

std::int32_t FAHandle::fetch(const char* contig, std::uint32_t start, std::uint32_t end, char* out, Bases bases) {
  const FastaIndexEntry* e = index_->find(contig);
  if (e == nullptr) {
    lastError_ = formatText("Contig %s is not in FASTA file %s", contig, path_.c_str());
    return -1;
  }
  if (start >= end || start >= e->length) return 0;
  end = std::min(end, e->length);

  const std::uint64_t startPos = filePosition(*e, start);
  const std::uint64_t endPos = filePosition(*e, end);
  // Bases begin right after their header line: an index that places them
  // elsewhere (a header changed after indexing, whatever bytes lie there now)
  // is caught where the contig begins. The read leaves the stream there.
  if (start == 0 && e->offset > 0) {
    char before = 0;
    if (stream_->seek(static_cast<std::int64_t>(e->offset - 1), SEEK_SET) < 0 || stream_->read(&before, 1) != 1) {
      lastError_ = formatText("Failed to read FASTA file %s: %s", path_.c_str(), stream_->error_text());
      std::fprintf(stderr, "%s\n", lastError_.c_str());
      return -1;
    }
    if (before != '\n') return layoutFault(contig, e->offset - 1, before, true);
  }
  // A fetch that continues where the last one ended needs no seek.
  if (stream_->seek(0, SEEK_CUR) != static_cast<std::int64_t>(startPos) &&
      stream_->seek(static_cast<std::int64_t>(startPos), SEEK_SET) < 0) {
    std::fprintf(stderr, lookupErrorFormat("Failed to seek to contig %s:%u in FASTA file %s: %s\n"),
                 contig, start, path_.c_str(), stream_->error_text());
    lastError_ = formatText("Failed to seek to contig %s:%u in FASTA file %s: %s", contig, start,
                            path_.c_str(), stream_->error_text());
    return -1;
  }

  const std::array<char, 256>& table = bases == Bases::kAsWritten ? kWrittenBase : kCallingBase;
  const std::size_t want = end - start;
  const std::uint64_t basesPerLine = e->basesPerLine;
  const std::uint64_t bytesPerLine = e->bytesPerLine;
  std::uint64_t column = (startPos - e->offset) % bytesPerLine;  // place in the line
  std::uint64_t pos = startPos;
  std::size_t got = 0;
  char buf[kFetchBuffer];
  std::uint64_t bufStart = pos;
  while (got < want && pos < endPos) {
    ssize_t n = stream_->read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(kFetchBuffer, endPos - pos)));
    if (n < 0) {
      std::fprintf(stderr, lookupErrorFormat("Failed to read FASTA file %s: %s\n"), path_.c_str(),
                   stream_->error_text());
      lastError_ = formatText("Failed to read FASTA file %s: %s", path_.c_str(), stream_->error_text());
      return -1;
    }
    if (n == 0) break;
    bufStart = pos;
    pos += static_cast<std::uint64_t>(n);
    // Bases are placed by the line arithmetic of the index: no scanning for
    // newlines, but what lies there is checked, so that an index made for
    // another file (other line ends, an edited line) fails instead of giving
    // other bases.
    for (std::size_t i = 0, len = static_cast<std::size_t>(n); i < len && got < want;) {
      if (column < basesPerLine) {
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>({basesPerLine - column, len - i, want - got}));
        bool missing = false;
        for (std::size_t k = 0; k < take; ++k) {
          const char b = table[static_cast<unsigned char>(buf[i + k])];
          out[got + k] = b;
          missing |= b == 0;
        }
        if (missing) {
          std::size_t k = 0;
          while (out[got + k] != 0) ++k;
          return layoutFault(contig, bufStart + i + k, buf[i + k], false);
        }
        got += take;
        i += take;
        column += take;
      } else {
        std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(bytesPerLine - column, len - i));
        for (std::size_t k = 0; k < skip; ++k)
          if (!isLineEnd(buf[i + k], column + k, bytesPerLine))
            return layoutFault(contig, bufStart + i + k, buf[i + k], true);
        i += skip;
        column += skip;
      }
      if (column == bytesPerLine) column = 0;
    }
  }
  // The contig's last base must end its line (or the file), blanks aside: a
  // longer sequence than the index says continues there. The bytes after it
  // are those read with the bases when the last line is full, then the next.
  if (got == want && end == e->length) {
    std::uint64_t after = filePosition(*e, end - 1) + 1;
    for (;; ++after) {
      char next = '\n';
      if (after < pos)
        next = buf[after - bufStart];
      else if (stream_->read(&next, 1) != 1)
        break;  // the end of the file
      if (next == '\n') break;
      if (!kBlank[static_cast<unsigned char>(next)]) return layoutFault(contig, after, next, true);
    }
  }
  if (got < want) {
    std::fprintf(stderr, lookupErrorFormat("Truncated contig %s in FASTA file %s\n"), contig,
                 path_.c_str());
    lastError_ = formatText("Truncated contig %s in FASTA file %s", contig, path_.c_str());
    return -1;
  }
  return static_cast<std::int32_t>(got);
}

std::int32_t FAHandle::layoutFault(const char* contig, std::uint64_t at, char found, bool lineEnd) {
  const auto byte = static_cast<unsigned long long>(at);
  // A carriage return anywhere: the lines end in CRLF, which the index does not count.
  if (found == '\r')
    lastError_ = formatText("FASTA file %s has CRLF line ends that its index does not count (contig %s, byte %llu); "
                            "index it again with samtools faidx",
                            path_.c_str(), contig, byte);
  else
    lastError_ = formatText("FASTA file %s does not match its index: byte %llu of contig %s is 0x%02x where the index "
                            "places %s; the file was changed after it was indexed or is damaged: index it again "
                            "with samtools faidx",
                            path_.c_str(), byte, contig, static_cast<unsigned>(static_cast<unsigned char>(found)),
                            lineEnd ? "a line end" : "a base");
  std::fprintf(stderr, "%s\n", lastError_.c_str());
  return -1;
}

int FAHandle::getContigs(std::vector<Contig>& contigs, ContigNameIndex& index) const {
  for (const std::string& name : index_->names()) {
    if (index.count(name) != 0) continue;
    const auto& entry = *index_->entries().find(name);
    index.emplace(name, static_cast<std::int32_t>(contigs.size()));
    contigs.push_back({entry.first.c_str(), 0, entry.second.length});
  }
  return static_cast<int>(index_->names().size());
}
