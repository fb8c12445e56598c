// Tabix.cpp: reading and writing .tbi files, and the lazy loading of contig
// data for readers of many inputs.
#include "readdata/index/Tabix.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/text/UrlText.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/index/IndexIO.h"
#include "readdata/stream/LittleEndian.h"

using namespace indexio;

// The pseudo-bin of the binning scheme's metadata (SAMv1 5.2, written by
// htslib's tabix too): one past the last real bin, with two pairs that are
// no chunks: the offsets where the contig's records begin and end, and its
// mapped and unmapped record counts (a text record is always mapped).
static constexpr std::uint32_t kMetaBin = 37450;
// The last bin of the scheme, and the 16 kb windows below 2^29.
static constexpr std::uint32_t kLastBin = 37448;
static constexpr std::size_t kMaxWindows = std::size_t{1} << 15;

namespace {
struct Preset {
  const char* name;
  std::int32_t format, col_seq, col_beg, col_end, meta;
};
// Column layouts of the tabix format; bit 0x10000 marks 0-based starts.
constexpr Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@'},
    {"vcf", 2, 1, 2, 2, '#'},
    {"bed", 0x10000, 1, 2, 3, '#'},
    {"gff", 0, 1, 4, 5, '#'},
};
}  // namespace

Tabix::Tabix(const Param& param)
    : GenomeIndex(param), minBinSpan_(param.fullIndex ? 0 : kMinBinSpan) {}

Tabix::~Tabix() = default;

