// WgsCoverageStats.cpp: merging shard counts and the whole-genome coverage
// report.
#include "algo/metrics/coverage/WgsCoverageStats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "algo/metrics/coverage/CountHistogram.h"
#include "algo/metrics/coverage/HetSensitivity.h"
#include "readdata/reads/Read.h"

namespace {

// Histograms are summed bin by bin, the shorter one growing first.
void addHistogram(std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (std::size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

// The fractions of a histogram's counts; NaN-free only for a non-zero total.
std::vector<double> fractions(const std::vector<std::int64_t>& h, double total) {
  std::vector<double> f(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) f[i] = static_cast<double>(h[i]) / total;
  return f;
}

// The report's doubles: five significant digits, as %g writes them.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5g", v);
  return buf;
}

// The log-odds threshold of a detected heterozygous site.
constexpr double kHetLogOdds = 3.0;

}  // namespace

void WgsCoverageStats::clear() {
  territory = 0;
  statedQualBases = absentQualReads = 0;
  mean = sd = median = mad = 0;
  excluded.fill(0);
  excludedTotal = 0;
  atLeast.fill(0);
  hetSnpSensitivity = hetSnpQ = 0;
  baseQualHistogram.clear();
  unfilteredDepthHistogram.clear();
  depthHistogram.clear();
}

void WgsCoverageStats::merge(const WgsCoverageStats& other) {
  territory += other.territory;
  statedQualBases += other.statedQualBases;
  absentQualReads += other.absentQualReads;
  for (std::size_t i = 0; i < excluded.size(); ++i) excluded[i] += other.excluded[i];
  for (std::size_t i = 0; i < atLeast.size(); ++i) atLeast[i] += other.atLeast[i];
  addHistogram(baseQualHistogram, other.baseQualHistogram);
  addHistogram(unfilteredDepthHistogram, other.unfilteredDepthHistogram);
  addHistogram(depthHistogram, other.depthHistogram);
}

void WgsCoverageStats::finalize(std::int32_t sampleSize, thread_coop* pool) {
  double sum = 0;
  for (std::size_t d = 0; d < depthHistogram.size(); ++d)
    sum += static_cast<double>(d) * static_cast<double>(depthHistogram[d]);
  const double totalHq = static_cast<double>(static_cast<std::uint64_t>(sum));
  double e = 0;
  for (double x : excluded) e += x;
  // Every exclusion is a fraction of all counted and excluded bases, also
  // where no position was counted (reads over N only); nothing counted and
  // nothing excluded gives NaN.
  const double all = totalHq + e;
  excludedTotal = e / all;
  for (double& x : excluded) x /= all;
  if (territory == 0) return;

  // The sensitivity weighs the bases of reads without qualities as the
  // callers do, at the stated quality.
  std::vector<std::int64_t> weighed = baseQualHistogram;
  if (statedQualBases > 0) {
    if (weighed.size() <= kAbsentQualPhred) weighed.resize(kAbsentQualPhred + 1, 0);
    weighed[kAbsentQualPhred] += statedQualBases;
  }
  const CountHistogram quals = CountHistogram::fromSigned(weighed);
  const CountHistogram unfiltered = CountHistogram::fromSigned(unfilteredDepthHistogram);
  const CountHistogram depth = CountHistogram::fromSigned(depthHistogram);
  mean = depth.mean();
  sd = depth.standardDeviation();
  median = depth.median();
  mad = depth.medianAbsoluteDeviation();
  for (double& x : atLeast) x /= static_cast<double>(territory);

  if (quals.total() != 0 && unfiltered.total() != 0) {
    hetSnpSensitivity =
        theoreticalHetSensitivity(fractions(weighed, static_cast<double>(quals.total())),
                                  fractions(unfilteredDepthHistogram, static_cast<double>(unfiltered.total())),
                                  sampleSize, kHetLogOdds, pool);
    hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
  }
}

void WgsCoverageStats::write(std::FILE* out, bool baseQualColumn) const {
  std::string header =
      "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
      "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\t";
  for (int t : kThresholds) header += "PCT_" + std::to_string(t) + "X\t";
  header += "HET_SNP_SENSITIVITY\tHET_SNP_Q\t";
  std::string values = std::to_string(territory) + "\t";
  for (double v : {mean, sd, median, mad}) values += number(v) + "\t";
  for (double v : excluded) values += number(v) + "\t";
  values += number(excludedTotal) + "\t";
  for (double v : atLeast) values += number(v) + "\t";
  values += number(hetSnpSensitivity) + "\t" + number(hetSnpQ) + "\t";
  std::fprintf(out, "%s\n%s\n\n", header.c_str(), values.c_str());

  std::fputs(baseQualColumn ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                            : "coverage\thigh_quality_coverage_count\t\n",
             out);
  // With the base-quality column the rows run on past the cap to the last
  // quality, so that a low cap does not cut off the qualities above it.
  std::size_t rows = depthHistogram.size();
  if (baseQualColumn) rows = std::max(rows, baseQualHistogram.size());
  for (std::size_t j = 0; j < rows; ++j) {
    const std::int64_t d = j < depthHistogram.size() ? depthHistogram[j] : 0;
    if (baseQualColumn) {
      const std::int64_t q = j < baseQualHistogram.size() ? baseQualHistogram[j] : 0;
      std::fprintf(out, "%zu\t%ld\t%ld\n", j, static_cast<long>(d), static_cast<long>(q));
    } else {
      std::fprintf(out, "%zu\t%ld\n", j, static_cast<long>(depthHistogram[j]));
    }
  }
}
