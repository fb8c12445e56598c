// WgsMetricsAlgo.cpp: options, the per-window counting of whole-genome
// coverage and the merge of shard counts.
#include "algo/metrics/coverage/WgsMetricsAlgo.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/FAHandle.h"

using namespace metricflags;

namespace {

// Unmapped and secondary reads are never looked at. QC-failed reads count
// among the excluded bases when a read filter would exclude them (Picard's
// counting filters see them before they are dropped); otherwise they are
// dropped.
constexpr std::uint32_t kReadMask = kUnmapped | kSecondary;
// Qualities at or below this are no bases (Illumina's "B" tail marker).
constexpr int kNoBaseQual = 2;
// The histogram of base qualities starts with qualities 0 to 126.
constexpr std::size_t kBaseQualBins = 127;

bool isGood(char base) { return base != 'N' && base != 'n' && base != '.'; }

// Reference positions of the read's aligned blocks, unclipped.
std::int64_t alignedLength(const Read& read) {
  CigarBlockIter it;
  read.beginBlocks(it, read.pos, read.end, Read::SNP);
  std::int64_t n = 0;
  while (read.nextBlock(it)) n += it.refEnd - it.refStart;
  return n;
}

// Calls f(position, query offset) for every aligned base of `read` in [from, end).
template <class F>
void forAlignedBases(const Read& read, std::uint32_t from, std::uint32_t end, F&& f) {
  CigarBlockIter it;
  read.beginBlocks(it, from, end, Read::SNP);
  while (read.nextBlock(it))
    for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) f(p, it.queryStart + static_cast<std::int32_t>(p - it.refStart));
}

}  // namespace

class WgsMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, WgsMetricsAlgo* algo)
      : Algo::Engine(threadContext, algo), options_(algo->options()), name_(algo->name()) {}

  void beginShard() override {
    Algo::Engine::beginShard();
    stats_.clear();
  }
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override { return std::make_unique<Result>(stats_); }

 private:
  // One count of a histogram, growing it to hold `bin`.
  static void bump(std::vector<std::int64_t>& h, std::size_t bin) {
    if (h.size() <= bin) h.resize(bin + 1, 0);
    ++h[bin];
  }
  // Bases too poor for the high-quality depth.
  bool poorBase(int q, char b) const { return q <= kNoBaseQual || b == 'N' || q < options_.minBaseQual; }

  const Options& options_;
  std::string name_;
  WgsCoverageStats stats_;
  std::string ref_;  // the window's reference, reused
  std::vector<std::int32_t> unfiltered_, depth_, group_;
};

void WgsMetricsAlgo::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  const char* contig = context_->shard.contig;
  std::int32_t k;
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch_ref");
    TimerScope timing(timer);
    ref_.resize(to - from);
    // An unreadable reference would leave wrong depths behind a run that
    // looks fine; only a window past the contig's end has nothing to count.
    if (!context_->reference) throw std::runtime_error(name_ + ": no reference");
    k = context_->reference->fetchOrThrow(name_, contig, from, to, ref_.data());
  }
  if (k == 0) return;
  const std::uint32_t end = from + static_cast<std::uint32_t>(k);
  const char* ref = ref_.data();

  ReadList reads;
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch");
    TimerScope timing(timer);
    if (context_->reads) context_->reads->getReads(from, end, kReadMask, reads);
  }
  const std::uint32_t lower = lowerBound(from);

  std::vector<Read*> accepted;
  accepted.reserve(reads.size());
  for (Read* read : reads) {
    // Reads left out count their aligned bases once, in the window they start
    // in (or the first window of their region).
    int why = -1;
    if (read->mapq < options_.minMapQual)
      why = WgsCoverageStats::kMapq;
    else if (read->flag & kDuplicate)
      why = WgsCoverageStats::kDupe;
    else if (!options_.includeUnpaired && !((read->flag & kPaired) && !(read->flag & kMateUnmapped)))
      why = WgsCoverageStats::kUnpaired;
    if (why < 0) {
      if (!(read->flag & kQcFail)) accepted.push_back(read);
    } else if (read->pos >= lower) {
      stats_.excluded[why] += static_cast<double>(alignedLength(*read));
    }
  }

  const std::int32_t cap = options_.coverageCap;
  unfiltered_.assign(k, 0);
  if (stats_.baseQualHistogram.size() < kBaseQualBins) stats_.baseQualHistogram.resize(kBaseQualBins, 0);
  for (Read* read : accepted) {
    const std::uint8_t* quals = read->getQuals();
    // A read stored without qualities has its bases weighed at the stated
    // quality, but the histogram of measured qualities leaves them out.
    const bool absent = lacksQualities(*read);
    if (absent && read->pos >= lower) ++stats_.absentQualReads;
    forAlignedBases(*read, from, end, [&](std::uint32_t p, std::int32_t q) {
      std::int32_t& u = unfiltered_[p - from];
      if (!isGood(ref[p - from]) || quals[q] <= kNoBaseQual || u >= cap) return;
      if (absent)
        ++stats_.statedQualBases;
      else
        bump(stats_.baseQualHistogram, quals[q]);
      ++u;
    });
  }

  // Reads of one name (mates, supplementary parts) count once per position.
  std::vector<std::vector<Read*>> groups;
  std::vector<Read*> singles;
  {
    static ProfileTimer* const timer = ProfileTimer::get("find_overlaps");
    TimerScope timing(timer);
    std::unordered_map<std::string_view, std::size_t> firstOf;  // name -> index in accepted
    std::unordered_map<std::string_view, std::size_t> groupOf;
    std::vector<char> grouped(accepted.size(), 0);
    firstOf.reserve(accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      const std::string_view name(accepted[i]->name ? accepted[i]->name : "");
      auto [first, fresh] = firstOf.emplace(name, i);
      if (fresh) continue;
      grouped[i] = 1;
      auto [g, made] = groupOf.emplace(name, groups.size());
      if (made) {
        groups.push_back({accepted[first->second]});
        grouped[first->second] = 1;
      }
      groups[g->second].push_back(accepted[i]);
    }
    for (std::size_t i = 0; i < accepted.size(); ++i)
      if (!grouped[i]) singles.push_back(accepted[i]);
  }

  std::int64_t good = 0;
  for (std::int32_t i = 0; i < k; ++i) good += isGood(ref[i]);
  stats_.territory += good;

  double& baseq = stats_.excluded[WgsCoverageStats::kBaseq];
  depth_.assign(k, 0);
  for (Read* read : singles) {
    const std::uint8_t* quals = read->getQuals();
    const char* bases = read->getBases();
    forAlignedBases(*read, from, end, [&](std::uint32_t p, std::int32_t q) {
      if (!isGood(ref[p - from])) return;
      if (poorBase(quals[q], bases[q]))
        baseq += 1;
      else
        ++depth_[p - from];
    });
  }
  group_.assign(k, 0);
  double& overlap = stats_.excluded[WgsCoverageStats::kOverlap];
  for (const auto& group : groups) {
    for (Read* read : group) {
      const std::uint8_t* quals = read->getQuals();
      const char* bases = read->getBases();
      forAlignedBases(*read, from, end, [&](std::uint32_t p, std::int32_t q) {
        if (!isGood(ref[p - from])) return;
        if (poorBase(quals[q], bases[q]))
          baseq += 1;
        else
          ++group_[p - from];
      });
    }
    for (Read* read : group)
      forAlignedBases(*read, from, end, [&](std::uint32_t p, std::int32_t) {
        std::int32_t& c = group_[p - from];
        if (c == 0) return;
        ++depth_[p - from];
        overlap += c - 1;
        c = 0;
      });
  }

  auto& depthHistogram = stats_.depthHistogram;
  auto& unfilteredHistogram = stats_.unfilteredDepthHistogram;
  if (depthHistogram.size() < static_cast<std::size_t>(cap) + 1) depthHistogram.resize(cap + 1, 0);
  if (unfilteredHistogram.size() < static_cast<std::size_t>(cap) + 1) unfilteredHistogram.resize(cap + 1, 0);
  double& capped = stats_.excluded[WgsCoverageStats::kCapped];
  for (std::int32_t i = 0; i < k; ++i) {
    if (!isGood(ref[i])) continue;
    std::int32_t d = depth_[i];
    if (d > cap) {
      capped += d - cap;
      d = cap;
    }
    ++depthHistogram[d];
    for (std::size_t t = 0; t < WgsCoverageStats::kThresholds.size() && WgsCoverageStats::kThresholds[t] <= d; ++t)
      stats_.atLeast[t] += 1;
    ++unfilteredHistogram[std::min(unfiltered_[i], cap)];
  }
}

