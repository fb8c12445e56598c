// PartCheck.cpp: the check every merge of a split run's parts makes, and the
// check of parts a run reads as inputs: one run's parts, whole, once and in
// order, each refusal naming the part and what is wrong.
#include <algorithm>
#include <stdexcept>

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

std::string missingText(const std::string& algo, const RunPart& run, bool atEnd, const std::string& prevPath,
                        const PartStretch* prev, const std::string& nextPath, const PartStretch* next,
                        std::uint32_t gapRegion, std::uint32_t gapOffset) {
  // The gap is only the unmapped reads: say so, with the rule that fixes it.
  if (run.genomeTo == "NO_COOR" && gapRegion + 1 == run.regions && gapOffset == 0 && atEnd)
    return "no part covers NO_COOR, the unmapped reads, which " + algo +
           " reads: give NO_COOR to one of the shards (--shard ...,NO_COOR)";
  if (!prev && !next)
    return "the parts cover nothing of the run's genome (" + run.genomeFrom + " to " + run.genomeTo + ")";
  if (!prev)
    return "no part covers the start of the run's genome: it begins at " + run.genomeFrom + ", the first part, " +
           nextPath + ", at " + next->from();
  if (atEnd)
    return "no part covers the end of the run's genome: the last part, " + prevPath + ", ends at " + prev->to() +
           ", the genome at " + run.genomeTo;
  return "no part covers the run's genome between " + prev->to() + ", where " + prevPath + " ends, and " +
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
  if (part.contigs != other.contigs)
    return "it was made on another reference than " + otherPath + ": its contigs (" + part.contigs.substr(0, part.contigs.find(':')) +
           ", names and lengths) are not " + otherPath + "'s (" + other.contigs.substr(0, other.contigs.find(':')) + ")";
  if (part.sequence != other.sequence)
    return "it was made on another reference than " + otherPath +
           ": the same contig names and lengths, but other bases";
  if (part.options != other.options)
    return "its options are " + shownWords(part.options) + " where " + otherPath + "'s are " +
           shownWords(other.options);
  if (part.intervals != other.intervals || part.regions != other.regions || part.genomeFrom != other.genomeFrom ||
      part.genomeTo != other.genomeTo)
    return "it was made over another genome (its --interval set, or the unmapped reads) than " + otherPath + ": " +
           part.genomeFrom + " to " + part.genomeTo + " in " + std::to_string(part.regions) + " regions where " +
           otherPath + "'s is " + other.genomeFrom + " to " + other.genomeTo + " in " + std::to_string(other.regions);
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
  const RunPart& run = runs[0];
  std::uint32_t atRegion = 0, atOffset = 0;
  const Flat* prev = nullptr;
  for (const Flat& f : flat) {
    if (before(atRegion, atOffset, f.s->fromRegion, f.s->fromOffset))
      throw std::runtime_error(who + ": " +
                               missingText(algo, run, false, prev ? parts[prev->part].path : "", prev ? prev->s : nullptr,
                                           parts[f.part].path, f.s, atRegion, atOffset));
    atRegion = f.s->toRegion;
    atOffset = f.s->toOffset;
    prev = &f;
  }
  if (atRegion != run.regions || atOffset != 0)
    throw std::runtime_error(who + ": " +
                             missingText(algo, run, true, prev ? parts[prev->part].path : "", prev ? prev->s : nullptr,
                                         "", nullptr, atRegion, atOffset));
  return runs;
}

void checkInputParts(const std::string& who, const std::vector<GivenPart>& parts,
                     const std::vector<PlainStretch>* covered, const std::vector<std::string>& contigOrder) {
  std::vector<RunPart> runs = parseParts(who, parts);
  checkSameRun(who, parts, runs);
  if (runs.empty()) return;
  chainStretches(who, parts, runs, false);
  if (!covered) return;
  // The parts' stretches by contig position of the reading run: a stretch
  // from (a, x) to (b, y) holds the rest of a, every contig between, and b up
  // to y. The unmapped reads count as one place past every contig.
  const auto position = [&contigOrder](const std::string& contig) -> std::int64_t {
    if (contig == "NO_COOR") return static_cast<std::int64_t>(contigOrder.size());
    auto it = std::find(contigOrder.begin(), contigOrder.end(), contig);
    return it == contigOrder.end() ? -1 : it - contigOrder.begin();
  };
  struct Held {
    std::int64_t contig;
    std::uint64_t start, end;
  };
  constexpr std::uint64_t kAll = ~0ull;
  std::vector<Held> held;
  for (const RunPart& run : runs)
    for (const PartStretch& s : run.stretches) {
      const std::int64_t a = position(s.fromContig), b = position(s.toContig);
      if (a < 0 || b < 0 || b < a) continue;  // contigs this run does not read hold nothing it needs
      const std::uint64_t from = s.fromContig == "NO_COOR" ? 0 : s.fromPos - 1;
      const std::uint64_t to = s.toContig == "NO_COOR" ? kAll : s.toPos;
      if (a == b) {
        held.push_back({a, from, to});
        continue;
      }
      held.push_back({a, from, kAll});
      for (std::int64_t c = a + 1; c < b; ++c) held.push_back({c, 0, kAll});
      held.push_back({b, 0, to});
    }
  std::sort(held.begin(), held.end(),
            [](const Held& x, const Held& y) { return x.contig != y.contig ? x.contig < y.contig : x.start < y.start; });
  for (const PlainStretch& want : *covered) {
    const std::int64_t c = position(want.contig);
    std::uint64_t at = want.contig == "NO_COOR" ? 0 : want.start;
    const std::uint64_t end = want.contig == "NO_COOR" ? 1 : want.end;
    for (const Held& h : held) {
      if (h.contig != c || h.start > at) continue;
      if (h.end > at) at = h.end;
      if (at >= end) break;
    }
    if (at < end) {
      std::string paths;
      for (std::size_t i = 0; i < parts.size() && i < 4; ++i) paths += (i ? ", " : "") + parts[i].path;
      if (parts.size() > 4) paths += " and " + std::to_string(parts.size() - 4) + " more";
      const std::string place =
          want.contig == "NO_COOR" ? std::string("NO_COOR (the unmapped reads)")
                                   : want.contig + ":" + std::to_string(at + 1) + "-" + std::to_string(want.end);
      throw std::runtime_error(who + ": the inputs " + paths + " are parts of a split run, but no part holds " + place +
                               ", which this run reads: give every part of that run (" + runs[0].genomeFrom + " to " +
                               runs[0].genomeTo + ")");
    }
  }
}
