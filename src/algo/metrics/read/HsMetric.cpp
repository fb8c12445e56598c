// HsMetric.cpp: per-read accounting of the hybrid-selection metric, its merge,
// the values derived at close and its two tables.
#include "algo/metrics/read/HsMetric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "algo/metrics/framework/MetricReads.h"

using namespace metricflags;

namespace {

// This is the largest value a depth can hold; it also sets the size of the depth table in
// computeTargetCoverage.
constexpr std::int16_t kMaxDepth = 32767;
constexpr std::size_t kQualities = 256;

// These values index `excluded`, and lines prints that array in order, so they must stay in step
// with the PCT_EXC columns of the titles.
enum Excluded { kDupe = 0, kMapq = 1, kBaseq = 2, kOverlap = 3, kOffTarget = 4 };

// The sum is formed in 32 bits and then capped, so 32760 + 10 gives 32767 instead of wrapping to a
// negative depth.
std::int16_t addDepth(std::int16_t a, std::int32_t b) {
  return static_cast<std::int16_t>(std::min<std::int32_t>(kMaxDepth, a + b));
}

// A double as a standard stream prints it by default.
std::string realText(double v) { return formatText("%g", v); }

}  // namespace

TargetMetric::TargetMetric(const HsMetricOptions* options, const BaitSetInfo* info, const TargetMap* targets,
                           std::int64_t targetCount, const TargetMap* baits, std::int64_t baitCount)
    : baseQualityHistogram(std::max<std::size_t>(static_cast<std::size_t>(options->coverageCap) + 1, kQualities), 0),
      coverageHistogram(static_cast<std::size_t>(options->coverageCap) + 1, 0),
      options_(options),
      info_(info),
      targets_(targets),
      targetCount_(targetCount),
      baits_(baits),
      baitCount_(baitCount) {}

// Collects the intervals, widened by the padding on both sides, that share a base with the read.
// It relies on intervals sorted by start and on reads arriving in order of start: the cursor goes
// forward until reset, so an interval passed once is not looked at again.
void TargetMetric::collectOverlaps(std::uint32_t start, std::uint32_t end, const std::vector<NamedInterval>& v,
                                   std::int32_t& cursor, std::int32_t padding, std::vector<const NamedInterval*>& out) {
  out.clear();
  const auto n = static_cast<std::int64_t>(v.size());
  std::int64_t i = cursor;
  const std::int64_t s = start, e = end, p = padding;
  if (i >= n) return;
  while (s > static_cast<std::int64_t>(v[static_cast<std::size_t>(i)].end) + p) {
    // The cursor is saved while skipping intervals that end before the read, because later reads
    // start no further left. The scan below moves i alone, since the next read may hit the same
    // intervals again.
    cursor = static_cast<std::int32_t>(++i);
    if (i >= n) return;
  }
  for (; i < n; ++i) {
    const NamedInterval& t = v[static_cast<std::size_t>(i)];
    // With padding 250, a bait at 1000-1200 and a read at 1400-1500 meet in 1400-1450, so the bait
    // is collected although they share no base. Signed 64-bit values keep a start smaller than the
    // padding from wrapping around.
    const std::int64_t lo = std::max<std::int64_t>(static_cast<std::int64_t>(t.start) - p, s);
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(t.end) + p, e);
    if (hi > lo)
      out.push_back(&t);
    else if (static_cast<std::int64_t>(t.start) - p > e)
      break;
  }
}

