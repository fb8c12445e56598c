// GCBiasMetric.cpp: merging, deriving and printing the GC-bias counts.
#include "algo/metrics/read/GCBias/GCBiasMetric.h"

#include <cmath>
#include <stdexcept>

// The level list must be filled before this runs: counts_ and hasRows_ take its size here, and
// index i means the same level in all three.
GCBiasMetric::GCBiasMetric(const GCBiasOptions* options)
    : options_(options), counts_(options->levels->size()), hasRows_(options->levels->size(), 0) {}

void GCBiasMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  throw std::runtime_error("Not support handleRead in GCBiasMetric");
}

// Only the raw counters are added. Rows, dropouts and range coverages are left alone, so merging
// has to come before finalize, which skips a level that already has rows.
void GCBiasMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const GCBiasMetric&>(other);
  for (std::size_t i = 0; i < counts_.size() && i < o.counts_.size(); ++i) {
    GCBiasCounts& a = counts_[i];
    const GCBiasCounts& b = o.counts_[i];
    for (std::size_t g = 0; g < 101; ++g) {
      a.windows[g] += b.windows[g];
      a.readStarts[g] += b.readStarts[g];
      a.bases[g] += b.bases[g];
      a.mismatches[g] += b.mismatches[g];
    }
    a.totalClusters += b.totalClusters;
    a.alignedReads += b.alignedReads;
  }
}

void GCBiasMetric::reset() {
  // Assigning a fresh object also empties the rows, which lets finalizeLevel derive the level
  // anew.
  for (GCBiasCounts& c : counts_) c = GCBiasCounts();
  for (std::int32_t& h : hasRows_) h = 0;
}

void GCBiasMetric::finalize() {
  for (std::size_t i = 0; i < counts_.size(); ++i)
    if (finalizeLevel(i) == 1) hasRows_[i] = 1;
}

int GCBiasMetric::finalizeLevel(std::size_t level) {
  GCBiasCounts& c = counts_[level];
  // Existing rows double as the mark that the level is done.
  if (!c.rows.empty()) return -1;
  double windowSum = 0, readSum = 0;
  for (std::size_t g = 0; g < 101; ++g) {
    windowSum += static_cast<double>(c.windows[g]);
    readSum += static_cast<double>(c.readStarts[g]);
  }
  // Without read starts the mean would be zero and the divisions below meaningless. The level
  // keeps no rows and is left out of both tables.
  if (readSum == 0) return 0;
  // The mean is the number of read starts per window over all GC values: 500 starts in 10000
  // windows give 0.05.
  const double mean = readSum / windowSum;
  for (std::size_t g = 0; g < 101; ++g) {
    if (c.windows[g] == 0) continue;
    GCBiasRow row;
    row.gc = static_cast<std::int32_t>(g);
    row.windows = c.windows[g];
    row.readStarts = c.readStarts[g];
    if (c.mismatches[g] != 0) {
      // The mismatch rate is turned into a Phred-like value: 1 mismatch in 100 bases gives 20. The
      // floor of 1e-20 limits the result to 200, and a GC value without mismatches keeps 0.
      const double rate = static_cast<double>(c.mismatches[g]) / static_cast<double>(c.bases[g]);
      row.meanBaseQuality = static_cast<std::int32_t>(std::round(-10.0 * std::log10(std::max(rate, 1e-20))));
    }
    const double w = static_cast<double>(row.windows), r = static_cast<double>(row.readStarts);
    // Coverage is relative to the mean: 10 starts in 100 windows are 0.1 per window, which against
    // a mean of 0.05 gives 2.
    row.normalizedCoverage = r / w / mean;
    // The square root of the count serves as its statistical spread: 25 starts in 100 windows at a
    // mean of 0.05 give a width of 1.
    row.errorBarWidth = std::sqrt(r) / w / mean;
    c.rows.push_back(row);
  }
  c.atDropout = c.gcDropout = 0;
  for (const GCBiasRow& row : c.rows) {
    // The difference is in percentage points: a GC value with 4% of the windows but 1% of the read
    // starts adds 3. Values with at least their share of reads add nothing.
    const double d = (static_cast<double>(row.windows) / windowSum - static_cast<double>(row.readStarts) / readSum) * 100;
    if (d <= 0) continue;
    if (row.gc > 50) {
      c.gcDropout += d;
    } else {
      c.atDropout += d;
      // A GC of exactly 50 belongs to both halves and adds to both sums.
      if (row.gc == 50) c.gcDropout += d;
    }
  }
  // The ends are inclusive, so the ranges are 0-19, 20-39, 40-59, 60-79 and 80-100.
  static const int kRangeEnds[5] = {19, 39, 59, 79, 100};
  int from = 0;
  for (int k = 0; k < 5; ++k) {
    double w = 0, r = 0;
    for (int g = from; g <= kRangeEnds[k]; ++g) {
      if (c.windows[static_cast<std::size_t>(g)] == 0) continue;
      w += static_cast<double>(c.windows[static_cast<std::size_t>(g)]);
      r += static_cast<double>(c.readStarts[static_cast<std::size_t>(g)]);
    }
    // Counts are pooled over the range before dividing, so GC values with many windows weigh more
    // than in an average of the rows.
    c.gcNc[static_cast<std::size_t>(k)] = w != 0 ? r / (w * mean) : 0;
    from = kRangeEnds[k] + 1;
  }
  return 1;
}

