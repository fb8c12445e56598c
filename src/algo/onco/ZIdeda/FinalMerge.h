// FinalMerge.h: the last step of a Somalyx run: the SV calls are sorted into
// the small-variant VCF, small variants inside a nearby SV's mask window are
// dropped, and the one output VCF is written with its index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace onco {

struct SvMergeInputs {
  std::string algoName = "Somalyx";  // prefix of error texts
  std::string outputPath;            // the run's output VCF
  std::string snvOutputPath;         // the small-variant VCF (pre_output or the detector's temporary)
  std::string svVcfPath;             // the SV VCF of the SV calling step
  std::string svDataPath;            // SV evidence files, removed with the temporaries
  std::string svMatePath;
  std::int32_t svMaskExt = 0;        // sv_mask_ext
  bool keepTmpOutput = false;
  // The texts of --pre_output, --sv_data_tmp_output and --sv_mate_tmp_output
  // (empty when not given): files the user named survive the merge.
  std::string preOutput;
  std::string svDataTmpOutput;
  std::string svMateTmpOutput;
  std::vector<std::string> contigs;  // the reference's contig names in index order
};

// Writes inputs.outputPath and its index; throws std::runtime_error. On any
// failure after the output was opened, the output and its index are removed.
void mergeSvVcfFiles(const SvMergeInputs& inputs);

}  // namespace onco
