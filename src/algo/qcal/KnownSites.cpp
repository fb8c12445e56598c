// KnownSites.cpp: known sites from indexed VCF files, read through VCFCache.
#include "algo/qcal/KnownSites.h"

#include <algorithm>
#include <stdexcept>

#include "readdata/vcf/VCFCache.h"

namespace {

// Turns the VCF events that overlap a window into half-open intervals clipped to that window.
// openKnownSites checks the contigs before it builds the first source; copy then gives each caller
// a source with its own VCFCache and event list. A caller selects a contig, then collects its
// windows in increasing order.
class VcfKnownSites : public KnownSites {
 public:
  explicit VcfKnownSites(const std::string& path) : cache_(std::make_unique<VCFCache>(path)) {}
  // A copy reads through its own stream and shares the main cache's index.
  explicit VcfKnownSites(const VCFCache& main) : cache_(std::make_unique<VCFCache>(main)) {}

  std::unique_ptr<KnownSites> copy() const override { return std::make_unique<VcfKnownSites>(*cache_); }
  void setContig(const char* contig) override { cache_->setContig(contig); }
  void collect(std::uint32_t begin, std::uint32_t end,
               std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) override {
    events_.clear();
    cache_->advance(begin, end);
    cache_->getEvents(begin, end, events_);
    for (const VCFCache::Event* e : events_) {
      // The position is signed: cast directly, -1 would become 4294967295 and win the max below,
      // so it is raised to 0 first.
      const std::uint32_t start = static_cast<std::uint32_t>(std::max<std::int32_t>(e->pos, 0));
      // For window [100, 200), a site [95, 103) is appended as [100, 103).
      out.emplace_back(std::max(start, begin), std::min(e->end, end));
    }
  }

 private:
  std::unique_ptr<VCFCache> cache_;
  std::vector<const VCFCache::Event*> events_;
};

}  // namespace

KnownSites::~KnownSites() = default;

std::unique_ptr<KnownSites> openKnownSites(const std::string& algoName, const std::string& path,
                                           FAHandle* reference) {
  if (!checkVcfContigs(reference, path, false))
    throw std::invalid_argument(algoName + ": Contigs in vcf " + path + " are not compatible with reference");
  return std::make_unique<VcfKnownSites>(path);
}
