// PanelFileFuzzBody.h: feeds a panel-of-normals file's bytes through the
// checked panel reader and, when it takes them, through the panel's
// dimensions a calling run relies on. Shared by the libFuzzer target and the
// deterministic mutation test (which runs it in a child process per input,
// since a fault of the HDF5 library would end the test).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/PanelOfNormalsFile.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "testutil/FuzzFile.h"

namespace cnvtest {

// Whether the panel was taken; what is taken agrees with itself.
inline bool exercisePanelFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzutil::fuzzNamedFile(data, size);
  if (path.empty()) return false;
  try {
    const std::unique_ptr<cnv::PanelOfNormals> p = cnv::loadPanelOfNormals(path);
    if (p->logNormals->rows() != p->numTargets || p->logNormals->cols() != p->numSamples ||
        p->reducedPon->rows() != p->numTargets || p->reducedPon->cols() != p->numEigenSamples ||
        static_cast<int>(p->targetVariances.size()) != p->numTargets ||
        static_cast<int>(p->targetFactors.size()) != p->fntControlMatrix->rows())
      std::abort();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cnvtest
