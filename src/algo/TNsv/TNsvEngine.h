// TNsvEngine.h: the per-thread evidence scan of TNsv: per window, the reads of
// abnormal pairs become mate lines and soft-clip breakpoint candidates data
// lines, each kind in its own per-shard file. Public, so that a parent
// caller's engine can embed one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/TNsv/TNsv.h"

class Read;
class thread_coop;

namespace sv {

// Used by one thread. Every reference position of a shard is scanned once:
// windows overlap in the reads they fetch, not in the positions they scan, so
// a pair read belongs to the window holding its start and a clip to the one
// holding its breakpoint.
class TNsv::Engine : public Algo::Engine {
 public:
  // `algo` must outlive the engine and have evidence paths (a non-empty output).
  Engine(AlgoContext* threadContext, TNsv* algo);
  ~Engine() override;

  // Opens the shard's two files; std::invalid_argument naming the path when
  // one cannot be made.
  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  // Closes both files (std::runtime_error naming the path when a close fails)
  // and hands their paths over.
  std::unique_ptr<Algo::Result> endShard() override;

  // The evidence of [scanStart, scanEnd) from `reads` (fetched over
  // [fetchStart, fetchEnd)), written as mate and data lines to the open files.
  void scanRegion(const char* contig, std::uint32_t scanStart, std::uint32_t scanEnd, const std::vector<Read*>& reads,
                  const OncoSVAlgoParam& param, std::uint32_t fetchStart, std::uint32_t fetchEnd, thread_coop* pool);

 private:
  std::FILE* openShardFile(const std::string& path) const;
  void closeFiles();

  TNsv* algo_;
  std::string dataPath_;
  std::string matePath_;
  std::FILE* dataFile_ = nullptr;
  std::FILE* mateFile_ = nullptr;
  std::uint32_t scanStart_ = 0;
  std::uint32_t scanEnd_ = 0;
  std::uint32_t fetchStart_ = 0;
  std::uint32_t fetchEnd_ = 0;
  std::uint32_t refStart_ = 0;
  std::vector<char> refBases_;  // reused from window to window
};

}  // namespace sv