std::int32_t countOverlappingBases(const Read& read) {
  if (!(read.flag & kPaired) || (read.flag & kMateUnmapped)) return 0;
  // A mate on another contig shares no base with the read, whatever its position.
  if (read.mateTid != read.tid) return 0;
  const std::uint32_t p = read.pos, m = static_cast<std::uint32_t>(read.matePos);
  // One read of a pair at most gets past this test, so shared bases are charged once per pair. If
  // the read ends before its mate starts, the sum below stays 0.
  if (m < p || (m == p && (read.flag & kFirst))) return 0;
  // The read's bases from its mate's start on: aligned ones, and inserted
  // ones that sit at or after it; a deletion holds no base.
  std::int64_t sum = 0;
  CigarBlockIter it;
  read.beginBlocks(it, p, read.end, Read::SNP | Read::INS);
  while (read.nextBlock(it)) {
    if (it.type == Read::SNP) {
      // For an aligned block 100-200 and a mate at 150, 50 bases count. The guard skips blocks
      // that end before the mate, where the unsigned subtraction would wrap.
      if (it.refEnd > m) sum += it.refEnd - std::max(it.refStart, m);
    } else if (it.refStart >= m) {
      sum += it.queryEnd - it.queryStart;
    }
  }
  if (sum < 0) std::fprintf(stderr, "Error in counting overlapping bases!\n");
  return static_cast<std::int32_t>(sum);
}

void TargetMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  handleReadPair(read, nullptr, ref, refStart);
}

