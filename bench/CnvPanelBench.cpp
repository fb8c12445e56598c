// CnvPanelBench.cpp: times the panel of normals of a large log-ratio matrix:
// the decomposition with its pseudo-inverse and reduced panel, then saving and
// loading the panel's HDF5 file. Writes the matrix (float64, targets x samples,
// row by row) beside the file so that bench/run_cnv_panel.sh can time numpy and
// h5py on the same numbers. Prints "decompose", "save" and "load" seconds; save
// and load are the fastest of REPS rounds (default 3), as the machine's load
// makes single file timings noisy.
//   CnvPanelBench TARGETS SAMPLES WORK_DIR [REPS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/PanelOfNormalsFile.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Log ratios with a few systematic components per target and noise, so that
// the automatic choice keeps several eigen-samples, as real panels do.
std::vector<std::vector<double>> logRatios(int targets, int samples) {
  std::uint64_t state = 42;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  };
  std::vector<double> loading(4 * samples);
  for (double& v : loading) v = uniform();
  std::vector<std::vector<double>> rows(targets, std::vector<double>(samples));
  for (int t = 0; t < targets; ++t) {
    const double gc = std::sin(t * 0.001), width = std::cos(t * 0.0007), a = uniform(), b = uniform();
    for (int s = 0; s < samples; ++s)
      rows[t][s] = loading[s] * gc + loading[samples + s] * width + loading[2 * samples + s] * a +
                   loading[3 * samples + s] * b * 0.5 + 0.1 * uniform();
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s TARGETS SAMPLES WORK_DIR [REPS]\n", argv[0]);
    return 2;
  }
  const int targets = std::atoi(argv[1]);
  const int samples = std::atoi(argv[2]);
  const std::string dir = argv[3];
  const int reps = argc == 5 ? std::max(1, std::atoi(argv[4])) : 3;
  std::vector<std::vector<double>> rows = logRatios(targets, samples);
  {
    FILE* f = std::fopen((dir + "/matrix.f64").c_str(), "wb");
    if (f == nullptr) {
      std::perror(dir.c_str());
      return 1;
    }
    for (const std::vector<double>& r : rows) std::fwrite(r.data(), sizeof(double), r.size(), f);
    std::fclose(f);
  }
  std::vector<std::string> contigs = {"chr1", "chr2", "chr3"};
  std::vector<NamedInterval> list(targets);
  for (int t = 0; t < targets; ++t) {
    list[t].contig = contigs[t % 3].c_str();
    list[t].start = 1000u * t;
    list[t].end = 1000u * t + 150;
    list[t].name = "target_" + std::to_string(t);
  }
  std::vector<std::string> names;
  for (int s = 0; s < samples; ++s) names.push_back("normal_" + std::to_string(s));

  auto logNormals = std::make_unique<cnv::TargetWeightMatrix>(targets, samples, std::move(rows));
  logNormals->setTargets(list);
  logNormals->setSampleNames(names);

  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<cnv::PanelOfNormals> panel = cnv::createPanelOfNormals(*logNormals, 0);
  const double decompose = secondsSince(start);

  // The rest of a panel as panel creation completes it.
  panel->targetVariances.assign(targets, 0.25);
  panel->targetFactors.assign(targets, 100.0);
  panel->fntControlMatrix = std::make_unique<cnv::TargetWeightMatrix>(*logNormals);
  panel->logNormals = std::move(logNormals);

  const std::string path = dir + "/pon.h5";
  double save = 1e300, load = 1e300;
  std::unique_ptr<cnv::PanelOfNormals> loaded;
  for (int r = 0; r < reps; ++r) {
    start = std::chrono::steady_clock::now();
    cnv::savePanelOfNormals(*panel, path);
    save = std::min(save, secondsSince(start));
    loaded.reset();
    start = std::chrono::steady_clock::now();
    loaded = cnv::loadPanelOfNormals(path);
    load = std::min(load, secondsSince(start));
  }
  std::printf("eigen_samples %d\ndecompose %.3f\nsave %.3f\nload %.3f\n", panel->numEigenSamples,
              decompose, save, load);
  return loaded->numTargets == targets ? 0 : 1;
}