// ACCUMULATION_LEVEL and READS_USED when `leading`, else SAMPLE, LIBRARY and
// READ_GROUP, each followed by a tab.
std::string GCBiasMetric::levelColumns(std::size_t level, bool leading) const {
  const GCBiasLevel& l = (*options_->levels)[level];
  if (leading) {
    const char* name = l.level == "ALL_READS" ? "All Reads"
                       : l.level == "LIBRARY" ? "Library"
                       : l.level == "SAMPLE"  ? "Sample"
                                              : "Read Group";
    return std::string(name) + "\t" + (l.unique ? "UNIQUE" : "ALL") + "\t";
  }
  const std::string empty;
  // The tabs are written for every level, so that the columns line up whichever of the three holds
  // the name.
  return (l.level == "SAMPLE" ? l.value : empty) + "\t" + (l.level == "LIBRARY" ? l.value : empty) + "\t" +
         (l.level == "READ_GROUP" ? l.value : empty) + "\t";
}

void GCBiasMetric::titles(std::vector<std::string>& out) {
  out.assign(1,
             "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\t"
             "ERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP\t");
}

void GCBiasMetric::lines(std::vector<std::vector<std::string>>& out) {
  out.assign(1, {});
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // Levels without read starts are skipped here and in summaryLines by the same test, so both
    // tables list the same levels.
    if (!hasRows_[i]) continue;
    const std::string leading = levelColumns(i, true), trailing = levelColumns(i, false);
    for (const GCBiasRow& r : counts_[i].rows)
      out[0].push_back(leading + formatText("%d\t%ld\t%ld\t%d\t%lf\t%lf\t", r.gc, r.windows, r.readStarts,
                                            r.meanBaseQuality, r.normalizedCoverage, r.errorBarWidth) +
                       trailing);
  }
}

void GCBiasMetric::summaryTitles(std::string& out) const {
  out =
      "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t"
      "GC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP\t";
}

void GCBiasMetric::summaryLines(std::vector<std::string>& out) const {
  out.clear();
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    if (!hasRows_[i]) continue;
    const GCBiasCounts& c = counts_[i];
    out.push_back(levelColumns(i, true) +
                  formatText("%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t", options_->windowSize,
                             c.totalClusters, c.alignedReads, c.atDropout, c.gcDropout, c.gcNc[0], c.gcNc[1],
                             c.gcNc[2], c.gcNc[3], c.gcNc[4]) +
                  levelColumns(i, false));
  }
}
