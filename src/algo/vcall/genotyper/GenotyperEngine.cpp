// GenotyperEngine.cpp: the Genotyper's window procedure and its given alleles.
#include "algo/vcall/genotyper/GenotyperEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "algo/activeregion/GivenRecord.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Calls variants one window at a time. With given alleles, collectGivenAlleles first sorts their
// records into SNP, indel and other sites and narrows the window to them. process then fetches the
// reference, the dbSNP events and the reads, fills the pileup, and walks the positions in order,
// choosing for each the SNP step, the indel step, a bare record or nothing. The reference bases,
// the pileup and the site maps are members shared by these steps, so they must be filled for the
// current window before the walk starts.
constexpr std::uint32_t kIndelPadding = 200;

// A usable given ALT: bases only, and none of them N, so that every base has
// a code in the likelihood tables. It is upper-cased in place (the line is
// this engine's own copy).
bool usableGivenAlt(const Allele& a) {
  if (a.length == 0) return false;
  if (static_cast<unsigned char>(a.bases[0]) < 32) return false;  // symbolic
  // The whole allele is checked before a letter is changed, so a rejected one keeps its original
  // text.
  for (std::int32_t i = 0; i < a.length; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(a.bases[i])));
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') return false;
  }
  char* bases = const_cast<char*>(a.bases);
  for (std::int32_t i = 0; i < a.length; ++i)
    bases[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(bases[i])));
  return true;
}

}  // namespace

// The row length is read through the table pointer, so Genotyper::init must have built the table.
// Each sample's ploidy is set once here and is not touched by clearSampleGLs.
Genotyper::Engine::Engine(AlgoContext* context, Genotyper* genotyper)
    : VariantCallAlgo::Engine(context, genotyper),
      param_(genotyper->param()),
      rowLength_(genotyper->param().table->rowLength()),
      bases_(3, 0) {
  sampleGLs_.resize(samples->size());
  for (GenotypeLikelihoods& g : sampleGLs_) g.ploidy = param_.ploidy;
  // A record's genotypes and its haplotypes both grow with its ALTs: the
  // tighter of the two bounds holds.
  const std::size_t byGenotypes = static_cast<std::size_t>(defaultMaxAltAlleles(param_.ploidy));
  if (byGenotypes <= activeregion::kMaxGivenAlts) {
    givenAltLimit_ = byGenotypes;
    givenAltLimitText_ = "are more than " + std::to_string(byGenotypes) + ", the most whose genotypes at ploidy " +
                         std::to_string(param_.ploidy) + " stay within a million";
  } else {
    givenAltLimit_ = activeregion::kMaxGivenAlts;
    givenAltLimitText_ = "are more than " + std::to_string(activeregion::kMaxGivenAlts) +
                         ", the most one site scores reads against";
  }
}

Genotyper::Engine::~Engine() = default;

// Empties the values only; the entries stay, one per sample.
void Genotyper::Engine::clearSampleGLs() {
  for (GenotypeLikelihoods& g : sampleGLs_) g.gl.clear();
}

// Writes a record without likelihoods: the values of an earlier site are cleared first, and NaN is
// passed where a number would go. The REF allele points into refBases, so p must lie in the
// fetched reference.
void Genotyper::Engine::writeBareRecord(std::uint32_t p, const std::vector<Allele>& alts,
                                        const std::list<Read*>& reads) {
  clearSampleGLs();
  Allele ref(&refBases[p - refStart], 1);
  annotate(p, ref, alts, sampleGLs_, &reads, std::numeric_limits<double>::quiet_NaN(), nullptr,
           nullptr);
}

