// CramQueue.cpp: queueing records into the current container of a CRAM
// output: slices, runs of one reference, the switch to multi-reference
// containers, the reference window of a run, and flushing containers.
#include "readdata/cram/CramEncode.h"

#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {
// A queued copy lives as long as its container, thousands of them per thread:
// its data block is sized to the record in 64-byte steps, not to the next power
// of two, which nearly doubles the queue's memory for ~260-byte short reads.
// The block stays realloc/free-managed like every record's.
bool fitQueuedCopy(bam1_t* slot, int32_t need) {
  if (need <= slot->data_cap) return true;
  const std::size_t cap = (static_cast<std::size_t>(need) + 63) & ~std::size_t{63};
  auto* d = static_cast<uint8_t*>(std::realloc(slot->data, cap));
  if (!d) return false;
  slot->data = d;
  slot->data_cap = static_cast<int32_t>(std::min<std::size_t>(cap, INT32_MAX));
  return true;
}
}  // namespace

void CramEncodeStateDeleter::operator()(CramEncodeState* s) const {
  if (!s) return;
  for (bam1_t* b : s->records) freeBamRecord(b);
  delete s;
}

CramContainer* cram_container_create(int readsPerSlice, int slicesPerContainer) {
  auto* c = new CramContainer;
  c->enc.reset(new CramEncodeState);
  CramEncodeState* e = c->enc.get();
  e->slice_capacity = readsPerSlice;
  e->slice_limit = slicesPerContainer;
  e->record_capacity = readsPerSlice * slicesPerContainer;
  return c;
}

bool cram_container_full(const CramContainer* c) {
  return c->enc && c->enc->record_fill >= c->enc->record_capacity;
}

// Counts the open slice as finished.
static void closeSlice(CramEncodeState* e) {
  if (!e->slice_open) return;
  CramPendingSlice& s = e->slices.back();
  if (e->mixed_refs) {
    s.span_ref = -2;
    s.span_start = 0;
    s.span_length = 0;
  } else {
    s.span_ref = e->run_ref;
    s.span_start = e->first_base;
    s.span_length = e->last_base - e->first_base + 1;
  }
  s.record_count = e->slice_fill;
  ++e->curr_slice;
  e->slice_open = false;
}

static CramContainer* newContainer(cram_fd* fd) {
  CramContainer* c = cram_container_create(fd->reads_per_slice, fd->slices_per_container);
  c->record_counter = fd->record_counter;
  return c;
}

// Hands a closed container on: to the stream's owner when it asked for
// them, else encoded and written here.
static int finishContainer(cram_fd* fd, CramContainer* c) {
  if (fd->container_ready) return fd->container_ready(fd->container_ready_user, c);
  int rc = 0;
  if (cram_prepare_slice_ref(fd, c, 0, 1) < 0 || cram_encode_container(fd, c) < 0 || cram_emit_container(fd, c) < 0)
    rc = -1;
  cram_free_container(fd, c);
  return rc;
}

