// CraiIndex.h: the .crai index of a CRAM file (one gzip-compressed text line
// per slice: reference id, start, span, container offset, slice offset, slice
// size) loaded into a tree per reference, its query, and positioning a
// descriptor through it.
#pragma once
#include <cstdint>

struct cram_fd;

// One line, or the root of one reference (start INT32_MIN, end INT32_MAX).
// A line whose range lies inside the preceding line's becomes its child.
struct CraiEntry {
  int child_count = 0;
  int child_capacity = 0;
  CraiEntry* e = nullptr;  // children, malloc'd
  int ref_id = 0;
  int start = 0, end = 0;  // 1-based, inclusive
  int slice_offset = 0;
  int slice_size = 0;
  int64_t container_offset = 0;
};

// Loads path + ".crai" (gzip or plain text) into *index, a malloc'd array
// indexed by reference id + 1 with *count slots. Nothing happens when an
// index is loaded already. 0, or -1 (missing file, malformed line).
int crai_load(CraiEntry** index, int* count, const char* path);
void crai_free(CraiEntry* index, int count);
// The entry at which reading for 1-based `pos` of `refId` starts, among the
// children of `from` (null: the reference's root); null when none.
CraiEntry* cram_index_query(CraiEntry* index, int count, int refId, int pos, CraiEntry* from);
// Positions `fd` at the container of the first entry for range
// {reference id, 1-based start, end}. 0 / -1.
int cram_seek_to_range(cram_fd* fd, const int* range);
