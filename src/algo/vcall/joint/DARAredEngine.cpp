// DARAredEngine.cpp: the joint genotyper's engine: per window, the records
// of every input at each position merged into one multi-sample site,
// genotyped, annotated and written.
#include "algo/vcall/joint/DARAredEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/joint/AltAllelePruning.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/AlleleLookup.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

const Allele kStar("*", 1);
// A named constant, because kNonRef is built from the address of this byte.
const char kNonRefByte = static_cast<char>(Allele::kNonRefCode);
const Allele kNonRef(&kNonRefByte, 1);

bool isNonRef(const Allele& a) { return a.length == 1 && a.bases[0] == Allele::kNonRefCode; }
bool isDeletionCode(const Allele& a) { return a.length == 1 && a.bases[0] == Allele::kDeletionCode; }
bool isStar(const Allele& a) { return a.length == 1 && a.bases[0] == '*'; }
// A symbolic allele kept as its text ("<DEL>"): it has no bases to extend.
bool isBracketed(const Allele& a) { return a.length >= 2 && a.bases[0] == '<' && a.bases[a.length - 1] == '>'; }

// Counts up to the terminating NUL, so the REF field must be ended by one inside the record's
// line.
std::int32_t refLength(const VCFCache::Event* e) {
  return static_cast<std::int32_t>(std::strlen(e->line + e->refOffset));
}

}  // namespace

DARAreded::Engine::Engine(AlgoContext* context, DARAreded* algo)
    : VariantCallAlgo::Engine(context, algo),
      param(&algo->param),
      sampleMaps(algo->sampleMaps),
      ploidies(&algo->ploidies),
      algo_(algo) {
  // Reading moves a cache's position, so each engine works on its own copies and not on the
  // algorithm's caches.
  for (const std::unique_ptr<VCFCache>& c : algo->caches) caches.push_back(std::make_unique<VCFCache>(*c));
  likelihoods.assign(algo->samples.size(), GenotypeLikelihoods());
  alleleMaps.assign(caches.size(), {});
  windows_.resize(caches.size());
  siteEvents_.resize(caches.size());
  genotypeAttrs_.resize(algo->samples.size());
  // An empty ploidy list leaves maxPloidy_ at its initial 1, so the limit below is defined even
  // without samples.
  for (const std::int32_t p : *ploidies) maxPloidy_ = std::max(maxPloidy_, p);
  unprunedLimit_ = static_cast<std::size_t>(defaultMaxAltAlleles(maxPloidy_));
}

DARAreded::Engine::~Engine() = default;

void DARAreded::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const char* contig = context_->shard.contig;
  for (std::unique_ptr<VCFCache>& c : caches) c->setContig(contig);
  deletions.clear();
  // A deletion called before the shard may cover its first positions, and a
  // site covered by one keeps its star allele and may itself call a
  // deletion reaching further. Go back past every record that reaches the
  // point found so far, then replay the sites from there without output.
  const std::uint32_t start = context_->shard.start;
  std::uint32_t from = start;
  std::vector<const VCFCache::Event*> events;
  // Each round looks one step further back and `from` strictly falls, so the loop ends. With start
  // 1000, a record at 990 with 15 REF bases reaches 1005 and moves `from` to 990; one at 980 with
  // 12 reaches 992 and moves it to 980. Then [980, 1000) is replayed.
  for (bool moved = true; moved && from > 0;) {
    moved = false;
    std::uint32_t earliest = from;
    for (std::unique_ptr<VCFCache>& c : caches) {
      events.clear();
      c->advance(from, from + 1);
      c->getEvents(from, from + 1, events);
      for (const VCFCache::Event* e : events) {
        const auto pos = static_cast<std::uint32_t>(e->pos);
        // Reach is measured by the REF text and not by e->end. A reference block with a single REF
        // base thus never pulls the start back, however long it is.
        if (pos < from && pos + static_cast<std::uint32_t>(refLength(e)) > from) earliest = std::min(earliest, pos);
      }
    }
    if (earliest < from) {
      from = earliest;
      moved = true;
    }
  }
  if (from < start) genotypeWindow(from, start, true);
}

void DARAreded::Engine::process(std::uint32_t from, std::uint32_t to) { genotypeWindow(from, to, false); }

