// PartCheck.cpp: the check every merge of a split run's parts makes, and the
// check of parts a run reads as inputs: one run's parts, whole, once and in
// order, each refusal naming the part and what is wrong.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "algo/RunPart.h"

namespace {

// Up to four items, then how many more.
std::string shownList(const std::vector<std::string>& items) {
  if (items.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > 4) out += " and " + std::to_string(items.size() - 4) + " more";
  return out;
}

std::string shownWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return "\"" + out + "\"";
}

// Where two lists first differ, as a sentence's end.
std::string listDifference(const char* what, const std::vector<std::string>& mine, const std::string& otherPath,
                           const std::vector<std::string>& theirs) {
  return std::string("its ") + what + " are " + shownList(mine) + " where " + otherPath + "'s are " +
         shownList(theirs);
}

// An output as users know it: the option that names it, or the output file.
std::string outputName(const std::string& output) { return output.empty() ? "output file" : output; }

struct Flat {
  std::size_t part;
  const PartStretch* s;
};

bool before(std::uint32_t r1, std::uint32_t o1, std::uint32_t r2, std::uint32_t o2) {
  return r1 != r2 ? r1 < r2 : o1 < o2;
}

// A stretch of a run's genome no part covers: from (region, offset) to where
// `next` begins (the genome's end when null), after `prev` (null at the start).
struct Gap {
  const Flat* prev;
  const Flat* next;
  std::uint32_t region;
  std::uint32_t offset;
};

// Every gap the parts' stretches (in genome order, none overlapping) leave.
std::vector<Gap> gapsOf(const RunPart& run, const std::vector<Flat>& flat) {
  std::vector<Gap> gaps;
  std::uint32_t atRegion = 0, atOffset = 0;
  const Flat* prev = nullptr;
  for (const Flat& f : flat) {
    if (before(atRegion, atOffset, f.s->fromRegion, f.s->fromOffset)) gaps.push_back({prev, &f, atRegion, atOffset});
    atRegion = f.s->toRegion;
    atOffset = f.s->toOffset;
    prev = &f;
  }
  if (atRegion != run.regions || atOffset != 0) gaps.push_back({prev, nullptr, atRegion, atOffset});
  return gaps;
}

// `whose` genome the gap is of: "the run's", "that run's".
std::string missingText(const RunPart& run, const std::vector<GivenPart>& parts, const Gap& gap,
                        const std::string& whose) {
  const PartStretch* prev = gap.prev ? gap.prev->s : nullptr;
  const PartStretch* next = gap.next ? gap.next->s : nullptr;
  const std::string prevPath = gap.prev ? parts[gap.prev->part].path : "";
  const std::string nextPath = gap.next ? parts[gap.next->part].path : "";
  // The gap is only the unmapped reads: say so, with the rule that fixes it.
  if (run.genomeTo == "NO_COOR" && gap.region + 1 == run.regions && gap.offset == 0 && !next)
    return "no part covers NO_COOR, the unmapped reads, which " + run.algo +
           " reads: give NO_COOR to one of the shards (--shard ...,NO_COOR)";
  if (!prev && !next)
    return "the parts cover nothing of " + whose + " genome (" + run.genomeFrom + " to " + run.genomeTo + ")";
  if (!prev)
    return "no part covers the start of " + whose + " genome: it begins at " + run.genomeFrom + ", the first part, " +
           nextPath + ", at " + next->from();
  if (!next)
    return "no part covers the end of " + whose + " genome: the last part, " + prevPath + ", ends at " + prev->to() +
           ", the genome at " + run.genomeTo;
  return "no part covers " + whose + " genome between " + prev->to() + ", where " + prevPath + " ends, and " +
         next->from() + ", where " + nextPath + " begins";
}

}  // namespace

