// CoverageMetrics.cpp: options, partitions and groups, the per-locus table,
// the merge of shard results into contig ranges, genes and totals, and the
// summary tables written at close.
#include "algo/metrics/coverage/CoverageMetrics.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/coverage/CoverageMetricsEngine.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/text/StringFormat.h"
#include "base/timing/TimerScope.h"
#include "base/files/RunFiles.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/RefSeqTable.h"

namespace {

// Key words of the partitions, bit k for key k; their short labels.
const char* const kKeyWords[5] = {"sample", "readgroup", "library", "platform", "center"};
// Indexed like kKeyWords; groupLabel puts one of these before each value except the sample's,
// which goes in bare.
const char* const kShortLabels[5] = {"sm", "rg", "lb", "pl", "cn"};
// Bit 1, the readgroup key, which parsePartition accepts on its own but not in a mask with other
// bits.
constexpr int kReadGroupBit = 2;
// Unmapped and QC-failed reads are never counted, whatever read_flag_mask says.
constexpr std::uint32_t kBaseReadMask = 0x204;

// Suffix sums of a histogram: entry i sums the counters from i on.
std::vector<std::int64_t> suffixSums(const std::vector<std::int64_t>& h) {
  // The extra last entry is a zero for the last counter to add to, popped before the return. {4,
  // 3, 2} becomes {9, 5, 2}; an empty histogram gives an empty result.
  std::vector<std::int64_t> s(h.size() + 1, 0);
  for (std::size_t i = h.size(); i-- > 0;) s[i] = s[i + 1] + h[i];
  s.pop_back();
  return s;
}

// A zero sum returns before the division, so a gene without loci prints 0.00 and not a NaN. The
// added 1e-12 pushes an exact tie upwards: 1 over 8 loci is 0.125, which %.2f would round to the
// even 0.12, and prints as 0.13.
double meanOf(std::int64_t sum, double denominator) {
  return sum == 0 ? 0.0 : static_cast<double>(sum) / denominator + 1e-12;
}

}  // namespace