std::unique_ptr<Algo::Result> DARAreded::Engine::endShard() {
  // Sites past the shard end belong to the next shard, which replays the
  // deletions reaching into it at its start: nothing more to do here.
  deletions.clear();
  // A record reaching past the shard end (a deletion) leaves the output a
  // mark at its end, and the merge of the shards would drop the next
  // shard's sites before that mark as repeats. This algorithm writes no
  // site twice, so the mark stops at the shard end.
  const std::uint32_t end = context_->shard.end;
  const auto markStart = static_cast<std::uint32_t>(openBlock.start);
  // A start at or past the block's own end means the block has no extent and is just a mark.
  // Blocks with an extent are left alone.
  if (markStart >= static_cast<std::uint32_t>(openBlock.end) && markStart > end) {
    openBlock.start = static_cast<std::int32_t>(end);
    // `end` may lie outside the bases of the last window fetched; then '.' stands in for the base.
    openBlock.refBases.assign(1, end >= refStart && end < refEnd ? refBases[end - refStart] : '.');
  }
  return VariantCallAlgo::Engine::endShard();
}

// The tracker `deletions` is shared by all sites of a shard and is changed here, so each position
// must come once and in increasing order. When calcQual reports no ALT or an error, the function
// returns before the tracker is touched.
int DARAreded::Engine::calcSiteQual(std::uint32_t position, const Allele& ref, std::vector<Allele>& alts,
                                    const std::vector<GenotypeLikelihoods>& gls, double& qual,
                                    int mode, double call, double emit, int model, bool snpLike) {
  int n = calcQual(ref, alts, gls, qual, mode, call, emit, model, snpLike);
  if (n < 1) return n;
  bool spanned = false;
  for (auto it = deletions.begin(); it != deletions.end();) {
    // Ends are exclusive, so a deletion ending at this position no longer covers it. The scan
    // stops at the first covering entry; ended ones behind it wait for a later call.
    if (it->end <= position) {
      it = deletions.erase(it);
    } else if (it->start >= position) {
      ++it;
    } else {
      spanned = true;
      break;
    }
  }
  for (Allele& a : alts) {
    // Length 0 marks an ALT that has left the site. It stays in the list so that the allele
    // numbers of the other ALTs hold.
    if (a.length == 0) continue;
    if (!spanned && isStar(a)) {
      a.length = 0;
      --n;
    } else if (a.length < ref.length) {
      std::int32_t shared = 0;
      // Bases shared at the right end are not deleted. At position 100, REF ACGTG with ALT AG
      // shares the final G, so the deletion is stored as 100 to 104 and covers 101 to 103. The
      // first base of the ALT is not compared.
      if (a.length > 1 && a.bases[a.length - 1] == ref.bases[ref.length - 1]) {
        while (shared < a.length - 1 && a.bases[a.length - 1 - shared] == ref.bases[ref.length - 1 - shared])
          ++shared;
      }
      deletions.push_back({position, position + static_cast<std::uint32_t>(ref.length - shared)});
    }
  }
  if (n != 0) return n;
  // In these two modes a site without ALTs can still be written as a reference site, which -1
  // tells genotypeSite; 0 drops it.
  return mode == kEmitConfident || mode == kEmitAll ? -1 : 0;
}

