// BamReadBench.cpp: decodes every record of a BAM file with the BAM reader and
// prints "<records> <seconds>" (run by bench/run_bam_read.sh). With --region it
// reads the contigs window by window through the indexed cursor instead.
#include "readdata/bam/BAMHandle.h"
#include "readdata/record/BamRecord.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s in.bam [--windows]\n", argv[0]);
    return 2;
  }
  bool windows = argc > 2 && std::strcmp(argv[2], "--windows") == 0;
  try {
    auto start = std::chrono::steady_clock::now();
    auto bam = BAMHandle::open(argv[1], nullptr, windows);
    BamHeader* h = bam->header();
    long long n = 0;
    if (windows) {
      auto cursor = bam->newFetchState();
      for (int tid = 0; tid < h->n_targets; ++tid) {
        for (int s = 0, prev = 0; s < static_cast<int>(h->target_lengths[tid]); s += 1000) {
          cursor->query(tid, s, s + 1000, prev);
          for (; cursor->current; cursor->advance()) ++n;
          prev = s + 1000;
        }
      }
      for (cursor->query(-1, 0, 0, 0); cursor->current; cursor->advance()) ++n;
    } else {
      bam1_t* b = nullptr;
      while (bam->readRecord(b) > 0) ++n;
      freeBamRecord(b);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld %.6f\n", n, secs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
