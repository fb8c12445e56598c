// LinearChrIndex.cpp: the linear contig record of .idx files (index type 1).
#include "readdata/index/LinearChrIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "readdata/index/IndexIO.h"
#include "readdata/index/OffsetTranslator.h"

LinearChrIndex::LinearChrIndex(const char* name, std::int32_t binWidth)
    : ChrIndex(name), binWidth_(binWidth) {}

bool LinearChrIndex::query(std::uint32_t start, std::uint32_t,
                           std::vector<GenomeIndex::Chunk>& chunks) const {
  if (binOffsets_.empty()) return false;
  // A record overlapping the window starts at most longestFeature before it.
  std::int64_t longest = std::max<std::int32_t>(longestFeature_, 0);
  std::int64_t s = start > longest ? start - longest : 0;
  std::int64_t i = s / binWidth_ - firstBin_;
  if (i >= static_cast<std::int64_t>(binOffsets_.size())) return false;
  chunks.emplace_back(binOffsets_[std::max<std::int64_t>(i, 0)], binOffsets_.back());
  return true;
}

void LinearChrIndex::finish() { binOffsets_.push_back(endOffset_); }

void LinearChrIndex::add(std::uint32_t start, std::uint32_t end, std::int64_t offset) {
  checkOrder(start);
  longestFeature_ = std::max<std::int64_t>(longestFeature_, std::int64_t(end) - start);
  std::int64_t bin = start / binWidth_;
  std::size_t needed = 1;
  if (binOffsets_.empty())
    firstBin_ = static_cast<std::int32_t>(bin);
  else
    needed = static_cast<std::size_t>(bin - firstBin_ + 1);
  // Bins without a record start of their own point at the next record.
  while (binOffsets_.size() < needed) binOffsets_.push_back(endOffset_);
  endOffset_ = offset;
  lastStart_ = start;
  ++featureCount_;
}

void LinearChrIndex::add(const GenomeIndex::ContigIndex& otherBase, const BlockMap& map) {
  auto* other = dynamic_cast<const LinearChrIndex*>(&otherBase);
  if (!other) throw std::logic_error("index merge: contig " + name_ + ": different index classes");
  if (featureCount_ == 0) binWidth_ = other->binWidth_;
  if (binWidth_ != other->binWidth_)
    throw std::logic_error("index merge: contig " + name_ + ": different bin widths");
  if (other->binOffsets_.empty()) return;
  OffsetTranslator translate(map, endOffset_, other->startOffset_);
  featureCount_ += other->featureCount_;
  longestFeature_ = std::max(longestFeature_, other->longestFeature_);
  std::int64_t i = firstBin_ + static_cast<std::int64_t>(binOffsets_.size());
  // The other's trailing end-of-data entry is not a bin.
  std::int64_t last = other->firstBin_ + static_cast<std::int64_t>(other->binOffsets_.size()) - 1;
  if (i < last) {
    binOffsets_.resize(static_cast<std::size_t>(last - firstBin_));
    for (std::int64_t j = i; j < last; ++j) {
      std::int64_t k = std::max<std::int64_t>(j - other->firstBin_, 0);
      binOffsets_[j - firstBin_] = translate(other->binOffsets_[k]);
    }
  }
  endOffset_ = translate(other->endOffset_);
}

void LinearChrIndex::shift(std::int32_t count, std::int64_t offset) {
  featureCount_ -= count;
  for (std::int64_t& o : binOffsets_) {
    if (o >= offset) break;
    o = offset;
  }
  startOffset_ = offset;
}

void LinearChrIndex::optimize(double threshold) {
  if (binOffsets_.size() < 2 || binWidth_ == kMaxBinWidth) return;
  std::int64_t span = binOffsets_.back() - binOffsets_.front();
  std::int64_t maxBin = 0;
  for (std::size_t i = 1; i < binOffsets_.size(); ++i)
    maxBin = std::max(maxBin, binOffsets_[i] - binOffsets_[i - 1]);
  double q = std::floor(threshold * double(span) / (double(maxBin) * double(featureCount_)));
  if (!std::isfinite(q) || q < 2 || q > std::numeric_limits<std::int32_t>::max()) return;
  auto factor = static_cast<std::int64_t>(q);
  auto n = static_cast<std::int64_t>(binOffsets_.size());
  std::int64_t bins = (n + firstBin_ - 2 + factor) / factor;
  std::vector<std::int64_t> coarse;
  coarse.reserve(static_cast<std::size_t>(bins) + 1);
  for (std::int64_t j = 0; j < bins; ++j)
    coarse.push_back(binOffsets_[std::max<std::int64_t>(j * factor - firstBin_, 0)]);
  coarse.push_back(binOffsets_.back());
  binOffsets_ = std::move(coarse);
  firstBin_ = 0;
  binWidth_ = static_cast<std::int32_t>(binWidth_ * factor);
}

