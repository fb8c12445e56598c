// QCalArguments.h: the arguments a recalibration table is counted and applied
// under, and their binary form inside partial tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class IOHandle;

// A plain record; fields in the order of the partial table's arguments block.
// Many fields only travel through the table file for its readers.
struct QCalArguments {
  std::int32_t maximum_quality = 93;  // highest quality key; caps empirical qualities
  std::string binary_tag_name;
  std::vector<std::string> covariate;
  std::string default_platform;
  std::uint8_t deletions_default_quality = 45;
  std::string force_platform;
  std::int32_t indels_context_size = 3;
  std::uint8_t insertions_default_quality = 45;
  std::uint8_t low_quality_tail = 2;  // written to the table; counting uses tail_quality_cutoff
  std::int32_t maximum_cycle_value = 500;
  std::int32_t mismatches_context_size = 2;
  std::uint8_t mismatches_default_quality = 255;  // written as -1
  bool no_standard_covs = false;
  std::int32_t quantizing_levels = 16;
  double prior = -1.0;  // global prior of recalibration; -1 none
  bool run_without_dbsnp = false;
  std::int32_t min_qual = 6;
  std::int32_t quantization_mode = 0;  // 0: recalibration ignores the file's quantization
  std::uint8_t tail_quality_cutoff = 2;

  // Native byte order, strings as a 32-bit length and the bytes. Both return
  // false when the stream fails (or, reading, ends early or holds a length no
  // table could have); reading replaces every field.
  bool writeBinary(IOHandle& out) const;
  bool readBinary(IOHandle& in);
};
