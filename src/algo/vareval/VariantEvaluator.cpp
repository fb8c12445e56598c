// VariantEvaluator.cpp: options and tracks, the per-window fetch, eval/comp
// matching and dispatch into counter slots, the shard merge and the report.
#include "algo/vareval/VariantEvaluator.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/vareval/EvalReport.h"
#include "algo/vareval/Evaluators.h"
#include "algo/vareval/Stratifier.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/vcf/VCFCache.h"

namespace vareval {

namespace {

// The fixed stratifiers are four; dispatch keeps one digit per stratifier.
constexpr std::size_t kMaxStratifiers = 8;

const char kUsage[] =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] --eval eval.vcf report.txt\n\n";

}  // namespace

// Works in three steps: declares the options as callbacks, parses them into name-to-path maps,
// then checks the result and turns the maps into the indexed track lists used from there on. The
// VCF caches are opened last, once the arguments have passed. Help mode returns before parsing and
// leaves the track lists empty.
VariantEvaluator::VariantEvaluator(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  OptionRows rows(name());
  // Sorted maps, so track numbers follow the names and not the command line: comp tracks dbsnp and
  // axiom become 1 and 0 in whatever order they were given.
  std::map<std::string, std::string> comps, evals;
  std::set<std::string> knownNames;
  std::optional<std::string> pending;

  auto check = [this, context](const std::string& path, bool strict) {
    if (!checkVcfContigs(context->reference, path, strict))
      throw std::invalid_argument(name() + ": Contigs in vcf " + path + " are not compatible with reference");
  };
  // A name given twice would silently drop the first file unread.
  auto addTrack = [this](std::map<std::string, std::string>& tracks, const char* kind, const std::string& track,
                         const std::string& path) {
    // emplace keeps the first path on a repeated name; repeating the same name with the same path
    // is accepted.
    auto [it, inserted] = tracks.emplace(track, path);
    if (!inserted && it->second != path)
      throw std::invalid_argument(name() + ": " + kind + " track " + track + " is given twice, as " + it->second +
                                  " and as " + path);
  };
  // The callbacks capture locals of this constructor by reference, so parsing has to happen before
  // it returns.
  rows.action(
          "dbsnp",
          [&](const char* path) {
            addTrack(comps, "comp", "dbsnp", path);
            check(path, false);
          },
          "dbSNP file")
      .letter('d');
  rows.action(
          "known",
          [&](const char* word) { knownNames.insert(word); },
          "A track name, not a file: that track's sites count as known (dbsnp for the --dbsnp file, or the --name given "
          "to a --comp file)")
      .letter('k');
  rows.action(
      "comp",
      [&](const char* path) {
        addTrack(comps, "comp", pending.value_or("comp"), path);
        check(path, true);
      },
      "Comparison file");
  rows.action(
      "eval",
      [&](const char* path) {
        addTrack(evals, "eval", pending.value_or("eval"), path);
        check(path, true);
      },
      "Evaluation file (required)");
  rows.action(
      "name", [&](const char* word) { pending = word; }, "Track name for the next comp or eval file");

  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, kUsage, name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  // What is left after the options must be exactly one argument, the report path.
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  if (!context->reference) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
  reportPath_ = argv[first];
  if (evals.empty()) throw std::invalid_argument(name() + ": no evaluation track");

  // A file name here would silently leave every variant novel.
  for (const std::string& word : knownNames) {
    // Checked after parsing, so --known may come before the option that defines its track.
    if (comps.count(word)) continue;
    std::string tracks;
    for (const auto& [track, path] : comps) tracks += (tracks.empty() ? "" : ", ") + track;
    throw std::invalid_argument(name() + ": --known " + word + " names no track; it takes a track name, " +
                                (tracks.empty() ? std::string("and there is no --dbsnp or --comp track")
                                                : "one of: " + tracks));
  }
  for (const auto& [track, path] : comps) {
    // The size is read before push_back, which makes it the number of the track about to be added.
    if (knownNames.count(track)) knownComps_.insert(static_cast<std::int32_t>(compNames_.size()));
    compNames_.push_back(track);
    compPaths_.push_back(path);
    noteInput(track, path);
  }
  for (const auto& [track, path] : evals) {
    evalNames_.push_back(track);
    evalPaths_.push_back(path);
    noteInput(track, path);
  }
  noteOutput("output file", reportPath_);
  // Only the value list gets the placeholder. compPaths_ stays empty, so code that needs the real
  // number of comp tracks must use that.
  compValues_ = compNames_.empty() ? std::vector<std::string>{"none"} : compNames_;
  for (const std::string& path : evalPaths_) evalCaches_.push_back(std::make_unique<VCFCache>(path));
  for (const std::string& path : compPaths_) compCaches_.push_back(std::make_unique<VCFCache>(path));
}

