// CramRef.h: the reference-segment cache through which CRAM decoding gets
// reference bases: segments read ahead from a FASTA reference, kept while in
// use and evicted by size limits. One shared cache per reference handle.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <tuple>

class FAHandle;

// Thread-safe: every operation takes the cache's mutex. A pointer from get()
// stays valid until it is given back with put().
class CramRef {
 public:
  // The shared cache of `ref`, made on first use. `ref` must outlive it:
  // call destroyFor before deleting the reference.
  static CramRef* instanceFor(FAHandle* ref);
  static void destroyFor(FAHandle* ref);

  explicit CramRef(FAHandle* ref, bool ownsRef = false);
  ~CramRef();
  CramRef(const CramRef&) = delete;
  CramRef& operator=(const CramRef&) = delete;

  // An unregistered cache over a private copy of the reference (for another thread).
  CramRef* clone() const;

  // Bases of 0-based [start, end) of `contig`, upper-cased as written (an X
  // mask stays X, see FAHandle::Bases); null when the reference has no
  // bases there. Throws std::runtime_error for a contig the reference lacks.
  // `got` (optional) receives the bases available from the pointer, which is
  // fewer than asked for at the end of the contig.
  const char* get(const char* contig, int64_t start, int64_t end, int* got = nullptr);
  // Gives back a pointer from get(); null is ignored. Throws for a pointer
  // not handed out.
  void put(const char* p);

  uint64_t gets = 0, getLen = 0, reads = 0, readLen = 0, purges = 0;

 private:
  struct Segment {
    bool wholeContig;
    int refId;
    int refCount;
    int64_t start, end;
    char* bases;
    uint64_t serial;
  };
  void evict();
  void freeSegment(std::map<std::tuple<int, int64_t, int64_t, uint64_t>, Segment*>::iterator it, bool purge);

  // Keyed (refId, start, end, serial): a segment read again for the same span
  // gets a later serial, so the newest is found first from the back.
  std::map<std::tuple<int, int64_t, int64_t, uint64_t>, Segment*> segments_;
  std::multimap<const char*, Segment*> pointers_;
  FAHandle* ref_;
  std::map<std::string, std::pair<int, int64_t>> contigs_;  // name -> (index, length)
  bool ownsRef_;
  int64_t totalLen_ = 0;
  uint64_t serial_ = 0;
  std::mutex mutex_;
};
