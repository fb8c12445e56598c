// LinearIndex.cpp: reading and writing .idx files and choosing their record
// form.
#include "readdata/index/LinearIndex.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/text/FieldParse.h"
#include "base/files/RunFiles.h"
#include "base/text/UrlText.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/index/IndexIO.h"
#include "readdata/index/IntervalTreeChrIndex.h"
#include "readdata/index/LinearChrIndex.h"

using namespace indexio;

static const char kDictPrefix[] = "DICT:";
static constexpr std::size_t kDictPrefixLen = sizeof kDictPrefix - 1;

static bool isDictKey(const std::string& key) {
  return key.compare(0, kDictPrefixLen, kDictPrefix) == 0;
}

std::int32_t LinearIndex::indexTypeFromEnvironment() {
  static const std::int32_t type = [] {
    const char* v = std::getenv("VCF_INDEX_TYPE");
    return v && std::strtol(v, nullptr, 10) == 2 ? 2 : 1;
  }();
  return type;
}

LinearIndex::LinearIndex(const Param& param)
    : GenomeIndex(param),
      binWidth_(param.coarse ? kCoarseBinWidth : kBinWidth),
      optimizeThreshold_(param.fullIndex ? 0.0 : 100.0) {
  header_.indexType = indexTypeFromEnvironment();
}

LinearIndex::~LinearIndex() = default;

std::unique_ptr<GenomeIndex> LinearIndex::clone() const {
  auto copy = std::make_unique<LinearIndex>(Param{});
  copy->setContigs(contigs_);
  copy->header_ = header_;
  copy->optimizeThreshold_ = optimizeThreshold_;
  copy->binWidth_ = binWidth_;
  if (header_.indexType == 1) {
    // The width of the first contig by name that has one.
    const char* first = nullptr;
    for (std::size_t k = 0; k < contigs_.size(); ++k) {
      const char* name = contigs_[k].name;
      if (auto* linear = dynamic_cast<const LinearChrIndex*>(contigIndexes_[k].get());
          linear && (!first || std::strcmp(name, first) < 0)) {
        first = name;
        copy->binWidth_ = linear->binWidth();
      }
    }
  }
  return copy;
}

std::unique_ptr<GenomeIndex::ContigIndex> LinearIndex::newContigIndex(const char* name) const {
  if (header_.indexType == 1) return std::make_unique<LinearChrIndex>(name, binWidth_);
  return std::make_unique<IntervalTreeChrIndex>(name);
}

// Why a property of an .idx header cannot be sound, or the empty text. Keys
// and values are text; the contig dictionary holds contig lengths, and the
// statistics htsjdk adds are numbers.
static std::string propertyFault(const std::string& key, const std::string& value) {
  try {
    const std::string place = "property " + quotedField(key);
    requirePlainLine(key, place);
    requirePlainLine(value, place);
    if (isDictKey(key)) {
      if (std::string fault = contigNameFault(key.substr(kDictPrefixLen)); !fault.empty()) return place + ": " + fault;
      fieldInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), place, "contig length");
    } else if (key == "FEATURE_COUNT") {
      fieldInteger(value, 0, std::numeric_limits<std::int64_t>::max(), place, "value");
    } else if (key == "FEATURE_LENGTH_MEAN" || key == "FEATURE_LENGTH_STD_DEV" || key == "MEAN_FEATURE_VARIANCE") {
      fieldReal(value, 0, std::numeric_limits<double>::max(), place, "value", true);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

bool LinearIndex::loadHeader(IOHandle& in, std::string& error) {
  Header& h = header_;
  if (!readInt32(in, h.version) || !readCString(in, h.fileName) || !readInt64(in, h.fileSize) ||
      !readInt64(in, h.timestamp) || !readCString(in, h.md5) || !readInt32(in, h.flags))
    return false;
  // The one flag of the format says an old file keeps a contig dictionary.
  if ((h.flags & ~(h.version < 3 ? kOldDictionaryFlag : 0)) != 0) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(h.flags));
    error = std::string("flags ") + flags + " where a version " + std::to_string(h.version) + " file has " +
            (h.version < 3 ? "0x8000 or none" : "none");
    return false;
  }
  if (h.fileSize < 0 || h.timestamp < 0) {
    error = (h.fileSize < 0 ? "file size " + std::to_string(h.fileSize)
                            : "timestamp " + std::to_string(h.timestamp)) +
            " is negative";
    return false;
  }
  h.properties.clear();
  std::int32_t count;
  if (h.version >= 3) {
    if (!readInt32(in, count)) return false;
    if (count < 0) {
      error = "negative property count";
      return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      std::string key, value;
      if (!readCString(in, key) || !readCString(in, value)) return false;
      if (error = propertyFault(key, value); !error.empty()) return false;
      h.properties.emplace_back(std::move(key), std::move(value));
    }
  } else if (h.flags & kOldDictionaryFlag) {
    // Old files keep a dictionary of (name, length) instead of properties.
    if (!readInt32(in, count)) return false;
    if (count < 0) {
      error = "negative dictionary count";
      return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      std::string name;
      std::int32_t value;
      if (!readCString(in, name) || !readInt32(in, value)) return false;
      std::string key = kDictPrefix + name;
      if (error = propertyFault(key, std::to_string(value)); !error.empty()) return false;
      h.properties.emplace_back(std::move(key), std::to_string(value));
    }
    h.flags &= ~kOldDictionaryFlag;
    h.version = 3;
  }
  return true;
}

