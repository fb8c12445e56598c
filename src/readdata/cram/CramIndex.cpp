// CramIndex.cpp: loading a CRAM input's index in either form and answering
// region queries with a .crai entry or .bai chunks.
#include "readdata/cram/CramIndex.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/UrlText.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/stream/IOHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

namespace {

// 1: a local file; 2: a remote object that opens; 0: neither.
int indexFileAvailable(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return 1;
  if (std::unique_ptr<IOHandle> s = openIOHandle(path.c_str(), "r")) {
    (void)s->close();
    return 2;
  }
  return 0;
}

// The 1-based position of 0-based `beg` that .crai lines count in.
int craiPosition(uint32_t beg) { return beg >= INT32_MAX ? INT32_MAX : static_cast<int>(beg) + 1; }

int craiFirst() {
  static const int v = [] {
    const char* s = std::getenv("cram_index_crai_first");
    return s ? static_cast<int>(std::strtol(s, nullptr, 10)) : 1;
  }();
  return v;
}

}  // namespace

std::vector<std::string> craiCandidates(const std::string& cramPath) {
  // A URL's query (a presigned URL's signature) stays after the name.
  const PathAndQuery split = splitPathQuery(cramPath);
  const std::string& path = split.base;
  std::vector<std::string> names{path + ".crai" + split.query};
  // The extension is the last '.' of the file's own name, not of a folder,
  // and a name that starts with its only dot has none.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot > base) names.push_back(path.substr(0, dot) + ".crai" + split.query);
  return names;
}

CramIndex::CramIndex(const std::string& cramPath, const CraiBounds& bounds,
                     const std::function<bool()>& cramHasRecords)
    : BamIndexBase(cramPath) {
  std::string crai;
  for (const std::string& name : craiCandidates(cramPath))
    if (indexFileAvailable(name)) {
      crai = name;
      break;
    }
  auto loadCrai = [&] {
    std::string why;
    int rc = crai_load(&craiEntries, &craiCount, crai.c_str(), bounds, &why);
    if (rc == -1)
      throw std::invalid_argument(
          formatErrorMessage("Failed to load index file %s\n", pathWithSuffix(cramPath, ".crai").c_str()));
    if (rc < 0)
      throw std::runtime_error(formatErrorMessage("Failed to load index file %s: %s\n", crai.c_str(), why.c_str()));
    // samtools writes no line only for a CRAM without records: one that has
    // some would be read as holding none.
    if (crai_entry_count(craiEntries, craiCount) == 0 && cramHasRecords && cramHasRecords()) {
      crai_free(craiEntries, craiCount);
      craiEntries = nullptr;
      craiCount = 0;
      throw std::runtime_error(formatErrorMessage(
          "Failed to load index file %s: it lists no slice, but %s holds reads; index the CRAM again with: samtools "
          "index %s\n",
          crai.c_str(), cramPath.c_str(), cramPath.c_str()));
    }
  };
  if (craiFirst() && !crai.empty()) {
    loadCrai();
    file = crai;
    listSlices();
    return;
  }
  if (indexFileAvailable(pathWithSuffix(cramPath, ".bai"))) {
    baiIndex = std::make_unique<BamIndex>(cramPath);
    baiIndex->load(cramPath);
    baiIndex->print(stderr);
    file = pathWithSuffix(cramPath, ".bai");
    listSlices();
    return;
  }
  // Told to prefer the .bai, but only the .crai is there.
  if (!crai.empty()) {
    loadCrai();
    file = crai;
    listSlices();
    return;
  }
  throw std::invalid_argument(
      formatErrorMessage("Failed to load index file %s\n", pathWithSuffix(cramPath, ".crai").c_str()));
}

CramIndex::CramIndex(const std::string& cramPath, CraiEntry* entries, int count)
    : BamIndexBase(cramPath), craiCount(count), craiEntries(entries) {
  listSlices();
}

CramIndex::~CramIndex() { crai_free(craiEntries, craiCount); }

void CramIndex::save() {
  if (baiIndex) baiIndex->save();
  baiIndex.reset();
}

