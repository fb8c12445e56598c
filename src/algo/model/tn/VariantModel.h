// VariantModel.h: the per-record interface through which the tumor-normal
// filter's algorithms drive their models: a master per algorithm, a clone
// per engine, per-shard results folded into the master in genome order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "readdata/vcf/VCFCache.h"

class VCFRecord;
struct Shard;

namespace model {

// The class names of variants, in the order of every per-class array.
inline constexpr const char* kVariantClasses[] = {"SNP", "INDEL"};
inline constexpr int kVariantClassCount = 2;

class VariantModel {
 public:
  // What one shard accumulated.
  class Result {
   public:
    virtual ~Result();
    virtual std::int64_t size() const { return 1024; }
  };

  virtual ~VariantModel();

  // A per-engine instance sharing this one's read-only data, with empty
  // accumulators. Used by one engine thread only.
  virtual std::unique_ptr<VariantModel> clone() const = 0;
  // Training feed: one record of input `index`.
  virtual void addEvent(int index, const VCFCache::Event& event);
  // Filtering feed: `record` is filled from `event` and annotated.
  virtual void apply(const VCFCache::Event& event, VCFRecord& record);
  // Forgets what was accumulated (a shard begins).
  virtual void reset();
  // What was accumulated since the last reset; null when nothing is kept.
  virtual std::unique_ptr<Result> getResult();
  // Folds one shard's result (null: nothing) into this instance; called in
  // genome order on the merge thread.
  virtual void mergeResult(const Shard& shard, const Result* result);
  // One line for the end of the run.
  virtual std::string summary() const;
};

}  // namespace model