void Genotyper::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchDbTimer = ProfileTimer::get("fetch_db");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* const indelTimer = ProfileTimer::get("calc_indel");
  static ProfileTimer* const overlapTimer = ProfileTimer::get("find_overlaps");
  static ProfileTimer* const snpTimer = ProfileTimer::get("calc_snp");
  static ProfileTimer* const variantTimer = ProfileTimer::get("variant");

  // The reads still needed start at the next window.
  neededStart_ = to;
  // neededStart_ was taken from the full window above, before collectGivenAlleles can pull `to`
  // back.
  const bool given = givenCache != nullptr;
  if (given && !collectGivenAlleles(from, to)) return;
  resetPileup(static_cast<int>(to - from));
  pileupFrom_ = from;

  const bool snps = (param_.varTypes & Param::kSnp) != 0;
  const bool indels = (param_.varTypes & Param::kIndel) != 0;
  {
    TimerScope timed(fetchRefTimer);
    // Indel work gets 200 more bases on each side: window 1000-1500 fetches 800-1700. Near the
    // contig start the test avoids unsigned wrap-around, so from = 150 gives 0.
    const std::uint32_t start = indels ? (from > kIndelPadding ? from - kIndelPadding : 0) : from;
    const std::uint32_t end = indels ? to + kIndelPadding : to;
    refBases.resize(end - start);
    const std::int32_t got = context_->reference->fetch(context_->shard.contig, start, end, refBases.data());
    // A failed read ends the run; only a window past the contig's end is empty.
    if (got < 0)
      throw std::runtime_error(formatErrorMessage("%s: failed to read the reference at %s:%u-%u",
                                                  algo_->name().c_str(), context_->shard.contig, start + 1, end));
    if (got == 0) {
      refBases.clear();
      refStart = refEnd = 0;
      return;
    }
    // Fewer bases than asked for means that the contig ends early. If 600 bases come back from
    // start 800, refEnd is 1400 and a window end of 1500 is cut to 1400, which keeps the walk
    // inside refBases.
    refBases.resize(static_cast<std::size_t>(got));
    refStart = start;
    refEnd = start + static_cast<std::uint32_t>(got);
    to = std::min(to, refEnd);
    if (from >= to) return;
  }
  {
    TimerScope timed(fetchDbTimer);
    dbsnpEvents.clear();
    if (dbsnpCache) {
      dbsnpCache->advance(from, to);
      std::vector<const VCFCache::Event*> events;
      dbsnpCache->getEvents(from, to, events);
      dbsnpEvents.assign(events.begin(), events.end());
    }
  }
  std::list<Read*> reads;
  {
    TimerScope timed(fetchTimer);
    context_->reads->getReads(from, to, param_.readFlagMask, reads);
    reads.remove_if([this](Read* r) { return sampleOf(*r) < 0; });
  }
  if (reads.empty() && emitMode != VariantCallAlgo::kEmitAll) return;

  // With given alleles indelSites_ is already filled, and a search of the reads would add sites
  // nobody asked for.
  if (indels && !given) {
    TimerScope timed(indelTimer);
    findIndelCandidates(reads, from, to);
  }
  if (snps && (!given || !givenSnpSites_.empty())) {
    // The table has pair rows for ploidy 2 only, so other ploidies add overlapping mates as
    // separate reads. The split works on a copy, because the record steps below still take the
    // full list.
    if (param_.ploidy == 2) {
      std::list<Read*> single = reads, pairs;
      {
        TimerScope timed(overlapTimer);
        extractMateOverlapPairs(single, pairs);
      }
      TimerScope timed(snpTimer);
      addReads(single, from, to);
      addReadPairs(pairs, from, to);
    } else {
      TimerScope timed(snpTimer);
      addReads(reads, from, to);
    }
  }

  TimerScope timed(variantTimer);
  for (std::uint32_t p = from; p < to; ++p) {
    if (given) {
      auto other = givenOtherSites_.find(p);
      if (other != givenOtherSites_.end()) {
        // A given record without a usable ALT has nothing to genotype, so it gets a bare record
        // with no ALTs, or none at all.
        if (emitMode == VariantCallAlgo::kEmitAll) writeBareRecord(p, {}, reads);
        continue;
      }
    }
    // Only a reference base with a code in the likelihood tables can be
    // genotyped: N and IUPAC codes skip the SNP step.
    if (snps && kBaseCode[static_cast<unsigned char>(refAt(p))] < 4) {
      const std::int32_t d = depth(p), x = deletions(p);
      // Deletions may be at most 5% of the coverage: with 95 bases, 4 deletions pass (4 <= 4.95)
      // and 6 do not (6 > 5.05). A position without bases fails whatever its deletions.
      const bool pass = d > 0 && x <= 0.05 * (d + x);
      if (!given) {
        // Without given alleles, emit-all genotypes even a position that failed the test; a given
        // site that failed gets a bare record listing its ALTs instead.
        if (pass || emitMode == VariantCallAlgo::kEmitAll) genotypeSnp(p, from, reads);
      } else if (auto site = givenSnpSites_.find(p); site != givenSnpSites_.end()) {
        if (pass) {
          genotypeSnp(p, from, reads);
        } else if (emitMode == VariantCallAlgo::kEmitAll) {
          std::vector<Allele> alts;
          for (const auto& pair : site->second) alts.push_back(pair.second);
          writeBareRecord(p, alts, reads);
        }
      }
    }
    // Outside the test of the reference base, so an indel can be called at an N too. One position
    // may yield both kinds, the SNP first.
    if (indels && indelSites_.count(p) != 0) genotypeIndel(p, from, reads);
  }
}

