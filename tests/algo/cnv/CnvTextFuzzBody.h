// CnvTextFuzzBody.h: feeds bytes to the copy-number text readers; the first
// byte picks the reader: a read-count (coverage) file, a tangent-normal file,
// a segment file over fixed targets, or a tumor het pileup file. Whatever a
// reader takes is then walked as the run walks it. Shared by the libFuzzer
// target and the deterministic mutation test.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/HetSite.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TextFiles.h"
#include "testutil/FuzzFile.h"

namespace cnvtest {

enum CnvTextKind : std::uint8_t { kCoverage = 0, kTangentNormal = 1, kSegmentFile = 2, kHetPileup = 3 };

// Ten targets of 100 bases on chr1 from 1000, then five on chr2: what the
// segment files of the seeds are written over.
struct FuzzTargets {
  std::vector<NamedInterval> targets;
  std::vector<const NamedInterval*> pointers;
  std::vector<double> signal;
  FuzzTargets() {
    for (int i = 0; i < 15; ++i) {
      NamedInterval t;
      t.contig = i < 10 ? "chr1" : "chr2";
      t.start = static_cast<std::uint32_t>(1000 + 200 * (i % 10));
      t.end = t.start + 100;
      t.name = "t" + std::to_string(i);
      targets.push_back(t);
      signal.push_back(1.0 + 0.1 * (i % 3));
    }
    for (const NamedInterval& t : targets) pointers.push_back(&t);
  }
};

inline const FuzzTargets& fuzzTargets() {
  static const FuzzTargets t;
  return t;
}

// Whether the reader took the text.
inline bool exerciseCnvText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  const std::string path = fuzzutil::fuzzFile(data + 1, size - 1);
  if (path.empty()) return false;
  try {
    switch (data[0] % 4) {
      case kCoverage:
      case kTangentNormal: {
        const bool oneBased = data[0] % 4 == kTangentNormal;
        cnv::TargetWeightMatrix m = cnv::readTargetWeights(path, oneBased);
        // What is taken holds no target that ends before it starts and no
        // value that is not finite (or, in a coverage file, negative).
        for (int r = 0; r < m.rows(); ++r) {
          const NamedInterval& t = m.targets()[static_cast<std::size_t>(r)];
          if (t.start >= t.end) std::abort();
          for (int c = 0; c < m.cols(); ++c)
            if (!std::isfinite(m.get(r, c)) || (!oneBased && m.get(r, c) < 0)) std::abort();
        }
        return true;
      }
      case kSegmentFile: {
        const FuzzTargets& t = fuzzTargets();
        auto segments = cnv::readSegmentFile("T", path, t.pointers, t.signal.data());
        for (const auto& s : segments->segments) (void)s->mean;
        return true;
      }
      default: {
        (void)cnv::readTumorHetPileup(path);
        return true;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cnvtest
