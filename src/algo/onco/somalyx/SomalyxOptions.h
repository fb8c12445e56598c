// SomalyxOptions.h: the command-line segment of Somalyx read into the two
// detectors' parameter blocks, their name blocks and the run's file roles.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/detect/OncoSVAlgoParam.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoFiles.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"

class FAHandle;
class OptionTable;

namespace onco::somalyx {

struct SomalyxOptions {
  enum MergeKind { kNoMerge = 0, kMergeVcf = 1, kMergeSvData = 2, kMergeSvMate = 3 };

  TNhaplotyperNovoParam param;
  sv::OncoSVAlgoParam svParam;
  TNhaplotyperNovoFiles snvFiles;
  // normal sample, tumor sample, evidence stem "<output>_sv.data", data and
  // mate evidence paths (empty: temporaries named at init)
  std::string svFiles[5];

  std::string outputPath;
  std::vector<std::string> partialFiles;  // the merge run's inputs
  std::string snvOutputPath;
  std::string svDataPath;
  std::string svMatePath;
  // As given on the command line (empty when not): files the user named
  // outlive the final merge.
  std::string preOutput;
  std::string svDataTmpOutput;
  std::string svMateTmpOutput;

  std::int32_t svMaskExt = 1000;
  bool svMaskExtSet = false;
  std::string svMapCmd;
  bool hasSvMapCmd = false;
  bool outputSvPileup = false;
  bool svDebug = false;
  int mergeKind = kNoMerge;
  bool svSolver = false;
  bool svDisabled = false;
  bool snvDisabled = false;
  bool keepTmpOutput = false;
  bool help = false;  // help mode: the help was printed, nothing else read
};

// Reads the segment (argv[0] is the algorithm name `algo`) as a run of mode
// `mode` (kMode*) with `reference` (may be null; dbsnp contigs are checked
// against it) and `commandLine` (the driver's words before --algo). In help
// mode it prints the usage and the option help to standard error.
// Errors throw std::invalid_argument (a bad value has the option rows' texts,
// algo/OptionRows.h), each text starting with the algorithm name; a bad
// syndbgmode, the environment variable it reads, std::runtime_error.
SomalyxOptions parseSomalyxOptions(const std::string& algo, int mode, FAHandle* reference,
                                   const std::string& commandLine, int argc, char** argv);

// An integer in C syntax (0x hexadecimal, leading 0 octal) inside [low,
// high], with the algorithm's error texts (std::runtime_error); characters
// after the number are ignored.
std::int32_t parseIntOption(const char* text, const char* option, const std::string& algo, std::int32_t low,
                            std::int32_t high);

}  // namespace onco::somalyx