bool LinearIndex::loadIndices(IOHandle& in, std::int64_t dataEnd, std::string& error) {
  std::int32_t count;
  if (!readInt32(in, count)) return false;
  if (count < 0) {
    error = "negative contig count";
    return false;
  }
  // A file with a contig dictionary lists every contig in it; a record of
  // another name is a damaged one.
  const bool dictionary = !contigs_.empty();
  std::uint32_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    std::unique_ptr<ChrIndex> index;
    if (header_.indexType == 1)
      index = std::make_unique<LinearChrIndex>(nullptr, binWidth_);
    else
      index = std::make_unique<IntervalTreeChrIndex>(nullptr);
    if (!index->load(in, dataEnd, error)) return false;
    if (dictionary && positionOf(index->name()) < 0) {
      error = "contig " + index->name() + " has a record but is not in the contig dictionary";
      return false;
    }
    std::unique_ptr<ContigIndex>& slot = registerContig(index->name());
    if (slot) {
      error = "contig " + index->name() + " listed twice";
      return false;
    }
    total += static_cast<std::uint32_t>(index->featureCount());
    slot = std::move(index);
  }
  // The last record ends the file.
  char extra;
  if (in.read(&extra, 1) != 0) {
    error = in.error() ? failureText(in) : "bytes after the last contig record";
    return false;
  }
  featureCount_ = total;
  return true;
}

