// RunSplit.cpp: what a --shard run tells of each algorithm's part: the run's
// identity (algorithm, inputs' read groups, reference, options, genome) and
// the stretches of that algorithm's genome its shard covers.
#include "driver/RunSplit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "algo/RunPart.h"
#include "driver/RunGenome.h"
#include "driver/RunState.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/ref/IntervalList.h"

namespace {

// Bases at evenly spaced places of the genome: two references of the same
// contigs differ there unless they differ only in a few bases, and a
// reference of millions of contigs costs no more to sample than one of 25.
std::string sequenceText(FAHandle* reference, const std::vector<Contig>& contigs) {
  if (!reference) return "-";
  constexpr std::uint64_t kWindows = 4096;
  constexpr std::uint32_t kWindow = 32;
  std::uint64_t total = 0;
  for (const Contig& c : contigs) total += c.end;
  if (total == 0) return digestText(partDigest(""));
  const std::uint64_t step = std::max<std::uint64_t>(kWindow, total / kWindows);
  FAHandle handle(*reference);
  std::uint64_t h = partDigest("");
  std::uint64_t before = 0;  // bases of the contigs before this one
  std::uint64_t next = 0;    // the next sampled place, in the genome's bases
  char bases[kWindow];
  for (const Contig& c : contigs) {
    while (next < before + c.end) {
      const auto at = static_cast<std::uint32_t>(next - before);
      const std::int32_t got = handle.fetch(c.name, at, at + kWindow, bases, FAHandle::Bases::kAsWritten);
      h = partDigest(got > 0 ? std::string_view(bases, static_cast<std::size_t>(got)) : std::string_view("?"), h);
      next += step;
    }
    before += c.end;
  }
  return digestText(h);
}

// A recalibration table by what it holds, so that parts made with copies of
// one table under other names are of one run.
std::string tableDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return digestText(partDigest(bytes));
}

std::string placeText(const char* contig, std::uint32_t pos) {
  return isNoCoor(contig) ? std::string(kNoCoorContig) : std::string(contig) + ":" + std::to_string(pos);
}

}  // namespace

void describeRunParts(RunState& run, const RunGenome& genome, const std::vector<std::vector<std::string>>& segments) {
  DriverOptions& options = run.options;
  if (options.mode != kModeSharded) return;
  const WorkItems& work = genome.work;

  RunPart common;
  if (options.walkerCache) common.readGroups = partReadGroups(run.context.reads->headerSet().readGroups());
  common.contigs = partContigs(run.contigs);
  common.sequence = sequenceText(options.reference.get(), run.contigs);
  for (const std::string& word : options.recordOptions)
    common.options.push_back(word.rfind("qual_cal=", 0) == 0 ? "qual_cal=" + tableDigest(word.substr(9)) : word);
  if (options.intervals) {
    std::uint64_t h = partDigest("");
    std::size_t count = 0;
    for (const Interval& r : work.regions) {
      if (isNoCoor(r.contig) || r.start >= r.end) continue;
      h = partDigest(r.contig, h);
      h = partDigest("\t" + std::to_string(r.start) + "\t" + std::to_string(r.end) + "\n", h);
      ++count;
    }
    common.intervals = std::to_string(count) + ":" + digestText(h);
  } else {
    common.intervals = "-";
  }

  for (std::size_t a = 0; a < run.algos.size(); ++a) {
    Algo& algo = *run.algos[a];
    auto part = std::make_unique<RunPart>(common);
    part->algo = algo.name();
    // The words of the segment, but outputs, which each part names its own way.
    const std::vector<std::string>& words = segments[a];
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string word = words[i];
      for (const Algo::NamedFile& f : algo.namedFiles()) {
        if (!f.output) continue;
        const std::size_t eq = word.find('=');
        if (word == f.path)
          word = "OUT";
        else if (word.rfind("--", 0) == 0 && eq != std::string::npos && word.compare(eq + 1, std::string::npos, f.path) == 0)
          word = word.substr(0, eq + 1) + "OUT";
      }
      part->options.push_back(std::move(word));
    }
    // The algorithm's genome: the run's regions that cover something, and the
    // unmapped reads only when it reads them.
    const bool readsUnmapped = genome.noCoor && !algo.skipsUnmappedReads();
    std::vector<std::int64_t> index(work.regions.size(), -1);
    std::vector<const Interval*> regions;
    for (std::size_t r = 0; r < work.regions.size(); ++r) {
      const Interval& region = work.regions[r];
      const bool unmapped = isNoCoor(region.contig);
      if (unmapped ? !readsUnmapped : region.start >= region.end) continue;
      index[r] = static_cast<std::int64_t>(regions.size());
      regions.push_back(&region);
    }
    part->regions = static_cast<std::uint32_t>(regions.size());
    if (regions.empty()) {
      part->genomeFrom = part->genomeTo = "-";
    } else {
      part->genomeFrom = placeText(regions.front()->contig, regions.front()->start + 1);
      part->genomeTo = placeText(regions.back()->contig, regions.back()->end);
    }
    for (const Shard& item : work.items) {
      const std::int64_t r = index[static_cast<std::size_t>(item.workItem)];
      if (r < 0 || (item.start >= item.end && !isNoCoor(item.contig))) continue;
      const Interval& region = *regions[static_cast<std::size_t>(r)];
      PartStretch s;
      s.fromRegion = static_cast<std::uint32_t>(r);
      s.fromOffset = item.start - region.start;
      // The end of a region is the start of the next: stretches that meet
      // across a border compare equal.
      const bool toEnd = isNoCoor(item.contig) || item.end == region.end;
      s.toRegion = toEnd ? s.fromRegion + 1 : s.fromRegion;
      s.toOffset = toEnd ? 0 : item.end - region.start;
      s.fromContig = s.toContig = item.contig;
      s.fromPos = isNoCoor(item.contig) ? 0 : item.start + 1;
      s.toPos = isNoCoor(item.contig) ? 0 : item.end;
      if (!part->stretches.empty()) {
        PartStretch& last = part->stretches.back();
        if (last.toRegion == s.fromRegion && last.toOffset == s.fromOffset) {
          last.toRegion = s.toRegion;
          last.toOffset = s.toOffset;
          last.toContig = s.toContig;
          last.toPos = s.toPos;
          continue;
        }
      }
      part->stretches.push_back(std::move(s));
    }
    algo.setPart(std::move(part));
  }
}
