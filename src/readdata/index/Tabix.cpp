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

#include "base/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/http/UrlText.h"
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

bool Tabix::Index::readSection(IOHandle& in, std::string& error) {
  countsRecords_ = false;
  std::int32_t nBin;
  if (!readInt32(in, nBin)) return false;
  if (nBin < 0) {
    error = "negative bin count for contig " + name_;
    return false;
  }
  std::vector<GenomeIndex::Chunk> meta;
  for (std::int32_t i = 0; i < nBin; ++i) {
    std::uint32_t bin;
    std::int32_t nChunk;
    if (!readUInt32(in, bin) || !readInt32(in, nChunk)) return false;
    if (nChunk < 0) {
      error = "negative chunk count for contig " + name_;
      return false;
    }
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
  // Counts only as htslib writes them: two pairs, for a contig with records.
  // Anything else keeps the chunk count, which is positive whenever there are
  // chunks, so that the contig's data are not taken for none.
  if (meta.size() == 2 && !bins_.empty()) {
    const auto [mapped, unmapped] = meta[1];
    const std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (mapped >= 0 && unmapped >= 0 && mapped <= kMax - unmapped && mapped + unmapped > 0) {
      featureCount_ = static_cast<std::int32_t>(mapped + unmapped);
      countsRecords_ = true;
    }
  }
  return true;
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
    if (index->sectionOffset_ < 0 || !index->readSection(in, error)) {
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
  header_ = h;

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
  if (got == sizeof trailer) {
    noCoorCount_ = static_cast<std::int64_t>(loadLE64(trailer));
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
      ok = index->readSection(*reloadHandle_, error);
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
  if (!file) {
    std::fprintf(stderr, "Failed to create tabix file %s: %s\n", path, std::strerror(errno));
    return false;
  }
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
    std::fprintf(stderr, format, path, failureText(*out).c_str());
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
