// CramIter.cpp: walking containers and slices in file order (optionally
// within a reference range), handing out records as BAM records, and random
// access to one slice.
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramStructs.h"

#include "readdata/record/BamRecord.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool rangeSet(const cram_fd* fd) { return fd->range_ref != -2; }

// Records of a slice decoded at a time: a walk that ends inside a slice (the
// end of a shard) leaves the rest undecoded.
constexpr int32_t kDecodeStep = 512;

void dropContainer(cram_fd* fd) {
  CramContainer* c = fd->ctr;
  if (!c) return;
  if (c->slice) cram_stat_add(fd, kStatDropped, c->slice_rec_count - c->slice->curr_rec);
  cram_free_container(fd, c);
  fd->ctr = nullptr;
}

// Ends the walk for a range: nothing more is handed out until a new seek.
// A slice that a record past the range ended is kept (`keepSlice`), its
// cursor on that record, which ends the range again if asked: the region
// read that comes next mostly starts in it (the next contig's first reads,
// or a contig without reads whose place only the slice's records tell), and
// rewinds it rather than decoding it again.
void endOfRange(cram_fd* fd, bool keepSlice = false) {
  if (!keepSlice) dropContainer(fd);
  fd->ooc = 1;
  fd->eof = 1;
}

// The next container holding records, positioned after its compression
// header; null at the end or on failure.
CramContainer* nextContainer(cram_fd* fd) {
  for (;;) {
    if (fd->ctr) {
      // Step to the end of the current container, whatever was read of it.
      int64_t end = fd->ctr->file_offset + fd->ctr->offset + fd->ctr->length;
      cram_free_container(fd, fd->ctr);
      fd->ctr = nullptr;
      if (cram_fd_seek(fd, end, SEEK_SET) < 0) {
        fd->err |= kCramErrIO;
        return nullptr;
      }
    }
    CramContainer* c = cram_container_read(fd);
    if (!c) return nullptr;
    fd->ctr = c;
    if (c->num_records == 0 || c->max_slice == 0) {
      if (fd->empty_container) continue;  // the end-of-file container: the read after it ends the walk
      continue;
    }
    if (rangeSet(fd) && c->ref_seq_id != -2) {
      if (c->ref_seq_id == -1 || c->ref_seq_id > fd->range_ref ||
          (c->ref_seq_id == fd->range_ref && c->ref_seq_start > fd->range_end)) {
        endOfRange(fd);
        return nullptr;
      }
      // Wholly before the range. A record that aligns no reference base may
      // start one past the span (its aend, apos - 1, is what the span
      // covers): a container ending just before the range may hold one there.
      if (c->ref_seq_id < fd->range_ref ||
          static_cast<int64_t>(c->ref_seq_start) + c->ref_seq_span < fd->range_start)
        continue;
    }
    if (cram_read_compression_header(fd, c) < 0) {
      cram_free_container(fd, c);
      fd->ctr = nullptr;
      return nullptr;
    }
    return c;
  }
}

}  // namespace

