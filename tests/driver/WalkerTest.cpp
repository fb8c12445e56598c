// WalkerTest.cpp: what a Walker does with its thread's copies of the reference
// and the read cache when its traversal ends.
#include "driver/Walker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/DriverOptions.h"
#include "driver/Sharder.h"
#include "driver/WalkerCache.h"
#include "readdata/ref/FAHandle.h"

namespace {

// Records what the traversal does with the clones it makes; knows no contig,
// so the Walker takes the contig records from the run's list.
class LoggingCache : public WalkerCache {
 public:
  explicit LoggingCache(std::vector<std::string>& log, bool isClone = false)
      : log_(log), isClone_(isClone) {}
  ~LoggingCache() override {
    if (isClone_)
      log_.push_back("delete clone");
  }
  std::unique_ptr<WalkerCache> clone(FAHandle* reference) const override {
    clonedWith_ = reference;
    log_.push_back("clone");
    return std::make_unique<LoggingCache>(log_, true);
  }
  void releaseReference(FAHandle& reference) override {
    log_.push_back(&reference == clonedWith_ ? "release the clone's reference" : "release another");
  }
  ReadCache* readCache() override { return nullptr; }
  const Contig* setContig(const char*) override { return nullptr; }
  void advance(std::uint32_t, std::uint32_t) override {}
  int fillUnmapped(int) override { return 0; }
  std::int64_t readCount() const override { return 0; }

  mutable const FAHandle* clonedWith_ = nullptr;

 private:
  std::vector<std::string>& log_;
  bool isClone_;
};

}  // namespace

// The clone goes first; only then is the thread's reference copy (not the
// driver's handle) released from the inputs, so no input keeps anything made
// for a copy that is about to go.
TEST(WalkerTest, ReleasesItsReferenceCopyAfterDeletingTheCacheClone) {
  const std::string fasta = std::string(KESTROVA_TEST_DATA) + "/driver/walk.fa";
  std::vector<std::string> log;
  DriverOptions options;
  options.threadCount = 1;
  options.reference = std::make_unique<FAHandle>(fasta);
  auto cache = std::make_unique<LoggingCache>(log);
  LoggingCache* driverCache = cache.get();
  options.walkerCache = std::move(cache);

  const std::vector<Contig> contigs = {{"chrA", 0, 3000}};
  const ContigNameIndex index = {{"chrA", 0}};
  const Interval region{contigs[0].name, 0, 3000};
  Shard item;
  item.contig = contigs[0].name;
  item.end = 3000;
  item.interval = &region;
  Sharder sharder({item}, options);
  Walker(sharder, contigs, index, options, {}, nullptr, 0)();

  // The clone was made with the thread's own copy, not the driver's handle.
  ASSERT_NE(driverCache->clonedWith_, nullptr);
  EXPECT_NE(driverCache->clonedWith_, options.reference.get());
  EXPECT_EQ(log, (std::vector<std::string>{"clone", "delete clone", "release the clone's reference"}));
}

// A thread that arrives when every shard is taken (more threads than shards,
// as on a tiny input) copies no handle and clones no cache.
TEST(WalkerTest, NothingSetUpWhenNoShardIsLeft) {
  const std::string fasta = std::string(KESTROVA_TEST_DATA) + "/driver/walk.fa";
  std::vector<std::string> log;
  DriverOptions options;
  options.threadCount = 2;
  options.reference = std::make_unique<FAHandle>(fasta);
  options.walkerCache = std::make_unique<LoggingCache>(log);

  const std::vector<Contig> contigs = {{"chrA", 0, 3000}};
  const ContigNameIndex index = {{"chrA", 0}};
  const Interval region{contigs[0].name, 0, 3000};
  Shard item;
  item.contig = contigs[0].name;
  item.end = 3000;
  item.interval = &region;
  Sharder sharder({item}, options);
  Walker(sharder, contigs, index, options, {}, nullptr, 0)();
  const std::vector<std::string> afterFirst = log;
  ASSERT_EQ(afterFirst.size(), 3u);
  Walker(sharder, contigs, index, options, {}, nullptr, 1)();
  EXPECT_EQ(log, afterFirst);
}
