// HsMetricAlgo.cpp: the hybrid-selection algorithm: options, the interval
// lists and what they say about the bait set.
#include "algo/metrics/read/HsMetricAlgo.h"

#include <strings.h>

#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "readdata/ref/FAHandle.h"

// The builder takes over both lists and keeps its own copy of the options and bait set facts.
// Metrics hold plain pointers into these members, so the builder must outlive each metric it
// creates.
HsMetricBuilder::HsMetricBuilder(HsMetricOptions options, std::unique_ptr<IntervalList> targets,
                                 std::unique_ptr<IntervalList> baits, BaitSetInfo info)
    : options_(options), targets_(std::move(targets)), baits_(std::move(baits)), info_(std::move(info)) {}

HsMetricBuilder::~HsMetricBuilder() = default;

std::unique_ptr<ReadMetrics> HsMetricBuilder::create() const {
  // The maps were built at construction, so these calls only read them.
  return std::make_unique<HsMetric>(&options_, &info_, &targets_->getTargets(), targets_->loadedCount(),
                                    &baits_->getTargets(), baits_->loadedCount());
}

// Directories go first, so a dot in a folder name cannot cut the result. Then only the last
// extension goes: "/data/panel.v2.interval_list" gives "panel.v2", and a name without a dot stays
// whole.
std::string HsMetricAlgo::baitSetName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// Adds up interval lengths as they stand, so overlapping intervals would count twice; the caller
// runs sortMerge on both lists first.
BaitSetInfo HsMetricAlgo::describeBaitSet(const std::string& baitPath, IntervalList& targets, IntervalList& baits,
                                          FAHandle& reference) {
  BaitSetInfo info;
  info.baitSetName = baitSetName(baitPath);
  // The genome size comes from the header of the bait list, not from the reference.
  for (const Contig& c : baits.header()) info.genomeSize += c.end - c.start;
  // Ends are exclusive, so a target from 100 to 250 adds 150. Widening before the subtraction
  // keeps the arithmetic in 64 bits.
  for (const auto& [contig, list] : targets.getTargets())
    for (const NamedInterval& t : list) info.targetTerritory += static_cast<std::int64_t>(t.end) - t.start;
  for (const auto& [contig, list] : baits.getTargets())
    for (const NamedInterval& b : list) info.baitTerritory += static_cast<std::int64_t>(b.end) - b.start;

  std::vector<Contig> contigs;
  ContigNameIndex index;
  reference.getContigs(contigs, index);
  std::string bases;
  for (const auto& [contig, list] : targets.getTargets()) {
    if (list.empty()) continue;
    // fractions[i] belongs to list[i], so the target list must not be reordered after this.
    std::vector<double>& fractions = info.gcFractions[contig];
    fractions.resize(list.size(), 0.5);
    auto found = index.find(contig);
    // A contig unknown to the reference gets end 0, so its targets are all skipped below and keep
    // 0.5.
    const std::uint32_t contigEnd = found == index.end() ? 0 : contigs[static_cast<std::size_t>(found->second)].end;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // A target running past the contig is measured on the part inside it: 900 to 1100 on a
      // contig of 1000 bases is divided by 100, not 200.
      const std::uint32_t start = list[i].start, end = std::min(list[i].end, contigEnd);
      // Also keeps the unsigned difference from wrapping and the division below from having a zero
      // divisor.
      if (start >= end) continue;
      bases.assign(end - start, '\0');
      // A GC fraction of bases that could not be read would be plainly wrong.
      if (reference.fetch(contig.c_str(), start, end, bases.data()) < 0)
        throw std::runtime_error("cannot fetch ref in contig " + contig);
      std::size_t gc = 0;
      // Lower-case bases count too. An N adds nothing here but stays in the divisor, so ACGTN
      // gives 2/5 = 0.4.
      for (char b : bases) gc += b == 'C' || b == 'G' || b == 'c' || b == 'g';
      fractions[i] = static_cast<double>(gc) / static_cast<double>(end - start);
    }
  }
  return info;
}

