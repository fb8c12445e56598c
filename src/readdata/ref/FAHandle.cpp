// FAHandle.cpp: opening a FASTA reference and fetching its bases.
#include "readdata/ref/FAHandle.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <stdexcept>
#include <unordered_map>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "base/text/StringFormat.h"
#include "base/text/UrlText.h"
#include "readdata/ref/FastaIndex.h"
#include "readdata/stream/IOHandle.h"

namespace {

constexpr std::size_t kHeaderPiece = 1023;
constexpr int kCommentPieces = 10;  // pieces after the first that a comment line may take
constexpr std::size_t kFetchBuffer = 4096;
constexpr int kEndOfFile = -1;  // what layoutFault found where the file ended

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

// The message names the index files looked for and the command that makes one
// (for a remote reference, where the index must be).
[[noreturn]] void throwNoIndex(const std::string& path, const std::string& tried) {
  std::string text = formatErrorMessage("Failed to find FASTA index file for %s\n", path.c_str());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (isRemotePath(path))
    throw std::invalid_argument(text + " (looked for " + tried +
                                " on its server): a remote reference needs its .fai index beside it\n");
  throw std::invalid_argument(text + " (looked for " + tried + "): index it with samtools faidx " + path + "\n");
}

// Whether an index file is there: on the local disk, or for a remote
// reference on its server.
bool indexExists(const std::string& path) {
  if (!isRemotePath(path)) return fileExists(path);
  return openIOHandle(path.c_str(), "r") != nullptr;
}

// "<path>.fai", else the path with its extension replaced: "ref.fa" finds "ref.fa.fai"
// or "ref.fai". A URL's query stays at its end.
std::string findIndex(const std::string& path) {
  const PathAndQuery parts = splitPathQuery(path);
  const std::string& base = parts.base;
  std::string withSuffix = base + ".fai" + parts.query;
  if (indexExists(withSuffix)) return withSuffix;
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot > kHeaderPiece) throwNoIndex(path, withSuffix);
  if (base.compare(dot, std::string::npos, ".fai") == 0)
    throw std::invalid_argument(formatErrorMessage("FASTA input %s is an index file\n", path.c_str()));
  std::string replaced = base.substr(0, dot) + ".fai" + parts.query;
  if (!indexExists(replaced)) throwNoIndex(path, withSuffix + " or " + replaced);
  return replaced;
}

std::uint64_t filePosition(const FastaIndexEntry& e, std::uint64_t p) {
  return e.offset + p / e.basesPerLine * e.bytesPerLine + p % e.basesPerLine;
}

// Every sequence must lie inside the file, and no two may share bytes: an
// index made for another (longer) file, or one whose offset was damaged into
// another sequence, would otherwise be found only when a fetch reaches there,
// if at all (bases of another contig fit any layout).
void checkExtents(const FastaIndex& index, IOHandle& in, const std::string& path) {
  // A stream of unknown size is checked against the largest a file can be;
  // fetches still check what they read.
  const std::int64_t known = in.size();
  const std::int64_t size = known < 0 ? INT64_MAX : known;
  struct Span {
    std::uint64_t first, last;  // file positions of the first and last base
    std::size_t k;
  };
  std::vector<Span> spans;
  spans.reserve(index.names().size());
  for (std::size_t k = 0; k < index.names().size(); ++k) {
    const std::string& name = index.names()[k];
    const FastaIndexEntry& e = index.entry(k);
    // In 128 bits: an offset and line widths damaged into huge values must
    // not wrap into a position inside the file. Positions of bases before
    // the last one are smaller, so once it fits no fetch wraps either.
    const unsigned __int128 wide =
        e.length == 0 ? e.offset
                      : static_cast<unsigned __int128>(e.offset) +
                            static_cast<unsigned __int128>((e.length - 1) / e.basesPerLine) * e.bytesPerLine +
                            (e.length - 1) % e.basesPerLine;
    const std::uint64_t last = wide > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(wide);
    // An empty sequence has no base: its offset may be the end of the file.
    if (e.length == 0 ? e.offset > static_cast<std::uint64_t>(size) : last >= static_cast<std::uint64_t>(size))
      throw std::invalid_argument(formatErrorMessage(
          "FASTA file %s is shorter than its index says: contig %s ends at byte %llu, past the end of the file "
          "(%lld bytes); index it again with samtools faidx\n",
          path.c_str(), name.c_str(),
          static_cast<unsigned long long>(e.length == 0 || last == UINT64_MAX ? last : last + 1),
          static_cast<long long>(size)));
    if (e.length > 0) spans.push_back({e.offset, last, k});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first <= spans[i - 1].last)
      throw std::invalid_argument(formatErrorMessage(
          "FASTA index of %s places contig %s (bytes %llu to %llu) inside contig %s (bytes %llu to %llu); the index "
          "is damaged or was made for another file: index it again with samtools faidx\n",
          path.c_str(), index.names()[spans[i].k].c_str(), static_cast<unsigned long long>(spans[i].first + 1),
          static_cast<unsigned long long>(spans[i].last + 1), index.names()[spans[i - 1].k].c_str(),
          static_cast<unsigned long long>(spans[i - 1].first + 1),
          static_cast<unsigned long long>(spans[i - 1].last + 1)));
}

}  // namespace