int CramIndex::query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
  auto* r = static_cast<IndexQueryResult*>(result);
  if (!baiIndex) {
    r->entry = cram_index_query(craiEntries, craiCount, tid, craiPosition(beg), nullptr);
    return r->entry ? 0 : 1;
  }
  if (tid >= 0) return baiIndex->queryChunks(tid, beg, end, r->chunks);
  bool exact = false;
  uint64_t o = baiIndex->unmappedOffset(true, exact);
  r->chunks.emplace_back(o, o);
  return 0;
}

namespace {

void addLines(const CraiEntry& parent, std::vector<const CraiEntry*>& out) {
  for (int i = 0; i < parent.child_count; ++i) {
    out.push_back(&parent.e[i]);
    addLines(parent.e[i], out);
  }
}

}  // namespace

void CramIndex::listSlices() {
  slices_.clear();
  refStarts_.clear();
  if (baiIndex) {
    // Every slice is indexed as one record at container << 16 | its number.
    for (int32_t t = 0; t < baiIndex->nRef; ++t) {
      uint64_t first = ~uint64_t{0};
      for (const BamIndex::Bin bin : baiIndex->bins(t))
        if (bin.number != BamIndex::kPseudoBin)
          for (const BamIndex::Chunk& c : bin.chunks) {
            // A region read would pass over the slice such a chunk names.
            if (c.second < c.first)
              throw std::runtime_error(formatErrorMessage(
                  "Failed to load index file %s: bin %u of reference %d has a chunk that ends before it begins "
                  "(%llu, %llu); index the CRAM again\n",
                  file.c_str(), bin.number, t, static_cast<unsigned long long>(c.first),
                  static_cast<unsigned long long>(c.second)));
            slices_.push_back({static_cast<int64_t>(c.first >> 16), static_cast<int32_t>(c.first & 0xffff),
                               static_cast<int64_t>(c.second), t, t});
            first = std::min(first, c.first);
          }
      if (first != ~uint64_t{0})
        refStarts_.push_back({t, static_cast<int64_t>(first >> 16), static_cast<int32_t>(first & 0xffff)});
    }
  } else {
    std::vector<const CraiEntry*> lines;
    for (int r = 0; r < craiCount; ++r) {
      lines.clear();
      addLines(craiEntries[r], lines);
      if (!lines.empty()) {
        // A line names one slice; the first of a reference in the file is
        // where its reads begin.
        auto inFile = [](const CraiEntry* a, const CraiEntry* b) {
          return a->container_offset != b->container_offset ? a->container_offset < b->container_offset
                                                            : a->slice_offset < b->slice_offset;
        };
        const CraiEntry* first = *std::min_element(lines.begin(), lines.end(), inFile);
        refStarts_.push_back({first->ref_id, first->container_offset, first->slice_offset});
      }
      for (const CraiEntry* e : lines)
        slices_.push_back(
            {e->container_offset, e->slice_offset, int64_t{e->slice_offset} + e->slice_size, e->ref_id, e->ref_id});
    }
    // Slot 0 holds the reads without a contig: they come last.
    if (!refStarts_.empty() && refStarts_.front().ref < 0)
      std::rotate(refStarts_.begin(), refStarts_.begin() + 1, refStarts_.end());
  }
  // A slice of several references has a line for each.
  std::sort(slices_.begin(), slices_.end(), [](const Slice& a, const Slice& b) {
    return a.container != b.container ? a.container < b.container
                                      : a.slice != b.slice ? a.slice < b.slice : a.end > b.end;
  });
  // One entry a slice, the first (longest) kept, with the references the
  // index lists it for.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < slices_.size(); ++i) {
    const Slice s = slices_[i];
    if (kept > 0 && slices_[kept - 1].container == s.container && slices_[kept - 1].slice == s.slice) {
      Slice& last = slices_[kept - 1];
      if (sortKey(s.firstRef) < sortKey(last.firstRef)) last.firstRef = s.firstRef;
      if (sortKey(s.lastRef) > sortKey(last.lastRef)) last.lastRef = s.lastRef;
      continue;
    }
    slices_[kept++] = s;
  }
  slices_.resize(kept);
}

const CramIndex::Slice* CramIndex::sliceBefore(int64_t container, int32_t slice) const {
  auto at = std::lower_bound(slices_.begin(), slices_.end(), std::make_pair(container, slice),
                             [](const Slice& s, const std::pair<int64_t, int32_t>& key) {
                               return s.container != key.first ? s.container < key.first : s.slice < key.second;
                             });
  return at == slices_.begin() ? nullptr : &*(at - 1);
}

