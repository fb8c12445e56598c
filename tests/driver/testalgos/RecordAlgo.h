// RecordAlgo.h: a test algorithm that records, in merge order, every shard and
// window its engines were stepped through. Registered as "_Record" in the
// driver's test build; tests may also make one directly.
//
// Per merged shard it records
//   "S <number> <contig> <start> <end> <work item> <region start>-<region end> <context contig>:<end>\n"
// then "W <from> <to> <G+C count of the reference bases>\n" per window and
// "U <reads>\n" per unmapped-read batch.
// Options: --output <file> (the record, written at close), --unmapped (does not
// decline unmapped reads), --result_size <bytes> (each result's accounted
// size), --merge_delay_us <n> (sleeps in every processResult), --tasks (each
// shard's G+C counting runs as pool tasks the engine waits for), --fail_merge
// (processResult throws), --first_shard_delay_us <n> (the engine sleeps at the
// end of the genome's first shard, so that it finishes after the others).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/Algo.h"

class RecordAlgo : public Algo {
 public:
  RecordAlgo(AlgoContext* context, int argc, char** argv);
  ~RecordAlgo() override;

  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Result> result, int algoIndex) override;
  std::unique_ptr<Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;
  bool skipsUnmappedReads() const override { return !unmapped_; }

  // Everything merged so far, in merge order.
  const std::string& record() const { return record_; }

  std::int64_t resultSize() const { return resultSize_; }
  bool usesTasks() const { return tasks_; }
  long firstShardDelayUs() const { return firstShardDelayUs_; }

 private:
  std::string output_;
  bool unmapped_ = false;
  bool tasks_ = false;
  bool failMerge_ = false;
  std::int64_t resultSize_ = 1024;
  long mergeDelayUs_ = 0;
  long firstShardDelayUs_ = 0;
  std::string record_;
};
