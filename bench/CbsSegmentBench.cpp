// CbsSegmentBench.cpp: segments a log2-ratio signal as CNV calling does
// (smoothing, circular binary segmentation, one undo mode) and writes the
// segments beside the DNAcopy oracle's for bench/run_cnv_calling.sh. Prints
// "seconds <mode> <s>" per mode: preparation plus segmentation, as the oracle
// times smooth.CNA plus segment.
//   CbsSegmentBench SIGNAL.tsv OUT_PREFIX [modes, comma-separated: none,prune,sdundo]
// SIGNAL.tsv: contig, position, value per line, no header. Writes
// OUT_PREFIX.<mode>.seg.tsv: contig, first and last position, probes, and the
// unrounded log2 mean.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/cbs/Segments.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: CbsSegmentBench SIGNAL.tsv OUT_PREFIX [none,prune,sdundo]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "CbsSegmentBench: cannot read %s\n", argv[1]);
    return 1;
  }
  std::deque<std::string> contigs;
  std::vector<NamedInterval> targets;
  std::vector<double> values;
  std::string contig, value;
  long pos;
  while (in >> contig >> pos >> value) {
    if (contigs.empty() || contigs.back() != contig) contigs.push_back(contig);
    NamedInterval t;
    t.contig = contigs.back().c_str();
    t.start = static_cast<std::uint32_t>(pos - 1);
    t.end = t.start + 1;
    targets.push_back(t);
    values.push_back(std::strtod(value.c_str(), nullptr));
  }
  std::vector<const NamedInterval*> pointers;
  for (const NamedInterval& t : targets) pointers.push_back(&t);

  std::vector<std::string> modes;
  std::stringstream list(argc > 3 ? argv[3] : "none,prune,sdundo");
  for (std::string m; std::getline(list, m, ',');) modes.push_back(m);
  for (const std::string& mode : modes) {
    const auto start = std::chrono::steady_clock::now();
    cnv::Segments s(pointers, values.data());
    s.setParameters(2, 0.01, 10000, 25, 200, 0.05, 0.025, mode == "none" ? "" : mode, 0.05, 3);
    s.prepare(true, false);
    s.segment();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %s %.3f\n", mode.c_str(), seconds);
    const std::string path = std::string(argv[2]) + "." + mode + ".seg.tsv";
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "CbsSegmentBench: cannot write %s\n", path.c_str());
      return 1;
    }
    for (const auto& seg : s.segments)
      std::fprintf(out, "%s\t%u\t%u\t%d\t%.17g\n", seg->name.c_str(), s.targets[seg->start]->start + 1,
                   s.targets[seg->end - 1]->start + 1, seg->count, std::log2(seg->mean));
    std::fclose(out);
  }
  return 0;
}