// Read counts come first, then bait and target hits, then bases by bait, and last the base-by-base
// pass over the targets. Each early return ends the accounting at the stage the read reached, so
// the counters above it keep the read and those below it do not.
void TargetMetric::handleReadPair(Read& read, Read* mate, const std::string& ref, std::uint32_t refStart) {
  const std::uint16_t flag = read.flag;
  if (flag & kSecondary) return;
  const bool supplementary = flag & kSupplementary, duplicate = flag & kDuplicate;
  // A supplementary line is another piece of a read counted elsewhere, so it adds no read, but its
  // aligned bases still count below.
  if (!supplementary) {
    ++totalReads;
    if (!(flag & kQcFail)) {
      ++pfReads;
      pfBases += read.len > 0 ? read.len : 0;
      if (!duplicate) ++pfUniqueReads;
    }
  }
  if (flag & (kUnmapped | kQcFail)) return;

  // The hit lists are members that are refilled for each mapped read, so their storage is reused;
  // they must be emptied even if the contig has no targets or baits.
  targetHits_.clear();
  baitHits_.clear();
  if (const char* contig = read.contigName()) {
    auto t = targets_->find(contig);
    if (t != targets_->end()) collectOverlaps(read.pos, read.end, t->second, targetCursor_, 0, targetHits_);
    auto b = baits_->find(contig);
    if (b != baits_->end())
      collectOverlaps(read.pos, read.end, b->second, baitCursor_, options_->nearBaitDistance, baitHits_);
  }
  // The mask takes the paired, unmapped, mate-unmapped and first-read bits, and the value asks for
  // a first read of a pair with both mates mapped. Flag 99 gives 0x41 and passes; its mate with
  // flag 147 gives 0x01, so a pair counts once.
  if (!supplementary && (flag & 0x4D) == 0x41 && !baitHits_.empty()) {
    ++readPairs;
    if (!duplicate) ++uniqueReadPairs;
  }
  // A read stored without bases counts as a read and a pair only: it has no
  // base to be aligned, on bait, on target or excluded.
  if (read.lacksBases()) {
    if (!duplicate && !supplementary) ++pfUniqueReadsAligned;
    return;
  }

  std::int64_t aligned = 0;
  CigarBlockIter it;
  // Only aligned blocks are asked for, so inserted, deleted and clipped bases are not part of
  // `aligned`.
  read.beginBlocks(it, read.pos, read.end, Read::SNP);
  while (read.nextBlock(it)) aligned += it.refEnd - it.refStart;
  pfBasesAligned += aligned;
  if (duplicate)
    excluded[kDupe] += static_cast<double>(aligned);
  else
    pfUniqueBasesAligned += aligned;

  // The hits include baits within nearBaitDistance, so an empty list means the whole read is off
  // bait.
  if (baitHits_.empty()) {
    offBaitBases += aligned;
  } else {
    std::int64_t on = 0;
    for (const NamedInterval* bait : baitHits_) {
      // A bait collected for its padding alone shares no base with the read: one on the left is
      // skipped, and one on the right ends the loop because baits are in order of start.
      if (bait->end <= read.pos) continue;
      if (bait->start >= read.end) break;
      read.beginBlocks(it, bait->start, bait->end, Read::SNP);
      while (read.nextBlock(it)) on += it.refEnd - it.refStart;
    }
    onBaitBases += on;
    // Of 100 aligned bases with 60 inside a bait, 60 are on and 40 near. This needs baits that do
    // not overlap one another, since a base in two of them would enter `on` twice.
    nearBaitBases += aligned - on;
  }

  // Duplicates stop here, so the bait counters include their bases while the target counters,
  // depths and remaining exclusions do not.
  if (duplicate) return;
  if (!supplementary) ++pfUniqueReadsAligned;
  // A read mapped too poorly still counts as a unique aligned read, but all its aligned bases go
  // to one exclusion and none to the targets.
  if (read.mapq < options_->minMapQual) {
    excluded[kMapq] += static_cast<double>(aligned);
    return;
  }
  std::uint32_t effectiveEnd = read.end;
  if (options_->clipOverlappingReads) {
    // The leftmost read of an overlapping pair loses what its mate covers too;
    // of two reads that start together, the second loses everything.
    const std::int32_t overlap = countOverlappingBases(read);
    excluded[kOverlap] += overlap;
    // Bases from the mate's start on are dropped from the pass below. For a read at 100-200 with
    // its mate at 150 the pass ends at 150; if both start at 100, nothing is left and the next
    // test returns.
    if (overlap > 0) effectiveEnd = std::min(read.end, static_cast<std::uint32_t>(read.matePos));
  }
  if (effectiveEnd <= read.pos) return;

  const std::int32_t n = read.len > 0 ? read.len : 0;
  // A null pointer marks missing qualities; the loop then takes quality 0 for every base.
  const std::uint8_t* quals = n && !lacksQualities(read) ? read.getQuals() : nullptr;
  // The mask holds the paired and mate-unmapped bits, so this is true for a paired read whose mate
  // is mapped.
  const bool pairedMateMapped = (flag & 0x9) == 0x1;
  // A negative option is raised to 0 first, because as an unsigned number it would be larger than
  // any quality.
  const auto minBaseQual = static_cast<unsigned>(std::max(options_->minBaseQual, 0));
  // The depths of the targets the read touches, looked up once per read.
  std::vector<std::int16_t>* depths[8] = {};
  // Up to eight targets have their depth vector looked up in advance; for further ones the loop
  // looks it up at each base.
  const std::size_t cached = std::min<std::size_t>(targetHits_.size(), 8);
  for (std::size_t k = 0; k < cached; ++k) {
    std::vector<std::int16_t>& d = depth[targetHits_[k]];
    // A new entry in `depth` starts empty and gets one zero per target base. It exists even if no
    // good base follows, so an entry alone does not mean the target is covered.
    if (d.empty()) d.assign(targetHits_[k]->end - targetHits_[k]->start, 0);
    depths[k] = &d;
  }
  std::int64_t lowQuality = 0, offTarget = 0;
  read.beginBlocks(it, read.pos, read.end, Read::SNP);
  while (read.nextBlock(it)) {
    // A block reaching past effectiveEnd is cut there, and one lying wholly beyond it runs no
    // step.
    const std::uint32_t stop = std::min(it.refEnd, effectiveEnd);
    for (std::uint32_t x = it.refStart; x < stop; ++x) {
      const std::int32_t q = it.queryStart + static_cast<std::int32_t>(x - it.refStart);
      // A base without a stored quality (or past the stored bases) counts as
      // one of too low a quality to tell anything.
      const unsigned qual = quals && q < n ? quals[q] : 0;
      // Each excluded base has one reason: too low a quality, wherever it
      // lies, or (of good quality) no target. A good base in a target is on
      // target, every time.
      if (qual <= 2) {
        // Bases of quality 0 to 2 leave here, so they do not appear in the base quality histogram
        // either.
        ++lowQuality;
        continue;
      }
      const bool goodQuality = qual >= minBaseQual;
      // With a minimum of 20, a base of quality 10 is excluded here, still enters the histogram
      // for each target it lies in, and adds no depth.
      if (!goodQuality) ++lowQuality;
      bool onTarget = false;
      for (std::size_t k = 0; k < targetHits_.size(); ++k) {
        const NamedInterval* target = targetHits_[k];
        // The list can hold targets that touch the read elsewhere, so each base is tested. A base
        // inside two overlapping targets counts for both.
        if (x < target->start || x >= target->end) continue;
        ++baseQualityHistogram[qual];
        if (!goodQuality) continue;
        onTarget = true;
        ++onTargetBases;
        if (pairedMateMapped) ++onTargetPairedBases;
        std::vector<std::int16_t>& d = k < cached ? *depths[k] : depth[target];
        if (d.empty()) d.assign(target->end - target->start, 0);
        std::int16_t& v = d[x - target->start];
        v = addDepth(v, 1);
      }
      if (goodQuality && !onTarget) ++offTarget;
    }
  }
  excluded[kBaseq] += static_cast<double>(lowQuality);
  excluded[kOffTarget] += static_cast<double>(offTarget);
}