// Everything the engines read later is fixed here: options, depth bins, partitions and the group
// of each read group. In help mode the constructor returns before the header is read, leaving the
// output path and partitions empty, which is why init() and close() test the mode again.
CoverageMetrics::CoverageMetrics(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  std::int32_t low = 1, high = 500, binCount = 499, threshold = 0;
  DepthBins::Scale scale = DepthBins::Scale::kLog;
  OptionRows rows(name());
  // -1, the default minimum, takes every read and base.
  rows.whole("min_map_qual", &options_.minMapQual, "Minimum mapping quality (default: -1)").range(-1, 255);
  rows.whole("max_map_qual", &options_.maxMapQual, "Maximum mapping quality (default: 2147483647)").atLeast(0);
  rows.whole("min_base_qual", &options_.minBaseQual, "Minimum base quality (default: -1)").range(-1, 255);
  rows.whole("max_base_qual", &options_.maxBaseQual, "Maximum base quality (default: 127)").atLeast(0);
  rows.inOrder("min_map_qual", "max_map_qual");
  rows.inOrder("min_base_qual", "max_base_qual");
  // 0 counts both mates, 1 the first one, 2 the bases they agree on.
  rows.whole("count_type", &options_.countType, "Count type for overlapping reads (default: 0)").range(0, 2);
  rows.action(
      "gene_list",
      [this](const char* path) {
        // The table reaches genes_ only after a successful load, so a non-null genes_ means that
        // gene statistics are wanted and can be looked up.
        auto table = std::make_unique<RefSeqTable>();
        if (!table->load(path)) throw std::invalid_argument(name() + ": failed to load " + path);
        genes_ = std::move(table);
        noteInput("gene_list", path);
      },
      "Gene list file");
  rows.flag("overlapping_transcript_count_multiple", &options_.overlappingTranscriptCountMultiple);
  rows.flag("print_base_counts", &options_.printBaseCounts, "Print base counts to per-locus output");
  rows.flag("omit_base_output", &options_.omitBaseOutput, "Skip output at each base");
  rows.flag("omit_locus_stat", &options_.omitLocusStat, "Skip statistics per locus");
  rows.flag("omit_interval_stat", &options_.omitIntervalStat, "Skip statistics per interval");
  rows.flag("omit_sample_stat", &options_.omitSampleStat, "Skip statistics per sample");
  rows.flag("include_ref_N", &options_.includeRefN, "Include sites with reference set to N");
  rows.flag("ignore_del_sites", &options_.ignoreDelSites, "Ignore sites in deletions");
  rows.flag("include_del", &options_.includeDel, "Include deletions. Also add deletion counts");
  rows.action(
      "partition", [this](const char* value) { parsePartition(value); },
      "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: sample)");
  // The callback holds a reference to a local of this constructor, as the histogram_scale one
  // does, so the rows have to be parsed before the constructor returns.
  rows.whole("cov_thresh", &threshold, "Percent coverage threshold in statistics")
      .atLeast(0)
      .andThen([this, &threshold] { options_.thresholds.push_back(threshold); });
  rows.whole("histogram_low", &low, "Histogram lowest depth (default: 1)").atLeast(0);
  // The depth lookup holds an entry for every depth up to the highest; the
  // bins are numbered in 16 bits.
  rows.whole("histogram_high", &high, "Histogram highest depth (default: 500)\n(at most 10000000)")
      .range(0, 10000000);
  rows.whole("histogram_bin_count", &binCount, "Histogram bin count for depth (default: 499)\n(at most 32767)")
      .range(1, 32767);
  rows.action(
      "histogram_scale",
      [this, &scale](const char* value) {
        if (std::strcmp(value, "linear") == 0)
          scale = DepthBins::Scale::kLinear;
        else if (std::strcmp(value, "log") == 0)
          scale = DepthBins::Scale::kLog;
        else
          throw std::invalid_argument(name() + ": unknown histogram_scale " + value);
      },
      "Histogram bin value scale: log or linear (default: log)");
  // Without this option the mask keeps its default 0x704, which already contains both bits of
  // kBaseReadMask.
  rows.action("read_flag_mask", [this](const char* value) {
    options_.readMask = FlagFilter::parseMask(options_.readMask, value, kBaseReadMask);
  });

  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] depth\n\n",
                 name().c_str(), name().c_str());
    std::fprintf(stderr,
                 "  depth holds the per-locus table and is the prefix of the summaries, one set\n"
                 "  per partition: depth.sample_summary, depth.sample_statistics, ...\n\n");
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  outputPath_ = takeMetricOutputPath(*this, rows.parse(argc, argv), argc, argv);
  noteOutput("output file", outputPath_);

  // Defaults go in after parsing, so a value given by the user replaces them and is not added to
  // them. Mask 1 is the partition by sample.
  if (options_.thresholds.empty()) options_.thresholds.push_back(15);
  if (masks_.empty()) masks_.insert(1);
  bins_.build(name(), low, high, binCount, scale);

  const auto& readGroups = context->reads->headerSet().readGroups();
  // Sized once, before any GroupKey takes the address of an element. Growing keys_ later would
  // leave the `rep` pointers in the partitions and in the statistics maps dangling.
  keys_.resize(readGroups.size());
  for (std::size_t i = 0; i < readGroups.size(); ++i) {
    const ReadGroup& rg = readGroups[i];
    const char* values[5] = {rg.sample, rg.id.c_str(), rg.library, rg.platform, rg.center};
    for (int k = 0; k < 5; ++k) {
      if (!values[k]) continue;
      auto& table = names_[k];
      // A name not yet in the table gets the table's current size as its index, the slot
      // emplace_back then fills: with two names known, a new one gets 2. Indexes thus follow first
      // appearance in the header, which GroupKey's order is built on.
      auto found = std::find(table.begin(), table.end(), values[k]);
      keys_[i].index[k] = static_cast<std::int32_t>(found - table.begin());
      if (found == table.end()) table.emplace_back(values[k]);
    }
  }
  for (int mask : masks_) {
    Partition p;
    p.mask = mask;
    // The map merges read groups that agree on the mask's keys, and emplace keeps the key already
    // there, so the first read group in header order stays the representative.
    std::map<GroupKey, int> groups;
    for (const ReadGroupKeys& k : keys_) groups.emplace(GroupKey{&k, mask}, 0);
    int g = 0;
    // Numbers the groups in map order. Statistics maps keyed by GroupKey iterate in this same
    // order, so a group's index and its place in the tables agree.
    for (auto& [key, index] : groups) {
      index = g++;
      p.groups.push_back(key);
    }
    // Read groups of samples S1, S1, S2 under mask 1 give {0, 0, 1}.
    for (const ReadGroupKeys& k : keys_) p.groupOf.push_back(groups.at(GroupKey{&k, mask}));
    partitions_.push_back(std::move(p));
  }
  // The tables named after the per-locus one, which only some runs write:
  // checked against every other output all the same.
  for (int mask : masks_)
    for (const char* suffix : {"interval_summary", "summary", "statistics", "cumulative_coverage_counts",
                               "cumulative_coverage_proportions", "interval_statistics", "gene_summary"})
      noteSideOutput("output file", tableFileName(mask, suffix));

  // Slot 0 collects the ranges that match no gene, so the gene with id g sits at g + 1.
  // finishContig uses the same shift.
  if (genes_) {
    geneAccumulators_.resize(genes_->genesById().size() + 1);
    geneAccumulators_[0].name = "UNKNOWN";
    for (std::size_t i = 0; i < genes_->genesById().size(); ++i)
      geneAccumulators_[i + 1].name = genes_->genesById()[i]->name;
    // Creating the empty groups now gives genes that no range reaches a row in the gene summary as
    // well.
    for (GeneAccumulator& gene : geneAccumulators_)
      for (const Partition& p : partitions_)
        for (const GroupKey& key : p.groups) gene.stats.groups[p.mask][key];
  }
}