// What is known of each contig's layout, by its place in the index. Fetches
// read `state` without a lock. A contig's ends are checked under `checking`,
// so that each is checked once whatever the threads; a fault is recorded
// under `recording` (taken inside `checking` or alone), its message written
// before the state that points to it. A fault found by any fetch, in the ends
// or in the bytes it reads, holds for the contig from then on.
struct FAHandle::LayoutChecks {
  enum : std::uint8_t { kUnchecked, kFits, kFault };
  explicit LayoutChecks(std::size_t contigs) : state(contigs) {}
  std::vector<std::atomic<std::uint8_t>> state;
  std::mutex checking;
  std::mutex recording;
  // The first message of each contig in kFault, by place: faults are rare, and
  // a reference may have millions of contigs.
  std::unordered_map<std::size_t, std::string> faults;
};

FAHandle::FAHandle(const std::string& path) : path_(path) {
  stream_ = openIOHandle(path.c_str(), "r");
  if (!stream_)
    throw std::invalid_argument(
        formatErrorMessage("Failed to open FASTA file %s: %s\n", path.c_str(), openFailureText(path).c_str()));
  checkHeader(*stream_, path);
  std::string indexPath = findIndex(path);
  auto index = std::make_shared<FastaIndex>();
  if (index->load(indexPath) != 0)
    throw std::invalid_argument(formatErrorMessage("Invalid input file %s", indexPath.c_str()));
  checkExtents(*index, *stream_, path);
  checks_ = std::make_shared<LayoutChecks>(index->names().size());
  index_ = std::move(index);
}

FAHandle::FAHandle(const FAHandle& other) : path_(other.path_), index_(other.index_), checks_(other.checks_) {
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
  // The bytes a fetch reads are checked as it reads them; the contig's ends,
  // which a stale index shifts whatever stretch is read, once per contig: its
  // start before the read and its ends after, so that a fault inside the
  // stretch is named where it lies.
  const std::uint8_t state = checks_->state[static_cast<std::size_t>(e->position)].load(std::memory_order_acquire);
  if (state == LayoutChecks::kFault) return repeatFault(*e);
  if (state == LayoutChecks::kUnchecked && checkContigStart(contig, *e) < 0) return -1;
  // A fetch that continues where the last one ended needs no seek.
  if (stream_->seek(0, SEEK_CUR) != static_cast<std::int64_t>(startPos) &&
      stream_->seek(static_cast<std::int64_t>(startPos), SEEK_SET) < 0) {
    std::fprintf(stderr, lookupErrorFormat("Failed to seek to contig %s:%u in FASTA file %s: %s\n"),
                 contig, start, maskUrlSecrets(path_).c_str(), stream_->error_text());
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
      std::fprintf(stderr, lookupErrorFormat("Failed to read FASTA file %s: %s\n"), maskUrlSecrets(path_).c_str(),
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
          return layoutFault(contig, *e, bufStart + i + k, static_cast<unsigned char>(buf[i + k]), "a base");
        }
        got += take;
        i += take;
        column += take;
      } else {
        std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(bytesPerLine - column, len - i));
        for (std::size_t k = 0; k < skip; ++k)
          if (!isLineEnd(buf[i + k], column + k, bytesPerLine))
            return layoutFault(contig, *e, bufStart + i + k, static_cast<unsigned char>(buf[i + k]), "a line end");
        i += skip;
        column += skip;
      }
      if (column == bytesPerLine) column = 0;
    }
  }
  if (got < want) {
    std::fprintf(stderr, lookupErrorFormat("Truncated contig %s in FASTA file %s\n"), contig,
                 maskUrlSecrets(path_).c_str());
    lastError_ = formatText("Truncated contig %s in FASTA file %s", contig, path_.c_str());
    return -1;
  }
  if (state == LayoutChecks::kUnchecked && checkContigEnds(contig, *e) < 0) return -1;
  return static_cast<std::int32_t>(got);
}