VariantEvaluator::~VariantEvaluator() = default;

// The order of both lists matters: stratifier order sets the weight of each digit in a cell
// number, and evaluator order sets the offset within a cell. Adding an evaluator or a stratifier
// value changes slotCount_ and shifts the slots.
void VariantEvaluator::init() {
  Algo::init();
  if (context()->mode == kModeHelp) return;
  // The stratifiers keep pointers to these members, which the constructor has already filled.
  stratifiers_.push_back(std::make_unique<CompRod>(&compValues_));
  stratifiers_.push_back(std::make_unique<EvalRod>(&evalNames_));
  stratifiers_.push_back(std::make_unique<JexlExpression>());
  stratifiers_.push_back(std::make_unique<Novelty>(&knownComps_));
  evaluators_.push_back(std::make_unique<CompOverlap>());
  // Gets the address of total_, not its value, because processResult goes on adding to it until
  // the shards are merged.
  evaluators_.push_back(std::make_unique<CountVariants>(&total_));
  evaluators_.push_back(std::make_unique<IndelLengthHistogram>());
  evaluators_.push_back(std::make_unique<IndelSummary>());
  evaluators_.push_back(std::make_unique<MultiallelicSummary>(&total_));
  evaluators_.push_back(std::make_unique<TiTvVariantEvaluator>());
  evaluators_.push_back(std::make_unique<ValidationReport>());
  evaluators_.push_back(std::make_unique<VariantSummary>(&total_));
  assert(stratifiers_.size() <= kMaxStratifiers);
  // One slot per evaluator and combination of values: 8 evaluators with 2 comp tracks, 1 eval
  // track, "none" and 3 novelty values need 8 * 2 * 1 * 1 * 3 = 48.
  slotCount_ = evaluators_.size();
  for (const auto& s : stratifiers_) {
    strataValues_.push_back(s->values());
    slotCount_ *= s->values().size();
  }
  merged_.clear();
  merged_.resize(slotCount_);
}

// The layout borrows raw pointers to the evaluators and stratifiers, which this object still owns
// during the call. Engines are copied from the caches released here, so none may be made
// afterwards.
void VariantEvaluator::close() {
  if (evaluators_.empty()) return;  // help mode
  ReportLayout layout;
  for (const auto& e : evaluators_) layout.evaluators.push_back(e.get());
  for (const auto& s : stratifiers_) layout.stratifiers.push_back(s.get());
  layout.values = strataValues_;
  writeEvalReport(name(), reportPath_, layout, merged_);
  evalCaches_.clear();
  compCaches_.clear();
}

void VariantEvaluator::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  auto& part = static_cast<VariantEvaluator::Result&>(*result);
  total_ += part.total;
  const std::size_t nEval = evaluators_.size();
  // Slots have the same numbering in each shard, so they are merged index by index.
  for (std::size_t i = 0; i < part.slots.size() && i < merged_.size(); ++i) {
    if (!part.slots[i]) continue;
    // The first shard to fill a slot hands its counters over; later ones are added to them. merge
    // is therefore called only with two filled slots.
    if (!merged_[i])
      merged_[i] = std::move(part.slots[i]);
    else
      evaluators_[i % nEval]->merge(merged_[i], part.slots[i]);
    part.slots[i].reset();
  }
}

std::unique_ptr<Algo::Engine> VariantEvaluator::newEngine(AlgoContext* threadContext, int) {
  // The Engine constructor copies the shared caches, and the lock lets one thread at a time do so.
  std::lock_guard<std::mutex> lock(copyMutex_);
  return std::make_unique<Engine>(threadContext, this);
}