std::unique_ptr<GenomeIndex> Tabix::clone() const {
  auto copy = std::make_unique<Tabix>(Param{});
  copy->setContigs(contigs_);
  copy->header_ = header_;
  copy->minBinSpan_ = minBinSpan_;
  return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> Tabix::newContigIndex(const char* name) const {
  return std::make_unique<Index>(name);
}

// The most lines data ending at the virtual offset `dataEnd` can hold: at
// most 64 KiB from every 26 compressed bytes, two bytes a line; the largest
// count when the end is unknown.
static std::int64_t maxLines(std::int64_t dataEnd) {
  if (dataEnd < 0) return std::numeric_limits<std::int64_t>::max();
  return ((dataEnd >> 16) / 26 + 1) * 65536 / 2;
}

// The first 16 kb window a bin covers (SAMv1 5.3: levels numbered from 0,
// 1, 9, 73, 585 and 4681).
static std::uint32_t firstWindowOf(std::uint32_t bin) {
  static constexpr struct { std::uint32_t first; int shift; } kLevels[] = {
      {4681, 0}, {585, 3}, {73, 6}, {9, 9}, {1, 12}};
  for (const auto& level : kLevels)
    if (bin >= level.first) return (bin - level.first) << level.shift;
  return 0;
}

bool Tabix::Index::readSection(IOHandle& in, std::int64_t dataEnd, std::string& error) {
  countsRecords_ = false;
  std::int32_t nBin;
  if (!readInt32(in, nBin)) return false;
  if (nBin < 0) {
    error = "negative bin count for contig " + name_;
    return false;
  }
  std::vector<GenomeIndex::Chunk> meta;
  bool hasMeta = false;
  std::uint32_t repeated = 0;
  bool twice = false;
  for (std::int32_t i = 0; i < nBin; ++i) {
    std::uint32_t bin;
    std::int32_t nChunk;
    if (!readUInt32(in, bin) || !readInt32(in, nChunk)) return false;
    if (nChunk < 0) {
      error = "negative chunk count for contig " + name_;
      return false;
    }
    // A repeated bin would hide the chunks of its first listing.
    if ((bin == kMetaBin ? hasMeta : bins_.count(bin) != 0) && !twice) {
      twice = true;
      repeated = bin;
    }
    hasMeta = hasMeta || bin == kMetaBin;
    auto& chunks = bin == kMetaBin ? meta : bins_[bin];
    chunks.clear();
    // Grown as read, so a corrupt count cannot claim memory the file does not hold.
    for (std::int32_t j = 0; j < nChunk; ++j) {
      std::int64_t begin, end;
      if (!readInt64(in, begin) || !readInt64(in, end)) return false;
      chunks.emplace_back(begin, end);
      if (bin == kMetaBin) continue;
      startOffset_ = std::min(startOffset_, begin);
      endOffset_ = std::max(endOffset_, end);
    }
    // The file keeps no record count; the chunks stand in for it.
    if (bin != kMetaBin) featureCount_ += nChunk;
  }
  std::int32_t nIntv;
  if (!readInt32(in, nIntv)) return false;
  if (nIntv < 0) {
    error = "negative linear index size for contig " + name_;
    return false;
  }
  linearOffsets_.clear();
  for (std::int32_t i = 0; i < nIntv; ++i) {
    std::int64_t offset;
    if (!readInt64(in, offset)) return false;
    linearOffsets_.push_back(offset);
  }
  firstWindow_ = 0;
  // Judged once read whole, so that a count past the end of the file tells
  // a truncated file rather than the bytes after the section.
  if (error = sectionFault(twice, repeated, hasMeta, meta, dataEnd); !error.empty()) return false;
  // Counts as htslib writes them, for a contig with records. Counts of 0
  // keep the chunk count, which is positive whenever there are chunks, so
  // that the contig's data are not taken for none.
  // The contig's records span what its pseudo-bin says, whatever bins the
  // index lost: a read of the contig goes on to the end of its last record.
  const bool metaSpan = hasMeta && meta[0].first < meta[0].second;
  if (metaSpan) {
    startOffset_ = std::min(startOffset_, meta[0].first);
    endOffset_ = std::max(endOffset_, meta[0].second);
  }
  if (hasMeta && (!bins_.empty() || metaSpan)) {
    const auto [mapped, unmapped] = meta[1];
    if (mapped + unmapped > 0) {
      featureCount_ = static_cast<std::int32_t>(mapped + unmapped);
      countsRecords_ = true;
    }
  }
  return true;
}

std::string Tabix::Index::sectionFault(bool twice, std::uint32_t repeated, bool hasMeta,
                                       const std::vector<GenomeIndex::Chunk>& meta,
                                       std::int64_t dataEnd) const {
  const std::string contig = "contig " + name_;  // one per contig
  auto offsetText = [](std::int64_t v) { return std::to_string(v); };
  // An offset of the BGZF data: not below 0, not past the end of the file.
  auto outside = [dataEnd](std::int64_t v) { return v < 0 || (dataEnd >= 0 && v > dataEnd); };
  auto outsideText = [dataEnd](std::int64_t v) {
    return v < 0 ? std::string(" lies below 0")
                 : " lies past the end of the data file (" + std::to_string(dataEnd >> 16) + " bytes)" +
                       indexio::kStaleIndexRemedy;
  };
  if (twice) return contig + ": bin " + std::to_string(repeated) + " is listed twice";
  // SAMv1 5.3: bins 0 to 37448, and the pseudo-bin of two pairs. A query
  // never lists another number, so its records would be lost.
  for (const auto& [bin, chunks] : bins_)
    if (bin > kLastBin)
      return contig + ": bin " + std::to_string(bin) + " is no bin of the scheme (0 to " +
             std::to_string(kLastBin) + ", or " + std::to_string(kMetaBin) + ")";
  if (hasMeta) {
    if (meta.size() != 2)
      return contig + ": bin " + std::to_string(kMetaBin) + " holds " + std::to_string(meta.size()) +
             " pairs where the pseudo-bin holds 2";
    const auto [first, last] = meta[0];
    const auto [mapped, unmapped] = meta[1];
    if (first > last || outside(first) || outside(last))
      return contig + ": the span of its records in the pseudo-bin [" + offsetText(first) + ", " +
             offsetText(last) + ")" +
             (first > last ? " ends before it begins" : outsideText(outside(first) ? first : last));
    const std::int64_t kMaxCount = std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(),
                                                          maxLines(dataEnd));
    if (mapped < 0 || unmapped < 0 || mapped > kMaxCount - unmapped)
      return contig + ": the pseudo-bin counts " + std::to_string(mapped) + " and " + std::to_string(unmapped) +
             " records, more than " +
             (kMaxCount < std::numeric_limits<std::int32_t>::max() ? "its data file" : "a contig") + " holds";
  }
  if (linearOffsets_.size() > kMaxWindows)
    return contig + ": a linear index of " + std::to_string(linearOffsets_.size()) + " windows, more than the " +
           std::to_string(kMaxWindows) + " that positions below 2^29 fill";
  // Messages are made only for a fault: a contig of a large index has
  // hundreds of thousands of chunks.
  for (const auto& [bin, chunks] : bins_) {
    auto where = [&contig, bin = bin] { return contig + ", bin " + std::to_string(bin); };
    // Every record of a bin starts inside it, and the linear index reaches
    // the window of each record.
    if (!linearOffsets_.empty() && firstWindowOf(bin) >= linearOffsets_.size())
      return where() + ": it begins at position " +
             std::to_string(std::uint64_t{firstWindowOf(bin)} << kWindowShift) + ", past the " +
             std::to_string(linearOffsets_.size()) + " windows of the contig's linear index";
    for (const GenomeIndex::Chunk& c : chunks) {
      auto chunk = [&where, &c, &offsetText] {
        return where() + ": the chunk [" + offsetText(c.first) + ", " + offsetText(c.second) + ")";
      };
      if (c.first > c.second) return chunk() + " ends before it begins";
      if (outside(c.first) || outside(c.second)) return chunk() + outsideText(outside(c.first) ? c.first : c.second);
      if (hasMeta && (c.first < meta[0].first || c.second > meta[0].second))
        return chunk() + " lies outside the contig's records [" + offsetText(meta[0].first) + ", " +
               offsetText(meta[0].second) + ")";
    }
  }
  // Window k holds the first record reaching into it; a later window's first
  // record never comes earlier in the file.
  std::int64_t before = 0;
  for (std::size_t k = 0; k < linearOffsets_.size(); ++k) {
    const std::int64_t v = linearOffsets_[k];
    auto where = [&contig, k] { return contig + ", window " + std::to_string(k); };
    if (outside(v)) return where() + ": the offset " + offsetText(v) + outsideText(v);
    if (v == 0) continue;
    if (v < before) return where() + ": the linear index goes back from " + offsetText(before) + " to " + offsetText(v);
    before = v;
  }
  return {};
}