// Only what handleReadPair counts is added. Derived values are left out, and finalize turns
// `excluded` into fractions, so all merging has to be done before it.
void TargetMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const TargetMetric&>(other);
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  pfBases += o.pfBases;
  pfUniqueReads += o.pfUniqueReads;
  readPairs += o.readPairs;
  uniqueReadPairs += o.uniqueReadPairs;
  pfUniqueReadsAligned += o.pfUniqueReadsAligned;
  pfUniqueBasesAligned += o.pfUniqueBasesAligned;
  onBaitBases += o.onBaitBases;
  nearBaitBases += o.nearBaitBases;
  offBaitBases += o.offBaitBases;
  onTargetBases += o.onTargetBases;
  onTargetPairedBases += o.onTargetPairedBases;
  // Depths are keyed by the address of the target, so both metrics must have been built on the
  // same target map to match up.
  for (const auto& [target, theirs] : o.depth) {
    std::vector<std::int16_t>& ours = depth[target];
    if (ours.empty()) ours.assign(theirs.size(), 0);
    // An entry new to this side has just taken the other's length, so this throws only if both had
    // depths of different lengths for one target.
    if (ours.size() != theirs.size()) throw std::runtime_error("depth_ref.size() != size");
    for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = addDepth(ours[i], theirs[i]);
  }
  for (std::size_t q = 0; q < baseQualityHistogram.size() && q < o.baseQualityHistogram.size(); ++q)
    baseQualityHistogram[q] += o.baseQualityHistogram[q];
  pfBasesAligned += o.pfBasesAligned;
  for (std::size_t i = 0; i < excluded.size(); ++i) excluded[i] += o.excluded[i];
}

void TargetMetric::reset() {
  totalReads = pfReads = pfBases = pfUniqueReads = readPairs = uniqueReadPairs = 0;
  pfUniqueReadsAligned = pfUniqueBasesAligned = onBaitBases = nearBaitBases = 0;
  offBaitBases = onTargetBases = onTargetPairedBases = pfBasesAligned = 0;
  excluded.fill(0);
  depth.clear();
  std::fill(baseQualityHistogram.begin(), baseQualityHistogram.end(), 0);
  pctPfReads = pctPfUqReads = pctPfUqReadsAligned = pctSelectedBases = pctOffBait = 0;
  onBaitVsSelected = meanBaitCoverage = foldEnrichment = meanTargetCoverage = 0;
  zeroCvgTargetsPct = fold80BasePenalty = atDropout = gcDropout = 0;
  pctTargetBases.fill(0);
  // The cursors go back to the first interval, so the next reads may come from any contig or
  // position.
  targetCursor_ = baitCursor_ = 0;
}

