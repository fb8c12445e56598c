// CramIndex.cpp: loading a CRAM input's index in either form and answering
// region queries with a .crai entry or .bai chunks.
#include "readdata/cram/CramIndex.h"

#include "base/ErrorFormatCatalog.h"
#include "base/http/UrlText.h"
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

std::vector<std::string> craiCandidates(const std::string& cramPath) {
  // A URL's query (a presigned URL's signature) stays after the name.
  const PathAndQuery split = splitPathQuery(cramPath);
  const std::string& path = split.base;
  std::vector<std::string> names{path + ".crai" + split.query};
  // The extension is the last '.' of the file's own name, not of a folder,
  // and a name that starts with its only dot has none.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot > base) names.push_back(path.substr(0, dot) + ".crai" + split.query);
  return names;
}

CramIndex::CramIndex(const std::string& cramPath, const CraiBounds& bounds,
                     const std::function<bool()>& cramHasRecords)
    : BamIndexBase(cramPath) {
  std::string crai;
  for (const std::string& name : craiCandidates(cramPath))
    if (indexFileAvailable(name)) {
      crai = name;
      break;
    }
  auto loadCrai = [&] {
    std::string why;
    int rc = crai_load(&craiEntries, &craiCount, crai.c_str(), bounds, &why);
    if (rc == -1)
      throw std::invalid_argument(
          formatErrorMessage("Failed to load index file %s\n", pathWithSuffix(cramPath, ".crai").c_str()));
    if (rc < 0)
      throw std::runtime_error(formatErrorMessage("Failed to load index file %s: %s\n", crai.c_str(), why.c_str()));
    // samtools writes no line only for a CRAM without records: one that has
    // some would be read as holding none.
    if (crai_entry_count(craiEntries, craiCount) == 0 && cramHasRecords && cramHasRecords()) {
      crai_free(craiEntries, craiCount);
      craiEntries = nullptr;
      craiCount = 0;
      throw std::runtime_error(formatErrorMessage(
          "Failed to load index file %s: it lists no slice, but %s holds reads; index the CRAM again with: samtools "
          "index %s\n",
          crai.c_str(), cramPath.c_str(), cramPath.c_str()));
    }
  };
  if (craiFirst() && !crai.empty()) {
    loadCrai();
    return;
  }
  if (indexFileAvailable(pathWithSuffix(cramPath, ".bai"))) {
    baiIndex = std::make_unique<BamIndex>(cramPath);
    baiIndex->load(cramPath);
    baiIndex->print(stderr);
    return;
  }
  // Told to prefer the .bai, but only the .crai is there.
  if (!crai.empty()) {
    loadCrai();
    return;
  }
  throw std::invalid_argument(
      formatErrorMessage("Failed to load index file %s\n", pathWithSuffix(cramPath, ".crai").c_str()));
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