std::string differentRun(const RunPart& part, const RunPart& other, const std::string& otherPath) {
  if (part.algo != other.algo) return "it was written by " + part.algo + ", " + otherPath + " by " + other.algo;
  if (part.output != other.output)
    return "it is a part of the run's " + outputName(part.output) + ", " + otherPath + " of its " +
           outputName(other.output);
  if (part.readGroups != other.readGroups)
    return listDifference("read groups", part.readGroups, otherPath, other.readGroups);
  if (part.samples != other.samples) return listDifference("samples", part.samples, otherPath, other.samples);
  const auto count = [](const std::string& counted) { return counted.substr(0, counted.find(':')); };
  if (part.contigs != other.contigs)
    return "it was made on another reference: its " + count(part.contigs) + " contigs (names and lengths) are not " +
           otherPath + "'s " + count(other.contigs);
  if (part.sequence != other.sequence)
    return "it was made on another reference: the same contig names and lengths as " + otherPath +
           "'s, but other bases";
  if (part.options != other.options)
    return "its options are " + shownWords(part.options) + " where " + otherPath + "'s are " +
           shownWords(other.options);
  if (part.intervals != other.intervals || part.regions != other.regions || part.genomeFrom != other.genomeFrom ||
      part.genomeTo != other.genomeTo)
    return "it was made over another genome (the --interval set, or the unmapped reads): " + part.genomeFrom +
           " to " + part.genomeTo + " in " + std::to_string(part.regions) + " regions where " + otherPath + "'s is " +
           other.genomeFrom + " to " + other.genomeTo + " in " + std::to_string(other.regions);
  return {};
}

static std::vector<RunPart> parseParts(const std::string& who, const std::vector<GivenPart>& parts) {
  std::vector<RunPart> runs;
  runs.reserve(parts.size());
  for (const GivenPart& p : parts) {
    if (!p.description)
      throw std::runtime_error(who + ": " + p.path +
                               " is no part of a split run: it carries no description of one (parts are the outputs "
                               "of runs with --shard; a whole output, or one made with --interval, is not a part)");
    std::string fault;
    std::optional<RunPart> run = RunPart::parse(*p.description, fault);
    if (!run)
      throw std::runtime_error(who + ": " + p.path + ": its description of a part is damaged: " + fault);
    runs.push_back(std::move(*run));
  }
  return runs;
}

static void checkSameRun(const std::string& who, const std::vector<GivenPart>& parts,
                         const std::vector<RunPart>& runs) {
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const std::string why = differentRun(runs[i], runs[0], parts[0].path);
    if (!why.empty())
      throw std::runtime_error(who + ": " + parts[i].path + " is a part of another run than " +
                               parts[0].path + ": " + why);
  }
}

// The stretches of all parts, in the order to check them, with no two that
// overlap; throws for disorder (with `ordered`) and for a stretch held twice.
static std::vector<Flat> chainStretches(const std::string& who, const std::vector<GivenPart>& parts,
                                        const std::vector<RunPart>& runs, bool ordered) {
  std::vector<Flat> flat;
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (const PartStretch& s : runs[i].stretches) flat.push_back({i, &s});
  if (!ordered)
    std::stable_sort(flat.begin(), flat.end(), [](const Flat& a, const Flat& b) { return a.s->startsBefore(*b.s); });
  for (std::size_t k = 1; k < flat.size(); ++k) {
    const Flat& prev = flat[k - 1];
    const Flat& cur = flat[k];
    if (!before(cur.s->fromRegion, cur.s->fromOffset, prev.s->toRegion, prev.s->toOffset)) continue;
    const std::string& a = parts[prev.part].path;
    const std::string& b = parts[cur.part].path;
    if (cur.s->startsBefore(*prev.s))
      throw std::runtime_error(who + ": " + b + " must come before " + a + ": its stretch from " + cur.s->from() +
                               " lies before " + a + "'s from " + prev.s->from() +
                               "; give the parts in genome order");
    if (a == b && prev.part != cur.part)
      throw std::runtime_error(who + ": " + b + " is given twice");
    if (!cur.s->startsBefore(*prev.s) && !prev.s->startsBefore(*cur.s) && cur.s->toRegion == prev.s->toRegion &&
        cur.s->toOffset == prev.s->toOffset)
      throw std::runtime_error(who + ": " + b + " covers the same stretch as " + a + " (" + cur.s->from() + " to " +
                               cur.s->to() + "): a part given twice?");
    const bool curEndsFirst = before(cur.s->toRegion, cur.s->toOffset, prev.s->toRegion, prev.s->toOffset);
    throw std::runtime_error(who + ": " + a + " and " + b + " both cover " + cur.s->from() + " to " +
                             (curEndsFirst ? cur.s->to() : prev.s->to()) +
                             ": the shards of a run must not overlap");
  }
  return flat;
}

