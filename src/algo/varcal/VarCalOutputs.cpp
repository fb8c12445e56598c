// VarCalOutputs.cpp: VarCal's recalibration VCF, tranche file and plot data.
#include "algo/varcal/VarCal.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "algo/varcal/Tranche.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace varcal {

// Writes what a finished run leaves behind: the recalibration VCF with one record per call, the
// tranche file, and the tables for plotting pairs of annotations; a plain listing of the data is
// there for diagnosis. The writers expect calls that are already scored, and the recalibration VCF
// also needs them grouped by contig. Writing the plot data converts the sample it is given back to
// unnormalized values in place, so steps that need normalized values have to come before it.
const char* guessRecalAssembly(const std::string& path) {
  auto has = [&](const char* word) { return path.find(word) != std::string::npos; };
  // The words are searched in the whole path, directories included, and the first hit in this
  // order decides: "/hg19/hg38.fa" gives hg19.
  if (has("hg18")) return "hg18";
  if (has("hg19")) return "hg19";
  if (has("b36")) return "b36";
  if (has("b37") || has("v37")) return "b37";
  if (has("hg38")) return "hg38";
  return "hg19";
}

// The header is built and written first, then the records in the order given. Calls of one contig
// have to be adjacent, because a change of contig closes the previous one in the writer.
void VarCal::writeRecalFile(const std::vector<VariantDatum*>& data) {
  VCFWriter writer(name());
  writer.open(outputPath_);
  // The other workers are idle during close: millions of records compress there.
  writer.enableAsync(context()->pool);
  VCFHeader header;
  header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the negative training set of bad variants\"");
  header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the positive training set of good variants\"");
  header.addInfo("VQSLOD", "1", "Float",
                 "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture "
                 "model\"");
  header.addInfo("culprit", "1", "String",
                 "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason "
                 "why the variant was filtered out\"");
  const std::string& reference = context()->reference->path();
  const char* assembly = guessRecalAssembly(reference);
  header.reserveEntries("contig", contigs_.size());
  for (const Contig& c : contigs_) {
    const std::string length = std::to_string(c.end);
    header.addEntry("contig", c.name, "length", length.c_str(), "assembly", assembly, nullptr);
  }
  // The UTC stamp takes 20 characters with a four-digit year (10 for the date, "T", 8 for the
  // time, "Z") and a terminator, so 24 bytes are enough.
  char stamp[24];
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  const std::string date = std::string("\"") + stamp + "\"";
  const std::string section = "KestrovaCommandLine." + name();
  header.addEntry(section.c_str(), name().c_str(), "Version", "\"kestrova-genomics-201808.07\"", "Date",
                  date.c_str(), "CommandLine", commandLineText_.c_str(), nullptr);
  header.addLine("reference", "file://" + reference);
  writer.index()->setContigs(contigs_);
  writer.writeHeader(header);

  IOHandle* out = writer.out();
  std::string line;
  // The value -2 means that no contig has been started. It keeps closeContig from being called
  // before the first record, or at the end when there are no data.
  int contig = -2;
  for (const VariantDatum* d : data) {
    if (d->contigIndex != contig) {
      if (contig != -2) writer.closeContig();
      contig = d->contigIndex;
      writer.startContig(contig >= 0 ? contigs_[static_cast<std::size_t>(contig)].name : "");
    }
    char number[64];
    line.assign(contigs_[static_cast<std::size_t>(d->contigIndex)].name);
    // Start is zero-based and the VCF position one-based, hence the + 1. The end is written as it
    // is: a one-base call with start 99 and end 100 becomes position 100 with END=100.
    std::snprintf(number, sizeof number, "\t%d\t.\tN\t<VQSR>\t.\t.\tEND=%d", d->start + 1, d->end);
    line += number;
    if (d->atAntiTrainingSite) line += ";NEGATIVE_TRAIN_SITE";
    if (d->atTrainingSite) line += ";POSITIVE_TRAIN_SITE";
    std::snprintf(number, sizeof number, ";VQSLOD=%.4f", d->lod);
    line += number;
    line += ";culprit=";
    // The culprit is an index into annotations_, so the names must be in the same order as when
    // the calls were scored. A negative index means that there is none.
    line += d->culprit >= 0 ? annotations_[static_cast<std::size_t>(d->culprit)] : "NULL";
    line += '\n';
    if (out->write(line.data(), line.size()) < 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s, %s\n", name().c_str(),
                                                  outputPath_.c_str(), out->error_text()));
    // The index takes the datum's own zero-based start, not the one-based position printed in the
    // line.
    writer.cache().add(static_cast<std::uint32_t>(d->start), static_cast<std::uint32_t>(d->end));
  }
  if (contig != -2) writer.closeContig();
  writer.close();
}