// The next record to hand out, with its container and slice current.
static CramRecord* cram_advance_slice(cram_fd* fd) {
  for (;;) {
    CramContainer* c = fd->ctr;
    if (c && c->slice) {
      CramSlice* s = c->slice.get();
      while (s->curr_rec < c->slice_rec_count) {
        if (s->curr_rec >= s->resolved) {
          if (cram_unpack_slice_more(fd, c, s, s->curr_rec + kDecodeStep) != 0 || s->curr_rec >= s->resolved) {
            std::fprintf(stderr, "Failure to decode slice\n");
            cram_free_slice(fd, c->slice.release());
            fd->err |= kCramErrIO;
            return nullptr;
          }
        }
        CramRecord* cr = &s->crecs[static_cast<std::size_t>(s->curr_rec)];
        if (fd->check_order && !fd->order.follows(cr->ref_id, cr->apos - 1)) {
          fd->out_of_order = true;
          ++s->curr_rec;
          return cr;
        }
        if (!rangeSet(fd)) {
          ++s->curr_rec;
          return cr;
        }
        bool atOrPast = cr->ref_id < 0 || cr->ref_id >= fd->range_ref;
        if (atOrPast) {
          // In a slice of several references, a read without a contig ends
          // the range only in coordinate order; a file that says it keeps
          // that order has the record after it checked (a placed one would
          // be lost unseen, or taken as the end of the range).
          const bool unplacedInMixed = cr->ref_id < 0 && s->hdr->ref_seq_id == -2 && fd->check_order;
          if (!unplacedInMixed && (cr->ref_id != fd->range_ref || fd->range_end < cr->apos)) {
            endOfRange(fd, true);
            return nullptr;
          }
          if (unplacedInMixed) {
            cram_stat_add(fd, kStatSkipped, 1);
            ++s->curr_rec;
            continue;
          }
          // A record that places no reference base (aend = apos - 1) covers
          // its position, as samtools' region queries give it.
          if (std::max(cr->aend, cr->apos) >= fd->range_start) {
            ++s->curr_rec;
            return cr;
          }
        }
        cram_stat_add(fd, kStatSkipped, 1);
        ++s->curr_rec;
      }
      cram_free_slice(fd, c->slice.release());
    }
    if (fd->ooc) return nullptr;
    if (!c || c->curr_slice >= c->max_slice) {
      c = nextContainer(fd);
      if (!c) return nullptr;
    }
    // Slices sit at their landmarks after the container header.
    int64_t at = c->file_offset + c->offset + c->landmark[static_cast<std::size_t>(c->curr_slice)];
    if (c->landmark[static_cast<std::size_t>(c->curr_slice)] < 0 || cram_fd_seek(fd, at, SEEK_SET) < 0) {
      fd->err |= kCramErrIO;
      return nullptr;
    }
    CramSlice* s = cram_slice_fetch(fd);
    if (!s) return nullptr;
    c->slice.reset(s);
    ++c->curr_slice;
    c->slice_rec_count = s->hdr->num_records;
    s->curr_rec = 0;
    const int sref = s->hdr->content_type == MAPPED_SLICE ? s->hdr->ref_seq_id : -1;
    if (rangeSet(fd) && sref != -2) {
      // A slice of an earlier reference (in a container of several, or one a
      // walk starts over in) lies wholly before the range, as such a
      // container does.
      const bool earlier = sref >= 0 && sref < fd->range_ref;
      if (!earlier && (sref != fd->range_ref || s->hdr->ref_seq_start > fd->range_end)) {
        endOfRange(fd);
        return nullptr;
      }
      // Wholly before the range (one past the span: as for containers).
      if (earlier || static_cast<int64_t>(s->hdr->ref_seq_start) + s->hdr->ref_seq_span < fd->range_start) {
        cram_stat_add(fd, kStatDropped, s->hdr->num_records);
        c->slice_rec_count = 0;
        continue;
      }
    }
    if (cram_unpack_slice_begin(fd, c, s, kDecodeStep) != 0) {
      std::fprintf(stderr, "Failure to decode slice\n");
      cram_free_slice(fd, c->slice.release());
      fd->err |= kCramErrIO;
      return nullptr;
    }
  }
}

