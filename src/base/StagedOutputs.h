// StagedOutputs.h: a run's outputs are written under a temporary name in the
// folder of the file they replace and take their own names only when the run
// succeeds, so that a failing or interrupted run leaves what was there as it
// was and nothing new.
#pragma once
#include <string>

// Makes the temporary file `path` is written under, in the folder of the file
// `path` names once its links are followed (a link's target is replaced, not
// the link), and records it (base/TemporaryFiles.h) for a failing run's
// clean-up. `indexOf` names the output an index goes with: an index that its
// writer leaves empty is no index, and the old one goes. `ifWritten`: a file
// some runs do not write (a table per partition, a debug dump), put in place
// only when it was opened for writing, and otherwise left as it was. A device,
// a pipe and "-" are not staged (true, nothing made); a path staged before is
// kept. False with errno set when the file cannot be made. Call at start-up,
// before the threads that write the outputs look names up.
bool stageOutput(const std::string& path, const std::string& indexOf = {}, bool ifWritten = false);

// The name to open, read back or remove `path` under until the run ends: its
// temporary file when it was staged, `path` itself otherwise. `writing`: it
// is opened to be written. Thread-safe.
std::string stagedName(const std::string& path, bool writing = false);

// Puts `path`'s temporary file in place now, whatever becomes of the run (a
// file kept for inspection when a later step fails); from then on `path` is
// its own name. True when it was not staged. False with errno set when the
// rename fails. Thread-safe.
bool placeStagedOutput(const std::string& path);

// Whether `path` was staged. Thread-safe.
bool isStagedOutput(const std::string& path);

// At a successful end: renames each temporary file over the file it replaces
// (a rename in one folder: no copy), an index after its output; removes an old
// index its writer did not replace, and a file whose temporary the run itself
// removed (unless it was staged `ifWritten`). Failures are written on standard error, one line each, and the
// next file is tried. False when any failed. Holds the clean-up of an
// interrupted run off until it is done.
bool commitStagedOutputs();
