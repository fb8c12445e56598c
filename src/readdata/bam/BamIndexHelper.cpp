// BamIndexHelper.cpp: adding records, finishing, and merging shard builders
// into a whole-file builder (bins and linear index as in SAM/BAM spec 5.2).
#include "readdata/bam/BamIndexHelper.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr uint32_t kPseudoBin = BamIndex::kPseudoBin;
constexpr uint32_t kMaxBin = kPseudoBin - 1;
constexpr int kWindowShift = 14;

// Debugging and tuning switches; they do not change during a run.
bool pseudoBinDisabled() {
  static const bool off = std::getenv("disable_bam_max_bin") != nullptr;
  return off;
}

bool dumpAdds() {
  static const bool on = std::getenv("bam_index_dump") != nullptr;
  return on;
}

}  // namespace

BamIndexHelper::BamIndexHelper(BamIndex& index, uint64_t firstOffset)
    : nRef_(index.nRef),
      saveOff_(firstOffset),
      offBeg_(firstOffset),
      nNoCoor_(index.nNoCoor),
      index_(&index) {}

BamIndexHelper::BamIndexHelper(int32_t firstRef, int32_t firstStart, uint64_t firstOffset)
    : firstRef_(firstRef),
      nRef_(1),
      saveOff_(firstOffset),
      offBeg_(firstOffset),
      linearBase_(firstStart & ~((1 << kWindowShift) - 1)) {
  contigs_.push_back({firstRef, {}, {}});
}

BamIndexHelper::~BamIndexHelper() {
  if (index_) index_->nNoCoor = nNoCoor_;
}

void BamIndexHelper::close() {}

void BamIndexHelper::checkRange(int32_t tid) const {
  int64_t k = static_cast<int64_t>(tid) - firstRef_;
  // Records of a contig the header does not have would index outside the index.
  if (k < 0 || k >= nRef_)
    throw std::runtime_error(formatErrorMessage("Contig %d is out of range for bam index\n", tid));
}

std::size_t BamIndexHelper::placeOf(int32_t tid) const {
  // Nearly always the last one: the contig being added to.
  if (!contigs_.empty() && contigs_.back().tid == tid) return contigs_.size() - 1;
  auto it = std::lower_bound(contigs_.begin(), contigs_.end(), tid,
                             [](const Contig& c, int32_t t) { return c.tid < t; });
  return static_cast<std::size_t>(it - contigs_.begin());
}

const BamIndexHelper::Contig* BamIndexHelper::findContig(int32_t tid) const {
  const std::size_t at = placeOf(tid);
  return at < contigs_.size() && contigs_[at].tid == tid ? &contigs_[at] : nullptr;
}

BamIndexHelper::Contig& BamIndexHelper::contig(int32_t tid) {
  checkRange(tid);
  const std::size_t at = placeOf(tid);
  if (at < contigs_.size() && contigs_[at].tid == tid) return contigs_[at];
  return *contigs_.insert(contigs_.begin() + static_cast<std::ptrdiff_t>(at), Contig{tid, {}, {}});
}

const BamIndexHelper::BinMap& BamIndexHelper::binsOf(int32_t tid) const {
  static const BinMap kNone;
  checkRange(tid);
  const Contig* c = findContig(tid);
  return c ? c->bins : kNone;
}

const std::vector<uint64_t>& BamIndexHelper::linearOf(int32_t tid) const {
  static const std::vector<uint64_t> kNone;
  checkRange(tid);
  const Contig* c = findContig(tid);
  return c ? c->linear : kNone;
}

// The pseudo-bin holds (first offset, end offset) and (mapped, unmapped counts).
void BamIndexHelper::addPseudoBin(int32_t tid, uint64_t end) {
  if (pseudoBinDisabled()) return;
  auto& pseudo = bins(tid)[kPseudoBin];
  pseudo.emplace_back(offBeg_, end);
  pseudo.emplace_back(nMapped_, nUnmapped_);
}

