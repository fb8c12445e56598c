// FeatureReadWalk.h: private to the feature-graph assembler: which read clips
// it uses, and the walk that turns a clip into one allele per reference
// position (shared by the feature count and the scaffolds, so both see the
// same allele texts).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphRecords.h"
#include "readdata/reads/ReadClip.h"

namespace featuregraph {

inline bool usable(const ReadClip& c, uint32_t start, uint32_t stop, const FeatureGraphParams& p) {
  return c.eoff - c.soff >= p.min_read_len && c.read->mapq >= p.min_map_qual && (c.read->status & 1) == 0 &&
         c.sloc < stop && start < c.eloc;
}

// A clip's windows, its bases and which of them are good (quality above the
// minimum), addressed by query position.
struct ClipView {
  ClipView(const ReadClip& c, uint32_t start, uint32_t stop, int32_t minBaseQual, std::vector<uint8_t>& buffer)
      : clip(c), minQual(minBaseQual) {
    buffer.resize(static_cast<std::size_t>(std::max(c.eoff - c.soff, 0)));
    quals = c.getQuals(buffer.data());
    bases = c.read->getBases();
    clipBeg = std::max(c.sloc, start);
    clipEnd = std::min(stop, c.eloc);
    alnBeg = std::min(stop, c.read->alignedStart());
    alnEnd = std::max(start, c.read->alignedEnd());
  }
  bool good(int64_t q) const { return q >= clip.soff && q < clip.eoff && quals[q - clip.soff] > minQual; }
  // Query positions of reference position r before and after the alignment.
  int64_t beforeAln(int64_t r) const { return r + clip.soff - int64_t{clip.sloc}; }
  int64_t afterAln(int64_t r) const { return r + clip.eoff - int64_t{clip.eloc}; }

  const ReadClip& clip;
  int32_t minQual;
  const uint8_t* quals;
  const char* bases;
  uint32_t clipBeg, clipEnd, alnBeg, alnEnd;
};

// Calls flush(position, allele text) for each allele of the clip's aligned part
// inside [clipBeg, clipEnd): a base, "" for a deleted base, inserted bases
// followed by the next aligned base. An insertion at `stop` ends the walk.
template <typename Flush>
void walkAlleles(const ClipView& v, uint32_t stop, Flush flush) {
  int64_t h = -1;
  std::string t;
  auto emit = [&] {
    if (h != -1) flush(h, t);
  };
  CigarBlockIter it;
  const Read& read = *v.clip.read;
  read.beginBlocks(it, v.clipBeg, v.clipEnd, Read::SNP | Read::INS | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.type == Read::DEL) {
      for (int64_t k = it.refStart; k < it.refEnd && k < stop; ++k) {
        if (h != k) emit(), t.clear();
        h = k;
      }
    } else if (it.type == Read::INS) {
      const int64_t y = it.refStart;
      if (y >= stop) break;
      const std::string inserted(v.bases + it.queryStart, v.bases + it.queryEnd);
      if (h == y) {
        t += inserted;
      } else {
        emit();
        t = inserted;
        h = y;
      }
    } else {
      for (int64_t k = it.refStart; k < stop && k < it.refEnd; ++k) {
        const int64_t q = it.queryStart + (k - it.refStart);
        if (h == k) {
          t += v.bases[q];
        } else {
          emit();
          if (v.good(q)) t.assign(1, v.bases[q]), h = k;
          else t.clear(), h = -1;
        }
      }
    }
  }
  emit();
}

// "<label> at contig:pos(refBase,depth) " then "bases(count) " per allele ("-" for
// a deletion) and a newline.
void printFeatureLine(FILE* out, const char* label, const char* contig, const Feature& f);

}  // namespace featuregraph
