// CraiIndex.cpp: loading and querying the .crai index.
#include "readdata/cram/CraiIndex.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The six fields of a line, split at runs of TABs or spaces (as the format's
// readers scan them); a CR before the newline is part of the line's end.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    fields.push_back(line.substr(i, j - i));
    i = j;
  }
  return fields;
}

int64_t countEntries(const CraiEntry& e) {
  int64_t n = e.child_count;
  for (int i = 0; i < e.child_count; ++i) n += countEntries(e.e[i]);
  return n;
}

}  // namespace

void crai_free(CraiEntry* index, int count) {
  if (!index) return;
  for (int i = 0; i < count; ++i) freeChildren(&index[i]);
  std::free(index);
}

int64_t crai_entry_count(const CraiEntry* index, int count) {
  int64_t n = 0;
  for (int i = 0; index && i < count; ++i) n += countEntries(index[i]);
  return n;
}

int crai_load(CraiEntry** indexOut, int* countOut, const char* craiPath, const CraiBounds& bounds, std::string* why) {
  if (*indexOut) return 0;
  std::unique_ptr<IOHandle> in = openIOHandle(craiPath, "r");
  if (!in) return -1;
  return crai_load_stream(indexOut, countOut, std::move(in), bounds, why);
}

int crai_load_stream(CraiEntry** indexOut, int* countOut, std::unique_ptr<IOHandle> in, const CraiBounds& bounds,
                     std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return -2;
  };
  // gzip-compressed as written by most tools, or plain text.
  uint8_t magic[2] = {0, 0};
  ssize_t got = in->read(magic, 2);
  if (got < 0 || in->seek(0, SEEK_SET) < 0)
    return refuse("it cannot be read");
  if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) in = std::make_unique<GzipHandle>(std::move(in), -1);

  // One root per reference of the CRAM and one for its unplaced reads (slot 0).
  const int count = std::max(bounds.refCount, 0) + 1;
  auto* index = static_cast<CraiEntry*>(std::calloc(static_cast<std::size_t>(count), sizeof(CraiEntry)));
  if (!index) return refuse("out of memory");
  for (int i = 0; i < count; ++i) {
    index[i].ref_id = i - 1;
    index[i].start = INT32_MIN;
    index[i].end = INT32_MAX;
  }
  std::vector<CraiEntry*> stack;
  int current = -2;
  auto fail = [&](const std::string& text) {
    crai_free(index, count);
    return refuse(text);
  };
  // A line is six numbers of at most 20 characters: a longer one is damage.
  char line[4096];
  int64_t lineNo = 0;
  for (;;) {
    ssize_t n = in->read_until(line, sizeof line, '\n');
    if (n < 0) return fail("it cannot be read (corrupted or truncated file)");
    if (n == 0) break;
    ++lineNo;
    const std::string place = "line " + std::to_string(lineNo);
    std::string_view text(line, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') {
      text.remove_suffix(1);
    } else if (static_cast<std::size_t>(n) == sizeof line) {
      return fail(place + ": a line longer than " + std::to_string(sizeof line - 1) + " bytes");
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    CraiEntry e;
    try {
      requirePlainLine(text, place);
      std::vector<std::string_view> f = splitFields(text);
      if (f.empty()) continue;
      if (f.size() != 6)
        return fail(place + ": " + std::to_string(f.size()) +
                    " fields where a .crai line has six (reference id, start, span, container offset, slice "
                    "offset, slice size)");
      // The reference must be one of the CRAM's (or -1, its unplaced reads).
      const int64_t refId = fieldInteger(f[0], INT32_MIN, INT32_MAX, place, "the reference id");
      if (refId < -1 || refId > count - 2)
        return fail(place + ": the reference id " + std::to_string(refId) + " names no reference of " + bounds.cramName +
                    ", which has " + std::to_string(count - 1) + " (ids 0 to " + std::to_string(count - 2) +
                    ", and -1 for its unplaced reads)");
      const int64_t start = fieldInteger(f[1], 0, INT32_MAX, place, "the start");
      const int64_t span = fieldInteger(f[2], 0, INT32_MAX, place, "the span");
      const int64_t container = fieldInteger(f[3], 0, INT64_MAX, place, "the container offset");
      e.slice_offset = static_cast<int>(fieldInteger(f[4], 0, INT32_MAX, place, "the slice offset"));
      e.slice_size = static_cast<int>(fieldInteger(f[5], 0, INT32_MAX, place, "the slice size"));
      // A container starts after the SAM header and before the end of the file.
      if (container < bounds.firstContainer)
        return fail(place + ": the container offset " + std::to_string(container) + " lies inside the SAM header of " +
                    bounds.cramName + ", which ends at byte " + std::to_string(bounds.firstContainer) +
                    ": the index is not this file's");
      if (bounds.fileSize >= 0 && container >= bounds.fileSize)
        return fail(place + ": the container offset " + std::to_string(container) + " lies past the end of " +
                    bounds.cramName + " (" + std::to_string(bounds.fileSize) +
                    " bytes): the file is truncated, or the index is not this file's");
      e.ref_id = static_cast<int>(refId);
      e.start = static_cast<int>(start);
      e.end = static_cast<int>(std::min<int64_t>(start + span - 1, INT32_MAX));
      e.container_offset = container;
    } catch (const std::runtime_error& err) {
      return fail(err.what());
    }
    if (e.ref_id != current) {
      // A reference met again (an unsorted index) keeps its earlier lines.
      current = e.ref_id;
      stack.assign(1, &index[current + 1]);
    }
    while (stack.size() > 1 && !(e.start >= stack.back()->start && e.end <= stack.back()->end)) stack.pop_back();
    CraiEntry* top = stack.back();
    if (!addChild(top, e)) return fail("out of memory");
    stack.push_back(&top->e[top->child_count - 1]);
    // Only entries above `top` were popped, so growing its children moved
    // nothing that the stack still points at.
  }
  if (in->close() < 0) return fail("it cannot be read (corrupted or truncated file)");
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

