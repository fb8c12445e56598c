// CramRef.cpp: segment lookup, read-ahead, eviction and the process-wide
// registry and statistics of the reference caches.
#include "readdata/cram/CramRef.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/Contig.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keeps reference bases in memory as refcounted segments and tallies their use per reference path.
// A lookup takes the cache's mutex, then either shares a segment that covers the span or evicts
// idle ones and reads a new, usually longer, one. Each pointer handed out is recorded with its
// segment, so giving it back can drop the right count. Environment settings, read once, bound the
// cache, and a destroyed cache adds its counters to the totals printed at exit.
struct Settings {
  int64_t cacheSize = 16, lenMin = 16384, totalLenMax = 0, dumpStat = 0;
  std::mutex statsMutex;
  std::map<std::string, uint64_t[5]> stats;
  Settings() {
    auto read = [](const char* name, int64_t& v) {
      // An unset variable keeps the default, while text that is not a number reads as 0.
      if (const char* s = std::getenv(name)) v = std::strtoll(s, nullptr, 10);
    };
    read("cram_ref_cache_size", cacheSize);
    read("cram_ref_cache_len_min", lenMin);
    read("cram_ref_cache_total_len_max", totalLenMax);
    read("cram_dumpstat", dumpStat);
  }
  ~Settings() {
    if (!dumpStat) return;
    for (auto& [path, v] : stats)
      std::fprintf(stderr, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n",
                   static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]),
                   static_cast<long>(v[3]), static_cast<long>(v[4]), path.c_str());
  }
};

Settings& settings() {
  static Settings s;
  return s;
}

struct Registry {
  std::mutex mutex;
  std::map<FAHandle*, std::unique_ptr<CramRef>> caches;
};

// Caches still registered at exit are left alone: their references may be
// gone by then.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

CramRef* CramRef::instanceFor(FAHandle* ref) {
  settings();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // If construction throws, the empty slot stays and the next call tries again.
  auto& slot = r.caches[ref];
  if (!slot) slot = std::make_unique<CramRef>(ref);
  return slot.get();
}

void CramRef::destroyFor(FAHandle* ref) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.caches.erase(ref);
}

CramRef::CramRef(FAHandle* ref, bool ownsRef) : ref_(ref), ownsRef_(ownsRef) {
  // Makes the settings before this cache is complete, so they also outlive a cache with static
  // lifetime, whose destructor adds to the statistics.
  settings();
  if (!ref_) return;
  std::vector<Contig> contigs;
  ContigNameIndex names;
  ref_->getContigs(contigs, names);
  for (std::size_t i = 0; i < contigs.size(); ++i)
    contigs_.emplace(contigs[i].name, std::make_pair(static_cast<int>(i), static_cast<int64_t>(contigs[i].end)));
}

CramRef::~CramRef() {
  if (ref_) {
    Settings& s = settings();
    std::lock_guard<std::mutex> lock(s.statsMutex);
    // A path seen for the first time starts with five zeros; caches sharing a path are summed.
    uint64_t* v = s.stats[ref_->path()];
    v[0] += gets;
    v[1] += getLen;
    v[2] += reads;
    v[3] += readLen;
    v[4] += purges;
  }
  for (auto& [key, seg] : segments_) {
    if (seg->refCount > 0)
      std::fprintf(stderr, "ref %d:%d-%d refcnt %d\n", seg->refId, static_cast<int>(seg->start),
                   static_cast<int>(seg->end), seg->refCount);
    std::free(seg->bases);
    delete seg;
  }
  // Must come last, since the statistics above still ask the reference for its path.
  if (ownsRef_) delete ref_;
}

CramRef* CramRef::clone() const { return new CramRef(new FAHandle(*ref_), true); }