void DARAreded::Engine::genotypeWindow(std::uint32_t from, std::uint32_t to, bool silent) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchDbTimer = ProfileTimer::get("fetch_db");
  static ProfileTimer* const fetchVcTimer = ProfileTimer::get("fetch_vc");
  static ProfileTimer* const callTimer = ProfileTimer::get("call");
  const char* contig = context_->shard.contig;
  if (!silent) neededStart_ = to;
  {
    TimerScope timed(fetchRefTimer);
    // Ten bases of margin are fetched on both sides. The test keeps the unsigned subtraction from
    // wrapping near the contig start.
    refStart = from >= 10 ? from - 10 : 0;
    refEnd = to + 10;
    refBases.resize(refEnd - refStart);
    const std::int32_t got = context_->reference->fetch(contig, refStart, refEnd, refBases.data());
    if (got < 0)
      throw std::runtime_error(algo_->name() + ": failed to read the reference bases of " + contig + ":" +
                               std::to_string(refStart + 1) + "-" + std::to_string(refEnd));
    if (got == 0) return;
    // A short read means the contig ends inside the range. For the window [900, 1000) on a contig
    // of 980 bases, 90 bases come back from 890 on, and both refEnd and `to` become 980.
    if (static_cast<std::uint32_t>(got) < refEnd - refStart) {
      refEnd = refStart + static_cast<std::uint32_t>(got);
      refBases.resize(static_cast<std::size_t>(got));
      to = std::min(to, refEnd);
    }
  }
  if (from >= to) return;
  dbsnpEvents.clear();
  // The silent replay writes nothing, so it needs no dbSNP records.
  if (dbsnpCache && !silent) {
    TimerScope timed(fetchDbTimer);
    dbsnpCache->advance(from, to);
    dbsnpCache->getEvents(from, to, dbsnpEvents);
  }
  {
    TimerScope timed(fetchVcTimer);
    // The live lists are rebuilt from nothing for each window. That works because getEvents also
    // returns records that start before `from` and reach into the window.
    for (std::size_t i = 0; i < caches.size(); ++i) {
      InputWindow& w = windows_[i];
      w.events.clear();
      w.live.clear();
      w.cursor = 0;
      caches[i]->advance(from, to);
      caches[i]->getEvents(from, to, w.events);
    }
  }
  TimerScope timed(callTimer);
  // Kept for the whole window and reused from site to site; genotypeSite resets each combiner
  // after formatting it.
  Combiners combiners;
  if (emitMode == kEmitVariant) {
    // Only positions where some record starts can be sites.
    candidates_.clear();
    for (const InputWindow& w : windows_)
      for (const VCFCache::Event* e : w.events) {
        const auto pos = static_cast<std::uint32_t>(e->pos);
        // Records reaching in from before the window belong to an earlier window's sites and would
        // otherwise be genotyped again.
        if (pos >= from && pos < to) candidates_.push_back(pos);
      }
    // Several inputs may start a record at one position, which must be worked on once. The order
    // matters too: the cursors of gatherRecords move forward only, and calcSiteQual needs
    // increasing positions.
    std::sort(candidates_.begin(), candidates_.end());
    candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
    for (std::uint32_t p : candidates_)
      if (gatherRecords(p)) genotypeSite(p, silent, combiners);
  } else {
    // Outside variant mode a position that is merely covered, for instance by a reference block,
    // can be a site as well.
    for (std::uint32_t p = from; p < to; ++p)
      if (gatherRecords(p)) genotypeSite(p, silent, combiners);
  }
}

// Picks at most one record per input for position p. Calls must come with increasing p, as the
// cursors do not go back and ended records are removed for good until the next window.
bool DARAreded::Engine::gatherRecords(std::uint32_t p) {
  int starts = 0, covers = 0;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    InputWindow& w = windows_[i];
    while (w.cursor < w.events.size() && static_cast<std::uint32_t>(w.events[w.cursor]->pos) <= p)
      w.live.push_back(w.events[w.cursor++]);
    w.live.erase(std::remove_if(w.live.begin(), w.live.end(),
                                [p](const VCFCache::Event* e) { return e->end <= p; }),
                 w.live.end());
    const VCFCache::Event* chosen = nullptr;
    // A record starting at p takes precedence over those running across it. With one record over
    // [100, 150) and another over [120, 121), position 120 gets the second and 121 the first
    // again.
    for (const VCFCache::Event* e : w.live) {
      if (static_cast<std::uint32_t>(e->pos) == p) {
        chosen = e;
        break;
      }
    }
    if (chosen == nullptr && !w.live.empty()) chosen = w.live.front();
    if (chosen != nullptr) {
      ++covers;
      starts += static_cast<std::uint32_t>(chosen->pos) == p;
    }
    // Also set when nothing was chosen, so that no record of an earlier position remains.
    siteEvents_[i].record = chosen;
  }
  if (covers == 0 || (starts == 0 && emitMode == kEmitVariant)) return false;
  // Filled only for accepted positions, which spares the parsing of records at positions that are
  // no site.
  for (joint::Event& ev : siteEvents_) ev.fill(ev.record);
  return true;
}