std::int64_t FAHandle::readAt(std::uint64_t at, char* buf, std::size_t n) {
  std::int64_t got = -1;
  if (stream_->seek(static_cast<std::int64_t>(at), SEEK_SET) >= 0) got = stream_->read(buf, n);
  if (got < 0) {
    lastError_ = formatText("Failed to read FASTA file %s: %s", path_.c_str(), stream_->error_text());
    std::fprintf(stderr, "%s\n", maskUrlSecrets(lastError_).c_str());
  }
  return got;
}

std::int32_t FAHandle::repeatFault(const FastaIndexEntry& e) {
  {
    std::lock_guard<std::mutex> lock(checks_->recording);
    lastError_ = checks_->faults[static_cast<std::size_t>(e.position)];
  }
  std::fprintf(stderr, "%s\n", maskUrlSecrets(lastError_).c_str());
  return -1;
}

// Bases begin right after their header line, which names the contig: an
// index that places them elsewhere, as when a header changed after indexing,
// or one whose entries were given another file's names, is caught here
// whatever bytes lie there now. One read of the header line (at most
// kHeaderWindow bytes before the bases), by every fetch of the contig until
// its ends are checked.
std::int32_t FAHandle::checkContigStart(const char* contig, const FastaIndexEntry& e) {
  if (e.offset == 0) return 0;  // no header before: the bases read are checked as bases
  constexpr std::uint64_t kHeaderWindow = 4096;
  const std::uint64_t from = e.offset > kHeaderWindow ? e.offset - kHeaderWindow : 0;
  char buf[kHeaderWindow];
  const std::int64_t got = readAt(from, buf, static_cast<std::size_t>(e.offset - from));
  if (got < 0) return -1;
  if (static_cast<std::uint64_t>(got) < e.offset - from) return 0;  // a file shorter than that was refused at open
  const std::size_t end = static_cast<std::size_t>(got);
  if (buf[end - 1] != '\n')
    return layoutFault(contig, e, e.offset - 1, static_cast<unsigned char>(buf[end - 1]), "a line end");
  // The header line: from after the newline before it (or the file's start).
  std::size_t line = end - 1;
  while (line > 0 && buf[line - 1] != '\n') --line;
  if (line == 0 && from > 0) return 0;  // a description longer than the window: its name is not looked at
  std::size_t stop = end - 1;
  if (stop > line && buf[stop - 1] == '\r') --stop;
  const std::string_view header(buf + line, stop - line);
  const std::size_t nameLength = std::strlen(contig);
  const bool named = header.size() > nameLength && header[0] == '>' &&
                     header.compare(1, nameLength, contig) == 0 &&
                     (header.size() == nameLength + 1 || kBlank[static_cast<unsigned char>(header[nameLength + 1])]);
  if (named) return 0;
  return recordFault(e, formatText("FASTA file %s does not match its index: the header line before the bases of "
                                   "contig %s (byte %llu) is %s; the file was changed after it was indexed or is "
                                   "damaged: index it again with samtools faidx",
                                   path_.c_str(), contig, static_cast<unsigned long long>(from + line + 1),
                                   quotedField(header).c_str()));
}

// A stale index keeps its line arithmetic but the file's bytes have moved: a
// base added or removed anywhere in the contig moves its last base off the
// line end, and a header grown by whole lines moves the first base off the
// header's newline. These few reads are the whole cost, once per contig.
std::int32_t FAHandle::checkContigEnds(const char* contig, const FastaIndexEntry& e) {
  std::lock_guard<std::mutex> lock(checks_->checking);
  std::atomic<std::uint8_t>& state = checks_->state[static_cast<std::size_t>(e.position)];
  switch (state.load(std::memory_order_acquire)) {
    case LayoutChecks::kFits: return 0;
    case LayoutChecks::kFault: return repeatFault(e);
  }
  if (checkFirstLineEnd(contig, e) < 0 || checkContigTail(contig, e) < 0) return -1;
  // A fault another fetch found in the bytes it read meanwhile stays.
  std::uint8_t unchecked = LayoutChecks::kUnchecked;
  if (!state.compare_exchange_strong(unchecked, LayoutChecks::kFits, std::memory_order_acq_rel))
    return unchecked == LayoutChecks::kFault ? repeatFault(e) : 0;
  return 0;
}