bool LinearChrIndex::load(IOHandle& in, std::int64_t dataEnd, std::string& error) {
  using namespace indexio;
  std::int32_t nBins, reserved;
  if (!readCString(in, name_)) return false;
  if (std::string fault = contigNameFault(name_); !fault.empty()) {
    error = fault;
    return false;
  }
  // The reserved field is ignored: older writers kept a block size there.
  if (!readInt32(in, binWidth_) || !readInt32(in, nBins) || !readInt32(in, longestFeature_) ||
      !readInt32(in, reserved) || !readInt32(in, featureCount_))
    return false;
  const std::string contig = "contig " + name_;
  if (nBins < 0) {
    error = "negative bin count for " + contig;
    return false;
  }
  if (binWidth_ <= 0) {
    error = "bin width " + std::to_string(binWidth_) + " for " + contig;
    return false;
  }
  // Positions are 32-bit: no bin can start at 2^32 or beyond.
  if (nBins > 0 && std::int64_t(nBins - 1) * binWidth_ >= (std::int64_t{1} << 32)) {
    error = contig + ": " + std::to_string(nBins) + " bins of " + std::to_string(binWidth_) +
            " positions reach past 2^32";
    return false;
  }
  if (longestFeature_ < 0) {
    error = contig + ": longest feature " + std::to_string(longestFeature_) + " is negative";
    return false;
  }
  if (featureCount_ < 0) {
    error = contig + ": feature count " + std::to_string(featureCount_) + " is negative";
    return false;
  }
  firstBin_ = 0;
  binOffsets_.clear();
  // Grown as read, so a corrupt count cannot claim memory the file does not hold.
  for (std::int64_t i = 0; i <= nBins; ++i) {
    std::int64_t o;
    if (!readInt64(in, o)) return false;
    // Each bin begins where the one before it does or later, and the last
    // entry, the end of the contig's data, ends them all: an offset that goes
    // back hides the records between.
    auto which = [i, nBins] {
      return i == nBins ? std::string("the end of its data") : "the offset of bin " + std::to_string(i);
    };
    if (o < 0 || (dataEnd >= 0 && o > dataEnd)) {
      error = contig + ": " + which() + " (" + std::to_string(o) + ") lies " +
              (o < 0 ? "below 0"
                     : "past the end of the data file (" + std::to_string(dataEnd) + ")" + kStaleIndexRemedy);
      return false;
    }
    if (!binOffsets_.empty() && o < binOffsets_.back()) {
      error = contig + ": " + which() + " (" + std::to_string(o) + ") lies before the offset of bin " +
              std::to_string(i - 1) + " (" + std::to_string(binOffsets_.back()) + ")";
      return false;
    }
    binOffsets_.push_back(o);
  }
  startOffset_ = binOffsets_.front();
  endOffset_ = binOffsets_.back();
  return true;
}

bool LinearChrIndex::save(IOHandle& out) const {
  using namespace indexio;
  std::string buf;
  std::int64_t nBins = firstBin_ + static_cast<std::int64_t>(binOffsets_.size()) - 1;
  putCString(buf, name_);
  putInt32(buf, binWidth_);
  putInt32(buf, static_cast<std::int32_t>(std::max<std::int64_t>(nBins, 0)));
  putInt32(buf, longestFeature_);
  putInt32(buf, 0);
  putInt32(buf, featureCount_);
  // Bins before the first stored one repeat its offset. An index that was
  // never finished still gets the one entry a reader expects.
  if (binOffsets_.empty()) putInt64(buf, endOffset_);
  for (std::int64_t i = 0; i <= nBins; ++i)
    putInt64(buf, binOffsets_[std::max<std::int64_t>(i - firstBin_, 0)]);
  return writeAll(out, buf);
}