// Finds or makes the object that merges one INFO key over the inputs. Keys without an annotator of
// their own get the median. A null result is stored too, so callers must test the pointer, and the
// key is looked up just once per window.
Annotator::RawData* DARAreded::Engine::combiner(Combiners& combiners, std::string_view key) {
  auto it = combiners.find(key);
  if (it != combiners.end()) return it->second.get();
  const std::string name(key);
  std::unique_ptr<Annotator::RawData> made;
  if (AnnotatorBuilder* b = chooseAnnotatorBuilder(annotationInfoRegistry(), name, algo_))
    made = b->newRawData(name);
  else
    made = newMedianRawData(name);
  return combiners.emplace(name, std::move(made)).first->second.get();
}

void DARAreded::Engine::failValueCount(std::size_t input, std::uint32_t p, const joint::ValueCountError& e) const {
  const std::vector<std::int32_t>& map = sampleMaps[input];
  std::string sample = "column " + std::to_string(e.column + 1);
  // The column is named by its output sample where the map has one; otherwise the 1-based column
  // number stays in the message.
  if (e.column >= 0 && static_cast<std::size_t>(e.column) < map.size() && map[e.column] >= 0)
    sample = (*samples)[static_cast<std::size_t>(map[e.column])];
  throw std::runtime_error(algo_->name() + ": " + algo_->inputs[input] + ": " + context_->shard.contig + ":" +
                           std::to_string(p + 1) + ": sample " + sample + ": " + e.what());
}

void DARAreded::Engine::pruneSite(std::uint32_t p, bool silent) {
  // A silent pass writes nothing of the site: the shard that writes it says so.
  if (!silent)
    std::fprintf(stderr, "Warning: %s: the site at %s:%u has %zu alternate alleles; the %d best supported are kept "
                 "(max_alt_alleles)\n", algo_->name().c_str(), context_->shard.contig, p + 1, siteAlleles.size(),
                 static_cast<int>(param->maxAltAlleles));
  pruneInputs_.resize(siteEvents_.size());
  for (std::size_t i = 0; i < siteEvents_.size(); ++i)
    pruneInputs_[i] = {siteEvents_[i].record, &siteEvents_[i].alts, &sampleMaps[i]};
  // The first input's allele map holds the scores, then the new numbers.
  std::vector<std::int32_t>& numbers = alleleMaps[0];
  try {
    pruneAltAlleles(param->maxAltAlleles, siteAlleles, pruneInputs_, numbers, scratch_);
  } catch (const std::runtime_error& e) {
    // Name the file whose record broke the count.
    std::vector<std::int32_t> scores, scratch;
    // The failed call covered all inputs at once, so each input is summed again alone until one
    // throws, and that one's path goes into the message. The scores start from zero each time.
    for (std::size_t i = 0; i < siteEvents_.size(); ++i) {
      if (siteEvents_[i].record == nullptr) continue;
      try {
        scores.assign(numbers.size(), 0);
        sumLikelihoods(*siteEvents_[i].record, siteEvents_[i].alts, sampleMaps[i], scores, scratch);
      } catch (const std::runtime_error& failed) {
        throw std::runtime_error(algo_->name() + ": " + algo_->inputs[i] + ": " + context_->shard.contig + ":" +
                                 std::to_string(p + 1) + ": " + failed.what());
      }
    }
    // Reached when no input fails alone; the first error then goes on without a file name.
    throw;
  }
  // Must follow pruneAltAlleles: only then does `numbers` hold new allele numbers instead of
  // scores.
  joint::keepBndHaps(bndHaps_, numbers);
}

