// RNASplitReadsAtJunction.h: the algorithm that rewrites an RNA alignment
// file with every read cut at its N elements, overhangs into spliced introns
// hard-clipped, and optionally one mapping quality replaced by another.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/rnasplit/OverhangClipper.h"
#include "readdata/record/BamRecord.h"

namespace rnasplit {

// Per-step counts -> number of steps that had them.
using StepHistogram = std::map<std::int32_t, std::int32_t>;

// Writes the histogram as "%d %d\n" lines, one per bin from 0 to the largest
// key (bin widths 1, 2, 5 times a power of ten, about 20 bins). -1 on a write
// failure.
int writeHistogram(std::FILE* out, const StepHistogram& histogram);
// The bin width of a histogram whose largest key is `largest`.
std::int32_t histogramBinWidth(std::int32_t largest);

// Settings are fixed at construction; histograms are touched only on the
// merge thread.
class RNASplitReadsAtJunction : public ReadWriterAlgo {
 public:
  class Engine;
  class Result;

  // argv[0] is the name, then options, then the output path.
  // std::invalid_argument on bad options or inputs.
  RNASplitReadsAtJunction(AlgoContext* context, int argc, char** argv);
  ~RNASplitReadsAtJunction() override;

  // Finishes the output, reports the largest step counts and writes the
  // histogram files.
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) override;
  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  std::int32_t readahead() const { return readahead_; }
  std::int32_t readbehind() const { return readbehind_; }
  bool ignoreOverhang() const { return ignoreOverhang_; }
  std::int32_t overhangMaxBases() const { return overhangMaxBases_; }
  std::int32_t overhangMaxMismatches() const { return overhangMaxMismatches_; }
  std::int32_t mapqFrom() const { return mapqFrom_; }
  std::int32_t mapqTo() const { return mapqTo_; }

 private:
  void writeHistogramFile(const std::string& path, const StepHistogram& histogram) const;

  std::int32_t readahead_ = 300;
  std::int32_t readbehind_ = 600;
  bool ignoreOverhang_ = false;
  std::int32_t overhangMaxBases_ = 40;
  std::int32_t overhangMaxMismatches_ = 1;
  std::int32_t mapqFrom_ = -1;
  std::int32_t mapqTo_ = -1;
  std::string readsHistPath_;
  std::string splicesHistPath_;
  StepHistogram readsHistogram_;
  StepHistogram splicesHistogram_;
};

// One shard's reads (the base part) and its step histograms.
class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
 public:
  using ReadWriterAlgo::Result::Result;
  ~Result() override;

  StepHistogram readsHistogram;
  StepHistogram splicesHistogram;
};

// One per worker thread. Each window splits the reads around it, clips the
// overhangs and writes the pieces that start in it, in record order.
class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(AlgoContext* threadContext, RNASplitReadsAtJunction* algo, std::unique_ptr<ReadWriter> shardWriter);
  ~Engine() override;

  void beginShard() override;
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

  // A kept piece and the first keys of the output order (compareBamRecords
  // at depth 4 on the records the pieces write): contig, position and strand
  // packed in one number, so that most comparisons stop there.
  struct OutPiece {
    std::uint64_t key;
    Piece piece;
  };
  // The pieces of the reads of window [h, e) that overlap it, in output order.
  virtual void splitReads(std::int64_t h, std::int64_t e, const std::vector<Read*>& reads,
                          std::vector<OutPiece>& out);

 private:
  void splitAndWrite(std::int64_t h, std::int64_t e, const std::vector<Read*>& reads);

  RNASplitReadsAtJunction* splitter_;
  std::vector<char> ref_;
  std::int64_t refStart_ = 0;
  OverhangClipper clipper_;
  StepHistogram readsHistogram_;
  StepHistogram splicesHistogram_;
  // Kept from window to window: a window holds thousands of pieces, and a
  // record of their own for each, made afresh, cost more than their sorting.
  // A piece's record is made only to be written (record_), or for the rare
  // full comparison of two pieces of one name at one place (with other_).
  std::vector<Read*> reads_;
  std::deque<Piece> local_;
  std::vector<OutPiece> pieces_;
  BamRecordPtr record_;
  BamRecordPtr other_;
};

}  // namespace rnasplit
