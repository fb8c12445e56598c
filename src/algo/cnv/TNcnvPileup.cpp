// TNcnvPileup.cpp: TNcnv's per-thread allele counting at the target positions
// of each window, the heterozygosity test of the normal sample, and the merge
// of every shard's het sites in genome order.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/math/distributions/binomial.hpp>

#include "algo/cnv/TNcnv.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/FAHandle.h"

namespace cnv {

namespace {

long double balancedPValue(std::int64_t depth, std::int64_t minor) {
  const boost::math::binomial_distribution<long double> balanced(static_cast<long double>(depth), 0.5L);
  return 2 * boost::math::cdf(balanced, static_cast<long double>(minor));
}

// Depths past 32 bits (never met in practice) have no key and are not kept.
bool hetTestKey(std::int64_t depth, std::int64_t minor, std::uint64_t& key) {
  if (depth < 0 || depth > 0xFFFFFFFFLL) return false;
  key = static_cast<std::uint64_t>(depth) << 32 | static_cast<std::uint32_t>(minor);
  return true;
}

}  // namespace

long double HetTestTable::pValue(std::int64_t depth, std::int64_t minor) {
  std::uint64_t key;
  if (!hetTestKey(depth, minor, key)) return balancedPValue(depth, minor);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pValues_.find(key);
    if (it != pValues_.end()) return it->second;
  }
  // Computed outside the lock; two threads may both compute a pair, with the
  // same result.
  const long double p = balancedPValue(depth, minor);
  std::lock_guard<std::mutex> lock(mutex_);
  pValues_.emplace(key, p);
  return p;
}

long double HetTestMemo::pValue(std::int64_t depth, std::int64_t minor) {
  std::uint64_t key;
  if (!hetTestKey(depth, minor, key)) return balancedPValue(depth, minor);
  auto it = pValues_.find(key);
  if (it == pValues_.end())
    it = pValues_.emplace(key, shared_ ? shared_->pValue(depth, minor) : balancedPValue(depth, minor)).first;
  return it->second;
}

void hetSiteCounts(const std::int32_t* counters, char refBase, const HetPileupSettings& settings, bool test,
                   std::int32_t& refCount, std::int32_t& altCount, HetTestMemo* memo) {
  refCount = altCount = 0;
  const std::int64_t d = static_cast<std::int64_t>(counters[0]) + counters[1] + counters[2] + counters[3];
  if (d + counters[4] < settings.minRawReads) return;
  // At a reference base other than A, C, G or T there is no reference count.
  const std::uint8_t slot = baseIndexTable()[static_cast<unsigned char>(refBase)];
  if (slot > 3) return;
  const std::int32_t r = counters[slot];
  if (test) {
    // The most frequent of A, C, G and T: N never stands for an allele.
    const std::int32_t m = std::max({counters[0], counters[1], counters[2], counters[3]});
    if (m == 0 || m == d) return;
    // Two-sided: twice the lower tail at 1:1, compared without clamping.
    const long double p = memo ? memo->pValue(d, d - m) : balancedPValue(d, d - m);
    if (!(p > settings.pThresh)) return;
  }
  refCount = r;
  altCount = static_cast<std::int32_t>(d - r);
}

class TNcnv::Result : public Algo::Result {
 public:
  std::vector<HetSite> tumorSites;
  std::vector<HetSite> normalSites;
};

class TNcnv::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, TNcnv* algo)
      : Algo::Engine(threadContext, algo), algo_(algo), hetTests_(&algo->hetTests()) {
    // Which sample each of the header's samples counts for: 0 normal, 1
    // tumor, -1 neither. A name given for both counts as the normal.
    if (threadContext->reads)
      for (const char* s : threadContext->reads->headerSet().samples())
        sampleRole_.push_back(algo->normalSample() == s ? 0 : algo->tumorSample() == s ? 1 : -1);
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    targetCursor_ = 0;
    contig_.clear();
  }

  void process(std::uint32_t from, std::uint32_t to) override;

  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<Result>();
    if (!algo_->noReadInput()) {
      result->tumorSites = std::move(tumorSites_);
      result->normalSites = std::move(normalSites_);
    }
    tumorSites_.clear();
    normalSites_.clear();
    return result;
  }

 private:
  // Marks the window positions inside targets; false when there are none.
  bool markTargets(const std::vector<NamedInterval>& targets, std::uint32_t from, std::uint32_t windowEnd);
  void countRead(Read& read, std::uint32_t from, std::uint32_t windowEnd, std::int32_t* counters);

  TNcnv* algo_;
  std::vector<int> sampleRole_;
  std::vector<char> reference_;
  std::size_t targetCursor_ = 0;
  std::string contig_;
  // Five counters (A, C, G, T, N) per window position, per sample; all 0 and
  // unmarked outside the targets.
  std::vector<std::int32_t> normalCounts_;
  std::vector<std::int32_t> tumorCounts_;
  std::vector<std::uint8_t> marked_;
  // The marked positions as runs [first, last) of window offsets, in order:
  // a read's bases are counted run by run, with no test per base.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> markedRuns_;
  std::vector<HetSite> normalSites_;
  std::vector<HetSite> tumorSites_;
  HetTestMemo hetTests_;
};