// Works in a fixed order: place the alleles, prune them, merge the genotypes, compute the quality,
// and only then fill `record`. Returns before that last stage leave `record` untouched; later ones
// must clear it.
void DARAreded::Engine::genotypeSite(std::uint32_t p, bool silent, Combiners& combiners) {
  std::vector<joint::Event>& events = siteEvents_;
  // Breakends are placed first and so fill the front of siteAlleles, where index k matches
  // bndHaps_[k]. Every other allele is appended behind them.
  joint::collectBndHaps(events, p, siteAlleles, bndHaps_, param->minBndOverlap);

  // The site's REF is the longest REF of the records starting here; shorter
  // ones have their ALTs extended by the REF bases they lack.
  Allele ref(&refBases[p - refStart], 1);
  // Stays 0 when no record starts here; the single reference base is then the REF.
  std::int32_t maxRefLen = 0;
  for (const joint::Event& ev : events) {
    if (ev.record == nullptr || static_cast<std::uint32_t>(ev.record->pos) != p) continue;
    if (ev.refLen > maxRefLen) {
      maxRefLen = ev.refLen;
      ref = Allele(ev.ref, ev.refLen);
    }
  }
  int spanningDeletions = 0;
  std::size_t room = 0;
  // The first pass normalizes the alleles and measures the text buffer; the second one numbers
  // them. They are separate because the buffer's full size must be known before any allele points
  // into it.
  for (joint::Event& ev : events) {
    if (ev.record == nullptr) continue;
    const bool here = static_cast<std::uint32_t>(ev.record->pos) == p;
    for (Allele& a : ev.alts) {
      if (isNonRef(a)) continue;
      if (isDeletionCode(a)) a = kStar;
      if (here) {
        if (isStar(a))
          ++spanningDeletions;
        else if (ev.refLen < maxRefLen)
          room += static_cast<std::size_t>(a.length + maxRefLen - ev.refLen);
      } else if (a.length > 0 && a.length < ev.refLen) {
        ++spanningDeletions;  // a deletion begun earlier runs over this position
      } else {
        a.length = 0;
      }
    }
  }
  // Sized once, before the loop below sets a.bases to places inside it. Growing it later could
  // move the text and leave those pointers dangling.
  alleleText.resize(room);
  std::size_t textUsed = 0;
  bool snpLike = false;
  AlleleLookup lookup(siteAlleles);
  for (joint::Event& ev : events) {
    if (ev.record == nullptr) continue;
    const bool here = static_cast<std::uint32_t>(ev.record->pos) == p;
    for (Allele& a : ev.alts) {
      if (isNonRef(a)) {
        // From here on `extra` is the ALT's allele number at this site: 0 for NON_REF, -1 for no
        // place, otherwise its index in siteAlleles plus 1.
        a.extra = 0;
      } else if (!here || isStar(a)) {
        a.extra = -1;
      } else if (joint::isBreakend(a)) {
        if (a.extra >= 0) {
          a.extra += 1;
        } else {
          a.extra = -1;  // no BNDHAP to place it by: no part in this site
          a.length = 0;
        }
      } else {
        // With a site REF of ACGT, a record with REF AC and ALT A lacks GT, so its ALT becomes
        // AGT, of length 1 + 4 - 2 = 3. After this, equal alleles from records with different REFs
        // compare equal.
        if (ev.refLen < maxRefLen && !isBracketed(a)) {
          char* text = alleleText.data() + textUsed;
          std::memcpy(text, a.bases, static_cast<std::size_t>(a.length));
          std::memcpy(text + a.length, ref.bases + ev.refLen, static_cast<std::size_t>(maxRefLen - ev.refLen));
          a.bases = text;
          a.length += maxRefLen - ev.refLen;
          textUsed += static_cast<std::size_t>(a.length);
        }
        const std::size_t k = lookup.find(a);
        // For an unknown allele `find` returns the list's size, which is the index the push_back
        // gives it. k + 1 is therefore right for old and new alleles alike.
        if (k == siteAlleles.size()) {
          siteAlleles.push_back(a);
          siteAlleles.back().extra = 0;
          if (!snpLike) snpLike = a.length == maxRefLen;
        }
        a.extra = static_cast<std::int32_t>(k + 1);
      }
    }
  }
  // One star stands for all the spanning deletions, whatever their number. It comes last, so it
  // does not shift the numbers given above.
  if (spanningDeletions != 0) {
    siteAlleles.push_back(kStar);
    if (!snpLike) snpLike = maxRefLen == 1;
  }
  bool refOnly = false;
  // Without any ALT the site gets NON_REF alone, which keeps it in the modes that also write
  // reference sites.
  if (siteAlleles.empty()) {
    if (emitMode == kEmitVariant) return;
    siteAlleles.push_back(kNonRef);
    refOnly = true;
  }

  if (param->maxAltAlleles > 0 && siteAlleles.size() > static_cast<std::size_t>(param->maxAltAlleles))
    pruneSite(p, silent);
  // Without pruning nothing bounds a site's alleles: one whose genotypes pass
  // the million that the callers' own bound keeps to is refused by name.
  if (param->maxAltAlleles == 0 && siteAlleles.size() > unprunedLimit_) {
    if (!silent)
      std::fprintf(stderr, "Warning: %s: the site at %s:%u is not genotyped: its %zu alternate alleles are more than "
                   "%zu, the most whose genotypes at ploidy %d stay within a million (max_alt_alleles 0 keeps "
                   "them all)\n", algo_->name().c_str(), context_->shard.contig, p + 1, siteAlleles.size(),
                   unprunedLimit_, maxPloidy_);
    // The silent pass leaves here too, so a site that is refused adds nothing to the deletion
    // tracker in either pass.
    return;
  }

  // Taken after pruning, since the maps, the AD lists and the loops below are all sized by it.
  // Allele numbers run from 0 for REF to n.
  const std::size_t n = siteAlleles.size();
  for (std::size_t s = 0; s < likelihoods.size(); ++s) {
    likelihoods[s].ploidy = (*ploidies)[s];
    // An empty `gl` means that the sample has no data at this site; the loops below skip such
    // samples.
    likelihoods[s].gl.clear();
    genotypeAttrs_[s].clear();
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].record == nullptr) continue;
    alleleMaps[i].resize(n + 1);
    try {
      joint::mergeGenotypes(events[i], sampleMaps[i], alleleMaps[i], scratch_, likelihoods, genotypeAttrs_);
    } catch (const joint::ValueCountError& e) {
      failValueCount(i, p, e);
    }
  }

  double qual = std::numeric_limits<double>::quiet_NaN();
  const int r = calcSiteQual(p, ref, siteAlleles, likelihoods, qual, emitMode, callConf, emitConf,
                             genotypeModel, snpLike);
  // calcSiteQual has updated the tracker by now, which is all that a silent pass is for.
  if (r == 0 || silent) return;

  auto hasBndHap = [&](std::size_t k) { return k < bndHaps_.size() && !bndHaps_[k].empty(); };
  // The bases every ALT shares with REF at their ends go, except the one
  // every allele keeps.
  std::int32_t trim = ref.length - 1;
  bool onlyStars = true;
  for (std::size_t k = 0; k < n; ++k) {
    const Allele& a = siteAlleles[k];
    if (a.length == 0) continue;
    onlyStars &= isStar(a);
    if (joint::isSymbolic(a) || hasBndHap(k)) continue;
    // `trim` can only shrink from allele to allele. With REF ACGT, ALT AGT allows 2 and ALT ACCT
    // then lowers it to 1, so the site is written as ACG with AG and ACC. Each allele keeps at
    // least one base.
    trim = std::min(trim, a.length - 1);
    std::int32_t same = 0;
    while (same < trim && a.bases[a.length - 1 - same] == ref.bases[ref.length - 1 - same]) ++same;
    trim = same;
  }
  // A site whose remaining ALTs are all stars has no variant of its own.
  if (r > 0 && onlyStars) return;

  for (std::size_t i = 0; i < events.size(); ++i) {
    const joint::Event& ev = events[i];
    if (ev.record == nullptr) continue;
    std::int64_t dpSum = 0;
    for (std::int32_t s : sampleMaps[i]) {
      if (s < 0 || likelihoods[static_cast<std::size_t>(s)].gl.empty()) continue;
      const std::string& name = (*samples)[static_cast<std::size_t>(s)];
      joint::GenotypeAttr& attr = genotypeAttrs_[static_cast<std::size_t>(s)];
      // A sample without AD, such as one from a reference block, has its whole depth counted for
      // REF.
      if (attr.AD.empty()) {
        attr.AD.assign(n + 1, 0);
        attr.AD[0] = attr.DP;
      }
      for (std::size_t k = 0; k <= n; ++k) {
        // Number k belongs to siteAlleles[k - 1]. Dropped ALTs are left out so that the written
        // values match the remaining ALTs.
        if (k > 0 && siteAlleles[k - 1].length == 0) continue;
        record.addFormat(name, "AD", static_cast<int>(attr.AD[k]));
        if (!attr.SAC.empty()) {
          // SAC holds two values per allele: those of allele 2 are at places 4 and 5.
          record.addFormat(name, "SAC", static_cast<int>(attr.SAC[2 * k]));
          record.addFormat(name, "SAC", static_cast<int>(attr.SAC[2 * k + 1]));
        }
      }
      record.addFormat(name, "DP", static_cast<int>(attr.DP));
      for (const auto& [key, value] : attr.others) record.addFormat(name, key, "%s", value.c_str());
      dpSum += attr.DP;
    }
    const bool here = static_cast<std::uint32_t>(ev.record->pos) == p;
    EventFieldIterator it;
    for (EventFieldIterator::init(&it, ev.record, -1); it.ordinal >= 0; EventFieldIterator::next(&it)) {
      const std::string_view key(it.key, static_cast<std::size_t>(it.keyLength));
      // A record starting here gives all its INFO except keys that describe only itself; one that
      // merely covers the position gives just its depth.
      if (here ? (key == "END" || key == "DB" || key == "BNDHAP") : key != "DP") continue;
      if (it.value == nullptr || it.valueLength == 0) continue;
      if (Annotator::RawData* c = combiner(combiners, key))
        c->accumulate(alleleMaps[i], it.value, static_cast<std::size_t>(it.valueLength));
      // The record states its own depth, so the sum over its samples must not be added as well.
      if (key == "DP") dpSum = -1;
    }
    if (dpSum >= 0) {
      if (Annotator::RawData* c = combiner(combiners, "DP")) {
        const std::string text = std::to_string(dpSum);
        c->accumulate(alleleMaps[i], text.data(), text.size());
      }
    }
  }
  for (auto& [key, c] : combiners) {
    if (!c) continue;
    std::string outKey, value;
    if (c->format(outKey, value)) record.addInfo(outKey, "%s", value.c_str());
    // Needed because the combiners live on into the next site of the window.
    c->reset();
  }

  if (r > 0) {
    std::int64_t dp = 0;
    auto found = record.info.find("DP");
    if (found != record.info.end())
      for (const std::string& v : found->second) dp += std::strtoll(v.c_str(), nullptr, 10);
    // A variant site without depth is not written. The sample fields were added above, so `record`
    // has to be cleared or they would run into the next site.
    if (dp == 0) {
      record.clear();
      return;
    }
  }
  if (r < 0 && refOnly) {
    bool informative = false;
    for (GenotypeLikelihoods& g : likelihoods) {
      if (g.gl.empty()) continue;
      double sum = 0;
      for (double v : g.gl) sum += v;
      // Likelihoods that sum to nearly zero do not tell the genotypes apart: {0, 0, 0} is cleared,
      // {0, -3, -30} sums to -33 and counts as informative.
      if (sum > -0.09)
        g.gl.clear();
      else
        informative = true;
    }
    if (!informative) {
      if (emitMode != kEmitAll) {
        record.clear();
        return;
      }
      // In mode "all" the site is still written, but without a quality.
      qual = std::numeric_limits<double>::quiet_NaN();
    }
  }
  bool anyBndHap = false;
  for (std::size_t k = 0; k < n; ++k) anyBndHap |= siteAlleles[k].length > 0 && hasBndHap(k);
  // As soon as one remaining ALT has a haplotype, each remaining ALT gets an item, empty if need
  // be, so that the list stays in step with the ALTs.
  if (anyBndHap)
    for (std::size_t k = 0; k < n; ++k)
      if (siteAlleles[k].length > 0) record.addInfo("BNDHAP", "%s", hasBndHap(k) ? bndHaps_[k].c_str() : "");

  ref.length -= trim;
  for (std::size_t k = 0; k < n; ++k) {
    Allele& a = siteAlleles[k];
    a.extra = 0;
    // Exempts the same alleles as the loop that computed `trim`; cutting others would remove bases
    // that were not compared.
    if (a.length > 0 && !joint::isSymbolic(a) && !hasBndHap(k)) a.length -= trim;
  }
  annotate(p, ref, siteAlleles, likelihoods, nullptr, qual, nullptr, nullptr);
}
