// IntervalTreeChrIndex.cpp: the interval-tree contig record of .idx files
// (index type 2).
#include "readdata/index/IntervalTreeChrIndex.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "readdata/index/IndexIO.h"
#include "readdata/index/OffsetTranslator.h"

// Groups a contig's records into intervals and answers queries with the data ranges of those that
// overlap. Records passed to add gather in pending_, which insert moves into intervals_ when it is
// full or when finish is called. The vector must stay sorted by this order and its maxEnd values
// must be current, because search prunes by both; each change to the vector is therefore followed
// by computeMaxEnd. Merging and saving look at closed intervals only, so finish has to come first.
static bool treeOrder(const FeatureInterval& a, const FeatureInterval& b) {
  return std::tie(a.start, a.end, a.startOffset, a.endOffset) <
         std::tie(b.start, b.end, b.startOffset, b.endOffset);
}

IntervalTreeChrIndex::IntervalTreeChrIndex(const char* name) : ChrIndex(name) {}

void IntervalTreeChrIndex::insert(const FeatureInterval& interval) {
  // Equal elements keep their insertion order, as in a multiset.
  auto at = std::upper_bound(intervals_.begin(), intervals_.end(), interval, treeOrder);
  intervals_.insert(at, interval);
  computeMaxEnd(0, intervals_.size());
}

// Works bottom up: a node's value is the largest of its own end and the results of its two halves.
// With ends 500, 300 and 900, the middle element gets 900 and the outer two keep 500 and 900. The
// midpoint formula must match the one in search, or the two would see different trees.
std::uint32_t IntervalTreeChrIndex::computeMaxEnd(std::size_t lo, std::size_t hi) {
  // An empty half gives 0, which cannot raise an unsigned maximum.
  if (lo >= hi) return 0;
  std::size_t mid = lo + (hi - lo) / 2;
  FeatureInterval& e = intervals_[mid];
  e.maxEnd = std::max({e.end, computeMaxEnd(lo, mid), computeMaxEnd(mid + 1, hi)});
  return e.maxEnd;
}

void IntervalTreeChrIndex::search(std::size_t lo, std::size_t hi, std::uint32_t start,
                                  std::uint32_t end,
                                  std::vector<GenomeIndex::Chunk>& chunks) const {
  if (lo >= hi) return;
  std::size_t mid = lo + (hi - lo) / 2;
  const FeatureInterval& e = intervals_[mid];
  // No interval in this range ends after start, so the whole subtree is skipped. Ends are
  // exclusive: a query from 100 does not match an interval that ends at 100.
  if (start >= e.maxEnd) return;
  // The left half is searched before this element's start is tested, since its intervals start no
  // later and may still overlap.
  search(lo, mid, start, end, chunks);
  if (e.start >= end) return;  // everything to the right starts later
  if (start < e.end) chunks.emplace_back(e.startOffset, e.endOffset);
  search(mid + 1, hi, start, end, chunks);
}

bool IntervalTreeChrIndex::query(std::uint32_t start, std::uint32_t end,
                                 std::vector<GenomeIndex::Chunk>& chunks) const {
  search(0, intervals_.size(), start, end, chunks);
  mergeChunks(chunks, 0);
  return !chunks.empty();
}

// The next interval's data begin where the last one's ended, which leaves no gap between them. The
// old positions stay in place until add overwrites them.
void IntervalTreeChrIndex::restartPending() {
  pending_.featureCount = 0;
  pending_.startOffset = pending_.endOffset;
}

void IntervalTreeChrIndex::setOffset(std::int64_t offset) {
  ContigIndex::setOffset(offset);
  pending_.startOffset = pending_.endOffset = offset;
  pending_.featureCount = 0;
}

void IntervalTreeChrIndex::add(std::uint32_t start, std::uint32_t end, std::int64_t offset) {
  // Must run before lastStart_ takes the new start below.
  checkOrder(start);
  ++featureCount_;
  // Here `offset` is where the record ends. The interval's startOffset is left alone, as setOffset
  // or restartPending has already put it at the end of the preceding data.
  if (pending_.featureCount == 0) {
    pending_.start = start;
    pending_.end = end;
    pending_.endOffset = offset;
    pending_.featureCount = 1;
  } else {
    pending_.end = end;  // the last record's end, as the file format has it
    pending_.endOffset = offset;
    // The 600th record closes the interval, and the 601st opens the next through the branch above.
    if (++pending_.featureCount == kRecordsPerInterval) {
      insert(pending_);
      restartPending();
    }
  }
  endOffset_ = offset;
  lastStart_ = start;
}

void IntervalTreeChrIndex::finish() {
  // After exactly 1200 records add has already stored two intervals, and this adds a third whose
  // data range is empty.
  insert(pending_);
  restartPending();
}

// Appends another contig index of the same class, moving its offsets to where its data land after
// this one's. The records counted in featureCount_ include pending ones, but only closed intervals
// are copied, so both sides must be finished beforehand.
void IntervalTreeChrIndex::add(const GenomeIndex::ContigIndex& otherBase, const BlockMap& map) {
  auto* other = dynamic_cast<const IntervalTreeChrIndex*>(&otherBase);
  if (!other) throw std::logic_error("index merge: contig " + name_ + ": different index classes");
  if (other->featureCount_ <= 0) return;
  // Built from the old endOffset_, so it has to precede the assignment that replaces it.
  OffsetTranslator translate(map, endOffset_, other->startOffset_);
  featureCount_ += other->featureCount_;
  endOffset_ = translate(other->endOffset_);
  // Copied by value because the other index stays unchanged. The copied maxEnd is out of date
  // until the recomputation below.
  for (FeatureInterval e : other->intervals_) {
    e.startOffset = translate(e.startOffset);
    e.endOffset = translate(e.endOffset);
    intervals_.push_back(e);
  }
  std::stable_sort(intervals_.begin(), intervals_.end(), treeOrder);
  computeMaxEnd(0, intervals_.size());
  // A record added next (a block joined across a shard boundary) opens a new
  // interval at the merged end.
  pending_.featureCount = 0;
  pending_.startOffset = pending_.endOffset = endOffset_;
}

