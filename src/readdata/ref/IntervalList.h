// IntervalList.h: the user's intervals (region strings, BED files, Picard-style interval
// lists) held per contig, with the operations that normalise and check them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"
#include "readdata/ref/Interval.h"
#include "readdata/ref/RegionMap.h"

// The kind of the latest file loaded into a list.
enum class IntervalListKind : std::uint32_t { kRegions = 0, kPicard = 1, kBed = 2 };

// Contig name -> its intervals sorted by (start, end).
using TargetMap = std::map<std::string, std::vector<NamedInterval>>;

// Filled on one thread by any number of parseRegions/load calls, each adding to what is
// there; then normalised (pad, sortMerge, ...) and only read. Every failure is written
// to stderr and reported by a false result; nothing throws except getTargets. After a
// failure the list keeps what was added before it; callers treat the failure as fatal.
// NamedInterval::contig and header()[i].name point into the list: they die with it.
class IntervalList {
 public:
  IntervalList();
  ~IntervalList();
  IntervalList(const IntervalList&) = delete;
  IntervalList& operator=(const IntervalList&) = delete;

  // Adds comma-separated region strings ("chr1:100-200,chr2"); empty pieces are skipped.
  bool parseRegions(const char* text);
  // Adds the intervals of a local file: a Picard-style interval list, a BED file, or a
  // file of region strings, one per line (recognised from its first lines).
  bool load(const std::string& path);

  // Widens (amount > 0) or narrows (amount < 0) every non-empty interval; the start
  // stops at 0, the end is not clipped to the contig.
  void pad(std::int32_t amount);
  // Sorts each contig's intervals by (start, end), drops empty ones and joins the
  // overlapping or touching ones, joining their names with "|".
  void sortMerge();
  // Moves the boundary of each overlapping neighbour pair to the middle of the overlap.
  void splitOverlaps();
  // Cuts every interval of at least 2 * binSize bases into floor(len / binSize) nearly
  // equal pieces named "<name>_<j>". A binSize of 0 leaves the intervals whole.
  void splitLong(std::uint64_t binSize);
  // Appends every interval, in contig-index order, to `out` (names and strands dropped).
  void getContigRanges(RegionMap& out) const;
  // Checks the list's contigs against a contig list: the reference's (againstReads
  // false) or the merged input header's (againstReads true). Writes the reason to stderr
  // and returns false on a mismatch. Against the reference, an interval that starts past
  // its contig's end is a mismatch too.
  bool checkContigs(const std::vector<Contig>& contigs, bool againstReads) const;
  // Intervals per contig name, sorted; built on the first call after a change. Any
  // number of threads may call it at once (the algorithms' inits do) once the list no
  // longer changes. Throws std::runtime_error for a list that holds only region strings
  // (it has no target information).
  const TargetMap& getTargets();

  IntervalListKind kind() const { return kind_; }
  // The path of the latest load; names the file in contig-check messages.
  const std::string& sourcePath() const { return sourcePath_; }
  // The "@SQ" contigs of the Picard-style lists loaded, {name, 0, length}, in file order.
  const std::vector<Contig>& header() const { return header_; }
  // Contig name -> index into perContig(), in order of first appearance.
  const std::map<std::string, std::int32_t>& contigIndex() const { return contigIndex_; }
  // Intervals per contig index, in input order until sortMerge.
  const std::vector<std::vector<NamedInterval>>& perContig() const { return perContig_; }
  // The number of intervals in the list when the latest load ended; 0 before any load.
  std::int64_t loadedCount() const { return loadedCount_; }

 private:
  bool detectKind(std::FILE* f, IntervalListKind& kind);
  bool loadRegionFile(std::FILE* f);
  bool loadBed(std::FILE* f);
  bool loadPicard(std::FILE* f);
  using ContigIndexMap = std::map<std::string, std::int32_t>;
  ContigIndexMap::iterator enterContig(const std::string& name);
  void add(const std::string& contig, std::uint32_t start, std::uint32_t end, std::uint8_t reverse,
           std::string name);
  void checkHeaderContig(const std::string& name, std::uint32_t length, int line, int& errors);

  IntervalListKind kind_ = IntervalListKind::kRegions;
  std::string sourcePath_;
  std::vector<Contig> header_;
  ContigIndexMap contigIndex_;
  // Position in header_ of each "@SQ" contig. Kept apart from contigIndex_ because
  // region strings and BED files may enter contigs the header does not hold, and a
  // header contig may have been entered by them first.
  std::map<std::string, std::int32_t> headerPos_;
  std::vector<std::vector<NamedInterval>> perContig_;
  TargetMap targets_;
  std::mutex targetsMutex_;  // held while targets_ is built or looked at
  std::int64_t loadedCount_ = 0;
  // Region-string names that look like file names: a missing file is named as such.
  std::set<std::string> fileLikeNames_;
};
