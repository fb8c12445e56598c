// CraiIndex.cpp: loading and querying the .crai index.
#include "readdata/cram/CraiIndex.h"

#include "base/ErrorFormatCatalog.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

void freeChildren(CraiEntry* e) {
  for (int i = 0; i < e->child_count; ++i) freeChildren(&e->e[i]);
  std::free(e->e);
  e->e = nullptr;
  e->child_count = e->child_capacity = 0;
}

bool addChild(CraiEntry* parent, const CraiEntry& child) {
  if (parent->child_count == parent->child_capacity) {
    int cap = parent->child_capacity ? parent->child_capacity * 2 : 16;
    auto* grown = static_cast<CraiEntry*>(std::realloc(parent->e, static_cast<std::size_t>(cap) * sizeof(CraiEntry)));
    if (!grown) return false;
    parent->e = grown;
    parent->child_capacity = cap;
  }
  parent->e[parent->child_count++] = child;
  return true;
}

// Parses exactly six decimal fields separated by tabs or spaces.
bool parseLine(const char* line, int64_t v[6]) {
  const char* p = line;
  for (int i = 0; i < 6; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end;
    errno = 0;
    long long x = std::strtoll(p, &end, 10);
    if (end == p || errno) return false;
    v[i] = x;
    p = end;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return *p == 0;
}

}  // namespace

void crai_free(CraiEntry* index, int count) {
  if (!index) return;
  for (int i = 0; i < count; ++i) freeChildren(&index[i]);
  std::free(index);
}

int crai_load(CraiEntry** indexOut, int* countOut, const char* path) {
  if (*indexOut) return 0;
  std::string name = std::string(path) + ".crai";
  std::unique_ptr<IOHandle> in = openIOHandle(name.c_str(), "r");
  if (!in) return -1;
  // gzip-compressed as written by most tools, or plain text.
  uint8_t magic[2] = {0, 0};
  ssize_t got = in->read(magic, 2);
  if (got < 0 || in->seek(0, SEEK_SET) < 0) return -1;
  if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) in = std::make_unique<GzipHandle>(std::move(in), -1);

  int count = 1;
  auto* index = static_cast<CraiEntry*>(std::calloc(1, sizeof(CraiEntry)));
  index[0].ref_id = -1;
  index[0].start = INT32_MIN;
  index[0].end = INT32_MAX;
  std::vector<CraiEntry*> stack{&index[0]};
  int current = -1;
  auto fail = [&](const char* msg) {
    if (msg) std::fprintf(stderr, "%s", msg);
    crai_free(index, count);
    return -1;
  };
  char line[4096];
  int lineNo = 0;
  for (;;) {
    ssize_t n = in->read_until(line, sizeof line - 1, '\n');
    if (n < 0) return fail(formatErrorMessage("Failed to read file %s\n", name.c_str()));
    if (n == 0) break;
    line[n] = 0;
    ++lineNo;
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) continue;
    int64_t v[6];
    // A line of other than six numbers, or with values out of range, means
    // the index is damaged: refuse it rather than seek to a wrong place.
    if (!parseLine(line, v) || v[0] < INT32_MIN || v[0] > INT32_MAX || v[1] < 0 || v[1] > INT32_MAX || v[2] < 0 ||
        v[2] > INT32_MAX || v[3] < 0 || v[4] < 0 || v[4] > INT32_MAX || v[5] < 0 || v[5] > INT32_MAX) {
      std::fprintf(stderr, "Malformed index file %s, line %d\n", name.c_str(), lineNo);
      return fail(nullptr);
    }
    int refId = static_cast<int>(v[0]);
    if (refId < -1) {
      std::fprintf(stderr, "Malformed index file, refid %d\n", refId);
      return fail(nullptr);
    }
    if (refId != current) {
      if (refId + 2 > count) {
        auto* grown = static_cast<CraiEntry*>(std::realloc(index, static_cast<std::size_t>(refId + 2) * sizeof(CraiEntry)));
        if (!grown) return fail(nullptr);
        index = grown;
        for (int i = count; i < refId + 2; ++i) new (index + i) CraiEntry{.ref_id = i - 1};
        count = refId + 2;
      }
      // A reference met again (an unsorted index) keeps its earlier lines.
      CraiEntry& root = index[refId + 1];
      root.ref_id = refId;
      root.start = INT32_MIN;
      root.end = INT32_MAX;
      current = refId;
      stack.assign(1, &root);
    }
    CraiEntry e;
    e.ref_id = refId;
    e.start = static_cast<int>(v[1]);
    e.end = static_cast<int>(std::min<int64_t>(v[1] + v[2] - 1, INT32_MAX));
    e.container_offset = v[3];
    e.slice_offset = static_cast<int>(v[4]);
    e.slice_size = static_cast<int>(v[5]);
    while (stack.size() > 1 && !(e.start >= stack.back()->start && e.end <= stack.back()->end)) stack.pop_back();
    CraiEntry* top = stack.back();
    if (!addChild(top, e)) return fail(nullptr);
    stack.push_back(&top->e[top->child_count - 1]);
    // Only entries above `top` were popped, so growing its children moved
    // nothing that the stack still points at.
  }
  if (in->close() < 0) return fail(formatErrorMessage("Failed to read file %s\n", name.c_str()));
  *indexOut = index;
  *countOut = count;
  return 0;
}

CraiEntry* cram_index_query(CraiEntry* index, int count, int refId, int pos, CraiEntry* from) {
  if (!index || refId < -1 || refId + 1 >= count) return nullptr;
  CraiEntry* root = &index[refId + 1];
  if (!from) from = root;
  if (from->child_count == 0) return nullptr;
  CraiEntry* e = from->e;
  int lo = 0, hi = from->child_count - 1;
  int mid = hi / 2;
  while (mid != lo) {
    if (refId < e[mid].ref_id) hi = mid;
    else if (refId > e[mid].ref_id) lo = mid;
    else break;
    mid = lo + (hi - lo) / 2;
  }
  // Then forward to the first entry whose end reaches pos, or reaches the base
  // before it: a slice's span ends one before a last read that aligns no
  // reference base (CIGAR 150I), which starts past the bases it covers.
  for (int i = lo; i <= hi; ++i) {
    if ((e[i].ref_id == refId && pos < e[i].start) || (e[i].ref_id != refId && e[i].start > pos))
      return i > 0 ? &e[i - 1] : &e[i];
    if (e[i].ref_id == refId && int64_t{e[i].end} + 1 >= pos) return &e[i];
  }
  return &e[hi];
}

int cram_seek_to_range(cram_fd* fd, const int* range) {
  CraiEntry* e = cram_index_query(fd->index, fd->index_count, range[0], range[1], nullptr);
  if (!e) return -1;
  if (cram_fd_seek(fd, e->container_offset, SEEK_SET) < 0) {
    int64_t here = fd->stream->seek(0, SEEK_CUR);
    if (cram_fd_seek(fd, e->container_offset - here, SEEK_CUR) < 0) return -1;
  }
  if (fd->ctr) {
    if (fd->ctr->slice) cram_stat_add(fd, kStatDropped, fd->ctr->slice_rec_count - fd->ctr->slice->curr_rec);
    cram_free_container(fd, fd->ctr);
    fd->ctr = nullptr;
  }
  fd->ooc = 0;
  fd->eof = 0;
  fd->order.reset();
  return 0;
}