int32_t BamIndexHelper::bi_add(int32_t t, int32_t beg, int32_t end, uint32_t flag, uint64_t v, const char* name) {
  if (dumpAdds())
    std::fprintf(stderr, "bi_add: %d %d %d %d %lld\n", t, beg, end, static_cast<int>(flag), static_cast<long long>(v));
  if (!name) name = "";
  // A placed record after the unplaced ones is unsorted input; the index could
  // not describe it (finish ends the last contig where the unplaced ones begin).
  if (t >= 0 && firstNoCoorOff_ != kUnset)
    throw std::runtime_error(formatErrorMessage("Read %s is not sorted: refID %d > refID %d\n", name, -1, t));
  // Checked before anything changes, so a rejected record leaves no trace.
  if (t >= 0) {
    if (curRef_ > t)
      throw std::runtime_error(formatErrorMessage("Read %s is not sorted: refID %d > refID %d\n", name, curRef_, t));
    if (curRef_ == t && lastPos_ > beg)
      throw std::runtime_error(formatErrorMessage("Read %s is not sorted: %u > %u on refID %d\n", name,
                                                  static_cast<unsigned>(lastPos_), static_cast<unsigned>(beg), t));
    checkRange(t);
  }

  if (t < 0) {
    ++nNoCoor_;
    if (firstNoCoorOff_ == kUnset) firstNoCoorOff_ = v;
  }
  uint32_t bin = bamReg2Bin(static_cast<uint32_t>(beg), static_cast<uint32_t>(end));
  if (bin > kMaxBin) {
    std::fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", name, t,
                 static_cast<unsigned>(beg) + 1, static_cast<unsigned>(end));
    return -2;
  }

  if (t > curRef_ || (curRef_ >= 0 && t < 0)) {
    curRef_ = t;
    curBin_ = -1;
    firstBin_ = static_cast<int32_t>(bin);
  } else if (firstBin_ == -1) {
    firstBin_ = static_cast<int32_t>(bin);
  }

  if (t >= 0) {
    auto& lin = linear(t);
    int32_t a = (beg - linearBase_) >> kWindowShift;
    int32_t b = (end - linearBase_ - 1) >> kWindowShift;
    if (b >= 0 && static_cast<std::size_t>(b) >= lin.size()) lin.resize(static_cast<std::size_t>(b) + 1, kUnset);
    for (int32_t w = std::max(a, 0); w <= b; ++w)
      if (lin[static_cast<std::size_t>(w)] == kUnset) lin[static_cast<std::size_t>(w)] = v;
  }

  if (static_cast<int32_t>(bin) != curBin_) {
    if (saveBin_ != -1 && saveRef_ >= 0) bins(saveRef_)[static_cast<uint32_t>(saveBin_)].emplace_back(saveOff_, v);
    if (curBin_ == -1 && saveRef_ != -1) {
      // The previous contig ended with the record before this one.
      addPseudoBin(saveRef_, v);
      nMapped_ = nUnmapped_ = 0;
      offBeg_ = v;
    }
    saveOff_ = v;
    curBin_ = saveBin_ = static_cast<int32_t>(bin);
    saveRef_ = t;
    if (t < 0) return -1;
  }
  if (flag & 0x4) ++nUnmapped_;
  else ++nMapped_;
  lastPos_ = beg;
  return 0;
}

void BamIndexHelper::finish(uint64_t endOffset, int partial) {
  if (endOffset != kUnset || partial) {
    uint64_t end = firstNoCoorOff_ != kUnset ? firstNoCoorOff_ : endOffset;
    if (saveRef_ >= 0) {
      bins(saveRef_)[static_cast<uint32_t>(saveBin_)].emplace_back(saveOff_, end);
      addPseudoBin(saveRef_, end);
    } else if (curRef_ >= 0 && !pseudoBinDisabled()) {
      // Contigs that came in through merge_one only: their last chunk and
      // pseudo-bin end where this builder's data ends.
      BinMap& map = bins(curRef_);
      auto last = map.find(static_cast<uint32_t>(curBin_));
      if (last != map.end() && !last->second.empty()) last->second.back().second = end;
      auto pseudo = map.find(kPseudoBin);
      if (pseudo != map.end() && !pseudo->second.empty()) pseudo->second.front().second = end;
    }
  }
  if (partial) return;

  for (Contig& contig : contigs_) {
    for (auto& [bin, chunks] : contig.bins) {
      if (bin == kPseudoBin) continue;
      if (chunks.empty()) {
        chunks.emplace_back(0, 0);
        continue;
      }
      // Chunks whose gap lies inside one compressed block are read together anyway.
      std::size_t cur = 0;
      for (std::size_t i = 1; i < chunks.size(); ++i) {
        if (chunks[cur].second >> 16 == chunks[i].first >> 16) chunks[cur].second = chunks[i].second;
        else chunks[++cur] = chunks[i];
      }
      chunks.resize(cur + 1);
    }
    auto& lin = contig.linear;
    for (std::size_t w = 0; w < lin.size(); ++w)
      if (lin[w] == kUnset) lin[w] = w == 0 ? 0 : lin[w - 1];
  }
  if (!index_) return;

  // The index keeps the finished contigs in its flat arrays; the maps go.
  std::size_t nBins = 0, nChunks = 0, nWindows = 0;
  for (const Contig& contig : contigs_) {
    nBins += contig.bins.size();
    for (const auto& [bin, chunks] : contig.bins) nChunks += chunks.size();
    nWindows += contig.linear.size();
  }
  index_->reserve(nBins, nChunks, nWindows);
  for (Contig& contig : contigs_) {
    // One made only by a lookup has nothing, and must not blank what the
    // index may already hold for it.
    if (contig.bins.empty() && contig.linear.empty()) continue;
    index_->setContig(contig.tid, contig.bins, contig.linear);
    contig.bins.clear();
    contig.linear = {};
  }
  contigs_ = {};
}

