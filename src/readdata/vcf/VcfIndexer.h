// VcfIndexer.h: builds the .tbi or .idx index of a sorted VCF text file in
// one pass, in place or while copying it (BGZF for a ".gz" copy).
#pragma once
#include <string>

class thread_coop;

struct VcfIndexContext {
  std::string name;             // the caller's name, first in every message
  thread_coop* pool = nullptr;  // compresses a ".gz" copy's blocks, when given
};

// Indexes `input` ("-": standard input, only with an output) where it
// stands, or, with `output` (not "-"), copies it there and indexes the copy.
// A ".gz" input is read as BGZF in place (its index holds virtual offsets)
// and as any gzip when copied. The index kind follows the target path (an
// index file beside it, else .tbi for ".gz" and .idx otherwise). Checks that
// the records are sorted. Throws std::invalid_argument for the refused
// standard streams and std::runtime_error naming the file for everything
// else; a copy that fails is removed, and no index is saved.
void indexVcfFile(const VcfIndexContext& context, const char* input, const char* output);
