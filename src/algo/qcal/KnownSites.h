// KnownSites.h: the known polymorphic sites (dbSNP and the like) whose bases
// recalibration does not count, read per window by each engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FAHandle;

// One source of sites, windowed over one contig at a time. The algorithm
// opens one per file; each engine works on its own copy.
class KnownSites {
 public:
  virtual ~KnownSites();
  // A copy for one engine thread; the original must outlive it.
  virtual std::unique_ptr<KnownSites> copy() const = 0;
  // Selects the contig of the next windows; a contig without sites yields none.
  virtual void setContig(const char* contig) = 0;
  // Appends [start, end) of every site that overlaps [begin, end), clipped to
  // it, in file order. Windows come in increasing order within a contig.
  virtual void collect(std::uint32_t begin, std::uint32_t end,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) = 0;
};

// Opens the sites of the indexed VCF file at `path` for algorithm `algoName`,
// checking its contigs against the reference. Throws std::invalid_argument
// when the contigs disagree and the reader's exceptions when the file or its
// index cannot be read.
std::unique_ptr<KnownSites> openKnownSites(const std::string& algoName, const std::string& path,
                                           FAHandle* reference);
