// AssemblyDiagnostics.cpp: an assembly task's debug listings and assembly
// histograms.
#include "algo/activeregion/AssemblyDiagnostics.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "algo/activeregion/RegionAssembly.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/AssemblerBase.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "base/log/Logger.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace assembly_diagnostics {
namespace {

// The engines' assembly histograms are shared by their tasks.
std::mutex metricsLock;

// Formats into a fixed buffer, so text past 1023 characters is cut. The arguments go unchecked to
// snprintf, which is why callers cast each number to the exact type its format names.
template <typename... Args>
void logLine(const Logger* logger, const char* format, Args... args) {
  if (logger == nullptr || logger->level < 2) return;
  char line[1024];
  std::snprintf(line, sizeof line, format, args...);
  logger->log(2, line);
}

// The view points into the list's own bases and copies nothing. A stop before start gives an empty
// text, which find() reports at offset 0 of any haplotype, so it counts as matched.
std::string_view textOf(const GRAPH::SequenceForKmers& s) {
  return std::string_view(s.bases + s.start, static_cast<std::size_t>(std::max(s.stop - s.start, 0)));
}

std::string_view basesOf(const Haplotype& h) { return std::string_view(h.bases, h.len); }

}  // namespace

void printRegionStart(int level, const Interval& active, const Interval& padded, const std::vector<ReadClip>& clips) {
  // Intervals are 0-based and half-open, the listing 1-based and inclusive, so only the start is
  // shifted: [99, 200) prints as 100-200.
  std::fprintf(stderr, "@%s:%u-%u ", active.contig, active.start + 1, active.end);
  std::fprintf(stderr, "%s:%u-%u\n", padded.contig, padded.start + 1, padded.end);
  // The level is a set of bits: 6 (4 + 2) lists the clips, while 1 or 4 stops after the header.
  if ((level & 2) == 0) return;
  std::vector<std::uint8_t> quals;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    Read& read = *c.read;
    const int n = c.eoff - c.soff;
    // The precision is held at 0 or more because printf ignores a negative one and would print the
    // bases up to their terminator.
    std::fprintf(stderr, "R%d\t%s\t%u\t%.*s", static_cast<int>(i), read.name, c.sloc + 1, std::max(n, 0),
                 read.getBases() + c.soff);
    if (read.getQuals() != nullptr && n > 0) {
      quals.resize(static_cast<std::size_t>(n));
      // The text is built from the pointer getQuals returns, not from the buffer handed to it.
      const std::uint8_t* q = c.getQuals(quals.data());
      std::string text(static_cast<std::size_t>(n), ' ');
      // Qualities are printed as in FASTQ, offset by 33: a quality of 30 becomes character 63,
      // '?'.
      for (int k = 0; k < n; ++k) text[static_cast<std::size_t>(k)] = static_cast<char>(q[k] + 33);
      std::fprintf(stderr, "\t%s", text.c_str());
    }
    std::fputc('\n', stderr);
  }
}

void printAssemblerChoice(const Logger* logger, const Interval& padded, const Haplotype& ref, std::size_t clips, bool featureGraph,
                          bool local) {
  std::fprintf(stderr, "extened active region %s:%u-%u\n", padded.contig, padded.start + 1, padded.end);
  std::fprintf(stderr, "refHaplotype : ");
  printEvents(stderr, ref, ref, true);
  std::fputc('\n', stderr);
  // The logged line keeps the 0-based start, so [99, 200) reads 100-200 in the listing above and
  // 99-200 here.
  logLine(logger, "%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", padded.contig,
          static_cast<int>(padded.start), static_cast<int>(padded.end), static_cast<unsigned long>(clips),
          featureGraph ? 't' : 'f', local ? 't' : 'f');
}

