// SomalyxMerge.cpp: runs Somalyx's final merge of an SV VCF into a
// small-variant VCF on given files, for bench/run_somalyx_merge.sh.
//   SomalyxMerge SNV.vcf.gz SV.vcf.gz OUT.vcf.gz SV_MASK_EXT THREADS
// The contig order is the small-variant header's. The inputs are kept.
// Prints the wall time on standard error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "algo/onco/somalyx/merge/FinalMerge.h"
#include "base/system/SystemInfo.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfMerge.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: SomalyxMerge SNV SV OUT SV_MASK_EXT THREADS\n");
    return 2;
  }
  try {
    const double start = wallClockSeconds();
    onco::somalyx::SvMergeInputs in;
    in.snvOutputPath = argv[1];
    in.svVcfPath = argv[2];
    in.outputPath = argv[3];
    in.svMaskExt = std::atoi(argv[4]);
    in.keepTmpOutput = true;
    VCFHeader header;
    readVcfHeader(in.snvOutputPath, header);
    for (const auto& [assembly, contigs] : header.getContigs())
      for (const Contig& c : contigs) in.contigs.push_back(c.name);
    const int threads = std::atoi(argv[5]);
    thread_coop pool;
    for (int i = 1; i < threads; ++i) pool.startWorker([] {});
    if (threads > 1) in.pool = &pool;
    try {
      onco::somalyx::mergeSvVcfFiles(in);
    } catch (...) {
      pool.release();
      pool.join();
      throw;
    }
    pool.release();
    pool.join();
    std::fprintf(stderr, "SomalyxMerge wall %.2f s\n", wallClockSeconds() - start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "SomalyxMerge: %s\n", e.what());
    return 1;
  }
  return 0;
}