bool LinearIndex::load(const std::string& dataPath) {
  const std::string idxPath = pathWithSuffix(dataPath, ".idx");
  // Messages name the file with a URL's secrets hidden.
  const std::string shown = maskUrlSecrets(idxPath);
  const char* path = shown.c_str();
  std::unique_ptr<IOHandle> in(openIOHandle(idxPath.c_str(), "r"));
  if (!in) {
    std::fprintf(stderr, "Failed to open index file %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::int32_t magic, type;
  if (!readInt32(*in, magic) || (magic == kMagic && !readInt32(*in, type))) {
    std::fprintf(stderr, "Failed to load header from index file %s: %s\n", path,
                 failureText(*in).c_str());
    return false;
  }
  if (magic != kMagic || (type != 1 && type != 2)) {
    std::fprintf(stderr, "File %s is not an index file\n", path);
    return false;
  }
  header_.magic = magic;
  header_.indexType = type;
  std::string error;
  if (!loadHeader(*in, error)) {
    if (error.empty()) error = failureText(*in);
    std::fprintf(stderr, "Failed to load header from index file %s: %s\n", path, error.c_str());
    return false;
  }

  std::unique_ptr<IOHandle> data(openIOHandle(dataPath.c_str(), "q"));
  // The largest offset the data hold: a byte count, or for BGZF data (read
  // through openIOHandleGz) the virtual offset of the end of the file.
  std::int64_t dataEnd = -1;
  const bool bgzf = hasGzExtension(dataPath.c_str());
  if (data) {
    std::int64_t size = data->size();
    std::int64_t mtime = data->mtime();
    // Plain local data stay open: the contigs' offsets are checked in them.
    if (bgzf || dataPath.find("://") != std::string::npos) data.reset();
    if (size >= 0) dataEnd = bgzf ? (size < (std::int64_t{1} << 47) ? size << 16 : -1) : size;
    if (size >= 0 && header_.fileSize != kUnknown && size != header_.fileSize) {
      std::fprintf(stderr, "File size mismatch in index header %s\n", path);
      return false;
    }
    if (mtime >= 0 && header_.timestamp != kUnknown && mtime * 1000 > header_.timestamp)
      std::fprintf(stderr, "Warning: outdated index file %s\n", path);
  }

  // The dictionary fixes the contig order, also of contigs without records.
  for (const auto& [key, value] : header_.properties)
    if (isDictKey(key)) registerContig(key.substr(kDictPrefixLen));

  const bool vcf = dataPath.size() > 4 && strcasecmp(dataPath.c_str() + dataPath.size() - 4, ".vcf") == 0;
  unlistedLine_ = unlistedRunStart_ = -1;
  if (!loadIndices(*in, dataEnd, error) || (data && !(error = lineStartFault(*data, dataEnd, vcf)).empty())) {
    if (error.empty()) error = failureText(*in);
    std::fprintf(stderr, "Failed to load indices from index file %s: %s\n", path, error.c_str());
    return false;
  }
  in->close();
  return true;
}

// The contig of the record of plain VCF text `data` that starts at `offset`
// ("" for a header line, a line whose POS is no number, which no index lists,
// at the end, or where the data cannot be read).
static std::string recordContigAt(IOHandle& data, std::int64_t offset) {
  std::string head;
  if (data.seek(offset, SEEK_SET) < 0 || indexio::readLineHead(data, head) <= 0 || head[0] == '#') return {};
  const std::optional<std::string_view> contig = indexio::fieldOf(head, 1), pos = indexio::fieldOf(head, 2);
  return contig && pos && indexio::isListedStart(*pos) ? std::string(*contig) : std::string();
}

// Where the line before the one starting at `offset` starts; -1 when there is
// none, it is longer than a read back reaches, or the data cannot be read.
static std::int64_t lineBefore(IOHandle& data, std::int64_t offset) {
  constexpr std::int64_t kReach = 65536;
  if (offset <= 0) return -1;
  // Lines are mostly short: read back a little, then more, up to the reach.
  const std::int64_t floor = std::max<std::int64_t>(0, offset - 1 - kReach);
  std::string bytes;
  for (std::int64_t piece = 1024, end = offset - 1; end > floor; piece *= 4) {
    const std::int64_t from = std::max(floor, end - piece);
    bytes.resize(static_cast<std::size_t>(end - from));
    if (data.seek(from, SEEK_SET) < 0 || !indexio::readBytes(data, bytes.data(), bytes.size())) return -1;
    const std::size_t newline = bytes.rfind('\n');
    if (newline != std::string::npos) return from + static_cast<std::int64_t>(newline) + 1;
    end = from;
  }
  return floor == 0 ? 0 : -1;
}

std::string LinearIndex::lineStartFault(IOHandle& data, std::int64_t dataEnd, bool vcf) {
  // Whether offset `o` of plain text data is where a line starts; a data
  // file that cannot be read tells nothing.
  auto lineStart = [&data, dataEnd](std::int64_t o) {
    if (o == 0 || o == dataEnd) return true;
    char before;
    return data.seek(o - 1, SEEK_SET) < 0 || data.read(&before, 1) != 1 || before == '\n';
  };
  auto fault = [](const std::string& name, const char* what, std::int64_t o) {
    return "contig " + name + ": " + what + " (" + std::to_string(o) + ") lies inside a line of the data file";
  };
  for (const auto& index : contigIndexes_) {
    if (const auto* linear = dynamic_cast<const LinearChrIndex*>(index.get())) {
      // Its first and last entries: the start and the end of its records.
      if (!lineStart(linear->startOffset()))
        return fault(linear->name(), "the start of its data", linear->startOffset());
      if (!lineStart(linear->endOffset())) return fault(linear->name(), "the end of its data", linear->endOffset());
      // Its first record names it (VCF data, of header lines and records
      // only: CHROM and POS are the first two columns).
      if (vcf && linear->featureCount() > 0 && linear->startOffset() < linear->endOffset())
        if (std::string wrong = indexio::recordContigFault(data, linear->startOffset(), 1, 2, '#', linear->name(),
                                                           unlistedLine_);
            !wrong.empty())
          return wrong;
      // A contig's records are one run of lines: the line before its data and
      // the line at their end are another contig's (or header lines, or
      // none). An index that lost its first or its last offset starts or ends
      // them inside the run, and reads would lose the lines outside.
      if (vcf && linear->featureCount() > 0) {
        static constexpr char kLostOffset[] =
            ": the index lost an offset, or was made for another file or an earlier version of it; index it again";
        const std::string& name = linear->name();
        const std::int64_t before = lineBefore(data, linear->startOffset());
        if (before >= 0 && recordContigAt(data, before) == name)
          return "contig " + name + ": the record at offset " + std::to_string(before) +
                 ", before the start of its data (" + std::to_string(linear->startOffset()) +
                 "), is of contig " + name + " too" + kLostOffset;
        if (linear->endOffset() < dataEnd && recordContigAt(data, linear->endOffset()) == name)
          return "contig " + name + ": the record at the end of its data (offset " +
                 std::to_string(linear->endOffset()) + ") is of contig " + name + " too" + kLostOffset;
      }
    } else if (const auto* tree = dynamic_cast<const IntervalTreeChrIndex*>(index.get())) {
      for (const FeatureInterval& e : tree->intervals()) {
        if (!lineStart(e.startOffset)) return fault(tree->name(), "the start of an interval", e.startOffset);
        if (!lineStart(e.endOffset)) return fault(tree->name(), "the end of an interval", e.endOffset);
      }
    }
  }
  return {};
}

bool LinearIndex::save(const std::string& dataPath) {
  std::int64_t size = -1, mtime = -1;
  if (std::unique_ptr<IOHandle> data(openIOHandle(dataPath.c_str(), "q")); data) {
    size = data->size();
    mtime = data->mtime();
  }
  header_.fileName = dataPath;
  header_.fileSize = size >= 0 ? size : kUnknown;
  header_.timestamp = mtime >= 0 ? mtime * 1000 : kUnknown;
  header_.flags = 0;
  std::erase_if(header_.properties, [](const auto& p) { return isDictKey(p.first); });
  for (const Contig& c : contigs_)
    header_.properties.emplace_back(kDictPrefix + std::string(c.name), std::to_string(c.end));

  std::vector<const ChrIndex*> records;  // in contig-list order
  for (std::size_t k = 0; k < contigs_.size(); ++k) {
    ContigIndex* index = contigIndexes_[k].get();
    if (!index) continue;
    auto* chr = dynamic_cast<ChrIndex*>(index);
    if (!chr) throw std::logic_error("linear index: contig " + std::string(contigs_[k].name) + " has a foreign index");
    chr->optimize(optimizeThreshold_);
    records.push_back(chr);
  }

  const std::string idxPath = dataPath + ".idx";
  const char* path = idxPath.c_str();
  std::unique_ptr<IOHandle> out(openIOHandle(path, "w"));
  saveFailure_.clear();
  if (!out) return saveFailed("Failed to create index file %s: %s\n", path, std::strerror(errno));
  // A failed save removes what it wrote: a partial index must not pass for one.
  auto fail = [&](const char* format) {
    saveFailed(format, path, failureText(*out));
    out->close();
    out.reset();
    runFiles().discardOutput(idxPath);
    return false;
  };

  std::string head;
  const Header& h = header_;
  putInt32(head, h.magic);
  putInt32(head, h.indexType);
  putInt32(head, h.version);
  putCString(head, h.fileName);
  putInt64(head, h.fileSize);
  putInt64(head, h.timestamp);
  putCString(head, h.md5);
  putInt32(head, h.flags);
  putInt32(head, static_cast<std::int32_t>(h.properties.size()));
  for (const auto& [key, value] : h.properties) {
    putCString(head, key);
    putCString(head, value);
  }
  if (!writeAll(*out, head)) return fail("Failed to save header to index file %s: %s\n");

  std::string count;
  putInt32(count, static_cast<std::int32_t>(records.size()));
  if (!writeAll(*out, count)) return fail("Failed to save indices to index file %s: %s\n");
  for (const ChrIndex* record : records)
    if (!record->save(*out)) return fail("Failed to save indices to index file %s: %s\n");

  if (out->close() < 0) {
    saveFailed("Failed to close file %s: %s\n", path, out->error_text());
    out.reset();
    runFiles().discardOutput(idxPath);
    return false;
  }
  return true;
}
