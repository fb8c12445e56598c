// ReadMetrics.h: the plug-in interfaces of the per-read metric algorithms: a
// metric that accumulates reads and prints its tables, and the factory that
// makes fresh metrics bound to one set of options.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text/StringFormat.h"  // formatText: the rows of the tables are built with it

class Read;

// One metric instance. An engine fills a fresh one per shard on its own thread;
// the merge thread then adds it into the algorithm's accumulator, which alone
// is finalized (once) and printed. Not thread-safe.
class ReadMetrics {
 public:
  ReadMetrics() = default;
  virtual ~ReadMetrics();
  ReadMetrics(const ReadMetrics&) = delete;
  ReadMetrics& operator=(const ReadMetrics&) = delete;

  // Accumulates one read. `ref` holds the reference bases of the window from
  // contig position `refStart` on (upper case; zero bytes where nothing was
  // fetched), so position p is ref[p - refStart].
  virtual void handleRead(Read& read, const std::string& ref, std::uint32_t refStart) = 0;
  // The same with the read's mate when both lie in the window and overlap
  // (null otherwise). The default ignores the mate.
  virtual void handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart);
  // Adds a metric made by the same factory; std::bad_cast for another type.
  virtual void merge(const ReadMetrics& other) = 0;
  virtual void reset() = 0;
  // Derives the printed values; called once, before titles and lines.
  virtual void finalize() = 0;
  virtual int numTables() const = 0;
  // Appends one header line per table.
  virtual void titles(std::vector<std::string>& out) = 0;
  // Appends one list of rows per table.
  virtual void lines(std::vector<std::vector<std::string>>& out) = 0;
  virtual std::int64_t readCount() const = 0;

  // What the engine may skip for a metric: pairing mates in the window (false
  // by default, as no metric reads the mate) and fetching the reference.
  virtual bool usesMate() const;
  virtual bool usesReference() const;
  // True for a metric that leaves the bases of reads stored without qualities
  // out of what it counts (see lacksQualities): the algorithm then says how
  // many such reads it met.
  virtual bool leavesOutAbsentQuals() const { return false; }
  // True for a metric that counts bases, qualities or aligned positions
  // (every one but the insert sizes). It still counts a read stored without
  // bases (Read::lacksBases) where it counts reads, and leaves it out of all
  // of those: the algorithm then says how many such reads it met.
  virtual bool countsBases() const { return true; }
};

// Holds the options its metrics point to, so it must outlive them. create is
// called from every engine thread and must not change the factory.
class ReadMetricsFactory {
 public:
  ReadMetricsFactory() = default;
  virtual ~ReadMetricsFactory();
  ReadMetricsFactory(const ReadMetricsFactory&) = delete;
  ReadMetricsFactory& operator=(const ReadMetricsFactory&) = delete;

  virtual std::unique_ptr<ReadMetrics> create() const = 0;
};

// The factory of a metric made from a pointer to its options: it holds the
// options its metrics point to.
template <class Metric, class Options>
class OptionsMetricFactory : public ReadMetricsFactory {
 public:
  explicit OptionsMetricFactory(Options options) : options_(std::move(options)) {}
  std::unique_ptr<ReadMetrics> create() const override { return std::make_unique<Metric>(&options_); }
  const Options& options() const { return options_; }

 private:
  Options options_;
};