// Fills *b from a decoded record: -1 with error bit 4 when it cannot be one.
static int cram_record_to_bam(cram_fd* fd, CramSlice* s, CramRecord* cr, int index, bam1_t** b) {
  if (!*b) *b = newBamRecord();
  char nameBuf[256];
  const char* name;
  int nameLen;
  if (cr->name_len) {
    name = reinterpret_cast<const char*>(s->names.data() + cr->name);
    nameLen = static_cast<int>(cr->name_len);
  } else {
    int m = cr->mate_line >= 0 && cr->mate_line < index ? cr->mate_line : index;
    std::string prefix = fd->prefix.substr(0, 200);
    nameLen = std::snprintf(nameBuf, sizeof nameBuf, "%s:%lld", prefix.c_str(),
                            static_cast<long long>(s->hdr->record_counter + m + 1));
    name = nameBuf;
  }
  if (cr->rg < -1 || cr->rg >= static_cast<int>(fd->header->readGroups.size())) {
    fd->err |= kCramErrIO;
    return -1;
  }
  // Aux fields: the record's own, then RG (only then copied before going
  // into the record).
  const uint8_t* auxData = s->aux.data() + cr->aux;
  std::size_t auxLen = cr->aux_size;
  if (cr->rg >= 0) {
    thread_local std::vector<uint8_t> aux;
    aux.assign(auxData, auxData + auxLen);
    const std::string& g = fd->header->readGroups[static_cast<std::size_t>(cr->rg)].name;
    aux.insert(aux.end(), {'R', 'G', 'Z'});
    aux.insert(aux.end(), g.begin(), g.end());
    aux.push_back(0);
    auxData = aux.data();
    auxLen = aux.size();
  }
  // A read stored without its bases (SEQ "*") has no bases or qualities.
  int n = cr->cram_flags & CRAM_FLAG_NO_SEQ ? 0 : cr->len;
  const char* seq = reinterpret_cast<const char*>(s->seqs.data() + cr->seq);
  int end = cr->ncigar ? cr->aend : cr->apos;
  if (end < cr->apos) end = cr->apos;
  if (setBamRecord(*b, name, nameLen, static_cast<uint16_t>(cr->flags), cr->ref_id, cr->apos - 1, end,
                   static_cast<uint8_t>(cr->mqual < 0 ? 0 : cr->mqual > 255 ? 255 : cr->mqual),
                   static_cast<int>(cr->ncigar), s->cigar.data() + cr->cigar, cr->mate_ref_id, cr->mate_pos - 1,
                   cr->tlen, n, seq, s->quals.data() + cr->qual, static_cast<int>(auxLen), auxData) < 0) {
    fd->err |= kCramErrIO;
    return -1;
  }
  return 32 + (*b)->data_len;
}

int cram_next_record(cram_fd* fd, bam1_t** b) {
  CramRecord* cr = cram_advance_slice(fd);
  if (!cr) return -1;
  CramSlice* s = fd->ctr->slice.get();
  return cram_record_to_bam(fd, s, cr, static_cast<int>(cr - s->crecs.data()), b);
}

static void rewindSlice(cram_fd* fd, CramContainer* c) {
  cram_stat_add(fd, kStatRewinds, 1);
  c->slice->curr_rec = 0;
  fd->order.reset();
}

// The number of the slice of `c` that `slice` names (its landmark, or its
// number); -1, with a message for a landmark, when there is none.
static int sliceNumber(const CramContainer* c, int64_t offset, int slice, bool byLandmark) {
  if (byLandmark) {
    for (std::size_t j = 0; j < c->landmark.size(); ++j)
      if (c->landmark[j] == slice) return static_cast<int>(j);
    std::fprintf(stderr,
                 "slice offset within container does not match to numbers in landmarks: container offset %lld, "
                 "slice offset %d\n",
                 static_cast<long long>(offset), slice);
    return -1;
  }
  return slice >= 0 && slice < c->max_slice ? slice : -1;
}

// Decodes slice `index` of the current container `c`, whose compression
// header is read, as the next to hand out records from.
static int startSlice(cram_fd* fd, CramContainer* c, int index) {
  fd->ooc = 0;
  fd->order.reset();
  if (c->landmark[static_cast<std::size_t>(index)] < 0 ||
      cram_fd_seek(fd, c->file_offset + c->offset + c->landmark[static_cast<std::size_t>(index)], SEEK_SET) < 0)
    return -1;
  CramSlice* s = cram_slice_fetch(fd);
  if (!s) {
    std::fprintf(stderr, "failed to read slice\n");
    return -1;
  }
  c->slice.reset(s);
  c->curr_slice = index + 1;
  c->slice_rec_count = s->hdr->num_records;
  if (cram_unpack_slice_begin(fd, c, s, kDecodeStep) != 0) {
    std::fprintf(stderr, "failed to decode slice\n");
    cram_free_slice(fd, c->slice.release());
    fd->err |= kCramErrIO;
    return -1;
  }
  s->curr_rec = 0;
  return 0;
}