// Prints two tables: each read sequence with the haplotypes that contain it exactly, then each
// haplotype's cover figures from evaluateHaps with its events against the reference.
void printLocalAssembly(const Logger* logger, const Interval& padded, const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set,
                        const Haplotype& ref) {
  logLine(logger, "after local assembler, got %d haplotypes on %s:%d-%d", set.getHaplotypeCount(), padded.contig,
          static_cast<int>(padded.start), static_cast<int>(padded.end));
  std::fprintf(stderr, "read clips matching haps:\n");
  int unmatched = 0;
  for (const GRAPH::SequenceForKmers& s : list.sequences) {
    const std::string_view text = textOf(s);
    // A sequence without a name gets no label, but it is still searched for and counted.
    if (s.name != nullptr)
      std::fprintf(stderr, "%s:%d-%d:%d:%.*s:%c", s.name, s.start, s.stop, s.count, static_cast<int>(text.size()),
                   text.data(), s.isRef ? 'r' : '-');
    bool found = false;
    // All haplotypes are searched, without stopping at the first hit, because each match is listed
    // as (index in the set, offset). Only the first offset within a haplotype is shown.
    for (std::size_t i = 0; i < set.haplotypes.size(); ++i) {
      const std::size_t at = basesOf(*set.haplotypes[i]).find(text);
      if (at == std::string_view::npos) continue;
      found = true;
      std::fprintf(stderr, " (%d,%d)", static_cast<int>(i), static_cast<int>(at));
    }
    if (!found) ++unmatched;
    std::fputc('\n', stderr);
  }
  std::fprintf(stderr, "Total %d unmatched reads\n", unmatched);

  std::vector<AssemblerBase::HapCoverInfo> cover;
  {
    // The timer is looked up once and shared by later calls. The enclosing block ends the timed
    // scope before the printing starts, so output is not measured.
    static ProfileTimer* const timer = ProfileTimer::get("assemble_evaluateHaps");
    TimerScope timed(timer);
    std::vector<const char*> bases;
    // The pointers are pushed in set order, which lets c.hapIndex below index set.haplotypes
    // directly.
    for (const auto& h : set.haplotypes) bases.push_back(h->bases);
    AssemblerBase::evaluateHaps(list, bases, cover);
  }
  std::fprintf(stderr, "p_cover\tp_distinct\to_distinct\to_cover\n");
  for (const AssemblerBase::HapCoverInfo& c : cover) {
    std::fprintf(stderr, "%d\t%d\t%d\t%d\t", c.p_cover, c.p_distinct, c.o_distinct, c.o_cover);
    printEvents(stderr, *set.haplotypes[static_cast<std::size_t>(c.hapIndex)], ref, true);
    std::fputc('\n', stderr);
  }
}

void printGraphAssemblyEnd(const Logger* logger, const Interval& padded, const AssemblyResultSet& set) {
  logLine(logger, "after hc assembler, got %d haplotypes on %s:%d-%d", set.getHaplotypeCount(), padded.contig,
          static_cast<int>(padded.start), static_cast<int>(padded.end));
}

void printFeatureGraphAssembly(const Logger* logger, const Interval& padded, const AssemblyResultSet& set) {
  logLine(logger, "after fg assembler, got %d haplotypes on %s:%d-%d", set.getHaplotypeCount(), padded.contig,
          static_cast<int>(padded.start), static_cast<int>(padded.end));
}

void printAssembledHaplotypes(const AssemblyResultSet& set, const Haplotype& ref) {
  std::fprintf(stderr, "haplotype after assembleReads:%lu\n", static_cast<unsigned long>(set.haplotypes.size()));
  // Sorts pointers rather than the set, whose order stays as it was. The numbers printed here are
  // therefore ranks in the sorted list and need not agree with the indexes in printLocalAssembly.
  // The stable sort keeps set order among haplotypes that compare equal.
  std::vector<const Haplotype*> sorted;
  for (const auto& h : set.haplotypes) sorted.push_back(h.get());
  std::stable_sort(sorted.begin(), sorted.end(), compareHaplotypes);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::fprintf(stderr, "%d : ", static_cast<int>(i));
    printEvents(stderr, *sorted[i], ref, true);
    std::fputc('\n', stderr);
  }
}

void printRegionSummary(const Interval& trimmed, std::size_t clips, std::size_t haplotypes) {
  std::fprintf(stderr, "#%s:%u-%u R%d H%d\n", trimmed.contig, trimmed.start + 1, trimmed.end, static_cast<int>(clips),
               static_cast<int>(haplotypes));
}

// A sequence counts as matched at its first exact hit, so the search stops there. With no
// haplotypes, every sequence is unmatched.
std::size_t countUnmatched(const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set) {
  std::size_t unmatched = 0;
  for (const GRAPH::SequenceForKmers& s : list.sequences) {
    const std::string_view text = textOf(s);
    bool found = false;
    for (const auto& h : set.haplotypes)
      if (basesOf(*h).find(text) != std::string_view::npos) {
        found = true;
        break;
      }
    if (!found) ++unmatched;
  }
  return unmatched;
}

void countAssembly(const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set, activeregion::AssemblyMetrics& metrics) {
  const std::size_t nHap = set.haplotypes.size();
  const std::size_t nSeq = list.sequences.size();
  // The search runs before the lock is taken, because its cost grows with sequences times
  // haplotypes; the lock then covers only the histogram updates that tasks share.
  const std::size_t unmatched = countUnmatched(list, set);
  std::lock_guard<std::mutex> hold(metricsLock);
  // The last bin, 128, also collects every larger count, so 300 haplotypes land there.
  ++metrics.orgHapCount[std::min<std::size_t>(nHap, 128)];
  // The bin is a whole percentage from 0 to 100, rounded down: 1 of 3 unmatched goes to 33. An
  // empty list is left out, which also avoids dividing by zero.
  if (nSeq != 0) ++metrics.unmatchedReadRatio[unmatched * 100 / nSeq];
}

}  // namespace assembly_diagnostics
