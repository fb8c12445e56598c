// TNhaplotyperNovoFiles.h: the sample and file names Somalyx hands its
// small-variant detector beside the parameter record.
#pragma once
#include <string>
#include <vector>

namespace onco::somalyx {

struct TNhaplotyperNovoFiles {
  std::string normalSample;  // empty: tumor only
  std::string tumorSample;
  std::string dbsnp;
  std::string areaInfo;
  std::string output;  // the detector's output (pre_output); empty: a temporary from tempOutputName
  std::string bamOutput;
  std::vector<std::string> cosmic;  // every --cosmic, in order
  std::vector<std::string> pon;     // every --pon, in order
  std::string commandLine;          // quoted; the header's command-line entry
  std::string given;
  std::string tempOutputName;  // "<output>_pre.vcf.gz" when `output` is empty
};

}  // namespace onco::somalyx