int cram_walk_from(cram_fd* fd, int64_t offset) {
  CramContainer* c = fd->ctr;
  if (c && c->file_offset == offset && c->comp_hdr) {
    // The container being decoded: from its first slice again, rewound
    // when that is the one decoded.
    if (c->slice && c->curr_slice == 1) {
      rewindSlice(fd, c);
    } else {
      if (c->slice) {
        cram_stat_add(fd, kStatDropped, c->slice_rec_count - c->slice->curr_rec);
        cram_free_slice(fd, c->slice.release());
      }
      c->curr_slice = 0;
    }
    fd->ooc = 0;
    fd->eof = 0;
    fd->order.reset();
    return 0;
  }
  dropContainer(fd);
  if (cram_fd_seek(fd, offset, SEEK_SET) < 0) return -1;
  fd->ooc = 0;
  fd->eof = 0;
  fd->order.reset();
  return 0;
}

std::unique_ptr<CramContainer> cram_peek_container(cram_fd* fd, int64_t offset) {
  const int64_t here = fd->stream->seek(0, SEEK_CUR);
  if (here < 0 || fd->stream->seek(offset, SEEK_SET) < 0) return nullptr;
  const int err = fd->err, eof = fd->eof, empty = fd->empty_container;
  const int64_t containers = fd->stats[kStatContainers];
  const std::string detail = fd->error_detail;
  std::unique_ptr<CramContainer> c(cram_container_read(fd));
  const std::string why = fd->error_detail;
  fd->err = err;
  fd->eof = eof;
  fd->empty_container = empty;
  fd->stats[kStatContainers] = containers;
  // A container that cannot be read says why for the caller's message.
  fd->error_detail = c || why.empty() ? detail : why;
  if (fd->stream->seek(here, SEEK_SET) < 0) {
    fd->err |= kCramErrIO;
    return nullptr;
  }
  return c;
}

int cram_next_slice(cram_fd* fd, int64_t offset, int slice, bool byLandmark, int64_t* container, int* index) {
  std::unique_ptr<CramContainer> c = cram_peek_container(fd, offset);
  const int j = c ? sliceNumber(c.get(), offset, slice, byLandmark) : -1;
  if (j < 0) return -1;
  if (j + 1 < c->max_slice) {
    *container = offset;
    *index = j + 1;
  } else {
    *container = c->file_offset + c->offset + c->length;
    *index = -1;
  }
  return 0;
}

int cram_seek_to_slice(cram_fd* fd, int64_t offset, int slice, bool byLandmark) {
  auto findIndex = [&](CramContainer* c) { return sliceNumber(c, offset, slice, byLandmark); };
  CramContainer* c = fd->ctr;
  int index;
  if (c && c->file_offset == offset && c->comp_hdr) {
    index = findIndex(c);
    if (index < 0) return -1;
    if (c->slice && c->curr_slice == index + 1) {
      rewindSlice(fd, c);
      fd->ooc = 0;
      return 0;
    }
    if (c->slice) {
      cram_stat_add(fd, kStatDropped, c->slice_rec_count - c->slice->curr_rec);
      cram_free_slice(fd, c->slice.release());
    }
  } else {
    fd->ooc = 0;
    if (cram_fd_seek(fd, offset, SEEK_SET) < 0) return -1;
    dropContainer(fd);
    c = cram_container_read(fd);
    if (!c) return -1;
    fd->ctr = c;
    if (cram_read_compression_header(fd, c) < 0 || (index = findIndex(c)) < 0) {
      dropContainer(fd);
      return -1;
    }
  }
  return startSlice(fd, c, index);
}

int cram_range_rewind(cram_fd* fd, int refId, int start) {
  CramContainer* c = fd->ctr;
  if (!c || !c->slice) return 0;
  fd->range_ref = refId;
  fd->range_start = start;
  fd->range_end = INT32_MAX;
  const CramSliceHeader& h = *c->slice->hdr;
  if (refId == h.ref_seq_id && h.ref_seq_start <= start &&
      static_cast<int64_t>(start) < static_cast<int64_t>(h.ref_seq_start) + h.ref_seq_span) {
    rewindSlice(fd, c);
    fd->ooc = 0;
    return 1;
  }
  return 0;
}