// Without reads every derived value keeps what it had. Otherwise the ratios come first, then
// target coverage and GC dropout from the depths. It is meant to run once per filling, since it
// divides `excluded` in place and adds to coverageHistogram.
void TargetMetric::finalize() {
  if (totalReads <= 0) return;
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  pctPfReads = d(pfReads) / d(totalReads);
  pctPfUqReads = d(pfUniqueReads) / d(totalReads);
  if (pfUniqueReads > 0) pctPfUqReadsAligned = d(pfUniqueReadsAligned) / d(pfUniqueReads);
  const std::int64_t selected = onBaitBases + nearBaitBases, all = selected + offBaitBases;
  if (all > 0) {
    pctSelectedBases = d(selected) / d(all);
    pctOffBait = d(offBaitBases) / d(all);
  }
  if (selected > 0) onBaitVsSelected = d(onBaitBases) / d(selected);
  const std::int64_t baitTerritory = info_->baitTerritory, genome = info_->genomeSize;
  if (baitTerritory > 0) {
    meanBaitCoverage = d(onBaitBases) / d(baitTerritory);
    // Enrichment is the bait share of the bases over the bait share of the genome: 30% of the
    // bases on baits that make up 1% of the genome give 30.
    if (genome > 0 && all > 0) foldEnrichment = (d(onBaitBases) / d(all)) / (d(baitTerritory) / d(genome));
  }
  // Setting this environment variable to any value prints the depths to standard error; the tables
  // are not affected.
  if (std::getenv("debugDump")) dumpDepths();
  if (pfBasesAligned > 0)
    for (double& e : excluded) e /= d(pfBasesAligned);
  computeTargetCoverage();
  computeGcDropout();
}