// Closes what is still open when the run ends before close() completes. closeTable takes the
// pointer by reference and has to leave it null, or a file would be closed twice here.
CoverageMetrics::~CoverageMetrics() {
  if (output_) std::fclose(output_);
  for (auto& [mask, file] : intervalFiles_)
    if (file.second) std::fclose(file.second);
}

// Collects one bit per word: "sample,library" gives 1 | 4 = 5. The set drops a partition named
// twice. An empty value gives mask 0, under which no key can differ and all read groups form one
// group.
void CoverageMetrics::parsePartition(const std::string& value) {
  int mask = 0;
  std::size_t from = 0;
  while (from < value.size()) {
    std::size_t comma = value.find(',', from);
    const std::string token = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    int bit = -1;
    for (int k = 0; k < 5; ++k)
      if (token == kKeyWords[k]) bit = 1 << k;
    if (bit < 0) throw std::invalid_argument(name() + ": unknown partition " + value);
    mask |= bit;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if ((mask & kReadGroupBit) && mask != kReadGroupBit)
    throw std::invalid_argument(name() + ": unsupported partition " + value +
                                ", readgroup cannot combine with the others");
  masks_.insert(mask);
}

// Words come in key order, not in the order the user typed them, so "library,sample" also yields
// sample_library.
std::string CoverageMetrics::partitionName(int mask) {
  std::string s;
  for (int k = 0; k < 5; ++k) {
    if (!(mask & (1 << k))) continue;
    if (!s.empty()) s += '_';
    s += kKeyWords[k];
  }
  return s;
}

// The sample of the representative read group leads the label even if the mask lacks the sample
// key: under mask 4, library L1 first seen with sample S1 becomes S1_lb_L1. A missing tag shows as
// "null".
std::string CoverageMetrics::groupLabel(const GroupKey& key) const {
  auto value = [&](int k) {
    const std::int32_t i = key.rep->index[k];
    return i < 0 ? std::string("null") : names_[k][static_cast<std::size_t>(i)];
  };
  std::string label = value(0);
  for (int k = 1; k < 5; ++k)
    if (key.mask & (1 << k)) label += std::string("_") + kShortLabels[k] + "_" + value(k);
  return label;
}

// Output path "depth", mask 1 and suffix "summary" give depth.sample_summary. The constructor
// announces its side outputs through this same function, so names there and at opening cannot
// drift apart.
std::string CoverageMetrics::tableFileName(int mask, const char* suffix) const {
  return outputPath_ + "." + partitionName(mask) + "_" + suffix;
}

std::FILE* CoverageMetrics::openTable(const std::string& path) const {
  std::FILE* f = openOutputStream(path);
  if (!f) throw std::invalid_argument(name() + ": cannot open file " + path + ", " + std::strerror(errno));
  return f;
}

void CoverageMetrics::closeTable(std::FILE*& f, const std::string& path) const { closeMetricFile(*this, f, path); }

void CoverageMetrics::init() {
  Algo::init();
  if (context()->mode == kModeHelp) return;
  // Opened even with omit_base_output; the file then stays empty, and close() still closes it.
  output_ = openTable(outputPath_);
  if (options_.omitBaseOutput) return;
  // The column order has to match Engine::writeLine: total, one average per partition, then the
  // groups partition by partition, each followed by its base counts when those are printed.
  std::string header = "Locus\tTotal_Depth";
  for (const Partition& p : partitions_) header += "\t" + partitionName(p.mask) + "_Average_Depth";
  for (const Partition& p : partitions_)
    for (const GroupKey& key : p.groups) {
      const std::string label = groupLabel(key);
      header += "\t" + label + "_Depth";
      if (options_.printBaseCounts) header += "\t" + label + "_base_counts";
    }
  header += "\n";
  std::fputs(header.c_str(), output_);
}

// The engine keeps a pointer to this object and reads its options, bins and partitions from there,
// so it must not outlive it.
std::unique_ptr<Algo::Engine> CoverageMetrics::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

// Takes shard results in genome order: the per-locus text is appended as it comes, and statistics
// gather in current_ until a shard of another range arrives. Out of order, the table would be
// shuffled and one range would be finished in several pieces.
void CoverageMetrics::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  static ProfileTimer* const timer = ProfileTimer::get("CoverageMetrics::merge");
  TimerScope timing(timer);
  auto& r = dynamic_cast<Result&>(*result);
  if (!r.lines.empty() && std::fwrite(r.lines.data(), 1, r.lines.size(), output_) != r.lines.size())
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                outputPath_.c_str(), std::strerror(errno)));
  // A shard delivers its text either in `lines` or in a temporary file, as the engine empties its
  // buffer on opening the file. The order of these two steps therefore doesn't affect the table.
  if (!r.tempPath.empty()) {
    const AppendFailure failure = appendFile(r.tempPath, output_);
    if (failure.kind == AppendFailure::kOpen)
      throw std::invalid_argument(name() + ": cannot open file " + r.tempPath + ", " + std::strerror(failure.error));
    // Removed before a failed copy is reported, so that the exception doesn't leave the temporary
    // file behind.
    runFiles().removeOwnFile(r.tempPath);
    if (failure.kind != AppendFailure::kNone)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  outputPath_.c_str(), std::strerror(failure.error)));
  }
  Range range{r.contig, r.rangeStart, r.rangeEnd};
  if (!currentRange_) {
    currentRange_ = range;
    current_ = std::move(r.body);
  } else if (*currentRange_ == range) {
    current_.merge(r.body);
  } else {
    // A new range means the previous one is complete. It has to reach the totals and the interval
    // and gene statistics before current_ is overwritten with the new shard's body.
    totals_.merge(current_);
    finishContig(*currentRange_, current_);
    current_ = std::move(r.body);
    currentRange_ = range;
  }
}

