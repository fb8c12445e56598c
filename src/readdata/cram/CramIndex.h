// CramIndex.h: the index of a CRAM input, from its .crai or from a .bai whose
// virtual offsets are container offset << 16 | slice number.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h"

#include "readdata/cram/CraiIndex.h"

// The names a CRAM's .crai is looked for under, in order, as samtools looks:
// "x.cram.crai", then the name without its extension, "x.crai".
std::vector<std::string> craiCandidates(const std::string& cramPath);

// Read-only once loaded; shared by the clones of its input.
class CramIndex : public BamIndexBase {
 public:
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    CraiEntry* entry = nullptr;           // .crai form: where reading starts; not owned
    std::vector<BamIndex::Chunk> chunks;  // .bai form
  };

  // Loads the .crai (first, unless cram_index_crai_first is 0; the names of
  // craiCandidates in order) or cramPath + ".bai", checking the .crai's lines
  // against what the CRAM holds (`bounds`). Throws std::invalid_argument when
  // neither is there, std::runtime_error when the .crai is damaged, or is
  // empty while the CRAM holds records (`cramHasRecords`, asked only then).
  CramIndex(const std::string& cramPath, const CraiBounds& bounds, const std::function<bool()>& cramHasRecords);
  ~CramIndex() override;

  void save() override;
  // 0, or 1 when the .crai has no entry for the contig.
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;

  int craiCount = 0;
  CraiEntry* craiEntries = nullptr;  // owned
  std::unique_ptr<BamIndex> baiIndex;
};
