// StagedOutputs.h: a run's outputs are written under a temporary name in the
// folder of the file they replace and take their own names only when the run
// succeeds, so that a failing or interrupted run leaves what was there as it
// was and nothing new. Once the outputs are made, this is also the one place
// that gives a writer a name to write: a path the run neither declared nor
// made (base/TemporaryFiles.h) is refused.
#pragma once
#include <string>

// Where an output goes. A stream (standard output, a device, a pipe, a
// descriptor the shell passed as /dev/fd/N or /dev/stdout) is written as it
// is: nothing is staged and no index goes beside it. A file is named by
// `target`: the path with every link of its last component followed, also a
// link to nothing yet, so that the check of clashing outputs and the staging
// mean the same file, and a link's target is replaced, not the link.
struct OutputPlace {
  enum class Kind { kFile, kStream, kDirectory };
  Kind kind = Kind::kFile;
  std::string target;
};
OutputPlace placeOfOutput(const std::string& path);
// The folder holding `path`: "." for a bare name, "/" for one at the root.
std::string folderOf(const std::string& path);
// Where the index `path` of output `indexOf` goes: beside the file the
// output replaces, whatever path names the output.
OutputPlace placeOfIndex(const std::string& path, const std::string& indexOf);

// Makes the temporary file `path` is written under, in the folder of its
// target (placeOfOutput), and records it (base/TemporaryFiles.h) for a
// failing run's clean-up. `indexOf` names the output an index goes with: the
// index goes beside that output's target and replaces the old one there; an
// index that its writer leaves empty is no index, and the old one goes.
// `ifWritten`: a file some runs do not write (a table per partition, a debug
// dump), put in place only when it was opened for writing, and otherwise left
// as it was. A stream is not staged (true, nothing made); a path staged before
// is kept. False with errno set when the file cannot be made (EISDIR for a
// directory). Call at start-up, before the threads that write the outputs
// look names up.
bool stageOutput(const std::string& path, const std::string& indexOf = {}, bool ifWritten = false);

// The name to open, read back or remove `path` under until the run ends: its
// temporary file when it was staged, `path` itself otherwise. `writing`: it
// is opened to be written; once the run is guarded (guardRunFiles) a path
// that is neither staged, nor a file the run made, nor a stream, gives an
// empty name with errno EPERM and a line on standard error naming it, and a
// staged output whose temporary file someone removed gives one with ENOENT.
// Thread-safe.
std::string stagedName(const std::string& path, bool writing = false);

// From now on writers get only the names of this run's own files
// (stagedName), and only files the run made are removed
// (removeTemporaryFile, removeOutputFile). The driver calls it once the
// outputs are made; code used outside a run (tools, tests) is not held to it.
void guardRunFiles();
bool runFilesGuarded();

// Whether `path` was staged. Thread-safe.
bool isStagedOutput(const std::string& path);

// The writer of staged output `path` removed it (it had nothing to keep):
// its temporary file goes now, and at the commit the file it would have
// replaced goes too. False when `path` was not staged. Thread-safe.
bool discardStagedOutput(const std::string& path);

// At a successful end: renames each temporary file over the file it replaces,
// an index after its output, and removes an old index its writer did not
// replace. Where the rename fails (a single file bind-mounted into a
// container, another file system, a folder that refuses it) the result is
// copied into the file and then removed. Nothing is replaced by a temporary
// file that was gone before its time (the run fails) or that nothing wrote
// while the file itself was written during the run (it is kept, with a
// warning). Failures are written on standard error, one line each naming
// where the result is, and the next file is tried. False when any failed.
// Holds the clean-up of an interrupted run off until it is done.
bool commitStagedOutputs();