HsMetricAlgo::HsMetricAlgo(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
  HsMetricOptions options;
  std::string targetPath, baitPath;
  OptionRows rows(name());
  refuseUnknownAsInvalidOption(rows);
  rows.text("targets_list", &targetPath, "Targets location interval list file");
  rows.text("baits_list", &baitPath, "Baits location interval list file");
  rows.action(
      "clip_overlapping_reads",
      [this, &options](const char* text) {
        // Case is ignored, so "TRUE" passes, but "1" or "yes" throws.
        if (strcasecmp(text, "true") == 0)
          options.clipOverlappingReads = true;
        else if (strcasecmp(text, "false") == 0)
          options.clipOverlappingReads = false;
        else
          throw std::invalid_argument(name() + ": clip_overlapping_reads possible values: {true, false} ");
      },
      "Clip overlapping reads (default: true)");
  rows.whole("min_map_qual", &options.minMapQual, "Minimum read mapping quality (default: 20)").range(0, 255);
  rows.whole("min_base_qual", &options.minBaseQual, "Minimum base quality (default: 20)").range(0, 255);
  // The histograms have coverage_cap + 1 entries and depths stop at 32767.
  rows.whole("coverage_cap", [&options](std::int64_t cap) { options.coverageCap = static_cast<std::int16_t>(cap); },
             "Maximum coverage limit for histogram\n(at most 32767)")
      .range(1, 32767)
      .message("coverage_cap must be between 1 and 32767, not");
  // The rows write into the locals above, so the paths can be judged only after this call. On
  // false the constructor ends without adding a metric.
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s --targets_list targets --baits_list baits \\\n"
                         "         hs_metrics.txt\n\n",
                         rows, EmptyWord::kBlank))
    return;
  noteInput("targets_list", targetPath);
  noteInput("baits_list", baitPath);
  const std::string output = takeOutputPath(argc, argv);
  if (targetPath.empty() && baitPath.empty())
    throw std::invalid_argument(name() + ": missing options --targets_list and --baits_list");
  // A single list serves as both targets and baits. If only targets were given, the bait set is
  // named after that file.
  if (targetPath.empty()) targetPath = baitPath;
  if (baitPath.empty()) baitPath = targetPath;
  setOutput(output, name() + ": ");

  // Each call builds a separate list, even when both paths are equal, so targets and baits never
  // share records.
  auto loadList = [&](const std::string& path) {
    auto list = std::make_unique<IntervalList>();
    if (!list->load(path)) throw std::invalid_argument(name() + ": cannot open interval list file " + path);
    if (list->kind() != IntervalListKind::kPicard)
      throw std::invalid_argument(name() + ": invalid interval list file " + path);
    // Must come before anything relies on positions or addresses: the GC fractions are matched by
    // index, and depth is keyed by record address.
    list->sortMerge();
    return list;
  };
  std::unique_ptr<IntervalList> targets = loadList(targetPath);
  std::unique_ptr<IntervalList> baits = loadList(baitPath);
  std::vector<Contig> contigs;
  ContigNameIndex contigIndex;
  context->reference->getContigs(contigs, contigIndex);
  // Checked before describeBaitSet, which raises no error for a contig the reference lacks.
  if (!targets->checkContigs(contigs, false))
    throw std::runtime_error(name() + ": the contig lists in target list and reference file are not matched");
  if (!baits->checkContigs(contigs, false))
    throw std::runtime_error(name() + ": the contig lists in baits list and reference file are not matched");
  // Must precede the moves below, which leave both pointers empty.
  BaitSetInfo info = describeBaitSet(baitPath, *targets, *baits, *context->reference);
  addMetric(std::make_unique<HsMetricBuilder>(options, std::move(targets), std::move(baits), std::move(info)));
}

static TemplateAlgoBuilder<HsMetricAlgo> hsMetricBuilder("HsMetricAlgo", "Metrics");
