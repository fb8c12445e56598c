// CNVInit.cpp: CNV's init: the target list (from the target file, the coverage
// file or the panel), the samples, the counts matrix and the checks of the job.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "algo/cnv/CNV.h"
#include "algo/cnv/counts/TargetWeightMatrix.h"
#include "algo/cnv/counts/TextFiles.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "algo/cnv/panel/PanelOfNormalsFile.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/text/FieldParse.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/IntervalList.h"
#include "readdata/stream/LineReader.h"

namespace cnv {

namespace {

bool byStartEnd(const NamedInterval& a, const NamedInterval& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Fills the index and largest-end columns of a contig's sorted targets.
void finishContig(CNV::ContigTargets& contig, const std::map<std::string, int>& targetIndex) {
  contig.index.clear();
  contig.maxEnd.clear();
  std::uint32_t maxEnd = 0;
  for (const NamedInterval& t : contig.targets) {
    auto it = targetIndex.find(t.name);
    contig.index.push_back(it == targetIndex.end() ? -1 : it->second);
    maxEnd = std::max(maxEnd, t.end);
    contig.maxEnd.push_back(maxEnd);
  }
}

// The contigs of `targets` that the reference lacks, comma-separated, at most
// three named.
std::string contigsNotInReference(const std::map<std::string, CNV::ContigTargets>& targets, FAHandle& reference) {
  std::vector<Contig> contigs;
  ContigNameIndex index;
  reference.getContigs(contigs, index);
  std::set<std::string> known;
  for (const Contig& c : contigs) known.insert(c.name);
  std::string out;
  int named = 0, more = 0;
  for (const auto& [contig, entry] : targets) {
    if (entry.targets.empty() || known.count(contig)) continue;
    if (named == 3) {
      ++more;
      continue;
    }
    out += (named++ ? ", " : "") + contig;
  }
  if (more) out += " and " + std::to_string(more) + " more";
  return out;
}

// A panel's targets on a contig the reference lacks: a damaged or foreign
// panel, whose contig names would otherwise reach the output unchecked.
void checkPanelContigs(const PanelOfNormals& panel, FAHandle& reference, const std::string& ponPath) {
  std::vector<Contig> contigs;
  ContigNameIndex index;
  reference.getContigs(contigs, index);
  auto check = [&](const std::vector<NamedInterval>& targets) {
    for (const NamedInterval& t : targets)
      if (index.count(t.contig) == 0)
        throw std::runtime_error("CNV: the Panel of Normals " + ponPath + " places target " + t.name +
                                 " on contig " + t.contig + ", which the reference lacks.");
  };
  check(panel.rawTargets);
  if (panel.fntControlMatrix) check(panel.fntControlMatrix->targets());
  if (panel.logNormals) check(panel.logNormals->targets());
}

// The line of `path` that holds the interval on `contig` ending at `end`, as
// a BED or interval-list row (contig, start, end in the first three fields)
// or a region string ("contig:start-end"); 0 when no line matches.
int lineOfInterval(const std::string& path, const std::string& contig, std::uint32_t end) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!in) return 0;
  const std::string endText = std::to_string(end);
  LineReader lines(in.get());
  while (lines.next()) {
    lines.chomp();
    std::string_view line(lines.data(), lines.size());
    if (line.size() > contig.size() && line.substr(0, contig.size()) == contig) {
      std::string_view rest = line.substr(contig.size());
      if (rest[0] == '\t') {
        rest.remove_prefix(1);
        const std::size_t tab = rest.find('\t');
        if (tab != std::string_view::npos) {
          rest.remove_prefix(tab + 1);
          if (rest.substr(0, rest.find('\t')) == endText) return lines.lineNo();
        }
      } else if (rest[0] == ':' && rest.size() > endText.size() &&
                 rest.substr(rest.size() - endText.size()) == endText &&
                 rest[rest.size() - endText.size() - 1] == '-') {
        return lines.lineNo();
      }
    }
  }
  return 0;
}

// A target that ends past its contig would be counted over bases the
// reference does not have; worse, a far end is split into as many pieces as
// it spans, a table sized by one number of the file.
void checkTargetEnds(const std::vector<std::vector<NamedInterval>>& perContig,
                     const std::map<std::string, std::int32_t>& contigIndex, FAHandle& reference,
                     const std::string& path) {
  std::vector<Contig> contigs;
  ContigNameIndex index;
  reference.getContigs(contigs, index);
  for (const Contig& c : contigs) {
    auto it = contigIndex.find(c.name);
    if (it == contigIndex.end() || static_cast<std::size_t>(it->second) >= perContig.size()) continue;
    for (const NamedInterval& t : perContig[static_cast<std::size_t>(it->second)]) {
      if (t.end <= c.end) continue;
      const int line = lineOfInterval(path, c.name, t.end);
      throw std::runtime_error("CNV: target file " + path + (line > 0 ? " line " + std::to_string(line) : "") +
                               ": target " + (t.name.empty() ? std::string("(unnamed)") : t.name) + " on " +
                               c.name + " ends at " + std::to_string(t.end) + ", past the end of " + c.name +
                               " (length " + std::to_string(c.end) + ")");
    }
  }
}

// The same for the targets a coverage file or a panel brings.
void checkListedTargetEnds(const std::vector<const NamedInterval*>& targets, FAHandle& reference,
                           const std::string& what) {
  std::vector<Contig> contigs;
  ContigNameIndex index;
  reference.getContigs(contigs, index);
  for (const NamedInterval* t : targets) {
    auto it = index.find(t->contig);
    if (it == index.end()) continue;
    const Contig& c = contigs[static_cast<std::size_t>(it->second)];
    if (t->end > c.end)
      throw std::runtime_error("CNV: " + what + ": target " + t->name + " on " + c.name + " ends at " +
                               std::to_string(t->end) + ", past the end of " + c.name + " (length " +
                               std::to_string(c.end) + ")");
  }
}

}  // namespace

