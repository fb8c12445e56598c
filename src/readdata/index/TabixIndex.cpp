// TabixIndex.cpp: the per-contig part of tabix indexes: binning, the linear
// window index, queries, merging and bin folding (tabix format, as in SAMv1
// section 5.1.1 for the bins).
#include <algorithm>
#include <stdexcept>
#include <string>

#include "readdata/index/OffsetTranslator.h"
#include "readdata/index/Tabix.h"

// Levels from the finest (shift 14, bins of 16384 positions) to the whole
// range (shift 29, bin 0); a level's first bin is (2^(29 - shift) - 1) / 7.
static constexpr int kShifts[] = {14, 17, 20, 23, 26, 29};

static constexpr std::uint32_t levelOffset(int shift) { return ((1u << (29 - shift)) - 1) / 7; }

std::uint32_t Tabix::binOf(std::uint32_t start, std::uint32_t end) {
  std::uint32_t last = end - 1;
  for (int s : kShifts)
    if (s < 29 && (start >> s) == (last >> s)) return levelOffset(s) + (start >> s);
  return 0;
}

Tabix::Index::Index(const char* name) : ContigIndex(name), currentBin_(bins_.end()) {}

Tabix::Index::~Index() = default;

void Tabix::Index::dropData() {
  bins_.clear();
  currentBin_ = bins_.end();
  linearOffsets_.clear();  // keeps its storage for the next reload
  firstWindow_ = -1;
}

bool Tabix::Index::query(std::uint32_t start, std::uint32_t end,
                         std::vector<GenomeIndex::Chunk>& chunks) const {
  // Nothing can be indexed at or beyond kMaxPosition.
  end = std::min(end, kMaxPosition);
  if (start >= end) return false;
  std::int64_t minOffset = 0;
  bool reached = false;  // some record reaches the window of `start`, or a later one
  if (!linearOffsets_.empty()) {
    std::int64_t w = std::int64_t(start >> kWindowShift) - firstWindow_;
    reached = w < std::int64_t(linearOffsets_.size());
    w = std::clamp<std::int64_t>(w, 0, std::int64_t(linearOffsets_.size()) - 1);
    minOffset = linearOffsets_[static_cast<std::size_t>(w)];
  }
  for (int i = 5; i >= 0; --i) {
    int s = kShifts[i];
    std::uint32_t first = levelOffset(s) + (start >> s);
    std::uint32_t last = levelOffset(s) + ((end - 1) >> s);
    for (auto it = bins_.lower_bound(first); it != bins_.end() && it->first <= last; ++it)
      for (const GenomeIndex::Chunk& c : it->second)
        if (c.second > minOffset) chunks.push_back(c);
  }
  // Every record reaching the window lies at or after its linear offset,
  // where the first chunk begins unless no record reaches it (then a window
  // of records more is read) or the index lost the bin of the first records:
  // reading starts there rather than past them.
  if (reached && minOffset > 0) {
    std::int64_t first = std::max(endOffset_, minOffset);
    for (const GenomeIndex::Chunk& c : chunks) first = std::min(first, c.first);
    if (first > minOffset) chunks.emplace_back(minOffset, first);
  }
  if (chunks.empty()) return false;
  mergeChunks(chunks, 0);
  return true;
}

void Tabix::Index::add(std::uint32_t start, std::uint32_t end, std::int64_t offset) {
  checkOrder(start);
  if (end <= start)
    throw std::logic_error("tabix index of contig " + name_ + ": empty record at " +
                           std::to_string(start));
  // Beyond 2^29 the scheme has no bin; a wrong bin would hide the record.
  if (end > kMaxPosition)
    throw std::runtime_error(
        "contig " + name_ + ": record at position " + std::to_string(std::uint64_t(start) + 1) +
        " lies beyond what a tabix index can hold (" + std::to_string(kMaxPosition) + ")");
  std::uint32_t last = end - 1;
  // Each window up to the record's last one gets the offset of the first
  // record that reaches into it.
  if (linearOffsets_.empty()) firstWindow_ = static_cast<std::int32_t>(start >> kWindowShift);
  std::int64_t w = std::int64_t(last >> kWindowShift) - firstWindow_;
  while (std::int64_t(linearOffsets_.size()) <= w) linearOffsets_.push_back(endOffset_);

  std::uint32_t bin = binOf(start, end);
  if (currentBin_ != bins_.end() && currentBin_->first == bin && !currentBin_->second.empty()) {
    currentBin_->second.back().second = offset;
  } else {
    currentBin_ = bins_.try_emplace(bin).first;
    currentBin_->second.emplace_back(endOffset_, offset);
  }
  endOffset_ = offset;
  lastStart_ = start;
  ++featureCount_;
}