// Why a tabix header cannot be sound, or the empty text. The format code
// is generic (0), SAM (1), VCF (2) or GAF (3), with bit 0x10000 for 0-based
// starts; SAM and VCF fix their columns; the columns are 1-based (0: no end
// column), and this program's own index of a file of unknown format holds 0
// throughout; the meta character is one byte.
std::string Tabix::headerFault(const Header& h) {
  auto columns = [&h] {
    return "columns " + std::to_string(h.col_seq) + ", " + std::to_string(h.col_beg) + ", " +
           std::to_string(h.col_end);
  };
  const std::int32_t kind = h.format & ~0x10000;
  if (kind < 0 || kind > 3)
    return "format " + std::to_string(h.format) + " is none of generic (0), SAM (1), VCF (2) or GAF (3)";
  const bool unknownFormat = h.format == 0 && h.col_seq == 0 && h.col_beg == 0 && h.col_end == 0 && h.meta == 0;
  if (kind == 1 && !(h.col_seq == 3 && h.col_beg == 4 && (h.col_end == 0 || h.col_end == 4)))
    return columns() + " of a SAM index, which has 3, 4 and 0 or 4";
  if (kind == 2 && !(h.col_seq == 1 && h.col_beg == 2 && (h.col_end == 0 || h.col_end == 2)))
    return columns() + " of a VCF index, which has 1, 2 and 0 or 2";
  if (!unknownFormat && (h.col_seq < 1 || h.col_beg < 1 || h.col_end < 0 || h.col_seq == h.col_beg ||
                         h.col_seq > kMaxColumn || h.col_beg > kMaxColumn || h.col_end > kMaxColumn))
    return columns() + ": the sequence and start columns are two of 1 to " + std::to_string(kMaxColumn) +
           ", the end column one of them or 0";
  if (h.meta < 0 || h.meta > 255) return "meta character " + std::to_string(h.meta) + " is no byte";
  if (h.skip < 0) return "skip count " + std::to_string(h.skip) + " is negative";
  return {};
}