const CNV::ContigTargets* CNV::contigTargets(const char* contig) const {
  auto it = contigTargets_.find(contig);
  return it == contigTargets_.end() ? nullptr : &it->second;
}

void CNV::init() {
  Algo::init();
  if (!coveragePath_.empty()) {
    loadedCoverage_ = std::make_unique<TargetWeightMatrix>(readTargetWeights(coveragePath_, false));
    for (const NamedInterval& t : loadedCoverage_->targets()) targetList_.push_back(&t);
  }
  if (!ponPath_.empty()) {
    panel_ = loadPanelOfNormals(ponPath_);
    if (context()->reference) checkPanelContigs(*panel_, *context()->reference, ponPath_);
    if (dumpPon_) panel_->dumpText(outputPath_ + ".pon");
    if (targetList_.empty()) {
      for (const NamedInterval& t : panel_->rawTargets) targetList_.push_back(&t);
    } else if (!loadedCoverage_->matchesTargets(panel_->rawTargets, false, debugLevel_)) {
      throw std::invalid_argument("ERROR: Target list in Coverage file does not match that in the Panel of Normals.");
    }
  }
  if (targetList_.empty()) {
    targetsFromFile();
  } else {
    if (context()->reference)
      checkListedTargetEnds(targetList_, *context()->reference,
                            loadedCoverage_ ? "coverage file " + coveragePath_ : "Panel of Normals " + ponPath_);
    targetsFromList();
  }
  for (auto& [contig, targets] : contigTargets_) finishContig(targets, targetIndex_);
  if (debugLevel_ != 0) writeProcessedBed();

  if (targetIndex_.size() < 5) {
    // Targets on contigs the reference lacks are dropped: say so, since
    // "chr1" against "1" leaves a file of good targets with none kept.
    std::string dropped =
        targetPath_.empty() ? std::string() : contigsNotInReference(contigTargets_, *context()->reference);
    if (!dropped.empty())
      dropped = " " + targetPath_ + " names contigs the reference lacks (" + dropped +
                "): name them as the reference's .fai does";
    if (targetIndex_.empty())
      throw std::invalid_argument(formatErrorMessage("Target file does not contain any valid entries.") + dropped);
    throw std::invalid_argument(formatErrorMessage("Need more target probes for CNV calling.") + dropped);
  }
  setUpSamples();

  if (!noReadInput_) {
    std::fprintf(stderr, "Sample list (total %u):\n", static_cast<unsigned>(sampleList_.size()));
    if (debugLevel_ != 0)
      for (std::size_t i = 0; i < sampleList_.size(); ++i)
        std::fprintf(stderr, "%d. %s\n", static_cast<int>(i + 1), sampleList_[i].c_str());
  }
  std::fprintf(stderr, "Target list (total %u).\n", static_cast<unsigned>(targetIndex_.size()));
}