std::vector<RunPart> checkRunParts(const std::string& who, const std::string& algo,
                                   const std::vector<GivenPart>& parts, PartOrder order, const std::string& output) {
  std::vector<RunPart> runs = parseParts(who, parts);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].algo != algo)
      throw std::runtime_error(who + ": " + parts[i].path + " is a part of a " + runs[i].algo +
                               " run; this merge takes " + algo + "'s parts");
    if (runs[i].output != output)
      throw std::runtime_error(who + ": " + parts[i].path + " is a part of " + algo + "'s " +
                               outputName(runs[i].output) + "; this merge takes the parts of its " +
                               outputName(output));
  }
  checkSameRun(who, parts, runs);
  if (runs.empty()) return runs;
  const std::vector<Flat> flat = chainStretches(who, parts, runs, order == PartOrder::kGenome);
  const std::vector<Gap> gaps = gapsOf(runs[0], flat);
  if (!gaps.empty()) throw std::runtime_error(who + ": " + missingText(runs[0], parts, gaps[0], "the run's"));
  return runs;
}

namespace {

std::string shownPaths(const std::vector<GivenPart>& parts) {
  std::vector<std::string> paths;
  for (const GivenPart& p : parts)
    if (std::find(paths.begin(), paths.end(), p.path) == paths.end()) paths.push_back(p.path);
  return (paths.size() == 1 ? "the input " : "the inputs ") + shownList(paths) +
         (paths.size() == 1 && parts.size() == 1 ? " holds a part" : " hold parts");
}

}  // namespace

void checkInputParts(const std::string& who, const std::vector<GivenPart>& parts) {
  const std::vector<RunPart> runs = parseParts(who, parts);
  // Parts over other read groups are another run's (a tumor's beside a
  // normal's), each set checked alone; parts that share a read group must be
  // of one run, or the same reads come twice.
  std::vector<std::vector<std::size_t>> sets;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::size_t>* mine = nullptr;
    for (std::vector<std::size_t>& set : sets) {
      const RunPart& first = runs[set[0]];
      const bool shares = std::any_of(runs[i].readGroups.begin(), runs[i].readGroups.end(), [&](const std::string& rg) {
        return std::find(first.readGroups.begin(), first.readGroups.end(), rg) != first.readGroups.end();
      });
      if (first.readGroups == runs[i].readGroups || shares) mine = &set;
      if (mine) break;
    }
    if (mine)
      mine->push_back(i);
    else
      sets.push_back({i});
  }
  for (const std::vector<std::size_t>& set : sets) {
    std::vector<GivenPart> given;
    std::vector<RunPart> theirs;
    for (std::size_t i : set) {
      given.push_back(parts[i]);
      theirs.push_back(runs[i]);
    }
    checkSameRun(who, given, theirs);
    const std::vector<Flat> flat = chainStretches(who, given, theirs, false);
    // Reads that start in one part reach into the next, and a run widens
    // what it reads past its own stretch: only every part of their run holds
    // all the reads a run over them needs.
    const std::vector<Gap> gaps = gapsOf(theirs[0], flat);
    if (!gaps.empty())
      throw std::runtime_error(who + ": " + shownPaths(given) +
                               " of a split run, but not all of that run's: a run over parts needs every part, " +
                               "since reads reach across a shard's border, and " +
                               missingText(theirs[0], given, gaps[0], "that run's") +
                               ". A file joined from parts by samtools cat holds the first part's description "
                               "alone: join a run's parts by reading them all together, each once, as in kestrova "
                               "-i part1.bam -i part2.bam ... --algo ReadWriter joined.bam");
  }
}