bool Tabix::loadIndices(IOHandle& in, std::string& error) {
  const std::int32_t nRef = header_.n_ref, lNm = header_.l_nm;
  if (nRef == 0 ? lNm != 0 : lNm <= 0) {
    error = "contig names of " + std::to_string(lNm) + " bytes for " + std::to_string(nRef) +
            " contigs";
    return false;
  }
  std::string names;
  while (names.size() < std::size_t(lNm)) {
    std::size_t piece = std::min<std::size_t>(std::size_t(lNm) - names.size(), 65536);
    std::size_t at = names.size();
    names.resize(at + piece);
    if (!readBytes(in, names.data() + at, piece)) return false;
  }
  // The names must fill l_nm exactly, each with its NUL.
  std::vector<Index*> order;
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t nul = names.find('\0', pos);
    if (nul == std::string::npos) {
      error = "unterminated contig name";
      return false;
    }
    std::string name = names.substr(pos, nul - pos);
    pos = nul + 1;
    if (error = contigNameFault(name); !error.empty()) return false;
    std::unique_ptr<ContigIndex>& slot = registerContig(name);
    if (slot) {
      error = "contig " + name + " listed twice";
      return false;
    }
    auto index = std::make_unique<Index>(name.c_str());
    index->startOffset_ = std::numeric_limits<std::int64_t>::max();
    index->endOffset_ = 0;
    order.push_back(index.get());
    slot = std::move(index);
  }
  if (order.size() != std::size_t(nRef)) {
    error = std::to_string(order.size()) + " contig names where the header says " +
            std::to_string(nRef);
    return false;
  }
  for (Index* index : order) {
    index->sectionOffset_ = in.seek(0, SEEK_CUR);
    if (index->sectionOffset_ < 0 || !index->readSection(in, dataEnd_, error)) {
      index->dropData();
      return false;
    }
  }
  return true;
}