// Walks the histogram until the running count reaches p of the loci, then reports the upper edge
// of that bin. With counters {2, 4, 4} and p = 0.5 the target is 5; the sums 2 and 6 stop at bin
// 1, so edge 2 is printed. The last bin has no upper edge and prints as ">" and the highest depth.
std::string CoverageMetrics::quartile(const GroupStatistics& g, double p) const {
  if (!g.bins) return "1";
  const double target = static_cast<double>(g.loci) * p;
  std::size_t i = 1;
  if (target > 0) {
    std::int64_t sum = 0;
    std::size_t k = 0;
    for (; k < g.histogram.size(); ++k) {
      sum += g.histogram[k];
      if (!(static_cast<double>(sum) < target)) break;
    }
    i = k + 1;
  }
  // Against the bins, not the histogram: a shard's comes without its trailing zeros.
  if (i >= g.bins->size()) return formatText(">%d", g.bins->high());
  return formatText("%d", g.bins->edge(i));
}

// Counts from the threshold's bin to the end, so depths sharing that bin are counted together.
// Counters {2, 4, 4} with the threshold in bin 1 give 8 of 10 loci, 80.0. If trailing bins were
// trimmed below the threshold, the loop doesn't run and the result is 0.0.
std::string CoverageMetrics::percentAbove(const GroupStatistics& g, std::int32_t threshold) const {
  double value = 1e-12;
  if (g.loci != 0) {
    std::int64_t s = 0;
    for (std::size_t i = static_cast<std::size_t>(bins_.binOf(threshold)); i < g.histogram.size(); ++i)
      s += g.histogram[i];
    value = static_cast<double>(s) * 100 / static_cast<double>(g.loci) + 1e-12;
  }
  return formatText("\t%.1f", value);
}

