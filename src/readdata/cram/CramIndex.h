// CramIndex.h: the index of a CRAM input, from its .crai or from a .bai whose
// virtual offsets are container offset << 16 | slice number.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

struct CraiEntry;

// Read-only once loaded; shared by the clones of its input.
class CramIndex : public BamIndexBase {
 public:
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    CraiEntry* entry = nullptr;           // .crai form: where reading starts; not owned
    std::vector<BamIndex::Chunk> chunks;  // .bai form
  };

  // Loads cramPath + ".crai" (first, unless cram_index_crai_first is 0) or
  // cramPath + ".bai". Throws std::invalid_argument when neither loads.
  explicit CramIndex(const std::string& cramPath);
  ~CramIndex() override;

  void save() override;
  // 0, or 1 when the .crai has no entry for the contig.
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;

  int craiCount = 0;
  CraiEntry* craiEntries = nullptr;  // owned
  std::unique_ptr<BamIndex> baiIndex;
};