void BamIndexHelper::merge_one(BamIndexBaseHelper* otherBase, int32_t t, uint64_t shift, int partial) {
  auto* other = dynamic_cast<BamIndexHelper*>(otherBase);
  if (!other) throw std::logic_error("BamIndexHelper can only merge BAM index builders");
  BamIndexHelper& o = *other;
  nNoCoor_ += o.nNoCoor_;
  if (t < 0) {
    if (firstNoCoorOff_ == kUnset && o.firstNoCoorOff_ != kUnset) firstNoCoorOff_ = o.firstNoCoorOff_ + shift;
    return;
  }
  if (t > curRef_) {
    curRef_ = t;
    curBin_ = -1;
  } else if (curRef_ > t) {
    throw std::runtime_error(formatErrorMessage("Reads are not sorted: refID %d > refID %d\n", curRef_, t));
  } else if (lastPos_ > o.lastPos_) {
    throw std::runtime_error(formatErrorMessage("Reads are not sorted: %u > %u on refID %d\n",
                                                static_cast<unsigned>(lastPos_), static_cast<unsigned>(o.lastPos_), t));
  }

  auto& lin = linear(t);
  const auto& olin = o.linear(t);
  std::size_t k0 = static_cast<std::size_t>(o.linearBase_ >> kWindowShift);
  if (lin.size() < k0 + olin.size()) lin.resize(k0 + olin.size(), kUnset);
  for (std::size_t j = 0; j < olin.size(); ++j) {
    // A finished builder has no unset windows; its leading windows hold 0.
    bool usable = partial ? olin[j] != kUnset : olin[j] != 0;
    if (lin[k0 + j] == kUnset && usable) lin[k0 + j] = olin[j] + shift;
  }

  BinMap& map = bins(t);
  for (auto& [bin, chunks] : o.bins(t)) {
    if (bin == kPseudoBin) {
      if (!chunks.empty()) {
        chunks[0].first += shift;
        chunks[0].second += shift;
      }
    } else {
      for (Chunk& c : chunks) {
        c.first += shift;
        c.second += shift;
      }
    }
    auto& mine = map[bin];
    if (bin == kPseudoBin && mine.size() >= 2 && chunks.size() >= 2) {
      mine[0].second = chunks[0].second;
      mine[1].first += chunks[1].first;
      mine[1].second += chunks[1].second;
      continue;
    }
    // The run of one bin that spans the part boundary stays one chunk.
    if (static_cast<int32_t>(bin) == curBin_ && static_cast<int32_t>(bin) == o.firstBin_ && !mine.empty() &&
        !chunks.empty()) {
      mine.back().second = chunks.front().second;
      chunks.erase(chunks.begin());
    }
    mine.insert(mine.end(), chunks.begin(), chunks.end());
  }
  curBin_ = o.curBin_;
  lastPos_ = o.lastPos_;
}

void BamIndexHelper::merge(BamIndexBaseHelper* otherBase, uint64_t shift) {
  auto* other = dynamic_cast<BamIndexHelper*>(otherBase);
  if (!other) throw std::logic_error("BamIndexHelper can only merge BAM index builders");
  // Each contig goes in as a finished part of its own, copied: merge_one
  // shifts the part it is given.
  auto mergeContig = [&](int32_t tid, BinMap bins, std::vector<uint64_t> linear) {
    BamIndexHelper part(tid, 0);
    part.contigs_[0].bins = std::move(bins);
    part.contigs_[0].linear = std::move(linear);
    part.lastPos_ = other->lastPos_;
    merge_one(&part, tid, shift, 0);
  };
  if (other->index_ && other->contigs_.empty()) {
    // A finished whole-file builder has handed its contigs to its index.
    const BamIndex& from = *other->index_;
    for (int32_t t = 0; t < from.nRef; ++t) {
      const BamIndex::Bins list = from.bins(t);
      if (list.empty()) continue;
      BinMap map;
      for (const auto& [bin, chunks] : list) map[bin].assign(chunks.begin(), chunks.end());
      const auto lin = from.linear(t);
      mergeContig(t, std::move(map), {lin.begin(), lin.end()});
    }
  } else {
    for (const Contig& c : other->contigs_)
      if (!c.bins.empty()) mergeContig(c.tid, c.bins, c.linear);
  }
  if (other->nNoCoor_ != 0) merge_one(other, -1, shift, 0);
}