void TargetMetric::dumpDepths() const {
  for (const auto& [contig, targets] : *targets_)
    for (const NamedInterval& t : targets) {
      auto found = depth.find(&t);
      if (found == depth.end()) continue;
      std::int32_t sum = 0;
      for (std::int16_t v : found->second) sum += v;
      if (sum <= 0) continue;
      // The stored start is zero-based and the end exclusive, so a target 99-200 is printed as
      // 100-200. Targets without depth have been skipped.
      std::string line = contig + ":" + std::to_string(t.start + 1) + "-" + std::to_string(t.end) + ":" +
                         std::to_string(sum) + ":";
      for (std::size_t i = 0; i < found->second.size(); ++i)
        line += (i ? ", " : "") + std::to_string(found->second[i]);
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
}

void TargetMetric::computeTargetCoverage() {
  static const int kLevels[8] = {1, 2, 10, 20, 30, 40, 50, 100};
  // A depth can reach kMaxDepth itself, hence one slot more.
  std::vector<std::int64_t> depthCounts(static_cast<std::size_t>(kMaxDepth) + 1, 0);
  std::array<std::int64_t, 8> atLeast{};
  std::int64_t territory = 0, coveredBases = 0, depthSum = 0;
  std::int32_t targets = 0, zeroCoverage = 0;
  const std::size_t cap = static_cast<std::size_t>(options_->coverageCap);
  for (const auto& [contig, list] : *targets_)
    for (const NamedInterval& t : list) {
      const std::int64_t length = static_cast<std::int64_t>(t.end) - t.start;
      territory += length;
      ++targets;
      auto found = depth.find(&t);
      // An entry in `depth` may hold only zeros, so a target counts as covered when at least one
      // of its bases has depth.
      bool covered = false;
      if (found != depth.end())
        for (std::int16_t v : found->second) covered = covered || v > 0;
      if (!covered) {
        ++zeroCoverage;
        // An uncovered target enters the histogram at depth 0 and the territory, but not
        // depthCounts. It therefore lowers the percentages below and plays no part in the fold-80
        // threshold.
        coverageHistogram[0] += static_cast<std::uint64_t>(length);
        continue;
      }
      coveredBases += length;
      for (std::int16_t v : found->second) {
        depthSum += v;
        ++depthCounts[static_cast<std::size_t>(v)];
        // Depths above the cap share the last bin: with a cap of 200, a depth of 350 goes to bin
        // 200.
        ++coverageHistogram[std::min(static_cast<std::size_t>(v), cap)];
        // The levels are cumulative, so a depth of 25 raises those for 1, 2, 10 and 20.
        for (int k = 0; k < 8; ++k) atLeast[static_cast<std::size_t>(k)] += v >= kLevels[k];
      }
    }
  // The sum is divided by the whole target territory, not by the covered bases, so uncovered
  // targets pull the mean down.
  if (coveredBases > 0) meanTargetCoverage = static_cast<double>(depthSum) / static_cast<double>(info_->targetTerritory);
  // Fold-80 penalty over the bases of covered targets: the mean against the
  // depth below which the lowest 20% of them lie.
  std::int64_t total = 0;
  for (std::int64_t c : depthCounts) total += c;
  const auto threshold = static_cast<std::int64_t>(std::floor(0.2 * static_cast<double>(total)));
  // If a fifth of these bases have depth 0, the depth sought would be 0 and the division
  // impossible, so the penalty keeps its value. The same holds when nothing is covered.
  if (depthCounts[0] < threshold) {
    std::int64_t running = depthCounts[0];
    for (std::size_t v = 1; v < depthCounts.size(); ++v) {
      // For 1000 bases the threshold is 200. With 50 bases at depth 0, 100 at 1 and 80 at 2 the
      // running count is 50, 150, 230, so the depth is 2, and a mean of 6 gives a penalty of 3.
      running += depthCounts[v];
      if (running >= threshold) {
        fold80BasePenalty = meanTargetCoverage / static_cast<double>(v);
        break;
      }
    }
  }
  if (targetCount_ > 0) zeroCvgTargetsPct = static_cast<double>(zeroCoverage) / targets;
  if (territory != 0)
    for (std::size_t k = 0; k < 8; ++k) pctTargetBases[k] = static_cast<double>(atLeast[k]) / static_cast<double>(territory);
}

// Targets are sorted into 101 bins by GC percentage, and each bin's share of the target bases is
// compared with its share of the depth. Bins with less depth than their share add the gap to the
// dropouts.
void TargetMetric::computeGcDropout() {
  std::array<std::int64_t, 101> targetBases{}, depthByGc{};
  for (const auto& [contig, list] : *targets_) {
    auto fractions = info_->gcFractions.find(contig);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const NamedInterval& t = list[i];
      // The fractions are matched to the targets by position in the contig's list. A target
      // without one is treated as half GC and lands in bin 50.
      const double fraction =
          fractions != info_->gcFractions.end() && i < fractions->second.size() ? fractions->second[i] : 0.5;
      // The fraction is rounded to the nearest percent, so 0.416 goes to bin 42; the clamp keeps
      // odd values inside the arrays.
      const auto bin = static_cast<std::size_t>(std::clamp<long>(std::lround(100 * fraction), 0, 100));
      targetBases[bin] += std::max<std::int64_t>(static_cast<std::int64_t>(t.end) - t.start, 0);
      auto found = depth.find(&t);
      if (found != depth.end())
        for (std::int16_t v : found->second) depthByGc[bin] += v;
    }
  }
  double basesSum = 0, depthSum = 0;
  for (std::size_t k = 0; k < 101; ++k) {
    basesSum += static_cast<double>(targetBases[k]);
    depthSum += static_cast<double>(depthByGc[k]);
  }
  atDropout = gcDropout = 0;
  for (std::size_t k = 0; k < 101; ++k) {
    const double a = (static_cast<double>(depthByGc[k]) / depthSum - static_cast<double>(targetBases[k]) / basesSum) * 100;
    // Written as a negation so that it also skips NaN, which appears when no target has any depth;
    // the dropouts then stay 0.
    if (!(a < 0)) continue;
    // Bin 50 counts towards both dropouts.
    if (k <= 50) atDropout += -a;
    if (k >= 50) gcDropout += -a;
  }
}

