// CraiBuild.cpp: writing the .crai of a finished CRAM file by reading its
// containers and slice headers (decoding only multi-reference slices), with
// an optional check that record counters run on without gaps.
#include "readdata/cram/CramEncode.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/stream/IOHandle.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// Writes the .crai of a CRAM by walking its containers from the descriptor's current position and
// printing one line for each slice, or one for each run of a reference in a multi-reference slice.
// A line holds reference, start, span, container offset, landmark and slice size. The stream
// position is compared with the landmarks and container lengths along the way, and a mismatch ends
// the build. Failures return -1 and, once the output is open, discard it.
int cram_index_build(cram_fd* fd, const char* path) {
  if (std::strlen(path) > 4090) return -1;
  std::string craiPath = std::string(path) + ".crai";
  // The name opened is the one runFiles() gives, while messages and discardOutput use the .crai
  // path itself.
  gzFile out = gzopen(runFiles().nameToWrite(craiPath).c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "%s", formatErrorMessage("Failed to open file %s, %s\n", craiPath.c_str(), std::strerror(errno)));
    return -1;
  }
  const bool check = std::getenv("cram_check_record_counter") != nullptr;
  auto fail = [&](const char* why) {
    if (why) std::fprintf(stderr, "%s: %s\n", craiPath.c_str(), why);
    gzclose(out);
    // No index with holes: a failed build leaves none.
    runFiles().discardOutput(craiPath);
    return -1;
  };
  // The descriptor must stand at the start of a container here. From now on cpos is the byte where
  // the current container's header begins, which is what the index lines record.
  int64_t cpos = fd->stream->seek(0, SEEK_CUR);
  int64_t rc = 0;
  for (;;) {
    std::unique_ptr<CramContainer, void (*)(CramContainer*)> c(cram_container_read(fd), [](CramContainer* p) { delete p; });
    if (!c) {
      if (fd->err || cram_fd_eof(fd) == 2) return fail("cannot read a container (damaged or truncated file)");
      break;
    }
    int64_t hpos = fd->stream->seek(0, SEEK_CUR);
    if (c->max_slice == 0 && c->num_records == 0) {
      // The end-of-file container, or one without slices: step over its blocks.
      if (cram_fd_seek(fd, c->length, SEEK_CUR) < 0) return fail("truncated container");
      cpos = fd->stream->seek(0, SEEK_CUR);
      continue;
    }
    if (cram_read_compression_header(fd, c.get()) < 0) return fail("cannot read a compression header");
    // rc adds up the records of the slices read so far, starting at 0. After a first container of
    // 10000 records the second must therefore carry the counter 10000.
    if (check && rc != c->record_counter)
      return fail(("record counter check failed: rc == c->record_counter (" + std::to_string(rc) +
                   " != " + std::to_string(c->record_counter) + ")")
                      .c_str());
    for (std::size_t j = 0; j < c->landmark.size(); ++j) {
      int64_t spos = fd->stream->seek(0, SEEK_CUR);
      // A landmark counts from the end of the container header. With the container at 1000, a
      // header of 20 bytes and a slice at 1320, the landmark must be 1320 - 1000 - 20 = 300.
      if (spos - cpos - c->offset != c->landmark[j]) {
        fd->err |= kCramErrIO;
        return fail("a slice does not lie at its landmark");
      }
      std::unique_ptr<CramSlice> s(cram_slice_fetch(fd));
      if (!s) return fail("cannot read a slice");
      rc += s->hdr->num_records;
      // Measured before any decoding, from the slice's first byte to where the fetch left the
      // stream.
      int32_t size = static_cast<int32_t>(fd->stream->seek(0, SEEK_CUR) - spos);
      char line[128];
      if (s->hdr->ref_seq_id == -2) {
        // Positions come from the read features alone: without a reference
        // the slice is decoded as if it had none, never half-fetched.
        if (!fd->ref_cache) c->no_ref = 1;
        int unpacked;
        try {
          unpacked = cram_unpack_slice(fd, c.get(), s.get());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          unpacked = -1;
        }
        if (unpacked != 0) {
          // The slice is released from its pointer first, so that cram_free_slice alone frees it.
          cram_free_slice(fd, s.release());
          return fail("cannot decode a multi-reference slice");
        }
        const auto& recs = s->crecs;
        // Groups neighbouring records of one reference. Records at 100-199 and 150-260 on
        // reference 0, then 5-54 on reference 1, give start 100 with span 161 and start 5 with
        // span 50; both lines share the container offset, landmark and size. The end is the
        // largest seen, as an earlier read may reach further than the last.
        for (std::size_t k = 0; k < recs.size();) {
          int32_t ref = recs[k].ref_id, start = recs[k].apos, end = recs[k].aend;
          std::size_t m = k;
          for (; m < recs.size() && recs[m].ref_id == ref; ++m) end = std::max(end, recs[m].aend);
          std::snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", ref, start, end - start + 1,
                        static_cast<long>(cpos), c->landmark[j], size);
          if (gzputs(out, line) < 0) return fail(craiFailureText(out).c_str());
          k = m;
        }
      } else {
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", s->hdr->ref_seq_id, s->hdr->ref_seq_start,
                      s->hdr->ref_seq_span, static_cast<long>(cpos), c->landmark[j], size);
        if (gzputs(out, line) < 0) return fail(craiFailureText(out).c_str());
      }
      cram_free_slice(fd, s.release());
    }
    int64_t here = fd->stream->seek(0, SEEK_CUR);
    // The slices must fill the container exactly, or the next header would be read from the wrong
    // byte.
    if (here != hpos + c->length) {
      fd->err |= kCramErrIO;
      return fail("a container's length does not match its blocks");
    }
    cpos = here;
  }
  // The last compressed data may be written only on closing, so a full disk can show up here. The
  // cleanup is spelled out because fail() would close the stream a second time.
  const std::string why = closeCraiFile(out);
  if (!why.empty()) {
    fd->err |= kCramErrIO;
    std::fprintf(stderr, "%s", formatErrorMessage("Failed to write to file %s, %s\n", craiPath.c_str(), why.c_str()));
    runFiles().discardOutput(craiPath);
    return -1;
  }
  return 0;
}