const CramIndex::Slice* CramIndex::sliceAt(int64_t container, int32_t slice) const {
  const Slice* before = sliceBefore(container, slice);
  const Slice* at = before ? before + 1 : slices_.data();
  return at != slices_.data() + slices_.size() && at->container == container && at->slice == slice ? at : nullptr;
}

bool CramIndex::hasSlice(const ContainerFacts& facts, int32_t slice) const {
  if (baiIndex) return slice >= 0 && static_cast<std::size_t>(slice) < facts.landmarks.size();
  return std::find(facts.landmarks.begin(), facts.landmarks.end(), slice) != facts.landmarks.end();
}

void CramIndex::untrusted(ReadStart& r, int64_t container, int32_t slice, int32_t listedRef, int32_t heldRef) {
  r.kind = ReadStart::kUntrusted;
  r.container = container;
  r.slice = slice;
  r.listedRef = listedRef;
  r.heldRef = heldRef;
}

bool CramIndex::followsDirectly(const Slice& p, int64_t container, int32_t slice, int64_t headerGap) const {
  if (container < 0) return false;  // the end of the data is not known
  if (baiIndex)
    return static_cast<uint64_t>(p.end) == (static_cast<uint64_t>(container) << 16 | static_cast<uint32_t>(slice));
  // Slices of a container lie one after the other (CRAM 3.0 section 8).
  if (p.container == container) return p.end == slice;
  // Between the last slice of one container and the next container lies
  // that container's header; a lost slice would add at least its header
  // block, so that a gap smaller than both holds nothing else. (Whether the
  // next container's earlier slices are indexed is not told here.)
  const int64_t gap = container - (p.container + p.end);
  return gap > 0 && gap < headerGap;
}

