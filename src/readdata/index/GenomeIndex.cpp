// GenomeIndex.cpp: the kind-independent part of genome indexes: choosing the
// kind, the contig registry, the search for data lines no contig's data hold,
// and chunk merging.
#include "readdata/index/GenomeIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/LineRead.h"

GenomeIndex::ContigIndex::ContigIndex(const char* name) : name_(name ? name : "") {}

GenomeIndex::ContigIndex::~ContigIndex() = default;

void GenomeIndex::ContigIndex::setOffset(std::int64_t offset) {
  startOffset_ = offset;
  endOffset_ = offset;
}

void GenomeIndex::ContigIndex::finish() {}

void GenomeIndex::ContigIndex::checkOrder(std::uint32_t start) const {
  if (start < lastStart_)
    throw std::logic_error("index of contig " + name_ + ": record start " + std::to_string(start) +
                           " below the previous start " + std::to_string(lastStart_));
}

static bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::unique_ptr<GenomeIndex> GenomeIndex::create(const std::string& dataPath, const Param& param) {
  if (fileExists(dataPath + ".idx")) return std::make_unique<LinearIndex>(param);
  if (fileExists(dataPath + ".tbi")) return std::make_unique<Tabix>(param);
  // The rule that makes the file BGZF makes its index tabix.
  if (hasGzExtension(dataPath.c_str())) return std::make_unique<Tabix>(param);
  return std::make_unique<LinearIndex>(param);
}

GenomeIndex::GenomeIndex(const Param& param) : param_(param) {}

GenomeIndex::~GenomeIndex() = default;

bool GenomeIndex::saveFailed(const char* format, const char* path, const std::string& cause) {
  const int n = std::snprintf(nullptr, 0, format, path, cause.c_str());
  std::string text(static_cast<std::size_t>(std::max(n, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path, cause.c_str());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  saveFailure_ = std::move(text);
  return false;
}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const std::string& name) {
  const std::int32_t k = positionOf(name);
  return k < 0 ? nullptr : contigIndexes_[static_cast<std::size_t>(k)].get();
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

std::size_t GenomeIndex::setContigs(const std::vector<Contig>& contigs) {
  const std::vector<Contig> before = std::exchange(contigs_, {});
  std::vector<std::unique_ptr<ContigIndex>> indexes = std::exchange(contigIndexes_, {});
  const NameSlots beforePositions = std::exchange(positions_, {});
  auto beforeName = [&before](std::int32_t k) { return before[static_cast<std::size_t>(k)].name; };
  contigs_.reserve(contigs.size());
  contigIndexes_.reserve(contigs.size());
  positions_.reset(contigs.size());
  for (const Contig& c : contigs) {
    const std::int32_t was = beforePositions.find(c.name, beforeName);
    const auto k = static_cast<std::int32_t>(contigs_.size());
    contigs_.push_back(c);
    contigs_.back().name = was >= 0 ? beforeName(was) : names_.keep(c.name);
    std::unique_ptr<ContigIndex>& index = contigIndexes_.emplace_back();
    // A repeated name is listed again; its index stays with the first.
    if (positions_.enter(k, nameAt()) == k && was >= 0) index = std::move(indexes[static_cast<std::size_t>(was)]);
  }
  for (std::size_t k = 0; k < before.size(); ++k)
    if (indexes[k]) registerContig(before[k].name) = std::move(indexes[k]);
  return contigs_.size();
}

std::unique_ptr<GenomeIndex::ContigIndex>& GenomeIndex::registerContig(std::string_view name) {
  std::int32_t k = positions_.find(name, nameAt());
  if (k < 0) {
    k = static_cast<std::int32_t>(contigs_.size());
    contigs_.push_back(Contig{names_.keep(name), 0, 0});
    contigIndexes_.emplace_back();
    positions_.enter(k, nameAt());
  }
  return contigIndexes_[static_cast<std::size_t>(k)];
}

void GenomeIndex::addContigIndex(std::unique_ptr<ContigIndex> index) {
  std::unique_ptr<ContigIndex>& slot = registerContig(index->name());
  if (slot) throw std::logic_error("genome index: contig " + index->name() + " indexed twice");
  featureCount_ += static_cast<std::uint32_t>(index->featureCount());
  slot = std::move(index);
}

// An offset of `data` at or past which it holds no line, or -1 when its size
// is unknown: its size for plain text; for BGZF, as a virtual offset, 28
// bytes before its end, where only the end-of-file block fits (a block that
// holds data is longer).
static std::int64_t noLinesFrom(IOHandle& data, bool bgzf) {
  const std::int64_t size = data.size();
  if (size < 0) return -1;
  if (!bgzf) return size;
  if (size >= (std::int64_t{1} << 47)) return -1;
  return std::max<std::int64_t>(size - BGZFHandle::kEofBlockSize, 0) << 16;
}

std::int64_t GenomeIndex::firstUnlistedLine(IOHandle& data, bool bgzf, std::int64_t from, char meta,
                                            std::string& line, std::int64_t* listedFrom) const {
  std::vector<Chunk> spans;
  for (const auto& index : contigIndexes_)
    if (index && index->startOffset() < index->endOffset())
      spans.emplace_back(index->startOffset(), index->endOffset());
  // Indexes list their contigs in file order: the sort is for other ones.
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  // The first line of [begin, end) that is no header line (end -1: up to the
  // end of the data). `end` is where a contig's data begin: the line that
  // ends past it is theirs, also where an offset at a block's end names the
  // next block's start.
  auto stretch = [&](std::int64_t begin, std::int64_t end) -> std::int64_t {
    if (data.seek(begin, SEEK_SET) < 0) return -2;
    for (;;) {
      const std::int64_t at = data.seek(0, SEEK_CUR);
      const int got = readWholeLine(data, line);
      if (at < 0 || got < 0) return -2;
      if (got == 0) return -1;
      if (end >= 0 && data.seek(0, SEEK_CUR) > end) return -1;
      if (line[0] != meta) return at;
    }
  };
  // The first line of the stretches between the spans, and after them.
  auto between = [&]() -> std::int64_t {
    std::int64_t at = from;
    for (const Chunk& span : spans) {
      if (span.first > at)
        if (const std::int64_t found = stretch(at, span.first); found != -1) return found;
      at = std::max(at, span.second);
    }
    const std::int64_t end = noLinesFrom(data, bgzf);
    return end >= 0 && at >= end ? -1 : stretch(at, -1);
  };
  const std::int64_t found = between();
  if (listedFrom) *listedFrom = found;
  if (found == -2 || unlistedLine_ < from || (found >= 0 && found < unlistedLine_)) return found;
  if (data.seek(unlistedLine_, SEEK_SET) < 0 || readWholeLine(data, line) <= 0) return -2;
  if (listedFrom) *listedFrom = unlistedRunStart_ >= from ? unlistedRunStart_ : unlistedLine_;
  return unlistedLine_;
}

void mergeChunks(std::vector<GenomeIndex::Chunk>& chunks, int shift) {
  if (chunks.empty()) return;
  std::sort(chunks.begin(), chunks.end());
  std::size_t cur = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if ((chunks[i].first >> shift) <= (chunks[cur].second >> shift))
      chunks[cur].second = std::max(chunks[cur].second, chunks[i].second);
    else
      chunks[++cur] = chunks[i];
  }
  chunks.resize(cur + 1);
}
