// SvDetect.cpp: runs the SV detection driver on the evidence files of a TNsv
// run, as the tumor-normal caller will, for bench/run_sv.sh.
//   SvDetect REF TUMOR.bam NORMAL.bam DATA.vcf.gz MATE.vcf.gz OUT.vcf.gz THREADS [SYN_MODE [MAP_CMD]]
// Prints the wall time and the peak resident memory on standard error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/detect/DetectSVs.h"
#include "base/system/SystemInfo.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/ProfileTimer.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/FAHandle.h"

// Returns 2 on too few arguments, 1 when a std::exception is caught and 0 otherwise. The
// reference, BAM handles and read cache are locals here because DetectSVs gets only pointers to
// them.
int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: SvDetect REF TUMOR NORMAL DATA MATE OUT THREADS [SYN_MODE [MAP_CMD]]\n");
    return 2;
  }
  try {
    const double start = wallClockSeconds();
    FAHandle reference(argv[1]);
    std::vector<Contig> contigValues;
    ContigNameIndex names;
    reference.getContigs(contigValues, names);
    std::vector<const Contig*> contigs;
    // These pointers refer into contigValues, so that vector must not grow or be moved once they
    // are taken.
    for (const Contig& c : contigValues) contigs.push_back(&c);
    std::vector<std::unique_ptr<BAMHandle>> bams;
    std::vector<BAMHandle*> handles;
    // Tumor is opened before normal. bams owns the handles and is declared before the read cache,
    // so the raw pointers the cache is given outlive it.
    for (int i : {2, 3}) {
      bams.push_back(BAMHandle::open(argv[i], nullptr, true));
      handles.push_back(bams.back().get());
    }
    ReadCache reads(handles, {});
    const int tumorIndex = reads.headerSet().sampleIndex().at("TUMOR");
    sv::OncoSVAlgoParam param;
    if (argc > 8) param.syn_mode = std::atoi(argv[8]);
    const char* mapCmd = argc > 9 ? argv[9] : nullptr;
    // Normal comes first here, the reverse of the BAM order on the command line.
    const std::string samples[2] = {"NORMAL", "TUMOR"};
    const int threads = std::atoi(argv[7]);
    thread_coop pool;
    // Counting from 1 leaves a place for the calling thread: THREADS of 8 starts 7 workers, while
    // 1 starts none and passes a null pool below.
    for (int i = 1; i < threads; ++i) pool.startWorker([] {});
    const std::string out = argv[6];
    const std::string stem = out + "_map_tmp";
    std::fclose(std::fopen(stem.c_str(), "w"));
    const char* tmp = std::getenv("TMPDIR");
    try {
      sv::DetectSVs("Somalyx", threads > 1 ? &pool : nullptr, argv[4], argv[5], out.c_str(), param, samples,
                    mapCmd, argv[1], stem.c_str(), {}, contigs, false, &reference, &reads, tumorIndex, &param,
                    tmp ? tmp : "/tmp");
    } catch (...) {
      // The workers are released and joined here too, before the exception unwinds past the pool.
      pool.release();
      pool.join();
      throw;
    }
    pool.release();
    pool.join();
    // The timers give microseconds, and the shift by 20 divides bytes by 1048576. The wall time
    // includes opening the inputs.
    std::fprintf(stderr, "SvDetect BRNTrav %.4f s BAMTrav %.3f s wall %.2f s peak RSS %llu MB\n",
                 ProfileTimer::get("BRNTrav")->realMicros() / 1e6, ProfileTimer::get("BAMTrav")->realMicros() / 1e6,
                 wallClockSeconds() - start, static_cast<unsigned long long>(peakMemoryBytes() >> 20));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "SvDetect: %s\n", e.what());
    return 1;
  }
  return 0;
}
