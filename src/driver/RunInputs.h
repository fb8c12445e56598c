// RunInputs.h: opening what a run reads (reference, read inputs, read cache,
// recalibration tables) and the run's contig list.
#pragma once

struct RunState;

// Fills the reference and read-input fields of the options and the run-wide
// context, adds the "input file size" property and settles the contig list.
// Throws std::exception subclasses naming the file that could not be opened;
// other failures print their message and end the process with status 1.
void openRunInputs(RunState& run);
