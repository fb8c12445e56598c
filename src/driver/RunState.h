// RunState.h: everything main owns for one run, handed from set-up to the phases.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoContext.h"
#include "driver/DriverOptions.h"
#include "readdata/ref/Contig.h"

class thread_coop;

struct RunState {
  RunState();
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  DriverOptions options;
  AlgoContext context;  // the run-wide context every algorithm points to
  // In segment order; the position is the algorithm's index for the whole run.
  std::vector<std::unique_ptr<Algo>> algos;
  RunProperties properties;
  // The run's contigs, in input-header order, else reference order; empty in
  // passthru mode. The execute phase may append "NO_COOR"; the traversal reads
  // them, so they do not change while it runs.
  std::vector<Contig> contigs;
  // Name -> position in contigs, for contigs no read input lists: with read
  // inputs only the appended "NO_COOR" (the read cache looks up the rest).
  ContigNameIndex contigIndex;
  // The reads the inputs' indexes count (0 without inputs); -1 when some
  // input cannot tell.
  std::int64_t readCount = -1;
  // Run-log text written during set-up and the phases, printed with printRunLog.
  std::string runLog;
  std::unique_ptr<thread_coop> pool;
};

// printf-style run-log output on stderr.
void printRunLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
