// ReadPairs.cpp: pair extraction from read lists by read name.
#include "readdata/reads/ReadPairs.h"

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadNameHash.h"

namespace {

using Iter = std::list<Read*>::iterator;

// Walks `reads`; `candidate` says which reads take part and `pairs` whether a
// read pairs with the earlier read of its name (otherwise it takes that read's
// place in the table).
template <class Candidate, class Pairs>
void extract(std::list<Read*>& reads, std::list<Read*>& out, Candidate candidate, Pairs pairs) {
  ReadNameTable<Iter> earlier;
  for (Iter it = reads.begin(); it != reads.end();) {
    Read* r = *it;
    if (!candidate(*r)) {
      ++it;
      continue;
    }
    auto [entry, added] = earlier.emplace(r->name, it);
    if (added) {
      ++it;
      continue;
    }
    Iter e = entry->second;
    if (!pairs(**e, *r)) {
      entry->second = it;  // the key keeps pointing at the earlier read's name: still alive
      ++it;
      continue;
    }
    earlier.erase(entry);
    out.push_back(*e);
    out.push_back(r);
    reads.erase(e);
    it = reads.erase(it);
  }
}

}  // namespace

void extractPairs(std::list<Read*>& reads, std::list<Read*>& out, uint32_t mask) {
  extract(
      reads, out, [mask](const Read& r) { return (r.flag & 0x1) && !(r.maskWord() & mask); },
      [](const Read&, const Read&) { return true; });
}

void extractOverlappingPairs(std::list<Read*>& reads, std::list<Read*>& out) {
  extract(
      reads, out, [](const Read& r) { return (r.flag & 0x1) != 0; },
      [](const Read& e, const Read& r) { return r.pos < e.end; });
}

void extractMateOverlapPairs(std::list<Read*>& reads, std::list<Read*>& out) {
  extract(
      reads, out, [](const Read& r) { return r.matePos != -1 && static_cast<Locus>(r.matePos) < r.end; },
      [](const Read&, const Read&) { return true; });
}