const char* CramRef::get(const char* contig, int64_t start, int64_t end, int* got) {
  if (!ref_) throw std::runtime_error(lookupErrorFormat("CramRef: Missing reference\n"));
  auto known = contigs_.find(contig);
  if (known == contigs_.end()) throw std::runtime_error(formatErrorMessage("CramRef: Unknow reference %s\n", contig));
  const int r = known->second.first;
  const int64_t length = known->second.second;
  std::lock_guard<std::mutex> lock(mutex_);
  ++gets;
  getLen += static_cast<uint64_t>(end - start);
  Segment* hit = nullptr;
  // The newest segment of the contig that starts at or before `start` and covers [start, end).
  auto lo = segments_.lower_bound({r, INT64_MIN, INT64_MIN, 0});
  // Just past the last segment of this contig starting at or before start, whatever its end or
  // serial.
  auto hi = segments_.upper_bound({r, start, INT64_MAX, UINT64_MAX});
  for (auto it = hi; it != lo;) {
    --it;
    Segment* seg = it->second;
    if (seg->start <= start && end <= seg->end && (!hit || seg->serial > hit->serial)) hit = seg;
  }
  const char* result;
  if (hit) {
    ++hit->refCount;
    result = hit->bases + (start - hit->start);
    if (got) *got = static_cast<int>(hit->end - start);
  } else {
    // Runs before the new segment exists, so that one cannot be evicted. With the default length
    // limit of 0, a miss evicts whenever anything is cached.
    if (static_cast<int64_t>(segments_.size()) > settings().cacheSize || totalLen_ > settings().totalLenMax) evict();
    // Reads ahead to the minimum length but not past the contig. With the default 16384, asking
    // for 10000 to 10100 of a 20000-base contig reads 10000 bases. A start at or past the end
    // gives 0, hence null.
    int64_t n = std::min(std::max(end - start, settings().lenMin), std::max<int64_t>(0, length - start));
    if (n <= 0 || start < 0) return nullptr;
    char* bases = static_cast<char*>(std::malloc(static_cast<std::size_t>(n)));
    if (!bases) return nullptr;
    // As written: a masking X must stay X for the MD5s to be samtools' own.
    int32_t fetched = ref_->fetch(contig, static_cast<uint32_t>(start), static_cast<uint32_t>(start + n), bases,
                                  FAHandle::Bases::kAsWritten);
    if (fetched <= 0) {
      std::free(bases);
      return nullptr;
    }
    n = fetched;
    ++reads;
    readLen += static_cast<uint64_t>(n);
    auto* seg = new Segment{n == length, r, 1, start, start + n, bases, ++serial_};
    segments_[{r, start, start + n, seg->serial}] = seg;
    totalLen_ += n;
    result = bases;
    if (got) *got = static_cast<int>(n);
    hit = seg;
  }
  if (got && *got > end - start) *got = static_cast<int>(end - start);
  // The same pointer may be handed out several times, so each get that returns one adds an entry
  // and needs its own put.
  pointers_.emplace(result, hit);
  return result;
}

void CramRef::put(const char* p) {
  if (!p) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pointers_.find(p);
  if (it == pointers_.end() || !it->second)
    throw std::runtime_error(formatErrorMessage("CramRef: Try to release unknown ref ptr %p\n", static_cast<const void*>(p)));
  Segment* seg = it->second;
  pointers_.erase(it);
  // An idle segment holding a whole contig is freed at once; shorter ones stay for reuse until
  // eviction.
  if (--seg->refCount == 0 && seg->wholeContig) {
    for (auto s = segments_.begin(); s != segments_.end(); ++s)
      if (s->second == seg) {
        freeSegment(s, false);
        break;
      }
  }
  if (static_cast<int64_t>(segments_.size()) > settings().cacheSize) evict();
}

// The caller holds the mutex, and the iterator is invalid afterwards. Only evictions count as
// purges.
void CramRef::freeSegment(std::map<std::tuple<int, int64_t, int64_t, uint64_t>, Segment*>::iterator it, bool purge) {
  Segment* seg = it->second;
  totalLen_ -= seg->end - seg->start;
  std::free(seg->bases);
  delete seg;
  segments_.erase(it);
  if (purge) ++purges;
}

// Frees idle segments in key order, not by age, until the total length fits. With a limit of 350
// and idle segments of 100, 200 and 300, the total falls from 600 to 500 to 300 and the last one
// stays.
void CramRef::evict() {
  for (auto it = segments_.begin(); it != segments_.end();) {
    if (it->second->refCount != 0) {
      ++it;
      continue;
    }
    auto next = std::next(it);
    freeSegment(it, true);
    it = next;
    if (totalLen_ <= settings().totalLenMax) break;
  }
}
