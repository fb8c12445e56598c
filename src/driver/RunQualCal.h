// RunQualCal.h: base-quality recalibration on input: the QualCalFilters of the
// command line (-q, --read_filter QualCalFilter) turned into transforms over
// the merged input header, and their tables completed in the init phase.
#pragma once

struct RunState;

// Loads the table of every QualCalFilter (its lookup tables deferred), puts a
// QualTransform in the filter's place and checks that no read group is in two
// tables. Call once the read cache exists, before its filters are set.
// Throws std::invalid_argument for a table that cannot be loaded and for
// conflicting tables.
void installQualCalTransforms(RunState& run);

// The init phase's part: builds every loaded table's lookup tables, one task
// per table on the run's pool (inline when `inlineRun`). A failure ends the
// process with status -1.
void initQualCalTables(RunState& run, bool inlineRun);
