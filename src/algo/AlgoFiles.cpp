// AlgoFiles.cpp: the run's inputs and outputs, declared to its file layer.
#include "algo/AlgoFiles.h"

#include "algo/Algo.h"
#include "algo/AlgoContext.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/FAHandle.h"

namespace {

// Feeds the run's file layer from two sources: the context gives the reference and the read
// inputs, and each algorithm gives its list of named files. Both functions add to the object
// returned by runFiles() and check nothing themselves. An algorithm's own index kind is translated
// to the file layer's by a small switch, whose fallback is no index.
RunFiles::Index indexOf(Algo::IndexBeside index) {
  switch (index) {
    case Algo::IndexBeside::kReads: return RunFiles::Index::kReads;
    case Algo::IndexBeside::kVariants: return RunFiles::Index::kVariants;
    case Algo::IndexBeside::kNone: break;
  }
  return RunFiles::Index::kNone;
}

}  // namespace

void declareContextFiles(const AlgoContext& context) {
  RunFiles& files = runFiles();
  if (context.reference) files.declareInput(context.reference->path());
  if (context.reads)
    for (const BAMHandle* input : context.reads->headerSet().inputs()) files.declareInput(input->path());
}

void declareAlgoFiles(const Algo& algo) {
  RunFiles& files = runFiles();
  for (const Algo::NamedFile& file : algo.namedFiles()) {
    // An input needs only its path; owner, description and index are filled in for outputs alone.
    if (!file.output) {
      files.declareInput(file.path);
      continue;
    }
    RunFiles::Output output;
    output.owner = algo.name();
    output.what = file.what;
    output.path = file.path;
    output.index = indexOf(file.index);
    output.ifWritten = file.ifWritten;
    // Only the read writers take "-" for standard output.
    output.dashIsStandardOutput = file.index == Algo::IndexBeside::kReads;
    files.declareOutput(output);
  }
}
