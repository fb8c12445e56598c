// RunGenome.h: the regions and work items the run's traversal will cover,
// made at start-up, before any algorithm opens an output, for what must be
// known of them first: what a --shard run's parts cover, and what the run
// reads of parts among its inputs.
#pragma once
#include <vector>

#include "driver/WorkItems.h"
#include "readdata/ref/Contig.h"

struct RunState;

// Whether the traversal visits the unmapped reads: some algorithm reads them
// and the user did not skip them.
bool visitsUnmappedReads(const RunState& run);

// Movable, not copyable (as WorkItems).
struct RunGenome {
  // The run's contigs, then "NO_COOR" when the traversal visits the unmapped reads.
  std::vector<Contig> contigs;
  bool noCoor = false;
  // As WorkItems::build makes them in the execute phase, from copies of the
  // run's intervals and shards (contigs no list holds are dropped quietly:
  // the traversal says so once). None when the intervals given cover nothing.
  WorkItems work;
};

// Reads the run's contigs, options and algorithms; changes nothing.
RunGenome planRunGenome(const RunState& run);