// The first line of a contig longer than one line: its last base, then blanks
// and a newline up to where the next line begins.
std::int32_t FAHandle::checkFirstLineEnd(const char* contig, const FastaIndexEntry& e) {
  if (e.length <= e.basesPerLine) return 0;  // its only line is its last
  const std::uint64_t first = e.offset + e.basesPerLine - 1;
  const std::uint64_t next = e.offset + e.bytesPerLine;
  char buf[kFetchBuffer];
  for (std::uint64_t pos = first; pos < next;) {
    const std::int64_t got =
        readAt(pos, buf, static_cast<std::size_t>(std::min<std::uint64_t>(kFetchBuffer, next - pos)));
    if (got < 0) return -1;
    if (got == 0) return layoutFault(contig, e, pos, kEndOfFile, "a line end");  // cut short after open
    for (std::int64_t i = 0; i < got; ++i, ++pos) {
      const auto u = static_cast<unsigned char>(buf[i]);
      if (pos == first) {
        if (kWrittenBase[u] == 0) return layoutFault(contig, e, pos, u, "a base");
      } else if (!isLineEnd(buf[i], pos - e.offset, e.bytesPerLine)) {
        return layoutFault(contig, e, pos, u, "a line end");
      }
    }
  }
  return 0;
}

// The contig's last base, then its line end (blanks and a newline, or the end
// of the file), then blank lines at most before the next header or the end of
// the file: a sequence that goes on has another length than the index says.
std::int32_t FAHandle::checkContigTail(const char* contig, const FastaIndexEntry& e) {
  enum { kLastBase, kLineEnd, kBetween } part = kLastBase;
  char buf[256];
  for (std::uint64_t pos = filePosition(e, e.length - 1);;) {
    const std::int64_t got = readAt(pos, buf, sizeof buf);
    if (got < 0) return -1;
    if (got == 0) {
      if (part != kLastBase) return 0;  // the end of the file
      return layoutFault(contig, e, pos, kEndOfFile, "a base");  // cut short after open
    }
    for (std::int64_t i = 0; i < got; ++i, ++pos) {
      const auto u = static_cast<unsigned char>(buf[i]);
      switch (part) {
        case kLastBase:
          if (kWrittenBase[u] == 0) return layoutFault(contig, e, pos, u, "a base");
          part = kLineEnd;
          break;
        case kLineEnd:
          if (u == '\n')
            part = kBetween;
          else if (!kBlank[u])
            return layoutFault(contig, e, pos, u, "a line end");
          break;
        case kBetween:
          if (u == '>') return 0;
          if (u != '\n' && !kBlank[u])
            return layoutFault(contig, e, pos, u, "the next header or the end of the file");
          break;
      }
    }
  }
}

std::int32_t FAHandle::layoutFault(const char* contig, const FastaIndexEntry& e, std::uint64_t at, int found,
                                   const char* placed) {
  const auto byte = static_cast<unsigned long long>(at);
  const std::string what =
      found == kEndOfFile ? std::string("past the end of the file") : formatText("0x%02x", found & 0xff);
  // A carriage return where the index counts only a newline after each line's
  // bases: the lines end in CRLF, which the index does not count. Where it
  // counts more, those bytes may be the carriage returns, so the message says
  // only where the file and the index part.
  if (found == '\r' && e.bytesPerLine == e.basesPerLine + 1)
    lastError_ = formatText("FASTA file %s has CRLF line ends that its index does not count (contig %s, byte %llu); "
                            "index it again with samtools faidx",
                            path_.c_str(), contig, byte);
  else
    lastError_ = formatText("FASTA file %s does not match its index: byte %llu of contig %s is %s where the index "
                            "places %s; the file was changed after it was indexed or is damaged: index it again "
                            "with samtools faidx",
                            path_.c_str(), byte, contig, what.c_str(), placed);
  return recordFault(e, lastError_);
}

std::int32_t FAHandle::recordFault(const FastaIndexEntry& e, const std::string& message) {
  lastError_ = message;
  std::fprintf(stderr, "%s\n", maskUrlSecrets(lastError_).c_str());
  std::lock_guard<std::mutex> lock(checks_->recording);
  const std::size_t place = static_cast<std::size_t>(e.position);
  if (checks_->state[place].load(std::memory_order_relaxed) != LayoutChecks::kFault) {
    checks_->faults[place] = lastError_;
    checks_->state[place].store(LayoutChecks::kFault, std::memory_order_release);
  }
  return -1;
}

int FAHandle::getContigs(std::vector<Contig>& contigs, ContigNameIndex& index) const {
  const std::vector<Contig>& all = index_->contigs();
  contigs.reserve(contigs.size() + all.size());
  index.reserve(index.size() + all.size());
  for (const Contig& c : all)
    if (index.emplace(c.name, static_cast<std::int32_t>(contigs.size())).second) contigs.push_back(c);
  return static_cast<int>(all.size());
}

void FAHandle::getContigs(std::vector<Contig>& contigs) const {
  // The index holds no name twice (loading refuses it).
  contigs.insert(contigs.end(), index_->contigs().begin(), index_->contigs().end());
}
