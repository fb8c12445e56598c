// CramIndex.cpp: loading a CRAM input's index in either form and answering
// region queries with a .crai entry or .bai chunks.
#include "readdata/cram/CramIndex.h"

#include "base/ErrorFormatCatalog.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/stream/IOHandle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// 1: a local file; 2: a remote object that opens; 0: neither.
int indexFileAvailable(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return 1;
  if (std::unique_ptr<IOHandle> s = openIOHandle(path.c_str(), "r")) {
    (void)s->close();
    return 2;
  }
  return 0;
}

int craiFirst() {
  static const int v = [] {
    const char* s = std::getenv("cram_index_crai_first");
    return s ? static_cast<int>(std::strtol(s, nullptr, 10)) : 1;
  }();
  return v;
}

}  // namespace

CramIndex::CramIndex(const std::string& cramPath) : BamIndexBase(cramPath) {
  bool crai = indexFileAvailable(cramPath + ".crai") != 0;
  if (craiFirst() && crai) {
    if (crai_load(&craiEntries, &craiCount, cramPath.c_str()) < 0)
      throw std::invalid_argument(formatErrorMessage("Failed to load index file %s.crai\n", cramPath.c_str()));
    return;
  }
  if (indexFileAvailable(cramPath + ".bai")) {
    baiIndex = std::make_unique<BamIndex>(cramPath);
    baiIndex->load(cramPath);
    baiIndex->print(stderr);
    return;
  }
  // Told to prefer the .bai, but only the .crai is there.
  if (crai && crai_load(&craiEntries, &craiCount, cramPath.c_str()) == 0) return;
  throw std::invalid_argument(formatErrorMessage("Failed to load index file %s.crai\n", cramPath.c_str()));
}

CramIndex::~CramIndex() { crai_free(craiEntries, craiCount); }

void CramIndex::save() {
  if (baiIndex) baiIndex->save();
  baiIndex.reset();
}

int CramIndex::query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
  auto* r = static_cast<IndexQueryResult*>(result);
  if (!baiIndex) {
    r->entry = cram_index_query(craiEntries, craiCount, tid, static_cast<int>(beg) + 1, nullptr);
    return r->entry ? 0 : 1;
  }
  if (tid >= 0) return baiIndex->queryChunks(tid, beg, end, r->chunks);
  bool exact = false;
  uint64_t o = baiIndex->unmappedOffset(true, exact);
  r->chunks.emplace_back(o, o);
  return 0;
}