// Returns whether the window holds a given site to work on, and shrinks from and to to the span of
// the records placed in it.
bool Genotyper::Engine::collectGivenAlleles(std::uint32_t& from, std::uint32_t& to) {
  indelSites_.clear();
  givenSnpSites_.clear();
  givenOtherSites_.clear();
  std::vector<const VCFCache::Event*> events;
  givenCache->advance(from, to);
  givenCache->getEvents(from, to, events);
  // These start crossed so that the first placed record sets both. from and to stay unchanged
  // during the loop, as the window tests need the original bounds. If no record is placed they end
  // up crossed, but then the maps are empty and the false result stops process.
  std::uint32_t lo = to, hi = from;
  std::vector<Allele> alts;
  for (const VCFCache::Event* e : events) {
    if (e->pos < 0) continue;
    // Records are placed at their trimmed position and belong to the window
    // holding it, so a record that starts in the window before and is
    // trimmed into this one is read here, and each position is decided in
    // one window whatever the window and shard borders.
    std::uint32_t v = static_cast<std::uint32_t>(e->pos);
    Allele ref;
    if (!activeregion::givenRecordAlleles(*e, ref, alts)) continue;
    if (static_cast<unsigned char>(ref.bases[0]) >= 32) {
      char* refText = const_cast<char*>(ref.bases);  // the line is this engine's own copy
      for (std::int32_t i = 0; i < ref.length; ++i)
        refText[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(refText[i])));
    }
    // The predicate also upper-cases the ALTs it keeps, which the comparison with the upper-cased
    // REF below relies on. The others go one by one, so a record survives with its usable ALTs,
    // and only those count towards the limit.
    std::erase_if(alts, [](const Allele& a) { return (a.length == 1 && a.bases[0] == '*') || !usableGivenAlt(a); });
    if (alts.size() > givenAltLimit_) {
      activeregion::warnGivenRecordSkipped(algo_->name(), givenCache->path(), *e, alts.size(), givenAltLimitText_);
      continue;
    }
    if (ref.length == 0 || alts.empty()) {
      if (v < from || v >= to) continue;
      // A site already held by an earlier record is kept as it is.
      if (givenOtherSites_.count(v) == 0 && givenSnpSites_.count(v) == 0 && indelSites_.count(v) == 0)
        givenOtherSites_[v].emplace_back(ref, Allele());
      lo = std::min(lo, v);
      hi = std::max(hi, v + 1);
      continue;
    }
    // The common suffix, then the common prefix, keeping a base of each allele.
    auto shared = [&](bool suffix) {
      // Counts the bases that REF and all ALTs share at one end, stopping while the shortest
      // allele still has one left.
      std::int32_t c = 0;
      for (;; ++c) {
        if (c >= ref.length - 1) return c;
        const char r = suffix ? ref.bases[ref.length - 1 - c] : ref.bases[c];
        for (const Allele& a : alts) {
          if (c >= a.length - 1) return c;
          if ((suffix ? a.bases[a.length - 1 - c] : a.bases[c]) != r) return c;
        }
      }
    };
    // REF ATG, ALT ACG at 100 loses the G, then the A, and becomes T/C at 101. The suffix must go
    // first to keep an indel leftmost: CAA/CA at 100 becomes CA/C at 100, while prefix first would
    // give AA/A at 101.
    const std::int32_t tail = shared(true);
    ref.length -= tail;
    for (Allele& a : alts) a.length -= tail;
    const std::int32_t head = shared(false);
    ref.bases += head;
    ref.length -= head;
    for (Allele& a : alts) {
      a.bases += head;
      a.length -= head;
    }
    v += static_cast<std::uint32_t>(head);
    if (v < from || v >= to) continue;
    const int kind = getVarType(ref, alts);
    // Equality, not a bit test: a record with both bits set falls through to the indel branch. In
    // either map the first record at a position wins, and the check before the loop lets all its
    // ALTs in together.
    if (kind == Param::kSnp) {
      if ((param_.varTypes & Param::kSnp) && givenSnpSites_.count(v) == 0)
        for (const Allele& a : alts) givenSnpSites_[v].emplace_back(ref, a);
    } else if ((kind & Param::kIndel) && (param_.varTypes & Param::kIndel) && indelSites_.count(v) == 0) {
      for (const Allele& a : alts) indelSites_[v].emplace_back(ref, a);
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v + 1);
  }
  from = lo;
  to = hi;
  return !givenSnpSites_.empty() || !indelSites_.empty() || !givenOtherSites_.empty();
}