void CNV::targetsFromFile() {
  IntervalList& list = *targetIntervals_;
  checkTargetEnds(list.perContig(), list.contigIndex(), *context()->reference, targetPath_);
  list.pad(targetPadding_);
  if (targetMinSplit_ < 0) {
    list.splitOverlaps();
  } else {
    list.sortMerge();
    list.splitLong(static_cast<std::uint64_t>(targetMinSplit_));
  }
  for (const auto& [contig, targets] : list.getTargets()) {
    // A contig the reference lacks drops its targets; one named with a
    // control byte is damage, not another naming of the reference's.
    if (holdsControlByte(contig))
      throw std::runtime_error("CNV: target file " + targetPath_ + ": contig name " + quotedField(contig) +
                               " holds a control byte");
    contigTargets_[contig].targets = targets;
  }

  for (const auto& [contig, entry] : contigTargets_) {
    const std::vector<NamedInterval>& targets = entry.targets;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const NamedInterval& t = targets[i];
      if (t.start >= t.end)
        throw std::invalid_argument("Error: Invalid input bed file with invalid intervals at target " + t.name +
                                    " (start: " + std::to_string(t.start) + ", end: " + std::to_string(t.end) +
                                    "), after padding and removing overlaps.");
      if (i > 0 && t.start < targets[i - 1].end)
        throw std::invalid_argument("Error: Invalid input bed file with overlapping intervals between target " +
                                    targets[i - 1].name + " ending at " + std::to_string(targets[i - 1].end) + " and " +
                                    t.name + " staring at " + std::to_string(t.start) + ".");
    }
  }

  // Indices follow the reference's contig order; targets on contigs the
  // reference lacks are not counted.
  std::vector<Contig> contigs;
  ContigNameIndex contigIndex;
  context()->reference->getContigs(contigs, contigIndex);
  for (const Contig& contig : contigs) {
    auto it = contigTargets_.find(contig.name);
    if (it == contigTargets_.end()) continue;
    for (const NamedInterval& t : it->second.targets) {
      if (t.start >= t.end) continue;
      if (t.name.empty())
        throw std::invalid_argument(formatErrorMessage("Target name cannot be empty in the input bed file. Exiting."));
      // Names reach the coverage, tangent-normal and segment files.
      if (holdsControlByte(t.name))
        throw std::runtime_error("CNV: target file " + targetPath_ + ": target name " + quotedField(t.name) +
                                 " holds a control byte");
      if (!targetIndex_.emplace(t.name, static_cast<int>(targetList_.size())).second)
        throw std::invalid_argument("Error: Target name " + t.name + " is not unique.");
      targetList_.push_back(&t);
    }
  }
}

void CNV::targetsFromList() {
  for (std::size_t i = 0; i < targetList_.size(); ++i) targetIndex_.emplace(targetList_[i]->name, static_cast<int>(i));
  // A contig listed in several blocks (chr1, chr2, chr1 again) keeps the
  // targets of every block: each block's reads are counted.
  for (const NamedInterval* t : targetList_) contigTargets_[t->contig].targets.push_back(*t);
  for (auto& [contig, entry] : contigTargets_)
    std::stable_sort(entry.targets.begin(), entry.targets.end(), byStartEnd);
  if (debugLevel_ == 3)
    for (const auto& [contig, entry] : contigTargets_)
      std::fprintf(stderr, "Contig %s: %u targets.\n", contig.c_str(), static_cast<unsigned>(entry.targets.size()));
}

void CNV::writeProcessedBed() const {
  std::FILE* out = openOutputStream(kProcessedBed);
  if (!out)
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", kProcessedBed, std::strerror(errno)));
  for (const NamedInterval* t : targetList_)
    std::fprintf(out, "%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
  if (const int error = closeOutputStream(out))
    throw std::runtime_error(
        formatErrorMessage("%s: Failed to close file %s: %s\n", "CNV", kProcessedBed, std::strerror(error)));
}

void CNV::setUpSamples() {
  if (noReadInput_) {
    countsView_ = loadedCoverage_.get();
    sampleList_ = loadedCoverage_->sampleNames();
  } else {
    const InputHeaderSet& header = context()->reads->headerSet();
    // A read group without a sample would have no column to count in.
    for (const ReadGroup& group : header.readGroups())
      if (!group.sample)
        throw std::invalid_argument(
            formatErrorMessage("%s: read group %s has no sample name (SM); every read group must name its sample",
                               name().c_str(), group.id.c_str()));
    const std::vector<const char*>& samples = header.samples();
    for (const char* s : samples) sampleList_.push_back(s);
    std::sort(sampleList_.begin(), sampleList_.end());  // byte order, as strcmp
    for (std::size_t i = 0; i < sampleList_.size(); ++i) sampleIndex_[sampleList_[i]] = static_cast<int>(i);
    for (const char* s : samples) headerSampleColumn_.push_back(sampleIndex_[s]);
    // One row per entry of the target list, so that a coverage file's columns
    // can be appended row for row; a repeated name counts in its first row.
    counts_ = std::make_unique<TargetWeightMatrix>(static_cast<int>(targetList_.size()),
                                                   static_cast<int>(sampleList_.size()));
    counts_->setSampleNames(sampleList_);
    std::vector<NamedInterval> rows;
    for (const NamedInterval* t : targetList_) rows.push_back(*t);
    counts_->setTargets(std::move(rows));
    countsView_ = counts_.get();
  }
  if (createPon_ && !noReadInput_ && coveragePath_.empty() && sampleList_.size() <= 2)
    throw std::invalid_argument(
        "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
  if (!createPon_ && !createCoverage_ && sampleList_.size() > 1)
    throw std::invalid_argument("ERROR: Only a single-sample BAM file is supported for CNV call.");
}

}  // namespace cnv
