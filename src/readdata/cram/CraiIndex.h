// CraiIndex.h: the .crai index of a CRAM file (one gzip-compressed text line
// per slice: reference id, start, span, container offset, slice offset, slice
// size) loaded into a tree per reference, its query, and positioning a
// descriptor through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class IOHandle;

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

// What the CRAM file an index is read for can hold: its references, and
// where its containers may start (-1 size: unknown, as for some remote files).
struct CraiBounds {
  std::string cramName;  // as messages name it
  int refCount = 0;
  int64_t firstContainer = 0;  // the offset just past the SAM header container
  int64_t fileSize = -1;
};

// Loads the index file `craiPath` (gzip or plain text) into *index, a
// malloc'd array indexed by reference id + 1 with *count = refCount + 1
// slots: sized by the CRAM's references, never by a value read. Every line
// is six whole numbers, each in its range (a reference of the CRAM or -1,
// a container offset inside the file); a blank line is passed over. Nothing
// happens when an index is loaded already. 0; -1 when the file cannot be
// opened (errno kept); -2 when it cannot be read or a line is damaged, with
// the line and the value in *why (the caller names the file).
int crai_load(CraiEntry** index, int* count, const char* craiPath, const CraiBounds& bounds, std::string* why);
// The same from an open stream, which it closes (-1 is not returned).
int crai_load_stream(CraiEntry** index, int* count, std::unique_ptr<IOHandle> in, const CraiBounds& bounds,
                     std::string* why);
// Entries (lines) of a loaded index.
int64_t crai_entry_count(const CraiEntry* index, int count);
void crai_free(CraiEntry* index, int count);
// The entry at which reading for 1-based `pos` of `refId` starts, among the
// children of `from` (null: the reference's root); null when none.
CraiEntry* cram_index_query(CraiEntry* index, int count, int refId, int pos, CraiEntry* from);
