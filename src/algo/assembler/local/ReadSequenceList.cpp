// ReadSequenceList.cpp: the split of a read into usable stretches.
#include "algo/assembler/local/ReadSequenceList.h"

#include <algorithm>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

namespace GRAPH {

namespace {
// Entries are grouped by sample pointer, so every read without a sample has to carry the address
// of this one array; equal text at another address would form a second group.
constexpr char kNoSample[] = "";
}

void ReadSequenceList::addSequence(const char* name, const char* sample, const char* bases, int32_t start,
                                   int32_t stop, int32_t count, bool isRef) {
  sequences.push_back(SequenceForKmers{sample, name, bases, start, stop, count, isRef});
}

void ReadSequenceList::addRead(Read& read, int32_t from, int32_t to, const uint8_t* quals) {
  const int32_t n = to - from;
  const char* b = read.getBases() + from;
  const uint8_t* q = quals + from;
  const char* sample = read.readGroup != nullptr && read.readGroup->sample != nullptr ? read.readGroup->sample
                                                                                       : kNoSample;
  // A quality byte of 200 turns into -56 in the cast, so it fails a minimum of 0 or more.
  auto usable = [&](int32_t i) { return b[i] != 'N' && static_cast<int8_t>(q[i]) >= minBaseQuality; };
  int32_t d = 0;
  while (d < n) {
    int32_t e = d;
    while (e < n && !usable(e)) ++e;
    if (e == n) break;
    int32_t j = e + 1;
    while (j < n && usable(j)) ++j;
    const int32_t f = j - e;
    d = j + 1;  // the bad base at j belongs to no stretch
    if (f < minLength) continue;
    // The entry keeps b, not b + e, because start and stop count from the window. With minLength 3
    // the window NACGTNAC gives one entry, start 1 and stop 5; the closing AC has f = 2 and is
    // dropped.
    sequences.push_back(SequenceForKmers{sample, read.name, b, e, j, 1, false});
    totalLength += f;
    count += 1;
    maxLength = std::max(maxLength, f);
  }
}

}  // namespace GRAPH
