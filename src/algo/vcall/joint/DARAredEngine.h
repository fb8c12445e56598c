// DARAredEngine.h: the per-thread engine of the joint genotyper: it reads
// every input gVCF through its own readers and genotypes site by site.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "algo/vcall/joint/AltAllelePruning.h"
#include "algo/vcall/joint/DARAreded.h"
#include "algo/vcall/joint/JointSite.h"
#include "readdata/vcf/Allele.h"

// A deletion called at `start` whose deleted bases end before `end`.
struct TrackedDeletion {
  std::uint32_t start;
  std::uint32_t end;
};

// Used by its worker thread only. Calls within a shard: beginShard, process
// per window in increasing order, endShard. The algorithm's lists (sample
// maps, ploidies, header) are shared read-only.
class DARAreded::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(AlgoContext* context, DARAreded* algo);
  ~Engine() override;

  // Also replays, without writing, the sites before the shard whose
  // deletions reach into it, so that the deletion tracker starts as a run
  // over the whole contig would have it.
  void beginShard() override;
  // Joint genotyping of every site of [from, to).
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override;

  // calcQual, then the spanning-deletion bookkeeping: a star allele at a
  // position no called deletion covers is dropped (length 0), and every
  // called allele shorter than REF is tracked as a deletion. Positions come
  // in increasing order within a shard. Returns calcQual's count of ALTs
  // (less the dropped stars) or, with none left, -1 (emit modes confident
  // and all) or 0.
  int calcSiteQual(std::uint32_t position, const Allele& ref, std::vector<Allele>& alts,
                   const std::vector<GenotypeLikelihoods>& likelihoods, double& qual, int emitMode,
                   double callConf, double emitConf, int genotypeModel, bool snpLike);

  const DARAreded::Param* param;
  std::vector<std::vector<std::int32_t>> sampleMaps;
  std::vector<std::vector<std::int32_t>> alleleMaps;  // per input, for the current site
  std::vector<std::unique_ptr<VCFCache>> caches;      // per-thread copies, one per input
  const std::vector<std::int32_t>* ploidies;
  std::vector<Allele> siteAlleles;
  std::vector<GenotypeLikelihoods> likelihoods;  // one per output sample
  std::vector<char> alleleText;                  // extended ALTs of the current site
  std::list<TrackedDeletion> deletions;

 private:
  // One input's records of the window and the ones covering the position
  // under work.
  struct InputWindow {
    std::vector<const VCFCache::Event*> events;  // file order
    std::size_t cursor = 0;
    std::vector<const VCFCache::Event*> live;  // started and not yet ended
  };
  using Combiners = std::map<std::string, std::unique_ptr<Annotator::RawData>, std::less<>>;

  // The window's sites; `silent` only keeps the deletion tracker.
  void genotypeWindow(std::uint32_t from, std::uint32_t to, bool silent);
  // Moves every input's live list to p and sets siteEvents_; false when the
  // position is no site (nothing covers it, or in variant mode nothing
  // starts there).
  bool gatherRecords(std::uint32_t p);
  void genotypeSite(std::uint32_t p, bool silent, Combiners& combiners);
  // Keeps the max_alt_alleles best supported site alleles, saying so unless
  // `silent`; the breakend haplotypes follow their alleles.
  void pruneSite(std::uint32_t p, bool silent);
  Annotator::RawData* combiner(Combiners& combiners, std::string_view key);
  // A count error of input i, with its file, position and sample.
  [[noreturn]] void failValueCount(std::size_t input, std::uint32_t p, const joint::ValueCountError& e) const;

  DARAreded* algo_;
  std::vector<InputWindow> windows_;
  std::vector<joint::Event> siteEvents_;
  std::vector<std::string> bndHaps_;
  std::vector<joint::GenotypeAttr> genotypeAttrs_;
  std::vector<std::int32_t> scratch_;
  std::vector<std::uint32_t> candidates_;
  std::vector<PruneInput> pruneInputs_;
  std::int32_t maxPloidy_ = 1;     // the largest of `ploidies`
  std::size_t unprunedLimit_ = 0;  // the most alleles of a site kept when nothing prunes
};