// Classifies the pair under each stratifier, then walks the combinations of marked values like an
// odometer and updates each evaluator once per combination. A known pair is thus counted twice,
// under "all" and under "known". `marks` is the caller's scratch space.
void VariantEvaluator::dispatch(const SitePair& pair, std::vector<Slot>& slots,
                                std::vector<std::vector<char>>& marks) const {
  const std::size_t nStrat = stratifiers_.size();
  marks.resize(nStrat);
  for (std::size_t s = 0; s < nStrat; ++s) {
    stratifiers_[s]->classify(pair, marks[s]);
    // Without a marked value there is no combination to count. Leaving here also ensures that the
    // first search for a marked digit below succeeds.
    if (std::find(marks[s].begin(), marks[s].end(), 1) == marks[s].end()) return;
  }
  // Every combination of one marked value per stratifier, the last varying
  // fastest; digit[s] is the value index chosen for stratifier s.
  const SiteView view(pair);
  const std::size_t nEval = evaluators_.size();
  std::size_t digit[kMaxStratifiers] = {};
  auto firstMarked = [&](std::size_t s, std::size_t from) {
    while (from < marks[s].size() && !marks[s][from]) ++from;
    return from;
  };
  for (std::size_t s = 0; s < nStrat; ++s) digit[s] = firstMarked(s, 0);
  for (;;) {
    std::size_t cell = 0;
    // Mixed-radix number: with list sizes 2, 1, 1, 3 and digits 1, 0, 0, 2 the cell is 1 * 3 + 2 =
    // 5, whose slots with 8 evaluators are 40 to 47.
    for (std::size_t s = 0; s < nStrat; ++s) cell = cell * marks[s].size() + digit[s];
    for (std::size_t e = 0; e < nEval; ++e) evaluators_[e]->update(slots[cell * nEval + e], view);
    std::size_t s = nStrat;
    // Advances the last digit to its next marked value; a digit that runs out returns to its first
    // marked value and the one before it advances.
    for (; s-- > 0;) {
      digit[s] = firstMarked(s, digit[s] + 1);
      if (digit[s] < marks[s].size()) break;
      digit[s] = firstMarked(s, 0);
    }
    // If the first digit ran out too, the post-decrement has wrapped s past zero, and the
    // combinations are exhausted.
    if (s == static_cast<std::size_t>(-1)) break;
  }
}

// ---------------------------------------------------------------- the engine

VariantEvaluator::Engine::Engine(AlgoContext* threadContext, VariantEvaluator* algo)
    : Algo::Engine(threadContext, algo), owner_(algo) {
  // Each engine moves its caches through its own shard, so it needs copies and not the shared
  // originals.
  for (const auto& c : algo->evalCaches_) evalCaches_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : algo->compCaches_) compCaches_.push_back(std::make_unique<VCFCache>(*c));
}

VariantEvaluator::Engine::~Engine() = default;

void VariantEvaluator::Engine::beginShard() {
  Algo::Engine::beginShard();
  for (auto& c : evalCaches_) c->setContig(context_->shard.contig);
  for (auto& c : compCaches_) c->setContig(context_->shard.contig);
  total_ = 0;
  // Emptying before resizing gives each shard blank slots, in the number that init worked out.
  slots_.clear();
  slots_.resize(owner_->slotCount_);
}