// Finds the library size X for which drawing `pairs` at random would give the observed unique
// pairs, u = X * (1 - exp(-pairs / X)). The search runs over m = X / u. Without duplicates there
// is nothing to estimate from, and the result is 0.
std::int64_t estimateLibrarySize(std::int64_t pairs, std::int64_t uniquePairs) {
  if (pairs - uniquePairs <= 0 || pairs <= 0) return 0;
  const double p = static_cast<double>(pairs), u = static_cast<double>(uniquePairs);
  auto f = [&](double m) { return u / (u * m) - 1 + std::exp(-p / (u * m)); };
  if (f(1.0) < 0)
    throw std::runtime_error(formatText("Invalid values for pairs and unique pairs: %ld, %ld", pairs, uniquePairs));
  // The root is bracketed first: f is positive at 1, and hi is multiplied by ten until f turns
  // negative, which it does for a large m because pairs exceed unique pairs.
  double lo = 1.0, hi = 100.0;
  while (f(hi) >= 0) hi *= 10.0;
  // Forty halvings shrink a bracket of width 99 to about 1e-10, fine enough before the result is
  // cut to a whole number of pairs.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2, v = f(mid);
    if (v == 0) break;
    if (v > 0) lo = mid;
    else if (v < 0) hi = mid;
  }
  // The multiple is scaled back to pairs: 800 unique pairs and a multiple of 2.5 give 2000.
  return static_cast<std::int64_t>(u * (lo + hi) / 2);
}

// Estimates how much sequencing beyond the ideal is needed to bring most target bases to the goal
// depth. It searches for the factor x on the pairs sequenced whose expected unique yield reaches
// the factor m on the unique pairs. Returns 0 without a library size and -1 if no answer is found.
double HsMetric::estimateHsPenalty(std::int64_t librarySize, int goal) const {
  if (librarySize <= 0) return 0;
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  const std::int64_t territory = info_->targetTerritory;
  const double c = territory > 0 ? d(onTargetPairedBases) / d(territory) : 0;
  const double f = pfUniqueBasesAligned > 0 ? d(onTargetBases) / d(pfUniqueBasesAligned) : 0;
  const double fold80 = fold80BasePenalty, pairs = d(readPairs), unique = d(uniqueReadPairs);
  const double library = d(librarySize);
  double m = 0, x = 0;
  bool up = false;
  if (c > 0) {
    // With a goal of 20, a paired coverage of 40 and a fold-80 penalty of 3, m is 1.5: half as
    // many unique pairs again are needed.
    m = (goal / c) * fold80;
    x = m;
    up = m >= 1;
  } else {
    // With no paired coverage on target m stays 0; the search then settles at x = 0 and the result
    // is -1.
    x = territory <= 0 && pfUniqueBasesAligned <= 0 ? 0 : 1;
  }
  double step = 1;
  bool converged = false;
  // The step is halved at each change of direction, so x closes in on the answer. The yield cannot
  // exceed library / unique, so for a goal beyond that x keeps growing until the loop runs out.
  for (int i = 0; i < 10000; ++i) {
    const double n = pairs * x;
    const double y = library * (1 - std::exp(-n / library)) / unique;
    if (std::fabs(y - m) <= 0.001 * m) {
      converged = true;
      break;
    }
    if (y > m) {
      if (up) {
        step /= 2;
        up = false;
      }
      x -= step;
    } else if (y < m) {
      if (!up) {
        step /= 2;
        up = true;
      }
      x += step;
    } else {
      x += up ? step : -step;
    }
  }
  if (!converged || x == -1) return -1;
  // q is the share of unique pairs among the pairs sequenced at the solution. A fold-80 penalty of
  // 2, q = 0.5 and an on-target share of 0.4 give 2 / 0.2 = 10.
  const double n = pairs * x, q = m * unique / n;
  if (n > 0 && q > 0 && f > 0) return fold80 / (q * f);
  return -1;
}