bool TNcnv::Engine::markTargets(const std::vector<NamedInterval>& targets, std::uint32_t from,
                                std::uint32_t windowEnd) {
  const std::size_t n = windowEnd - from;
  marked_.assign(n, 0);
  markedRuns_.clear();
  bool any = false;
  // Targets are in start order, so the scan resumes where the last window's
  // ended.
  for (std::size_t i = targetCursor_; i < targets.size(); ++i) {
    const NamedInterval& t = targets[i];
    if (t.end <= from) {
      targetCursor_ = i + 1 < targets.size() ? i + 1 : i;
      continue;
    }
    if (t.start >= windowEnd) break;
    targetCursor_ = i;
    const std::uint32_t lo = std::max(t.start, from), hi = std::min(t.end, windowEnd);
    std::fill(marked_.begin() + (lo - from), marked_.begin() + (hi - from), std::uint8_t{1});
    // Targets may overlap: a run that meets the last one extends it, so no
    // base is counted twice.
    if (!markedRuns_.empty() && lo - from <= markedRuns_.back().second)
      markedRuns_.back().second = std::max(markedRuns_.back().second, hi - from);
    else
      markedRuns_.emplace_back(lo - from, hi - from);
    any = true;
  }
  return any;
}

void TNcnv::Engine::countRead(Read& read, std::uint32_t from, std::uint32_t windowEnd, std::int32_t* counters) {
  const char* bases = read.getBases();
  const std::uint8_t* quals = read.getQuals();
  const std::array<std::uint8_t, 256>& slot = baseIndexTable();
  const int minBaseQual = algo_->settings().minBaseQual;
  CigarBlockIter it;
  read.beginBlocks(it, from, windowEnd, Read::SNP);
  while (read.nextBlock(it)) {
    // The walk's query cursor starts at 0 and only grows. A block that runs
    // past the read's bases (a CIGAR longer than the sequence) stops there.
    if (it.queryStart < 0 || it.queryStart >= read.len) continue;
    const std::uint32_t room = static_cast<std::uint32_t>(read.len - it.queryStart);
    const std::uint32_t first = it.refStart - from;
    const std::uint32_t last = (it.refEnd - it.refStart > room ? it.refStart + room : it.refEnd) - from;
    const std::int32_t shift = it.queryStart - static_cast<std::int32_t>(first);
    for (const auto& [runFirst, runLast] : markedRuns_) {
      if (runFirst >= last) break;
      // Locals: the counters' stores could otherwise alias the run bounds.
      const std::uint32_t lo = std::max(first, runFirst), hi = std::min(last, runLast);
      for (std::uint32_t k = lo; k < hi; ++k) {
        const std::int32_t q = static_cast<std::int32_t>(k) + shift;
        if (quals[q] >= minBaseQual) ++counters[5 * k + slot[static_cast<unsigned char>(bases[q])]];
      }
    }
  }
}

void TNcnv::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  if (algo_->noReadInput()) return;
  const char* contig = context_->shard.contig;
  reference_.resize(to - from);
  std::int32_t got;
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch_ref");
    TimerScope timing(timer);
    // A failed fetch would lose the window's sites silently: it ends the run.
    got = context_->reference->fetchOrThrow(algo_->name(), contig, from, to, reference_.data());
  }
  if (got <= 0) return;
  const std::uint32_t windowEnd = from + static_cast<std::uint32_t>(got);

  const std::vector<NamedInterval>* targets = algo_->findTargets(contig);
  if (!targets) return;
  if (contig_ != contig) {
    contig_ = contig;
    targetCursor_ = 0;
  }
  bool any;
  {
    static ProfileTimer* const timer = ProfileTimer::get("initial_location");
    TimerScope timing(timer);
    any = markTargets(*targets, from, windowEnd);
  }
  if (!any) return;

  ReadList reads;
  context_->reads->getReads(from, windowEnd, algo_->readFlagMask(), reads);
  const std::size_t n = windowEnd - from;
  normalCounts_.assign(5 * n, 0);
  tumorCounts_.assign(5 * n, 0);
  {
    static ProfileTimer* const timer = ProfileTimer::get("find_interval");
    TimerScope timing(timer);
    const int minMapQual = algo_->settings().minMapQual;
    for (Read* read : reads) {
      if (read->len <= 0 || read->pos == read->end) continue;
      const ReadGroup* group = read->readGroup;
      if (!group || group->sampleIndex < 0 || static_cast<std::size_t>(group->sampleIndex) >= sampleRole_.size())
        continue;
      const int role = sampleRole_[static_cast<std::size_t>(group->sampleIndex)];
      if (role < 0) continue;
      if (read->mapq < minMapQual) continue;
      countRead(*read, from, windowEnd, role == 0 ? normalCounts_.data() : tumorCounts_.data());
    }
  }

  const HetPileupSettings& settings = algo_->settings();
  for (std::size_t k = 0; k < n; ++k) {
    if (!marked_[k]) continue;
    std::int32_t ref, alt;
    hetSiteCounts(&normalCounts_[5 * k], reference_[k], settings, true, ref, alt, &hetTests_);
    if (ref == 0 && alt == 0) continue;
    const std::uint32_t position = from + static_cast<std::uint32_t>(k);
    normalSites_.push_back({contig_, position, ref, alt});
    hetSiteCounts(&tumorCounts_[5 * k], reference_[k], settings, false, ref, alt);
    if (ref != 0 || alt != 0) tumorSites_.push_back({contig_, position, ref, alt});
  }
}

std::unique_ptr<Algo::Engine> TNcnv::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void TNcnv::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  if (noReadInput_) return;
  auto* sites = static_cast<Result*>(result.get());
  normalSites_.insert(normalSites_.end(), std::make_move_iterator(sites->normalSites.begin()),
                      std::make_move_iterator(sites->normalSites.end()));
  tumorSites_.insert(tumorSites_.end(), std::make_move_iterator(sites->tumorSites.begin()),
                     std::make_move_iterator(sites->tumorSites.end()));
}

}  // namespace cnv