void VariantEvaluator::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* evalTimer = ProfileTimer::get("eval");
  neededStart_ = to;  // no reads are looked at
  sites_.clear();
  {
    TimerScope timing(fetchTimer);
    // Eval pairs go first, then comp pairs, each track in index order; a
    // record is taken by the window holding its start (a POS 0 record with
    // the contig's first base).
    auto fetch = [&](std::vector<std::unique_ptr<VCFCache>>& caches, bool eval) {
      for (std::size_t t = 0; t < caches.size(); ++t) {
        events_.clear();
        caches[t]->advance(from, to);
        caches[t]->getEvents(from, to, events_);
        for (const VCFCache::Event* e : events_) {
          // Without the clamp, a position of -1 would become 4294967295 as unsigned and fall
          // outside each window.
          const auto pos = static_cast<std::uint32_t>(std::max(e->pos, 0));
          // Testing the start against a half-open window keeps a record that reaches into a second
          // window from being counted twice.
          if (pos < from || pos >= to) continue;
          Site site{pos, {}};
          (eval ? site.pair.eval : site.pair.comp) = makeSiteRecord(e, static_cast<std::int32_t>(t));
          sites_.push_back(site);
        }
      }
    };
    fetch(evalCaches_, true);
    fetch(compCaches_, false);
  }
  {
    TimerScope timing(evalTimer);
    // The sort must be stable: evaluate relies on the eval pairs of a position still standing
    // before its comp pairs.
    std::stable_sort(sites_.begin(), sites_.end(), [](const Site& a, const Site& b) { return a.pos < b.pos; });
    for (std::size_t i = 0; i < sites_.size();) {
      std::size_t j = i + 1;
      while (j < sites_.size() && sites_[j].pos == sites_[i].pos) ++j;
      evaluate(sites_.data() + i, sites_.data() + j);
      i = j;
    }
  }
  total_ += to - from;
}

// Repeats the matching for each eval track i and comp track j. Each round first clears the partner
// halves left by the round before, then finds a comp record for each eval record, and last counts
// the eval pairs and the comp records that stayed unmatched. A record is therefore counted once
// per track of the other side.
void VariantEvaluator::Engine::evaluate(Site* begin, Site* end) {
  // This split must be found before the loops, which go on to write comp halves into the eval
  // pairs.
  Site* compBegin = begin;
  while (compBegin != end && !compBegin->pair.comp.present()) ++compBegin;
  const auto nEvalTracks = static_cast<std::int32_t>(owner_->evalNames_.size());
  // Without a comp track, one track "none" that holds no record.
  const auto nCompTracks = static_cast<std::int32_t>(std::max<std::size_t>(owner_->compPaths_.size(), 1));
  best_.resize(compBegin - begin);
  for (std::int32_t i = 0; i < nEvalTracks; ++i) {
    for (std::int32_t j = 0; j < nCompTracks; ++j) {
      // An absent record still carries its track number, so an unmatched comp record is counted
      // under the eval track it was compared with.
      for (Site* c = compBegin; c != end; ++c)
        if (c->pair.comp.track == j) c->pair.eval = makeSiteRecord(nullptr, i);
      for (Site* e = begin; e != compBegin; ++e) {
        if (e->pair.eval.track != i) continue;
        e->pair.comp = makeSiteRecord(nullptr, j);
        int& best = best_[e - begin];
        best = 0;
        // Match qualities of 1, 2, 1 in turn take the first record, replace it by the second and
        // keep that.
        for (Site* c = compBegin; c != end; ++c) {
          if (c->pair.comp.track != j) continue;
          const int q = matchQuality(e->pair.eval, c->pair.comp);
          if (q == 0) continue;
          // The first exact match wins, else the first partial one.
          if ((q == 2 && best < 2) || !e->pair.comp.present()) e->pair.comp = c->pair.comp;
          best = std::max(best, q);
          c->pair.eval = e->pair.eval;  // matched: not counted on its own
        }
      }
      // Counting waits until the track's eval records have all been matched, since the matching
      // also settles which comp records are left over.
      for (Site* e = begin; e != compBegin; ++e)
        if (e->pair.eval.track == i) owner_->dispatch(e->pair, slots_, marks_);
      for (Site* c = compBegin; c != end; ++c)
        if (c->pair.comp.track == j && !c->pair.eval.present()) owner_->dispatch(c->pair, slots_, marks_);
    }
  }
}

std::unique_ptr<Algo::Result> VariantEvaluator::Engine::endShard() {
  auto result = std::make_unique<Result>();
  result->total = total_;
  // The slots move to the result without copying; beginShard must size the vector again before the
  // next process.
  result->slots = std::move(slots_);
  slots_.clear();
  total_ = 0;
  return result;
}

VariantEvaluator::Result::~Result() = default;

}  // namespace vareval

// Run by name only: the tag keeps it out of the algorithm listing.
static TemplateAlgoBuilder<vareval::VariantEvaluator> variantEvaluatorBuilder("VariantEvaluator", "__INTERNAL__");