void HsMetric::finalize() {
  // The base has to run first, since estimateHsPenalty reads the fold-80 penalty it derives.
  TargetMetric::finalize();
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  if (info_->baitTerritory > 0) baitDesignEfficiency = d(info_->targetTerritory) / d(info_->baitTerritory);
  if (pfBases > 0) {
    // The denominator is all bases of reads that pass the quality check, whether aligned or not.
    pctUsableBasesOnBait = d(onBaitBases) / d(pfBases);
    pctUsableBasesOnTarget = d(onTargetBases) / d(pfBases);
  }
  hsLibrarySize = estimateLibrarySize(readPairs, uniqueReadPairs);
  static const int kGoals[6] = {10, 20, 30, 40, 50, 100};
  for (std::size_t i = 0; i < 6; ++i) hsPenalty[i] = estimateHsPenalty(hsLibrarySize, kGoals[i]);
}

void HsMetric::titles(std::vector<std::string>& out) {
  // The column names must stay in the order in which lines writes the values. Every name in the
  // first table ends with a tab, as every value does there.
  out.assign({"BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
              "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\t"
              "PF_BASES_ALIGNED\tPF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\t"
              "ON_TARGET_BASES\tPCT_SELECTED_BASES\tPCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\t"
              "MEAN_TARGET_COVERAGE\tPCT_USABLE_BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\t"
              "ZERO_CVG_TARGETS_PCT\tPCT_EXC_DUPE\tPCT_EXC_MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\t"
              "PCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\tPCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\t"
              "PCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\tPCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\t"
              "PCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\t"
              "HS_PENALTY_30X\tHS_PENALTY_40X\tHS_PENALTY_50X\tHS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t",
              "coverage\tcount\tbaseq_count"});
}

void HsMetric::lines(std::vector<std::vector<std::string>>& out) {
  out.assign(2, {});
  std::string row;
  auto integer = [&](std::int64_t v) { row += std::to_string(v) + "\t"; };
  auto real = [&](double v) { row += realText(v) + "\t"; };
  row += info_->baitSetName + "\t";
  integer(info_->genomeSize);
  integer(info_->baitTerritory);
  integer(info_->targetTerritory);
  real(baitDesignEfficiency);
  integer(totalReads);
  integer(pfReads);
  integer(pfUniqueReads);
  real(pctPfReads);
  real(pctPfUqReads);
  integer(pfUniqueReadsAligned);
  real(pctPfUqReadsAligned);
  integer(pfBasesAligned);
  integer(pfUniqueBasesAligned);
  integer(onBaitBases);
  integer(nearBaitBases);
  integer(offBaitBases);
  integer(onTargetBases);
  real(pctSelectedBases);
  real(pctOffBait);
  real(onBaitVsSelected);
  real(meanBaitCoverage);
  real(meanTargetCoverage);
  real(pctUsableBasesOnBait);
  real(pctUsableBasesOnTarget);
  real(foldEnrichment);
  real(zeroCvgTargetsPct);
  // Five values in the order of the Excluded enum; finalize has already divided them by the
  // aligned bases.
  for (double e : excluded) real(e);
  real(fold80BasePenalty);
  for (double p : pctTargetBases) real(p);
  integer(hsLibrarySize);
  for (double p : hsPenalty) real(p);
  real(atDropout);
  real(gcDropout);
  out[0].push_back(std::move(row));
  // One row per depth from 0 to the cap. The row number is a depth for the second column and a
  // base quality for the third, so qualities above the cap are not printed.
  const std::size_t rows = std::min(coverageHistogram.size(), static_cast<std::size_t>(options_->coverageCap) + 1);
  for (std::size_t i = 0; i < rows; ++i)
    out[1].push_back(formatText("%zu\t%lu\t%lu", i, static_cast<unsigned long>(coverageHistogram[i]),
                                static_cast<unsigned long>(i < baseQualityHistogram.size() ? baseQualityHistogram[i] : 0)));
}