// Must stay in step with groupCells: five columns per group, then one per threshold in the order
// of options_.thresholds.
std::string CoverageMetrics::groupHeader(const std::map<GroupKey, GroupStatistics>& groups) const {
  std::string h;
  for (const auto& [key, g] : groups) {
    const std::string l = groupLabel(key);
    h += "\t" + l + "_total_cvg\t" + l + "_mean_cvg\t" + l + "_granular_Q1\t" + l + "_granular_median\t" + l +
         "_granular_Q3";
    for (std::int32_t t : options_.thresholds) h += formatText("\t%s_%%_above_%d", l.c_str(), t);
  }
  return h;
}

// The caller picks the denominator of the mean: the interval table passes the loci of the range,
// the gene table those of the group itself.
std::string CoverageMetrics::groupCells(const GroupStatistics& g, double meanDenominator, bool) const {
  std::string s = formatText("\t%ld\t%.2f\t%s\t%s\t%s", static_cast<long>(g.depthSum), meanOf(g.depthSum, meanDenominator),
                             quartile(g, 0.25).c_str(), quartile(g, 0.5).c_str(), quartile(g, 0.75).c_str());
  for (std::int32_t t : options_.thresholds) s += percentAbove(g, t);
  return s;
}

// Uses one completed range three ways: it counts the group medians by rank, writes the interval
// row and adds the range to its genes. The range must already hold all its shards, since medians
// cannot be corrected afterwards.
void CoverageMetrics::finishContig(const Range& range, const CoverageAccumulator& acc) {
  for (const auto& [mask, groups] : acc.groups) {
    auto& ranks = intervalRanks_[mask];
    // Set up at the first range that has statistics. The histograms get every bin at once because
    // they are incremented directly and not merged.
    if (ranks.empty()) {
      ranks.resize(groups.size());
      for (RankStatistics& r : ranks) {
        r.bins = &bins_;
        r.histogram.assign(bins_.size(), 0);
      }
    }
    // The lower edge of the bin holding each group's median.
    std::vector<double> medians;
    for (const auto& [key, g] : groups) {
      const double half = static_cast<double>(g.loci) * 0.5;
      std::size_t k = 0;
      if (half > 0) {
        std::int64_t sum = 0;
        // The counters add up to the group's loci, so the sum reaches half of them before the loop
        // runs out and k stays a valid bin. Unlike quartile(), this takes edge k and not k + 1.
        for (; k < g.histogram.size(); ++k) {
          sum += g.histogram[k];
          if (!(static_cast<double>(sum) < half)) break;
        }
      }
      medians.push_back(static_cast<double>(bins_.edge(k)));
    }
    // Descending order turns groups into ranks: medians 10, 30, 20 put 30 in record 0, 20 in
    // record 1 and 10 in record 2, so record k tells what at least k + 1 groups reach.
    std::sort(medians.begin(), medians.end(), std::greater<double>());
    for (std::size_t k = 0; k < medians.size() && k < ranks.size(); ++k) {
      ++ranks[k].histogram[static_cast<std::size_t>(bins_.binOf(static_cast<std::int64_t>(medians[k])))];
      ++ranks[k].count;
    }
    if (options_.omitIntervalStat) continue;
    auto& file = intervalFiles_[mask];
    // Opened at the first row, so a partition without any counted locus leaves no interval table.
    if (!file.second) {
      file.first = tableFileName(mask, "interval_summary");
      file.second = openTable(file.first);
      std::fprintf(file.second, "Target\ttotal_coverage\taverage_coverage%s\n", groupHeader(groups).c_str());
    }
    // The range is zero-based and half-open, the row one-based and inclusive: 999 to 2000 prints
    // as 1000-2000. The division is sound because a shard adds groups only when it counted a
    // locus.
    std::string row = formatText("%s:%u-%u\t%ld\t%.2f", range.contig.c_str(), range.start + 1, range.end,
                                 static_cast<long>(acc.depth),
                                 static_cast<double>(acc.depth) / static_cast<double>(acc.loci) + 1e-12);
    for (const auto& [key, g] : groups) row += groupCells(g, static_cast<double>(acc.loci), false);
    std::fprintf(file.second, "%s\n", row.c_str());
  }
  if (!genes_) return;
  // The whole range goes to each transcript's gene found for it, so one range may count for
  // several genes; with none found it goes to slot 0.
  std::vector<RefSeqGene*> found;
  if (genes_->findTranscripts(range.contig.c_str(), static_cast<std::int32_t>(range.start),
                              static_cast<std::int32_t>(range.end), found,
                              options_.overlappingTranscriptCountMultiple)) {
    for (RefSeqGene* gene : found) geneAccumulators_[static_cast<std::size_t>(gene->id) + 1].stats.merge(acc);
  } else {
    geneAccumulators_[0].stats.merge(acc);
  }
}