bool Tabix::load(const std::string& dataPath) {
  const std::string tbiPath = pathWithSuffix(dataPath, ".tbi");
  // Messages name the file with a URL's secrets hidden.
  const std::string shown = maskUrlSecrets(tbiPath);
  const char* path = shown.c_str();
  std::unique_ptr<IOHandle> file(openIOHandle(tbiPath.c_str(), "r"));
  if (!file) {
    std::fprintf(stderr, "Failed to open tabix file %s: %s\n", path, std::strerror(errno));
    return false;
  }
  auto in = std::make_unique<BGZFHandle>(std::move(file), -1);
  Header h;
  std::int32_t* fields[] = {&h.n_ref,   &h.format, &h.col_seq, &h.col_beg,
                            &h.col_end, &h.meta,   &h.skip,    &h.l_nm};
  if (!readInt32(*in, h.magic)) {
    std::fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path,
                 failureText(*in).c_str());
    return false;
  }
  if (h.magic != kMagic) {
    std::fprintf(stderr, "File %s is not a tabix file\n", path);
    return false;
  }
  for (std::int32_t* field : fields) {
    if (!readInt32(*in, *field)) {
      std::fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path,
                   failureText(*in).c_str());
      return false;
    }
  }
  if (h.n_ref < 0) {
    std::fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path,
                 "negative contig count");
    return false;
  }
  if (std::string fault = headerFault(h); !fault.empty()) {
    std::fprintf(stderr, "Failed to load header from tabix file %s: %s\n", path, fault.c_str());
    return false;
  }
  header_ = h;
  // Offsets must lie inside the data file (a cut file, or another file's
  // index, would lose records), when its size is known without a request:
  // a local file.
  dataEnd_ = -1;
  const bool remote = dataPath.find("://") != std::string::npos;
  std::unique_ptr<IOHandle> data = remote ? nullptr : openIOHandle(dataPath.c_str(), "q");
  if (data) {
    const std::int64_t size = data->size();
    if (size >= 0 && size < (std::int64_t{1} << 47)) dataEnd_ = size << 16;
  }

  std::string error;
  if (!loadIndices(*in, error)) {
    if (error.empty()) error = failureText(*in);
    std::fprintf(stderr, "Failed to load indices from tabix file %s: %s\n", path, error.c_str());
    return false;
  }

  // The trailer may be missing; a partial one is a truncated file.
  unsigned char trailer[8];
  std::size_t got = 0;
  while (got < sizeof trailer) {
    auto n = in->read(trailer + got, sizeof trailer - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char extra;
  if (got == sizeof trailer && in->read(&extra, 1) != 0) {
    std::fprintf(stderr, "Failed to load trailer from tabix file %s: %s\n", path,
                 in->error() ? failureText(*in).c_str() : "bytes after n_no_coor, which ends the file");
    return false;
  }
  if (got == sizeof trailer) {
    noCoorCount_ = static_cast<std::int64_t>(loadLE64(trailer));
    if (noCoorCount_ < 0 || noCoorCount_ > maxLines(dataEnd_)) {
      std::fprintf(stderr, "Failed to load trailer from tabix file %s: n_no_coor %llu is more than %s holds\n", path,
                   static_cast<unsigned long long>(noCoorCount_), noCoorCount_ < 0 ? "a count" : "the data file");
      return false;
    }
  } else if (got > 0 || in->error()) {
    std::fprintf(stderr, "Failed to load trailer from tabix file %s: %s\n", path,
                 failureText(*in).c_str());
    return false;
  } else {
    noCoorCount_ = 0;
  }

  std::uint32_t total = 0;
  for (const auto& index : contigIndexes_)
    if (index) total += static_cast<std::uint32_t>(index->featureCount());
  featureCount_ = total;

  // Each contig's first record names it: a damaged name in the index, or a
  // chunk moved to another contig's records, would lose this one's. VCF
  // data only: their lines are header lines or records; other tab-separated
  // files may hold lines that are neither, which chunks include. A line
  // there that tabix left out (its POS no number) is kept for the data's
  // readers to refuse (firstUnlistedLine).
  unlistedLine_ = unlistedRunStart_ = -1;
  if (data && (header_.format & 0xffff) == 2) {
    BGZFHandle records(std::move(data), -1);
    records.setBlockCache(true);
    for (const auto& index : contigIndexes_) {
      if (!index || index->startOffset() >= index->endOffset()) continue;
      if (std::string wrong = recordContigFault(records, index->startOffset(), header_.col_seq, header_.col_beg,
                                                static_cast<char>(header_.meta), index->name(), unlistedLine_);
          !wrong.empty()) {
        std::fprintf(stderr, "Failed to load indices from tabix file %s: %s\n", path, wrong.c_str());
        return false;
      }
    }
    // Tabix ends the last contig's data with the file, past the lines it
    // left out after the last record: the lines from the start of the last
    // chunk, where the last records' run of one bin begins, are read.
    const Index* last = nullptr;
    for (const auto& index : contigIndexes_)
      if (index && index->startOffset() < index->endOffset() && (!last || index->endOffset() > last->endOffset()))
        last = static_cast<const Index*>(index.get());
    if (last) {
      std::int64_t from = last->startOffset();
      for (const auto& bin : last->bins())
        for (const Chunk& chunk : bin.second) from = std::max(from, chunk.first);
      const std::int64_t at = firstUnlistedLineIn(records, from, last->endOffset(), header_.col_beg,
                                                  static_cast<char>(header_.meta));
      if (at >= 0 && (unlistedLine_ < 0 || at < unlistedLine_)) {
        unlistedLine_ = at;
        unlistedRunStart_ = from;
      }
    }
  }

  if (param_.lazyLoad) {
    for (auto& index : contigIndexes_)
      if (index) static_cast<Index*>(index.get())->dropData();
    // Dropped data are read back through this second stream, so a stream
    // that cannot be opened fails the load now rather than every reader later.
    reloadHandle_ = in->open(tbiPath.c_str(), "r");
    if (!reloadHandle_) {
      std::fprintf(stderr, "Failed to open tabix file %s: %s\n", path, std::strerror(errno));
      return false;
    }
    tbiPath_ = tbiPath;
  }
  in->close();
  return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const std::string& name) {
  const std::int32_t k = positionOf(name);
  if (k < 0) return nullptr;
  ContigIndex* found = contigIndexes_[static_cast<std::size_t>(k)].get();
  if (!param_.lazyLoad || !found) return found;
  auto* index = static_cast<Index*>(found);
  std::lock_guard<std::mutex> lock(mutex_);
  if (index->refcnt_++ > 0) return index;
  if (index->firstWindow_ < 0) {
    std::string error;
    bool ok = reloadHandle_ && reloadHandle_->seek(index->sectionOffset_, SEEK_SET) >= 0;
    if (ok) {
      index->featureCount_ = 0;
      index->firstWindow_ = 0;
      ok = index->readSection(*reloadHandle_, dataEnd_, error);
    }
    if (!ok) {
      // Half a section must not serve queries: drop it, so the next user retries.
      index->dropData();
      index->refcnt_ = 0;
      if (error.empty()) error = reloadHandle_ ? failureText(*reloadHandle_) : "no stream";
      throw std::runtime_error(
          formatErrorMessage("Failed to reload index for %s from file %s, %s\n", name.c_str(),
                             tbiPath_.c_str(), error.c_str()));
    }
  }
  if (param_.coarse && index->bins_.size() > 1) index->compactBins(kCoarseBinSpan, true);
  return index;
}

void Tabix::releaseContigIndex(ContigIndex* contigIndex) {
  if (!param_.lazyLoad || !contigIndex) return;
  auto* index = static_cast<Index*>(contigIndex);
  std::lock_guard<std::mutex> lock(mutex_);
  if (--index->refcnt_ <= 0) {
    index->refcnt_ = 0;
    index->dropData();
  }
}

bool Tabix::save(const std::string& dataPath) {
  const std::string tbiPath = dataPath + ".tbi";
  const char* path = tbiPath.c_str();
  std::unique_ptr<IOHandle> file(openIOHandle(path, "w"));
  saveFailure_.clear();
  if (!file) return saveFailed("Failed to create tabix file %s: %s\n", path, std::strerror(errno));
  auto out = std::make_unique<BGZFHandle>(std::move(file), -1);

  // The format comes from the name's extension, under a ".gz" if there is one.
  std::size_t slash = dataPath.rfind('/');
  std::string base = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
  auto extension = [](const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
  };
  bool compressed = extension(base) == "gz";
  if (compressed) base.resize(base.size() - 3);
  std::string formatName = param_.format;
  if (formatName.empty()) formatName = extension(base);
  if (formatName.empty()) formatName = "vcf";

  header_ = Header{};
  header_.magic = kMagic;
  for (const Preset& p : kPresets) {
    if (strcasecmp(p.name, formatName.c_str()) == 0) {
      header_.format = p.format;
      header_.col_seq = p.col_seq;
      header_.col_beg = p.col_beg;
      header_.col_end = p.col_end;
      header_.meta = p.meta;
    }
  }
  std::vector<const Index*> indexes;  // in contig-list order
  std::string names;
  for (std::size_t k = 0; k < contigs_.size(); ++k) {
    if (const ContigIndex* index = contigIndexes_[k].get()) {
      indexes.push_back(static_cast<const Index*>(index));
      putCString(names, contigs_[k].name);
    }
  }
  header_.n_ref = static_cast<std::int32_t>(indexes.size());
  header_.l_nm = static_cast<std::int32_t>(names.size());

  if (minBinSpan_ != 0) {
    for (std::size_t k = 0; k < contigs_.size(); ++k) {
      ContigIndex* index = contigIndexes_[k].get();
      auto* tabixIndex = dynamic_cast<Index*>(index);
      if (index && !tabixIndex)
        throw std::logic_error("tabix index: contig " + std::string(contigs_[k].name) + " has a foreign index");
      if (tabixIndex && tabixIndex->bins_.size() > 1)
        tabixIndex->compactBins(minBinSpan_, compressed);
    }
  }

  // A failed save removes what it wrote: a partial index must not pass for one.
  auto fail = [&](const char* format) {
    saveFailed(format, path, failureText(*out));
    out.reset();
    runFiles().discardOutput(tbiPath);
    return false;
  };
  std::string head;
  for (std::int32_t v :
       {header_.magic, header_.n_ref, header_.format, header_.col_seq, header_.col_beg,
        header_.col_end, header_.meta, header_.skip, header_.l_nm})
    putInt32(head, v);
  if (!writeAll(*out, head)) return fail("Failed to save header to tabix file %s: %s\n");

  if (!writeAll(*out, names)) return fail("Failed to save indices to tabix file %s: %s\n");
  for (const Index* index : indexes) {
    // The records begin at the first chunk's start and end at the last
    // chunk's end, whatever bins they went to.
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), end = -1;
    for (const auto& [bin, chunks] : index->bins_) {
      if (chunks.empty()) continue;
      first = std::min(first, chunks.front().first);
      end = std::max(end, chunks.back().second);
    }
    const bool counts = index->countsRecords_ && index->featureCount_ > 0 && end >= 0;
    std::string section;
    putInt32(section, static_cast<std::int32_t>(index->bins_.size() + (counts ? 1 : 0)));
    for (const auto& [bin, chunks] : index->bins_) {
      putInt32(section, static_cast<std::int32_t>(bin));
      putInt32(section, static_cast<std::int32_t>(chunks.size()));
      for (const GenomeIndex::Chunk& c : chunks) {
        putInt64(section, c.first);
        putInt64(section, c.second);
      }
    }
    if (counts) {  // after every real bin, as the bins go in ascending order
      putInt32(section, static_cast<std::int32_t>(kMetaBin));
      putInt32(section, 2);
      for (std::int64_t v : {first, end, std::int64_t{index->featureCount_}, std::int64_t{0}})
        putInt64(section, v);
    }
    // Windows before the first stored one repeat its offset.
    const auto& linear = index->linearOffsets_;
    std::int64_t nIntv = linear.empty() ? 0 : index->firstWindow_ + std::int64_t(linear.size());
    putInt32(section, static_cast<std::int32_t>(nIntv));
    for (std::int64_t i = 0; i < nIntv; ++i)
      putInt64(
          section,
          linear[static_cast<std::size_t>(std::max<std::int64_t>(i - index->firstWindow_, 0))]);
    if (!writeAll(*out, section)) return fail("Failed to save indices to tabix file %s: %s\n");
  }

  std::string trailer;
  putInt64(trailer, noCoorCount_);
  if (!writeAll(*out, trailer)) return fail("Failed to save trailer to tabix file %s: %s\n");
  if (out->close() < 0) return fail("Failed to write to file %s: %s\n");
  return true;
}