WgsMetricsAlgo::WgsMetricsAlgo(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
  OptionRows rows(name());
  rows.whole("min_map_qual", &options_.minMapQual, "Minimum read mapping quality (default: 20)").range(0, 255);
  rows.whole("min_base_qual", &options_.minBaseQual, "Minimum base quality (default: 20)").range(0, 255);
  // The blank is part of the name as the help has always shown it; the
  // option is still given as --coverage_cap, a prefix of it. Each shard's
  // result holds two histograms of one count per depth up to the cap.
  rows.whole("coverage_cap ", &options_.coverageCap, "Maximum coverage limit for histogram\n(at most 100000)")
      .range(1, 100000)
      .message("coverage_cap must be between 1 and 100000, not");
  trueFalseRow(rows, "include_unpaired", &options_.includeUnpaired,
               "Count unpaired reads, and paired reads with one end\nunmapped (default: false)");
  trueFalseRow(rows, "base_qual_histogram", &options_.baseQualHistogram,
               "Report base quality histogram (default:false)");
  // The sampling holds this many sums for each of up to 1001 depths.
  rows.whole("sample_size", &options_.sampleSize,
             "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)\n(at most 100000)")
      .range(0, 100000);
  rows.onUnknown([this] { throw std::invalid_argument(name() + ": invalid option?"); });
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s \\\n         wgs_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  setOutput(takeOutputPath(argc, argv));
  stats_.baseQualHistogram.assign(kBaseQualBins, 0);
  stats_.unfilteredDepthHistogram.assign(options_.coverageCap + 1, 0);
  stats_.depthHistogram.assign(options_.coverageCap + 1, 0);
}

WgsMetricsAlgo::~WgsMetricsAlgo() = default;

WgsMetricsAlgo::Result::~Result() = default;

std::unique_ptr<Algo::Engine> WgsMetricsAlgo::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

void WgsMetricsAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  stats_.merge(dynamic_cast<Result&>(*result).stats);
}

void WgsMetricsAlgo::close() {
  if (!output_) return;  // help mode
  if (options_.baseQualHistogram && stats_.absentQualReads > 0) {
    static const Logger logger("ReadMetrics");
    const std::string text = name() + ": " + std::to_string(stats_.absentQualReads) +
                             " reads without base qualities (QUAL \"*\") are left out of the base-quality histogram";
    logger.log(kLogWarn, text.c_str());
  }
  stats_.finalize(options_.sampleSize, context()->pool);
  stats_.write(output_, options_.baseQualHistogram);
  closeMetricFile(*this, output_, outputPath_);
}

static TemplateAlgoBuilder<WgsMetricsAlgo> wgsMetricsBuilder("WgsMetricsAlgo", "Metrics");