void Tabix::Index::shift(std::int32_t count, std::int64_t offset) {
  featureCount_ -= count;
  for (std::int64_t& o : linearOffsets_) {
    if (o >= offset) break;
    o = offset;
  }
  for (auto& [bin, chunks] : bins_) {
    if (chunks.empty()) continue;
    if (offset >= chunks.front().second) {
      auto keep = std::find_if(chunks.begin(), chunks.end(),
                               [&](const GenomeIndex::Chunk& c) { return c.second > offset; });
      chunks.erase(chunks.begin(), keep);
    }
    if (!chunks.empty() && chunks.front().first < offset) chunks.front().first = offset;
  }
  startOffset_ = offset;
}

void Tabix::Index::add(const GenomeIndex::ContigIndex& otherBase, const BlockMap& map) {
  auto* other = dynamic_cast<const Tabix::Index*>(&otherBase);
  if (!other) throw std::logic_error("index merge: contig " + name_ + ": different index classes");
  if (other->featureCount_ <= 0) return;
  featureCount_ += other->featureCount_;
  countsRecords_ = countsRecords_ && other->countsRecords_;
  OffsetTranslator translate(map, endOffset_, other->startOffset_);

  // Windows already here keep their entries: their data come first.
  std::int64_t i = firstWindow_ + std::int64_t(linearOffsets_.size());
  std::int64_t stop = other->firstWindow_ + std::int64_t(other->linearOffsets_.size());
  if (i < stop && !other->linearOffsets_.empty()) {
    linearOffsets_.resize(static_cast<std::size_t>(stop - firstWindow_));
    for (std::int64_t j = i; j < stop; ++j) {
      std::int64_t k = std::max<std::int64_t>(j - other->firstWindow_, 0);
      linearOffsets_[static_cast<std::size_t>(j - firstWindow_)] =
          translate(other->linearOffsets_[static_cast<std::size_t>(k)]);
    }
  }
  endOffset_ = translate(other->endOffset_);
  for (const auto& [bin, chunks] : other->bins_) {
    if (chunks.empty()) continue;
    auto& mine = bins_[bin];
    for (const GenomeIndex::Chunk& c : chunks)
      mine.emplace_back(translate(c.first), translate(c.second));
  }
  currentBin_ = bins_.empty() ? bins_.end() : std::prev(bins_.end());
}

void Tabix::Index::compactBins(std::int64_t minSpan, bool compressedUnits) {
  const int unitShift = compressedUnits ? 16 : 0;
  bool removed = false;
  for (int i = 0; i < 5; ++i) {  // the whole-range bin 0 is never folded
    std::uint32_t first = levelOffset(kShifts[i]);
    std::uint32_t last = 8 * first;
    for (auto it = bins_.lower_bound(first); it != bins_.end() && it->first <= last;) {
      auto& chunks = it->second;
      if (!chunks.empty()) {
        std::int64_t span =
            (chunks.back().second >> unitShift) - (chunks.front().first >> unitShift);
        if (span >= minSpan) {
          ++it;
          continue;
        }
        // The parent lies on a coarser level, visited later, so its chunks
        // can move on.
        auto& parent = bins_[(it->first - 1) >> 3];
        parent.insert(parent.end(), chunks.begin(), chunks.end());
        mergeChunks(parent, unitShift);
      }
      it = bins_.erase(it);
      removed = true;
    }
  }
  if (removed) {
    for (auto& [bin, chunks] : bins_) chunks.shrink_to_fit();
    currentBin_ = bins_.end();
  }
}