void VarCal::dumpData(const std::vector<VariantDatum>& data, const std::string& path) const {
  std::vector<const VariantDatum*> list;
  list.reserve(data.size());
  for (const VariantDatum& d : data) list.push_back(&d);
  dumpList(list, path);
}

void VarCal::dumpData(const std::vector<VariantDatum*>& data, const std::string& path) const {
  dumpList(std::vector<const VariantDatum*>(data.begin(), data.end()), path);
}

void VarCal::dumpList(const std::vector<const VariantDatum*>& data, const std::string& path) const {
  std::FILE* f = openOutputStream(path);
  if (!f) throw std::runtime_error("cannot open file " + path + ", " + std::strerror(errno));
  std::string values;
  for (const VariantDatum* d : data) {
    values.clear();
    char number[64];
    for (std::size_t j = 0; j < d->annotations.size(); ++j) {
      std::snprintf(number, sizeof number, j == 0 ? "%f" : ", %f", d->annotations[j]);
      values += number;
    }
    // A contig index outside the list prints an empty name, so data without a valid contig can be
    // listed too.
    const bool known = d->contigIndex >= 0 && static_cast<std::size_t>(d->contigIndex) < contigs_.size();
    std::fprintf(f,
                 "%s\t%d\tqual=%f\tprior=%f\tsnp=%d\ttraining=%d\tknown=%d\tbad=%d\tti=%d\ttruth=%d\tcc=%d\t"
                 "aggre=%d\toutlier=%d\tlod=%.2f\tx[%d]=[%s]\n",
                 known ? contigs_[static_cast<std::size_t>(d->contigIndex)].name : "", d->start + 1, d->originalQual,
                 d->prior, d->isSNP, d->atTrainingSite, d->isKnown, d->atAntiTrainingSite, d->isTransition,
                 d->atTruthSite, d->consensusCount, d->isAggregate, d->failingSTDThreshold, d->lod,
                 static_cast<int>(d->annotations.size()), values.c_str());
  }
  // Buffered output may fail only when it is flushed, so the result of closing has to be checked
  // as well.
  if (const int error = closeOutputStream(f))
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name().c_str(), path.c_str(),
                                                std::strerror(error)));
}

void VarCal::createTranches(const std::vector<VariantDatum*>& data) {
  static ProfileTimer* timer = ProfileTimer::get("vqsr::createTranches");
  // The defaults apply when no --tranche was given. Their order does not matter, because
  // computeTranches returns its list in ascending level order.
  if (tranches_.empty()) tranches_ = {100, 99.9, 99, 90};
  TimerScope scope(timer);
  TrancheList tranches = computeTranches(data, tranches_, varType_);
  writeTranchesFile(tranches, tranchesFile_);
}

