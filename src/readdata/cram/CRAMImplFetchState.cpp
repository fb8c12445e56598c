// CRAMImplFetchState.cpp: the region cursor over a CRAM input.
#include "readdata/cram/CRAMImpl.h"

#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/record/BamRecord.h"

#include <climits>

CRAMImpl::FetchState::~FetchState() = default;

void CRAMImpl::FetchState::query(int tid, int start, int end, int minimum) {
  auto* h = static_cast<CRAMImpl*>(handle);
  ++h->stats().queries;
  int64_t before = h->tell();
  int r = 0;
  bool moved = false;
  if (tid < 0) {
    ++h->stats().chunkSeeks;
    if (regionTid >= 0) {
      r = h->seek();
      moved = r >= 0;
    }
  } else if (tid == regionTid && regionEnd == minimum && minimum == start) {
    // The window follows the last one: read on.
  } else if (tid == regionTid && start >= regionEnd && h->rewindInSlice(tid, start)) {
    moved = true;
    ++h->stats().chunkSeeks;
  } else {
    // A .bai names chunks by region end too; reading on to the contig's end
    // keeps the decoder's range open, so ask for everything from the start.
    auto* index = dynamic_cast<CramIndex*>(h->index());
    r = h->seekRegion(tid, start, index && index->baiIndex ? INT_MAX : end);
    moved = true;
    ++h->stats().chunkSeeks;
  }
  if (h->tell() != before) ++h->stats().blockSeeks;
  if (r < 0) reset();
  regionTid = tid;
  regionStart = start;
  regionEnd = end;
  minStart = minimum;
  if (moved) {
    advance();
    return;
  }
  if (held && compareToRegion(held) == 0) {
    --h->stats().skipped;
    freeBamRecord(current);
    current = held;
    held = nullptr;
  }
}

bool CRAMImpl::FetchState::nextInRegion() {
  for (;;) {
    if (handle->readRecord(current) <= 0) {
      freeBamRecord(current);
      current = nullptr;
      return false;
    }
    ++handle->stats().recordsRead;
    int c = compareToRegion(current);
    if (c == 0) return true;
    if (c > 0) {
      ++handle->stats().dropped;
      return false;
    }
    ++handle->stats().skipped;
  }
}
