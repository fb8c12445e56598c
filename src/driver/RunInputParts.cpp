// RunInputParts.cpp: the parts among a run's read inputs, which must be whole.
#include "driver/RunInputParts.h"

#include <string>
#include <vector>

#include "algo/RunPart.h"
#include "driver/RunState.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"

// Pairs each part description in the merged input headers with the path of the input that carried
// it, and leaves the judgement to checkInputParts.
void checkRunInputParts(const RunState& run) {
  if (!run.context.reads) return;
  const InputHeaderSet& header = run.context.reads->headerSet();
  if (header.inputPartLines().empty()) return;
  std::vector<GivenPart> parts;
  // An input with several part lines gives one entry for each, all with the same path.
  for (const InputPartLine& line : header.inputPartLines())
    parts.push_back({header.inputs()[static_cast<std::size_t>(line.inputIndex)]->path(), line.description});
  checkInputParts("driver", parts);
}
