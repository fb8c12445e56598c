// ReadContigNames.cpp: the merged contig names a read reaches through its read
// group's InputHeaderSet (Read::contigName, Read::mateContigName). Defined
// with the header rather than in Read.cpp: the header is merged with the help
// of the read filters, which work on reads, so reads come below it.
#include "readdata/header/InputHeaderSet.h"
#include "readdata/reads/Read.h"

#include <cstddef>
#include <cstdint>
#include <vector>

static const char* mergedContigName(const ReadGroup* group, int32_t tid) {
  if (!group || !group->owner || tid < 0) return nullptr;
  const std::vector<Contig>& contigs = group->owner->contigs();
  return static_cast<std::size_t>(tid) < contigs.size() ? contigs[tid].name : nullptr;
}

const char* Read::contigName() const { return mergedContigName(readGroup, tid); }
const char* Read::mateContigName() const { return mergedContigName(readGroup, mateTid); }
