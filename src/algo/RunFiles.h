// RunFiles.h: every file a run reads and writes, with the option or argument
// that named it, checked at start-up before any output is opened: no output
// may be an input or another output, and every output is staged then.
#pragma once
#include <string>
#include <vector>

#include "algo/Algo.h"

struct AlgoContext;

// Files are compared by identity (device and inode, after following links),
// so that no spelling of a path slips through; an output that does not exist
// yet can be no input, and two of them are compared by their resolved paths.
// Outputs that are not regular files (/dev/null, pipes) never clash.
class RunFiles {
 public:
  // Starts with what `context` reads: the reference and the read inputs, with
  // the indexes beside them.
  explicit RunFiles(const AlgoContext& context);

  // A file the run reads (a recalibration table, an interval file), with
  // every index a reader may open beside it.
  void addInput(const std::string& path);
  // Everything `algo` declared it reads and writes.
  void addAlgo(const Algo& algo);

  // Throws std::invalid_argument, one line naming the algorithm, the option or
  // argument and the file, for the first output (or index beside it) that is
  // an input of the run or another output.
  void refuseClashes() const;
  // Makes the temporary file each output and each index beside one is
  // written under until the run succeeds (base/StagedOutputs.h), so that a
  // failing run leaves what was there as it was. Throws std::runtime_error
  // "<algo>: cannot create output file <path>: <reason>" ("cannot write" for
  // an existing file the user may not write) on the first that fails.
  void createOutputs() const;

 private:
  struct Entry {
    std::string owner;  // the algorithm that writes it
    std::string path;
    std::string label;  // how a message names it: "<what> <path>", or the index and its output
    std::string indexOf;  // an index: the output it sits beside
    bool ifWritten;       // see Algo::noteSideOutput
  };
  void addOutput(const std::string& owner, const std::string& what, const std::string& path,
                 Algo::IndexBeside index, bool ifWritten);

  std::vector<std::string> inputs_;  // with every index that may sit beside each
  std::vector<Entry> outputs_;  // with the index its writer puts beside each
};