// Writes two tables for each pair of annotations: the training calls of the sample, and a grid of
// points scored by both models with all other annotations marked as missing. With three
// annotations the pairs are 0-1, 0-2 and 1-2; with one there are none, and the file stays empty.
void VarCal::writePlotData(std::vector<VariantDatum*>& sample, GaussianMixtureModel& good, GaussianMixtureModel& bad) {
  const std::size_t n = annotations_.size();
  const int g = plotSimuSteps_;
  std::vector<std::string> names = annotations_;
  // Only the column label changes here; annotations_ keeps the plain name.
  if (params_.max_mq > 0)
    for (std::string& a : names)
      if (strcasecmp(a.c_str(), "MQ") == 0) a = "logit_MQ";
  std::vector<double> hi(n, 0.0), lo(n, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < sample.size(); ++i) {
      const double v = sample[i]->annotations[j];
      if (i == 0 || v > hi[j]) hi[j] = v;
      if (i == 0 || v < lo[j]) lo[j] = v;
    }
  // The ranges above had to be taken first: the models score the grid in normalized units, while
  // the sample rows are printed in the original ones.
  denormalize(sample);
  // Both ends of each axis are included, so 60 steps give 61 * 61 = 3721 points.
  const std::size_t points = static_cast<std::size_t>(g + 1) * static_cast<std::size_t>(g + 1);
  std::vector<VariantDatum> grid(sample.empty() ? 0 : points);
  std::vector<VariantDatum*> gridList;
  for (VariantDatum& d : grid) {
    d.resize(n);
    gridList.push_back(&d);
  }
  // These pointers refer into grid, which must not be resized from here on.
  std::vector<Datum*> gridData(gridList.begin(), gridList.end());

  std::FILE* f = openOutputStream(plotFile_);
  if (!f) throw std::invalid_argument("cannot open file " + plotFile_ + ", " + std::strerror(errno));
  const char* type = varTypeText_.c_str();
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t u = t + 1; u < n; ++u) {
      std::fprintf(f, "#%s_vqsr_data_%d_%d\n%s,%s,outcome,training,known\n", type, static_cast<int>(t),
                   static_cast<int>(u), names[t].c_str(), names[u].c_str());
      // Only calls used for training are listed. Outcome is -1 for a score below bad_lod_thresh
      // and 1 from the threshold up; training is -1 for a call at a bad site, even if it is a
      // positive training site too.
      for (const VariantDatum* d : sample)
        if (d->atTrainingSite || d->atAntiTrainingSite)
          std::fprintf(f, "%.4f,%.4f,%d,%d,%d\n", d->annotations[t], d->annotations[u],
                       d->lod < params_.bad_lod_thresh ? -1 : 1, d->atAntiTrainingSite ? -1 : 1, d->isKnown ? 1 : -1);
      std::fprintf(f, "#%s_vqsr_simu_%d_%d\n%s,%s,lod\n", type, static_cast<int>(t), static_cast<int>(u),
                   names[t].c_str(), names[u].c_str());
      // An empty sample has no range to span: its tables stay without rows.
      if (grid.empty()) continue;
      // With a range from -2 to 4 and 60 steps the step is 0.1, so index 0 gives -2 and index 60
      // gives 4. The option's lower limit of 1 keeps the divisor from being zero.
      const double stepT = (hi[t] - lo[t]) / g, stepU = (hi[u] - lo[u]) / g;
      for (int a = 0; a <= g; ++a)
        for (int k = 0; k <= g; ++k) {
          // The points are stored row by row: with 60 steps, a = 1 and k = 0 is element 61. Each
          // point is reset for every pair, because the previous pair left denormalized values and
          // other null marks in it.
          VariantDatum& d = grid[static_cast<std::size_t>(a) * (g + 1) + k];
          d.prior = 0;
          std::fill(d.annotations.begin(), d.annotations.end(), 0.0);
          d.isNull.assign(n, true);
          d.isNull[t] = false;
          d.isNull[u] = false;
          d.annotations[t] = a * stepT + lo[t];
          d.annotations[u] = k * stepU + lo[u];
        }
      good.evaluateData(gridData, false);
      bad.evaluateData(gridData, true);
      // Has to come after both evaluations, which need normalized values, and before printing,
      // which shows original units.
      denormalize(gridList);
      // Scores are limited to the range -4 to 4 in the table, so 7.3 is printed as 4.0000.
      for (const VariantDatum& d : grid)
        std::fprintf(f, "%.4f,%.4f,%.4f\n", d.annotations[t], d.annotations[u], std::clamp(d.lod, -4.0, 4.0));
    }
  if (const int error = closeOutputStream(f))
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name().c_str(),
                                                plotFile_.c_str(), std::strerror(error)));
}

}  // namespace varcal