void CoverageMetrics::close() {
  if (context()->mode == kModeHelp) return;
  // processResult finishes a range when the next one starts, so the last one is still pending
  // here. It must be folded in before any summary is written.
  if (currentRange_) {
    totals_.merge(current_);
    finishContig(*currentRange_, current_);
    currentRange_.reset();
  }
  writeSummary();
  writeStatistics();
  writeCumulativeCoverage();
  for (auto& [mask, file] : intervalFiles_) closeTable(file.second, file.first);
  writeIntervalStatistics();
  writeGeneSummary();
  closeTable(output_, outputPath_);
}

// Walks the groups of the totals, so a run that counted no locus writes no table. Means divide by
// all loci of the run, including those of zero depth.
void CoverageMetrics::writeSummary() {
  if (options_.omitSampleStat) return;
  for (const auto& [mask, groups] : totals_.groups) {
    const std::string path = tableFileName(mask, "summary");
    std::FILE* f = openTable(path);
    std::string text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3";
    for (std::int32_t t : options_.thresholds) text += formatText("\t%%_bases_above_%d", t);
    text += "\n";
    for (const auto& [key, g] : groups) {
      text += formatText("%s\t%ld\t%.2f\t%s\t%s\t%s", groupLabel(key).c_str(), static_cast<long>(g.depthSum),
                         meanOf(g.depthSum, static_cast<double>(totals_.loci)), quartile(g, 0.25).c_str(),
                         quartile(g, 0.5).c_str(), quartile(g, 0.75).c_str());
      for (std::int32_t t : options_.thresholds) text += percentAbove(g, t);
      text += "\n";
    }
    text += formatText("Total\t%ld\t%.2f\tN/A\tN/A\tN/A\n", static_cast<long>(totals_.depth),
                       static_cast<double>(totals_.depth) / static_cast<double>(totals_.loci) + 1e-12);
    std::fputs(text.c_str(), f);
    closeTable(f, path);
  }
}

void CoverageMetrics::writeStatistics() {
  if (options_.omitSampleStat) return;
  for (const auto& [mask, groups] : totals_.groups) {
    if (groups.empty()) continue;
    const std::string path = tableFileName(mask, "statistics");
    std::FILE* f = openTable(path);
    // Merged histograms have every bin, so the first group's size serves as the column count for
    // all rows. The last bin is open-ended and gets its own heading.
    const std::size_t n = groups.begin()->second.histogram.size();
    std::string text = "Source_of_reads";
    for (std::size_t j = 1; j < n; ++j) text += formatText("\tfrom_%d_to_%d)", bins_.edge(j - 1), bins_.edge(j));
    if (n > 0) text += formatText("\tfrom_%d_to_inf", bins_.edge(n - 1));
    text += "\n";
    for (const auto& [key, g] : groups) {
      text += "sample_" + groupLabel(key);
      for (std::int64_t c : g.histogram) text += formatText("\t%ld", static_cast<long>(c));
      text += "\n";
    }
    std::fputs(text.c_str(), f);
    closeTable(f, path);
  }
}