void IntervalTreeChrIndex::shift(std::int32_t count, std::int64_t offset) {
  featureCount_ -= count;
  // Drops data before `offset` and stops at the first interval that starts there or later. With
  // offset 500, the range 0 to 400 is erased, 400 to 900 becomes 500 to 900, and 900 to 1200 ends
  // the loop. Genomic positions are not trimmed.
  for (auto it = intervals_.begin(); it != intervals_.end() && it->startOffset < offset;) {
    if (it->endOffset <= offset) {
      it = intervals_.erase(it);
    } else {
      it->startOffset = offset;
      ++it;
    }
  }
  // Erasing elements changes which one is the middle of each range, so the old maxEnd values no
  // longer fit.
  computeMaxEnd(0, intervals_.size());
  startOffset_ = offset;
}

void IntervalTreeChrIndex::optimize(double) {}

// Returning false with `error` empty means that the stream ended or failed; LinearIndex::load then
// fills in failureText.
bool IntervalTreeChrIndex::load(IOHandle& in, std::int64_t dataEnd, std::string& error) {
  using namespace indexio;
  std::int32_t count;
  if (!readCString(in, name_)) return false;
  if (std::string fault = contigNameFault(name_); !fault.empty()) {
    error = fault;
    return false;
  }
  if (!readInt32(in, count)) return false;
  const std::string contig = "contig " + name_;
  if (count < 0) {
    error = "negative interval count for " + contig;
    return false;
  }
  // Starting values for the minimum and maximum taken over the intervals below.
  startOffset_ = std::numeric_limits<std::int64_t>::max();
  endOffset_ = 0;
  intervals_.clear();
  struct Raw {
    std::int32_t start, end, size;
    std::int64_t position;
  };
  // Read whole before they are judged, so that a count past the end of the
  // file tells a truncated file rather than the bytes after the record.
  std::vector<Raw> raw;
  for (std::int32_t i = 0; i < count; ++i) {
    Raw r;
    // In the file the position comes before the size, unlike the member order of Raw.
    if (!readInt32(in, r.start) || !readInt32(in, r.end) || !readInt64(in, r.position) ||
        !readInt32(in, r.size))
      return false;
    raw.push_back(r);
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The names bind in Raw's member order, so reordering the struct would silently swap values.
    const auto [start, end, size, position] = raw[i];
    // Starts are 1-based; an interval ends at or after its first record's
    // start (a contig closed without records ends just before it), and its
    // data lie inside the data file.
    auto where = [&contig, i] { return contig + ", interval " + std::to_string(i); };
    // Testing start first keeps start - 1 from overflowing. Start 5 with end 4 is accepted as
    // empty, but end 3 is refused.
    if (start < 1 || end < start - 1) {
      error = where() + ": positions " + std::to_string(start) + " to " + std::to_string(end);
      return false;
    }
    // A negative dataEnd means the data's size is unknown; the limit then only keeps position +
    // size within 64 bits.
    const std::int64_t last = dataEnd >= 0 ? dataEnd : std::numeric_limits<std::int64_t>::max();
    // Subtracting avoids the overflow that position + size could cause. With dataEnd 1000 and size
    // 200, position 800 passes and 801 fails.
    if (position < 0 || size < 0 || position > last - size) {
      error = where() + ": data of " + std::to_string(size) + " bytes at offset " + std::to_string(position) +
              (position < 0 || size < 0 ? ""
               : dataEnd >= 0           ? " reach past the end of the data file (" + std::to_string(dataEnd) + ")" +
                                        kStaleIndexRemedy
                                        : " reach past the largest offset");
      return false;
    }
    FeatureInterval e;
    e.start = static_cast<std::uint32_t>(start) - 1u;  // the file's starts are 1-based
    // A 1-based inclusive end equals a 0-based exclusive one, so only the start is shifted: 101 to
    // 200 in the file becomes 100 to 200 here.
    e.end = static_cast<std::uint32_t>(end);
    e.startOffset = position;
    e.endOffset = position + size;
    intervals_.push_back(e);
    startOffset_ = std::min(startOffset_, e.startOffset);
    endOffset_ = std::max(endOffset_, e.endOffset);
  }
  // Nothing above requires the file's intervals to be in tree order, which search depends on.
  std::stable_sort(intervals_.begin(), intervals_.end(), treeOrder);
  computeMaxEnd(0, intervals_.size());
  // After loading this counts intervals: 1500 records saved as groups of 600, 600 and 300 come
  // back as 3.
  featureCount_ = count;  // the file keeps no record count
  return true;
}

// Writes the layout that load reads, undoing its shift of the start. maxEnd is left out because
// load recomputes it.
bool IntervalTreeChrIndex::save(IOHandle& out) const {
  using namespace indexio;
  std::string buf;
  putCString(buf, name_);
  putInt32(buf, static_cast<std::int32_t>(intervals_.size()));
  for (const FeatureInterval& e : intervals_) {
    putInt32(buf, static_cast<std::int32_t>(e.start + 1));
    putInt32(buf, static_cast<std::int32_t>(e.end));
    putInt64(buf, e.startOffset);
    putInt32(buf, static_cast<std::int32_t>(e.endOffset - e.startOffset));
  }
  return writeAll(out, buf);
}
