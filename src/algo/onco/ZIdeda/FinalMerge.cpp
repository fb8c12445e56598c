/*
 * Ends each merge request with a std::runtime_error prefixed by the caller's algoName.
 */
#include "algo/onco/ZIdeda/FinalMerge.h"

#include <stdexcept>

namespace onco {

void mergeSvVcfFiles(const SvMergeInputs& inputs) {
  throw std::runtime_error(inputs.algoName + ": the final SV merge is not available yet");
}

}  // namespace onco
