// BamIndex.cpp: .bai loading, writing, region queries and the debugging dump.
#include "readdata/bam/BamIndex.h"

#include "base/ErrorFormatCatalog.h"
#include "base/http/UrlText.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <strings.h>

namespace {

constexpr uint8_t kBaiMagic[4] = {'B', 'A', 'I', 1};
// The last bin of the scheme (a 16 kb bin ending at 2^29), and the number of
// 16 kb windows below 2^29.
constexpr uint32_t kLastBin = 37448;
constexpr int32_t kMaxWindows = 1 << 15;

// The first 16 kb window a bin covers (SAM/BAM 5.3: levels of 2^29 down to
// 2^14 positions, numbered from 0, 1, 9, 73, 585 and 4681).
uint32_t firstWindowOf(uint32_t bin) {
  static constexpr struct { uint32_t first; int shift; } kLevels[] = {{4681, 0}, {585, 3}, {73, 6}, {9, 9}, {1, 12}};
  for (const auto& level : kLevels)
    if (bin >= level.first) return (bin - level.first) << level.shift;
  return 0;
}

// Reads the whole index file; the file is small next to its BAM and parsing from
// memory keeps every count check against the real size.
bool slurp(IOHandle& in, std::vector<uint8_t>& out) {
  out.clear();
  // Room for the whole file at once where its size is known: a draft
  // assembly's index runs to megabytes, which growing would copy again.
  if (const std::int64_t size = in.size(); size > 0) out.reserve(static_cast<std::size_t>(size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = in.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// A bounds-checked little-endian reader over the loaded bytes.
class BaiParser {
 public:
  BaiParser(const std::vector<uint8_t>& bytes, const std::string& name) : b_(bytes), name_(name) {}

  uint64_t u64() { return take(8); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::size_t left() const { return b_.size() - pos_; }
  void skip(std::size_t n) {
    if (left() < n) truncated();
    pos_ += n;
  }

  // A count of items of `itemSize` bytes each: negative, or more items than the
  // whole file could hold, is a damaged index, refused before any allocation.
  // `field` names it, of reference `ref` (-1: of the file).
  int32_t count(std::size_t itemSize, const char* field, int32_t ref) {
    const std::size_t at = pos_;
    int32_t n = i32();
    if (n < 0 || static_cast<uint64_t>(n) * itemSize > b_.size()) {
      const std::string where = ref >= 0 ? "reference " + std::to_string(ref) + ", " : std::string();
      throw std::runtime_error(formatErrorMessage(
          "Incorrect bam index file format for file %s: %s%s %d at byte %zu is %s\n", name_.c_str(), where.c_str(),
          field, n, at, n < 0 ? "negative" : "more than the file holds"));
    }
    return n;
  }

 private:
  [[noreturn]] void truncated() const {
    throw std::runtime_error(formatErrorMessage("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                                name_.c_str(), static_cast<long>(b_.size())));
  }

  uint64_t take(std::size_t n) {
    if (left() < n) truncated();
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(b_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  const std::vector<uint8_t>& b_;
  const std::string& name_;
  std::size_t pos_ = 0;
};

void putLE(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool cramIndexPrint() {
  static const bool on = std::getenv("cram_index_print") != nullptr;
  return on;
}

void printOffset(FILE* out, const char* indent, uint64_t v, bool blockForm) {
  if (blockForm) std::fprintf(out, "%s%lld/%d", indent, static_cast<long long>(v >> 16), static_cast<int>(v & 0xffff));
  else std::fprintf(out, "%s%lld", indent, static_cast<long long>(v));
}

// The first record reaching the 16 kb window of `beg`, or of the last window
// before it that any record reaches (windows no record reaches hold 0); 0
// when none does.
uint64_t windowOffset(std::span<const uint64_t> lin, uint32_t beg) {
  if (lin.empty()) return 0;
  const std::size_t w = beg >> 14;
  const std::size_t nw = lin.size();
  uint64_t offset = w < nw ? lin[w] : lin[nw - 1];
  for (std::size_t k = std::min(w, nw); offset == 0 && k-- > 0;) offset = lin[k];
  return offset;
}

// Positions in the flat arrays are 32-bit, which keeps a contig at 16 bytes; a
// file needs 8 bytes or more for each bin, chunk and window, so only an index of
// over 32 GiB could reach the limit.
uint32_t position(std::size_t n) {
  if (n > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("A bam index of more than 4294967295 bins, chunks or windows is not supported");
  return static_cast<uint32_t>(n);
}

}  // namespace

BamIndexBase::IndexQueryResult::~IndexQueryResult() = default;
BamIndexBase::~BamIndexBase() = default;

BamIndex::BamIndex(std::string path) : BamIndexBase(std::move(path)) {}
BamIndex::~BamIndex() = default;

std::span<const BamIndex::Chunk> BamIndex::Bins::chunks(uint32_t number) const {
  const BinSlot* slot = find(number);
  if (!slot) return {};
  return {chunks_ + slot->firstChunk, slot->nChunk};
}

const BamIndex::BinSlot* BamIndex::Bins::find(uint32_t number) const {
  const BinSlot* at =
      std::lower_bound(first_, last_, number, [](const BinSlot& s, uint32_t n) { return s.number < n; });
  return at != last_ && at->number == number ? at : nullptr;
}

BamIndex::Bins BamIndex::bins(int32_t tid) const {
  assert(tid >= 0 && tid < nRef);
  const Contig& c = contigs_[static_cast<std::size_t>(tid)];
  const BinSlot* first = bins_.data() + c.firstBin;
  return Bins(first, first + c.nBin, chunks_.data());
}

std::span<const uint64_t> BamIndex::linear(int32_t tid) const {
  assert(tid >= 0 && tid < nRef);
  const Contig& c = contigs_[static_cast<std::size_t>(tid)];
  return {linear_.data() + c.firstWindow, c.nWindow};
}

void BamIndex::allocate(int32_t n) {
  nRef = n;
  // Fresh vectors rather than clear(): a reused index gives its old arrays back.
  contigs_ = std::vector<Contig>(static_cast<std::size_t>(n));
  bins_ = {};
  chunks_ = {};
  linear_ = {};
}

void BamIndex::reserve(std::size_t nBins, std::size_t nChunks, std::size_t nWindows) {
  bins_.reserve(bins_.size() + nBins);
  chunks_.reserve(chunks_.size() + nChunks);
  linear_.reserve(linear_.size() + nWindows);
}

void BamIndex::setContig(int32_t tid, const BinMap& binMap, const std::vector<uint64_t>& windows) {
  assert(tid >= 0 && tid < nRef);
  Contig& c = contigs_[static_cast<std::size_t>(tid)];
  c.firstBin = position(bins_.size());
  c.nBin = position(binMap.size());
  for (const auto& [number, chunks] : binMap) {
    bins_.push_back({number, position(chunks.size()), position(chunks_.size())});
    chunks_.insert(chunks_.end(), chunks.begin(), chunks.end());
  }
  position(chunks_.size());
  c.firstWindow = position(linear_.size());
  c.nWindow = position(windows.size());
  linear_.insert(linear_.end(), windows.begin(), windows.end());
  position(linear_.size());
}

void BamIndex::load(const std::string& bamPath, const std::function<std::string()>& advice, const BamHeader* header) {
  // A URL's query stays at its end: x.bam?sig=.. has x.bam.bai?sig=..
  std::string name = pathWithSuffix(bamPath, ".bai");
  std::string tried = name;
  std::unique_ptr<IOHandle> in = openIOHandle(name.c_str(), "r");
  if (!in && splitPathQuery(bamPath).base.size() > 4 && pathEndsWith(bamPath, ".bam")) {
    name = pathWithExtensionReplaced(bamPath, 4, ".bai");
    tried += " or " + name;
    in = openIOHandle(name.c_str(), "r");
  }
  if (!in) {
    const int why = errno;
    const std::string reason = formatErrorMessage("Failed to load index file %s, %s", tried.c_str(), std::strerror(why));
    std::string remedy = advice ? advice() : "";
    // A remote index that the server refused or failed to send is no reason
    // to index anything: the line above this message says what it answered.
    if (remedy.empty() && isRemotePath(bamPath))
      remedy = why == ENOENT ? "; a remote BAM needs its .bai index beside it on the server" : "";
    else if (remedy.empty())
      remedy = "; index the BAM with: samtools index " + bamPath;
    throw std::invalid_argument(reason + remedy);
  }
  std::vector<uint8_t> bytes;
  if (!slurp(*in, bytes))
    throw std::runtime_error(formatErrorMessage("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                                name.c_str(), static_cast<long>(bytes.size())));
  in->close();
  parse(bytes, name, header);
}

void BamIndex::parse(const std::vector<uint8_t>& bytes, const std::string& name, const BamHeader* header) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kBaiMagic, 4) != 0)
    throw std::invalid_argument(formatErrorMessage("Incorrect bam index file format for file %s\n", name.c_str()));

  const int32_t expected = header ? header->n_targets : -1;
  auto contigText = [header](int32_t t) {
    std::string text = "reference " + std::to_string(t);
    if (header && t < header->n_targets && header->target_names && header->target_names[t])
      text += std::string(" (") + header->target_names[t] + ")";
    return text;
  };
  auto damaged = [&name](const std::string& detail) {
    return std::runtime_error(
        formatErrorMessage("Incorrect bam index file format for file %s: %s\n", name.c_str(), detail.c_str()));
  };

  // A first pass counts what the arrays will hold, so that they are filled
  // without growing or trimming by copies (a draft assembly's index runs to
  // megabytes). It meets any fault the filling would, in the same order.
  std::size_t nBins = 0, nChunks = 0, nWindows = 0;
  {
    BaiParser q(bytes, name);
    q.u32();
    int32_t n = q.count(8, "n_ref", -1);
    // The contig table is the BAM's: an index of another number of contigs
    // is of another file, or damaged, and would lose the reads of the rest.
    if (expected >= 0 && n != expected)
      throw damaged("it indexes " + std::to_string(n) + " references, the BAM header has " +
                    std::to_string(expected) + "; index the BAM again (samtools index)");
    for (int32_t t = 0; t < n; ++t) {
      for (int32_t i = q.count(8, "n_bin", t); i > 0; --i, ++nBins) {
        const uint32_t bin = q.u32();
        const int32_t nChunk = q.count(16, "n_chunk", t);
        // SAM/BAM 5.3: bins 0 to 37448, and the pseudo-bin of two pairs. A
        // query never lists another number, so its reads would be lost.
        if (bin > kLastBin && bin != kPseudoBin)
          throw damaged(contigText(t) + ", bin " + std::to_string(bin) + ": no bin of the scheme (0 to " +
                        std::to_string(kLastBin) + ", or " + std::to_string(kPseudoBin) + ")");
        if (bin == kPseudoBin && nChunk != 2)
          throw damaged(contigText(t) + ", bin " + std::to_string(bin) + ": " + std::to_string(nChunk) +
                        " pairs where the pseudo-bin holds 2");
        q.skip(16 * static_cast<std::size_t>(nChunk));
        nChunks += static_cast<std::size_t>(nChunk);
      }
      const int32_t nIntv = q.count(8, "n_intv", t);
      if (nIntv > kMaxWindows)
        throw damaged(contigText(t) + ": a linear index of " + std::to_string(nIntv) + " windows, more than the " +
                      std::to_string(kMaxWindows) + " that positions below 2^29 fill");
      q.skip(8 * static_cast<std::size_t>(nIntv));
      nWindows += static_cast<std::size_t>(nIntv);
    }
  }
  BaiParser p(bytes, name);
  p.u32();
  // The smallest contig is its two counts (8 bytes).
  allocate(p.count(8, "n_ref", -1));
  reserve(nBins, nChunks, nWindows);
  for (int32_t t = 0; t < nRef; ++t) {
    Contig& contig = contigs_[static_cast<std::size_t>(t)];
    contig.firstBin = position(bins_.size());
    int32_t nBin = p.count(8, "n_bin", t);
    for (int32_t i = 0; i < nBin; ++i) {
      uint32_t bin = p.u32();
      int32_t nChunk = p.count(16, "n_chunk", t);
      bins_.push_back({bin, static_cast<uint32_t>(nChunk), position(chunks_.size())});
      // Chunk offsets are checked against the data file (offsetFault).
      for (int32_t c = 0; c < nChunk; ++c) {
        uint64_t beg = p.u64();
        chunks_.emplace_back(beg, p.u64());
      }
    }
    position(chunks_.size());
    // Files list bins in any order (samtools: hash order); queries look them up
    // by number and writeFile lists them ascending. A repeated bin replaces the
    // earlier one: of equal numbers the later in the file has the later chunks
    // (or, with no chunks of its own, ties with an empty earlier one), so it
    // sorts last and is the one kept.
    auto first = bins_.begin() + contig.firstBin;
    std::sort(first, bins_.end(), [](const BinSlot& a, const BinSlot& b) {
      return a.number != b.number ? a.number < b.number
                                  : a.firstChunk != b.firstChunk ? a.firstChunk < b.firstChunk : a.nChunk < b.nChunk;
    });
    auto kept = first;
    for (auto it = first; it != bins_.end(); ++it)
      if (it + 1 == bins_.end() || (it + 1)->number != it->number) *kept++ = *it;
    bins_.erase(kept, bins_.end());
    contig.nBin = static_cast<uint32_t>(bins_.size() - contig.firstBin);

    int32_t nIntv = p.count(8, "n_intv", t);
    // Every record of a bin starts inside it, and the linear index reaches
    // the window of each record: a bin that begins past the last window is
    // the number of another bin.
    if (nIntv > 0) {
      for (uint32_t k = contig.firstBin; k < bins_.size(); ++k) {
        const uint32_t bin = bins_[k].number;
        if (bin == kPseudoBin) continue;
        const uint32_t window = firstWindowOf(bin);
        if (window >= static_cast<uint32_t>(nIntv))
          throw damaged(contigText(t) + ", bin " + std::to_string(bin) + ": it begins at position " +
                        std::to_string(static_cast<uint64_t>(window) << 14) + ", past the " +
                        std::to_string(nIntv) + " windows of the contig's linear index");
      }
    }
    contig.firstWindow = position(linear_.size());
    contig.nWindow = static_cast<uint32_t>(nIntv);
    for (int32_t i = 0; i < nIntv; ++i) linear_.push_back(p.u64());
    position(linear_.size());
  }
  // n_no_coor is optional; nothing else may follow it.
  nNoCoor = 0;
  if (p.left() >= 8) {
    nNoCoor = p.u64();
    if (p.left() > 0) throw damaged(std::to_string(p.left()) + " bytes after n_no_coor, which ends the file");
  }
}

int BamIndex::writeFile(const std::string& file) {
  std::vector<uint8_t> out(kBaiMagic, kBaiMagic + 4);
  putLE(out, static_cast<uint32_t>(nRef), 4);
  for (int32_t t = 0; t < nRef; ++t) {
    const Bins list = bins(t);
    putLE(out, list.size(), 4);
    for (const auto& [bin, chunks] : list) {
      putLE(out, bin, 4);
      putLE(out, chunks.size(), 4);
      for (const Chunk& c : chunks) {
        putLE(out, c.first, 8);
        putLE(out, c.second, 8);
      }
    }
    const auto lin = linear(t);
    putLE(out, lin.size(), 4);
    for (uint64_t v : lin) putLE(out, v, 8);
  }
  putLE(out, nNoCoor, 8);
  std::unique_ptr<IOHandle> f = openIOHandle(file.c_str(), "w");
  if (!f)
    throw std::invalid_argument(formatErrorMessage("Failed to create index file %s, %s", file.c_str(), std::strerror(errno)));
  (void)f->write(out.data(), out.size());  // a failed write surfaces through close
  if (f->close() != 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to index file %s, %s", file.c_str(), f->error_text()));
  return 0;
}

void BamIndex::save() {
  if (status == -2)
    std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", path.c_str());
  if (writeOnClose == 1 && status == 0) writeFile(path);
}

int BamIndex::query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
  return queryChunks(tid, beg, end, static_cast<IndexQueryResult*>(result)->chunks);
}

int BamIndex::queryChunks(int32_t tid, uint32_t beg, uint32_t end, std::vector<Chunk>& r) const {
  if (tid < 0 || end < beg) return 1;
  if (tid >= nRef) return 0;
  const Bins map = bins(tid);
  const auto lin = linear(tid);

  // Bins that can hold a record overlapping [beg, end) (SAM/BAM spec 5.3):
  // per level, the numbers from first to last.
  struct Level { int shift; uint32_t offset; };
  static constexpr Level kLevels[] = {{26, 1}, {23, 9}, {20, 73}, {17, 585}, {14, 4681}};
  uint32_t first[5] = {}, last[5] = {};
  std::size_t n = 0;
  if (end > beg) {
    if (end > (1u << 29)) end = 1u << 29;
    n = 1;  // bin 0
    for (int k = 0; k < 5; ++k) {
      // beg may lie at or past 2^29 while end was clamped: such levels add nothing.
      first[k] = (beg >> kLevels[k].shift) + kLevels[k].offset;
      last[k] = ((end - 1) >> kLevels[k].shift) + kLevels[k].offset;
      if (first[k] <= last[k]) n += last[k] - first[k] + 1;
    }
  }
  uint16_t list[37450];
  std::size_t listed = 0;
  if (n > 0 && map.size() < n) {
    // A wide region (a contig's last window reads on to 2^29) holds far more
    // numbers than the contig has bins: its bins are tested instead.
    for (const Bin& bin : map) {
      bool wanted = bin.number == 0;
      for (int k = 0; k < 5 && !wanted; ++k) wanted = first[k] <= bin.number && bin.number <= last[k];
      if (wanted) list[listed++] = static_cast<uint16_t>(bin.number);
    }
  } else if (n > 0) {
    list[listed++] = 0;
    for (int k = 0; k < 5; ++k)
      for (uint32_t b = first[k]; b <= last[k]; ++b) list[listed++] = static_cast<uint16_t>(b);
  }

  const uint64_t minOffset = windowOffset(lin, beg);

  // Every record overlapping the window of beg, or one after it, lies at or
  // after minOffset: chunks of the wider bins start there rather than at their
  // first record, which would be read only to be skipped.
  for (std::size_t i = 0; i < listed; ++i) {
    for (const Chunk& c : map.chunks(list[i]))
      if (c.second >= minOffset) r.push_back({std::max(c.first, minOffset), c.second});
  }
  if (r.empty()) return 0;

  std::sort(r.begin(), r.end());
  // Drop chunks contained in an earlier one, then join touching or overlapping ones.
  std::size_t kept = 1;
  for (std::size_t i = 1; i < r.size(); ++i)
    if (r[kept - 1].second < r[i].second) r[kept++] = r[i];
  r.resize(kept);
  std::size_t merged = 0;
  for (std::size_t i = 1; i < r.size(); ++i) {
    if (r[merged].second < r[i].first) r[++merged] = r[i];
    else r[merged].second = r[i].second;
  }
  r.resize(merged + 1);
  return 0;
}

uint64_t BamIndex::lowerBound(int32_t tid, uint32_t beg) const {
  if (tid < 0 || tid >= nRef) return 0;
  const uint64_t window = windowOffset(linear(tid), beg);
  return window ? window : contigSpan(tid).first;
}

uint64_t BamIndex::unmappedOffset(bool cramForm, bool& exact) const {
  for (int32_t t = nRef - 1; t >= 0; --t) {
    const Bins map = bins(t);
    if (map.empty()) continue;
    if (!cramForm) {
      const auto pseudo = map.chunks(kPseudoBin);
      if (!pseudo.empty()) {
        exact = true;
        return pseudo[0].second;
      }
      uint64_t best = 0;
      for (const auto& [bin, chunks] : map)
        if (!chunks.empty()) best = std::max(best, chunks.back().second);
      exact = false;
      return best;
    }
    uint64_t best = 0;
    for (const auto& [bin, chunks] : map)
      if (bin != kPseudoBin && !chunks.empty()) best = std::max(best, chunks.back().first);
    exact = false;
    return best;
  }
  exact = true;
  return ~uint64_t{0};
}

uint64_t BamIndex::readCount() const {
  uint64_t total = nNoCoor;
  for (int32_t t = 0; t < nRef; ++t) {
    const auto pseudo = bins(t).chunks(kPseudoBin);
    if (pseudo.size() >= 2) total += pseudo[1].first + pseudo[1].second;
  }
  return total;
}

std::string BamIndex::offsetFault(uint64_t fileSize) const {
  // A virtual offset may point at the end of the file only at a block start.
  auto past = [fileSize](uint64_t v) { return (v >> 16) > fileSize || ((v >> 16) == fileSize && (v & 0xffff) != 0); };
  auto where = [](int32_t t, uint32_t bin) {
    return "contig " + std::to_string(t) + " bin " + std::to_string(bin);
  };
  auto pastText = [fileSize](uint64_t v) {
    return "byte " + std::to_string(v >> 16) + ", past the end of the file (" + std::to_string(fileSize) + " bytes)";
  };
  auto spanText = [](const Chunk& span) {
    return "[" + std::to_string(span.first) + ", " + std::to_string(span.second) + ")";
  };
  // No file holds more records than its blocks' data (at most 64 KiB from
  // every 26 compressed bytes) have room for at 36 bytes each.
  const uint64_t maxRecords = (fileSize / 26 + 1) * 65536 / 36;
  auto countText = [fileSize](uint64_t n) {
    return std::to_string(n) + " reads, more than a file of " + std::to_string(fileSize) + " bytes holds";
  };
  if (nNoCoor > maxRecords) return "n_no_coor counts " + countText(nNoCoor);
  // The records of a sorted BAM come contig by contig: each contig's span
  // (its pseudo-bin) begins where an earlier one ended or later.
  uint64_t spansEnd = 0;
  int32_t spansLast = -1;
  for (int32_t t = 0; t < nRef; ++t) {
    const Bins list = bins(t);
    const auto pseudo = list.chunks(kPseudoBin);
    const bool hasSpan = !pseudo.empty();
    const Chunk span = hasSpan ? pseudo[0] : Chunk{0, ~uint64_t{0}};
    if (hasSpan) {
      // The mapped and unmapped counts, each bounded before their sum.
      const auto [mapped, unmapped] = pseudo[1];
      if (mapped > maxRecords || unmapped > maxRecords || mapped + unmapped > maxRecords)
        return where(t, kPseudoBin) + ": the contig counts " +
               countText(mapped > maxRecords ? mapped : unmapped > maxRecords ? unmapped : mapped + unmapped);
      if (span.first > span.second)
        return where(t, kPseudoBin) + ": a chunk ends before it begins (the span of the contig's records)";
      if (past(span.second)) return where(t, kPseudoBin) + ": the contig's records end at " + pastText(span.second);
      if (spansLast >= 0 && span.first < spansEnd)
        return where(t, kPseudoBin) + ": the contig's records " + spanText(span) + " begin before those of contig " +
               std::to_string(spansLast) + " end (" + std::to_string(spansEnd) + ")";
      spansEnd = span.second;
      spansLast = t;
    }
    for (const auto& [bin, chunks] : list) {
      if (bin == kPseudoBin) continue;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        if (c.first > c.second) return where(t, bin) + ": a chunk ends before it begins";
        if (i > 0 && c.first < chunks[i - 1].first) return where(t, bin) + ": chunks out of order";
        if (past(c.second)) return where(t, bin) + ": a chunk ends at " + pastText(c.second);
        // A chunk holds records of this contig only.
        if (c.first < span.first || c.second > span.second)
          return where(t, bin) + ": the chunk " + spanText(c) + " lies outside the contig's records " +
                 spanText(span);
      }
    }
    // Window k holds the first record reaching into it; a later window's
    // first record never comes earlier in the file. Windows no record
    // reaches hold 0.
    uint64_t before = 0;
    for (uint64_t v : linear(t)) {
      if (past(v)) return "contig " + std::to_string(t) + ": the linear index points at " + pastText(v);
      if (v == 0) continue;
      if (v < before)
        return "contig " + std::to_string(t) + ": the linear index goes back from " + std::to_string(before) +
               " to " + std::to_string(v);
      if (hasSpan && (v < span.first || v > span.second))
        return "contig " + std::to_string(t) + ": the linear index points at " + std::to_string(v) +
               ", outside the contig's records " + spanText(span);
      before = v;
    }
  }
  return {};
}

BamIndex::Chunk BamIndex::contigSpan(int32_t tid) const {
  if (tid < 0 || tid >= nRef) return {0, 0};
  const auto pseudo = bins(tid).chunks(kPseudoBin);
  if (pseudo.empty()) return {0, 0};
  return pseudo[0];
}

void BamIndex::print(FILE* out) const {
  if (!std::getenv("bam_index_print")) return;
  bool blockForm = cramIndexPrint();
  std::fprintf(out, "n = %d\n", nRef);
  for (int32_t t = 0; t < nRef; ++t) {
    const Bins map = bins(t);
    std::fprintf(out, "i = %d\n", t);
    std::fprintf(out, "%simap[%d].size = %d\n", "    ", t, static_cast<int>(map.size()));
    for (const auto& [bin, chunks] : map) {
      std::fprintf(out, "%skey = %d value = \n", "        ", static_cast<int>(bin));
      for (const Chunk& c : chunks) {
        printOffset(out, "        ", c.first, blockForm);
        printOffset(out, " ", c.second, blockForm);
        std::fputc('\n', out);
      }
    }
    const auto lin = linear(t);
    std::fprintf(out, "%slmap[%d].size() = %d\n", "    ", t, static_cast<int>(lin.size()));
    for (uint64_t v : lin) {
      printOffset(out, "        ", v, blockForm);
      std::fputc('\n', out);
    }
  }
}

std::string baiContigLimitText(const BamHeader* h) {
  if (!h) return "";
  for (int32_t i = 0; i < h->n_targets; ++i) {
    if (h->target_lengths[i] > 0x1fffffffu)
      return "contig " + std::string(h->target_names[i]) + " is " + std::to_string(h->target_lengths[i]) +
             " bases long, more than a .bai index can hold (" + std::to_string(0x1fffffffu) + ")";
  }
  return "";
}

bool checkBamIndexContigLengths(const BamHeader* h) {
  if (!h || h->n_targets <= 0) return true;
  bool ok = true;
  for (int32_t i = 0; i < h->n_targets; ++i) {
    if (h->target_lengths[i] > 0x1fffffffu) {
      std::fprintf(stderr, "Contig %s length %u is out of range for bam index\n", h->target_names[i],
                   h->target_lengths[i]);
      ok = false;
    }
  }
  return ok;
}