CramIndex::ReadStart CramIndex::readStart(int32_t tid, uint32_t beg, uint32_t end, int64_t firstContainer,
                                          int64_t dataEnd, int64_t headerGap,
                                          const std::function<const ContainerFacts&(int64_t)>& containerAt) const {
  ReadStart r;
  // Where the index says to start: its slice, or where the next reference's
  // reads (or the end of the data) begin when it lists none of this one's.
  bool indexed = false;
  int64_t container = dataEnd;
  int32_t slice = 0;
  if (baiIndex) {
    if (tid >= 0) {
      std::vector<BamIndex::Chunk> chunks;
      baiIndex->queryChunks(tid, beg, end, chunks);
      // A bin lost or renumbered leaves the window of the linear index that
      // holds the region's first reads: it says where they begin.
      const std::span<const uint64_t> windows = baiIndex->linear(tid);
      const std::size_t window = beg >> 14;
      uint64_t at = 0;
      if (!chunks.empty()) at = chunks.front().first;
      else if (window < windows.size()) at = windows[window];
      indexed = at != 0;
      if (indexed) {
        container = static_cast<int64_t>(at >> 16);
        slice = static_cast<int32_t>(at & 0xffff);
      }
    } else {
      // A .bai indexes no slice of the reads without a contig: they are read
      // on from the last slice it indexes, or from the first container when
      // it indexes none (a file of such reads alone), passing over placed
      // reads.
      if (slices_.empty()) {
        r.kind = ReadStart::kWalk;
        r.container = firstContainer;
      } else {
        r.kind = ReadStart::kSlice;
        r.container = slices_.back().container;
        r.slice = slices_.back().slice;
        if (!hasSlice(containerAt(r.container), r.slice))
          untrusted(r, r.container, r.slice, slices_.back().firstRef, kNoSuchSlice);
      }
      return r;
    }
  } else if (const CraiEntry* e = cram_index_query(craiEntries, craiCount, tid, craiPosition(beg), nullptr)) {
    indexed = true;
    container = e->container_offset;
    slice = e->slice_offset;
  }
  if (!indexed) {
    auto next = std::upper_bound(refStarts_.begin(), refStarts_.end(), tid,
                                 [](int32_t t, const RefStart& s) { return s.ref < 0 || t < s.ref; });
    if (tid >= 0 && next != refStarts_.end()) {
      container = next->container;
      slice = next->slice;
    }
  }
  r.byLandmark = !baiIndex;
  const int32_t key = sortKey(tid);
  // The slices the read starts from, as their containers' headers tell: a
  // slice the header lacks is no slice the index can lead to.
  auto factsOf = [&](int64_t c, int32_t s, int32_t listed) -> const ContainerFacts* {
    const ContainerFacts& f = containerAt(c);
    if (hasSlice(f, s)) return &f;
    untrusted(r, c, s, listed, kNoSuchSlice);
    return nullptr;
  };
  const Slice* answer = container >= 0 && container != dataEnd ? sliceAt(container, slice) : nullptr;
  const ContainerFacts* answerFacts = nullptr;
  if (indexed || answer) {
    answerFacts = factsOf(container, slice, indexed ? tid : answer->firstRef);
    if (!answerFacts) return r;
  }
  // A container of one reference holds that one's reads alone, whatever the
  // index lists it for.
  if (indexed && answerFacts && answerFacts->ref != -2 && answerFacts->ref != tid) {
    untrusted(r, container, slice, tid, answerFacts->ref);
    return r;
  }
  // The next reference's first slice (when the index lists none of this
  // one's) holds them before that reference's reads when its container
  // holds several references'.
  const bool answerHolds = indexed || (answerFacts && (answerFacts->ref == -2 || answerFacts->ref == tid));
  // Sorted, nothing before the answer holds this reference's reads when the
  // answer holds an earlier one's.
  const bool answerFirst =
      !answerFacts || sortKey(answerFacts->ref != -2 ? answerFacts->ref : answer ? answer->firstRef : tid) >= key;
  const Slice* before = sliceBefore(container < 0 ? INT64_MAX : container, slice);
  // Sorted, no slice before the answer holds a later contig's reads: an
  // index (or a file) out of that order bounds nothing. (A slice it lists
  // for the reads without a contig alone is left to the file's order check,
  // which names the first read out of place.)
  if (indexed && before && before->firstRef >= 0 && sortKey(before->firstRef) > key) {
    untrusted(r, container, slice, tid, before->firstRef);
    r.listedAfter = true;
    return r;
  }
  // The slice before holds them after its own references' reads when its
  // container holds several, unless the index lists it for this reference
  // (its line ends before the region; listed for a later one, it is out of
  // order and read too); and may hold them when its container holds this
  // reference's alone and the index does not list it for this one alone
  // (its line's span is not known). Listed for a reference its container
  // holds none of, where the container holds a later one's, reading from it
  // would end the read at once, passing over the answer.
  bool beforeHolds = false;
  if (before) {
    const ContainerFacts* f = factsOf(before->container, before->slice, before->firstRef);
    if (!f) return r;
    if (f->ref == -2) {
      beforeHolds = sortKey(before->lastRef) != key && answerFirst;
    } else if (before->several() || before->firstRef != f->ref) {
      if (sortKey(f->ref) > key) {
        untrusted(r, before->container, before->slice, before->firstRef != f->ref ? before->firstRef : before->lastRef,
                  f->ref);
        return r;
      }
      beforeHolds = f->ref == tid;
    }
  }
  if (!before) {
    // Nothing indexed lies before it: the containers from the first on,
    // unless it is the first (a contig without reads before any with some).
    if (!answerHolds && container == firstContainer) return r;
    r.kind = ReadStart::kWalk;
    r.container = firstContainer;
    return r;
  }
  if (beforeHolds) {
    r.kind = ReadStart::kSlice;
    r.container = before->container;
    r.slice = before->slice;
    return r;
  }
  if (followsDirectly(*before, container, slice, headerGap)) {
    if (!answerHolds) return r;
    // In the container of the slice before, it is the next slice; else that
    // container ends where this one begins, and a slice of it before the one
    // the index answers is not indexed: the container is read from its first.
    r.kind = before->container == container ? ReadStart::kSlice : ReadStart::kWalk;
    r.container = container;
    r.slice = slice;
    return r;
  }
  r.kind = ReadStart::kAfter;
  r.container = before->container;
  r.slice = before->slice;
  r.answerContainer = container;
  r.answerHolds = answerHolds;
  return r;
}

bool CramIndex::firstPlacedSlice(int64_t* container, int32_t* slice) const {
  bool found = false;
  for (const RefStart& start : refStarts_)
    if (start.ref >= 0 &&
        (!found || std::make_pair(start.container, start.slice) < std::make_pair(*container, *slice))) {
      *container = start.container;
      *slice = start.slice;
      found = true;
    }
  return found;
}