int cram_queue_record(cram_fd* fd, const bam1_t* b) {
  // A contig the header does not name could never be encoded: refuse the
  // record here, where the writer can say which one it was.
  if (b->tid < -1 || b->tid >= static_cast<int32_t>(fd->ref_names.size())) return -1;
  if (!fd->ctr) fd->ctr = newContainer(fd);
  CramContainer* c = fd->ctr;
  CramEncodeState* e = c->enc.get();
  const int32_t recRef = b->tid, pos = b->pos;
  if (!e->slice_open || e->slice_fill == e->slice_capacity || (recRef != e->run_ref && e->run_ref >= -1)) {
    const int small = e->slice_capacity / 4 + 10;
    bool enableMixed = fd->mixed_refs == 1;
    if (fd->mixed_refs == -1 && e->slice_fill < small && fd->last_run_size != 0 && fd->last_run_size < small &&
        !fd->embed_ref) {
      if (fd->verbose && !e->mixed_refs) std::fprintf(stderr, "Multi-ref enabled for this container\n");
      enableMixed = true;
    }
    const int32_t oldFill = e->slice_fill, oldRunStart = e->run_start;
    int32_t newRunStart = 0;
    if (e->slice_fill != e->slice_capacity && fd->mixed_refs == 1 && e->slice_open) {
      newRunStart = e->slice_fill;
    } else {
      if (e->run_ref == -2) e->run_ref = recRef;
      if (e->slice_open) closeSlice(e);
      if (e->curr_slice == e->slice_limit || (recRef != e->run_ref && !e->mixed_refs && !enableMixed)) {
        if (fd->verbose)
          std::fprintf(stderr, "Flush container %d/%d..%d\n", e->slices.empty() ? -1 : e->slices[0].span_ref,
                       e->slices.empty() ? 0 : e->slices[0].span_start, -1);
        fd->ctr = nullptr;
        if (finishContainer(fd, c) < 0) return -1;
        c = fd->ctr = newContainer(fd);
        e = c->enc.get();
        e->run_ref = recRef;
      }
      e->first_base = e->last_base = pos + 1;
      e->slices.emplace_back();
      CramPendingSlice& s = e->slices.back();
      if (e->mixed_refs || enableMixed) {
        s.span_ref = -2;
        s.delta_base = 1;
      } else {
        s.span_ref = recRef;
        s.span_start = pos + 1;
        s.delta_base = pos + 1;
      }
      e->slice_open = true;
      e->slice_fill = 0;
    }
    if (enableMixed) {
      fd->mixed_refs = 1;
      if (!e->mixed_refs) {
        e->mixed_refs = 1;
        // Slices already open in this container lose their single reference.
        for (CramPendingSlice& s : e->slices) {
          s.span_ref = -2;
          s.delta_base = 1;
        }
      }
      e->in_order = 0;
    }
    fd->last_run_size = oldFill - oldRunStart;
    e->run_start = newRunStart;
    e->run_ref = recRef;
  }
  if (e->records.empty()) {
    {
      std::lock_guard<std::mutex> lock(fd->spare_mutex);
      if (!fd->spare_records.empty()) {
        e->records = std::move(fd->spare_records.back());
        fd->spare_records.pop_back();
      }
    }
    e->records.resize(static_cast<std::size_t>(e->record_capacity), nullptr);
  }
  bam1_t*& slot = e->records[static_cast<std::size_t>(e->record_fill)];
  if (!slot) slot = newBamRecord();
  if (!slot || !fitQueuedCopy(slot, b->data_len)) return -1;
  copyBamRecord(slot, b);
  if (!(b->flag & 4) && b->n_cigar) {
    e->first_base = std::min(e->first_base, pos + 1);
    e->last_base = std::max(e->last_base, bamRefEnd(b));
  }
  ++e->slice_fill;
  ++e->record_fill;
  ++fd->record_counter;
  if (e->slice_open) e->slices.back().record_count = e->slice_fill;
  return 0;
}

int cram_prepare_slice_ref(cram_fd* fd, CramContainer* c, int firstIndex, int release) {
  CramEncodeState* e = c->enc.get();
  if (!e) return -1;
  if (e->window_bases) {
    if (!release) return 0;
    cram_release_ref(fd, e->window_bases);
    e->window_bases = nullptr;
  }
  if (firstIndex >= e->record_fill) {
    e->window_ref = -1;
    return 0;
  }
  const int32_t ref = e->records[static_cast<std::size_t>(firstIndex)]->tid;
  e->window_ref = ref;
  e->ref_start = INT32_MAX;
  e->ref_end = INT32_MIN;
  for (int i = firstIndex; i < e->record_fill; ++i) {
    const bam1_t* b = e->records[static_cast<std::size_t>(i)];
    if (b->tid != ref) break;
    if (b->tid < 0) continue;
    int32_t start = b->pos + 1;
    const int32_t end = static_cast<int32_t>(bamSpanEnd(b));
    e->ref_start = std::min(e->ref_start, start);
    e->ref_end = std::max(e->ref_end, end);
  }
  if (fd->no_ref || ref < 0 || e->ref_start > e->ref_end) return 0;
  int got = 0;
  e->window_bases = cram_fetch_ref(fd, ref, e->ref_start, e->ref_end, &got);
  e->window_got = got;
  return e->window_bases ? 0 : -1;
}

int cram_seal_container(cram_fd* fd, CramContainer* c) {
  CramEncodeState* e = c->enc.get();
  if (!e) return -1;
  closeSlice(e);
  return cram_prepare_slice_ref(fd, c, 0, 1);
}

int cram_flush_current(cram_fd* fd) {
  if (!fd) return -1;
  if (fd->mode == 'r' || !fd->ctr) return 0;
  CramContainer* c = fd->ctr;
  fd->ctr = nullptr;
  closeSlice(c->enc.get());
  return finishContainer(fd, c);
}

void cram_restore_metrics(cram_fd* fd, CramContainer* c) {
  if (!c->enc || fd->metrics.size() != kCramSeriesCount) return;
  for (int i = 0; i < kCramSeriesCount; ++i) c->enc->methods[i] = fd->metrics[static_cast<std::size_t>(i)];
}

int cram_save_metrics(cram_fd* fd, CramContainer* c) {
  CramEncodeState* e = c->enc.get();
  if (!e || e->slices.empty()) return -1;
  // Only a container like the ones that follow stands for them: a full
  // slice's worth of records, and trials for the qualities decided.
  if (e->slices.size() < 2 && e->slices.back().record_count < e->slice_capacity / 2) return -1;
  if (e->methods[ID_QS].trials > 0) return -1;
  fd->metrics.assign(e->methods, e->methods + kCramSeriesCount);
  return 0;
}