void CoverageMetrics::writeCumulativeCoverage() {
  if (options_.omitLocusStat) return;
  auto edgesHeader = [this](std::size_t n) {
    std::string h;
    for (std::size_t i = 0; i < n; ++i) h += formatText("\tgte_%d", bins_.edge(i));
    return h + "\n";
  };
  for (const auto& [mask, ranks] : totals_.ranks) {
    if (ranks.empty()) continue;
    const std::string path = tableFileName(mask, "cumulative_coverage_counts");
    std::FILE* f = openTable(path);
    const std::size_t n = ranks[0].histogram.size();
    std::string text = edgesHeader(n);
    // Record k - 1 holds the k-th largest depth of each locus. Its suffix sum at bin i therefore
    // counts the loci where at least k groups reach that bin's edge.
    for (std::size_t k = 1; k <= ranks.size(); ++k) {
      text += formatText("NSamples_%lu", static_cast<unsigned long>(k));
      const std::vector<std::int64_t> s = suffixSums(ranks[k - 1].histogram);
      for (std::size_t i = 0; i < n; ++i) text += formatText("\t%ld", static_cast<long>(i < s.size() ? s[i] : 0));
      text += "\n";
    }
    std::fputs(text.c_str(), f);
    closeTable(f, path);
  }
  for (const auto& [mask, groups] : totals_.groups) {
    if (groups.empty()) continue;
    const std::string path = tableFileName(mask, "cumulative_coverage_proportions");
    std::FILE* f = openTable(path);
    const std::size_t n = groups.begin()->second.histogram.size();
    std::string text = edgesHeader(n);
    for (const auto& [key, g] : groups) {
      text += groupLabel(key);
      // Entry 0 sums all the group's loci and is the denominator: counters {4, 3, 2} give 9, 5, 2
      // and print as 1.00, 0.56, 0.22.
      const std::vector<std::int64_t> s = suffixSums(g.histogram);
      for (std::size_t i = 0; i < n; ++i)
        text += formatText("\t%.2f", static_cast<double>(i < s.size() ? s[i] : 0) / static_cast<double>(s.empty() ? 0 : s[0]));
      text += "\n";
    }
    std::fputs(text.c_str(), f);
    closeTable(f, path);
  }
}

// Same layout as the cumulative counts, but the unit is a range and not a locus: each range was
// counted once per rank, by its median depth.
void CoverageMetrics::writeIntervalStatistics() {
  if (options_.omitIntervalStat) return;
  for (const auto& [mask, ranks] : intervalRanks_) {
    if (ranks.empty()) continue;
    const std::string path = tableFileName(mask, "interval_statistics");
    std::FILE* f = openTable(path);
    const std::size_t n = ranks[0].histogram.size();
    std::string text = "\t";
    for (std::size_t i = 0; i < n; ++i) text += formatText("\tdepth>=%d", bins_.edge(i));
    text += "\n";
    for (std::size_t k = 1; k <= ranks.size(); ++k) {
      text += formatText("At_least_%lu_samples", static_cast<unsigned long>(k));
      const std::vector<std::int64_t> s = suffixSums(ranks[k - 1].histogram);
      for (std::size_t i = 0; i < n; ++i) text += formatText("\t%ld", static_cast<long>(i < s.size() ? s[i] : 0));
      text += "\n";
    }
    std::fputs(text.c_str(), f);
    closeTable(f, path);
  }
}

// Rows follow the slots, UNKNOWN first. All partitions' files stay open together because the outer
// loop runs over genes; without a gene list there are no slots and no file is opened.
void CoverageMetrics::writeGeneSummary() {
  std::map<int, std::pair<std::string, std::FILE*>> files;
  for (const GeneAccumulator& gene : geneAccumulators_) {
    for (const auto& [mask, groups] : gene.stats.groups) {
      auto& file = files[mask];
      if (!file.second) {
        file.first = tableFileName(mask, "gene_summary");
        file.second = openTable(file.first);
        std::fprintf(file.second, "Gene\ttotal_coverage\taverage_coverage%s\n", groupHeader(groups).c_str());
      }
      std::string row = formatText("%s\t%ld\t%.2f", gene.name.c_str(), static_cast<long>(gene.stats.depth),
                                   meanOf(gene.stats.depth, static_cast<double>(gene.stats.loci)));
      for (const auto& [key, g] : groups) row += groupCells(g, static_cast<double>(g.loci), true);
      std::fprintf(file.second, "%s\n", row.c_str());
    }
  }
  for (auto& [mask, file] : files) closeTable(file.second, file.first);
}

// Constructed during static initialization, tying the class to its name without any call from this
// code.
static TemplateAlgoBuilder<CoverageMetrics> coverageMetricsBuilder("CoverageMetrics", "Metrics");
