// RunInputParts.cpp: the parts among a run's read inputs against what the
// run will read of them.
#include "driver/RunInputParts.h"

#include <string>
#include <vector>

#include "algo/RunPart.h"
#include "driver/RunGenome.h"
#include "driver/RunState.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"

void checkRunInputParts(const RunState& run, const RunGenome& genome) {
  if (!run.context.reads) return;
  const InputHeaderSet& header = run.context.reads->headerSet();
  if (header.inputPartLines().empty()) return;
  std::vector<GivenPart> parts;
  for (const InputPartLine& line : header.inputPartLines())
    parts.push_back({header.inputs()[static_cast<std::size_t>(line.inputIndex)]->path(), line.description});
  std::vector<PlainStretch> covered;
  for (const Shard& item : genome.work.items) {
    if (isNoCoor(item.contig))
      covered.push_back({kNoCoorContig, 0, 0});
    else if (item.start < item.end)
      covered.push_back({item.contig, item.start, item.end});
  }
  std::vector<std::string> order;
  order.reserve(run.contigs.size());
  for (const Contig& c : run.contigs) order.emplace_back(c.name);
  checkInputParts("driver", parts, &covered, order);
}
