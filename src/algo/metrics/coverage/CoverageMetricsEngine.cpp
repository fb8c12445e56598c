// CoverageMetricsEngine.cpp: per-window depth counting of CoverageMetrics:
// the bases of every read group at every position, overlapping mates counted
// by count_type, one per-locus line per position into the shard's temporary
// file, and the shard's group and rank statistics.
#include "algo/metrics/coverage/CoverageMetricsEngine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace {

// Reference bases fetched on each side of a window.
constexpr std::uint32_t kRefMargin = 200;
// Slots of a count record.
constexpr int kDepth = 0, kN = 5, kDel = 6;
// Templates this short are trimmed so that the mates' read-through into the
// adapter is not counted.
constexpr std::int32_t kShortInsert = 100;

// The count slot of a base letter: A C G T (either case), else N.
constexpr std::array<std::int8_t, 256> kLetterSlot = [] {
  // Indexed by the unsigned value of a letter, so callers cast first: a negative char would index
  // before the array.
  std::array<std::int8_t, 256> t{};
  for (auto& s : t) s = kN;
  t['A'] = t['a'] = 1;
  t['C'] = t['c'] = 2;
  t['G'] = t['g'] = 3;
  t['T'] = t['t'] = 4;
  return t;
}();

// Applied to reference letters to decide which positions are loci; lower case, the usual soft
// masking, counts as a base.
bool isAcgt(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't': return true;
    default: return false;
  }
}

// 24 characters hold any 64-bit value, at most 20 with its sign, so the conversion cannot run out
// of room and its error code is not tested.
void appendInt(std::string& s, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

}  // namespace

CoverageMetrics::Result::~Result() = default;

// Counts the text held in memory and the histograms; text that went to a temporary file doesn't
// add to the size.
std::int64_t CoverageMetrics::Result::size() const {
  return Algo::Result::size() + static_cast<std::int64_t>(lines.size()) + body.histogramBytes();
}

CoverageMetrics::Engine::Engine(AlgoContext* threadContext, CoverageMetrics* algo)
    : Algo::Engine(threadContext, algo), owner_(algo), options_(algo->options()) {}

// endShard() sets temp_ to null when it closes the file, so this acts only on a shard that was
// abandoned midway.
CoverageMetrics::Engine::~Engine() {
  if (temp_) std::fclose(temp_);
}

// Has to run before every shard: endShard() moves the histograms and the text out, and the
// assignments here give the counters their full size again. Locus counting indexes them by bin
// without any check.
void CoverageMetrics::Engine::beginShard() {
  Algo::Engine::beginShard();
  acc_ = CoverageAccumulator();
  const auto& partitions = owner_->partitions();
  const std::size_t nBins = owner_->bins().size();
  groupStats_.assign(partitions.size(), {});
  rankStats_.assign(partitions.size(), {});
  for (std::size_t p = 0; p < partitions.size(); ++p) {
    groupStats_[p].assign(partitions[p].groups.size(), GroupStatistics{std::vector<std::int64_t>(nBins, 0), 0, nullptr, 0});
    rankStats_[p].assign(partitions[p].groups.size(), RankStatistics{std::vector<std::int64_t>(nBins, 0), 0, nullptr});
  }
  const Shard& shard = context_->shard;
  // With a contig range set, all its shards report the same bounds and processResult merges them
  // into one interval. Otherwise each shard reports its own bounds.
  if (context_->contig) {
    contig_ = context_->contig->name ? context_->contig->name : "";
    rangeStart_ = context_->contig->start;
    rangeEnd_ = context_->contig->end;
  } else {
    contig_ = shard.contig ? shard.contig : "";
    rangeStart_ = shard.start;
    rangeEnd_ = shard.end;
  }
  tempPath_.clear();
  held_.clear();
  writesLines_ = !options_.omitBaseOutput;
}

bool CoverageMetrics::Engine::mapqPasses(const Read& read) const {
  return read.mapq >= options_.minMapQual && read.mapq <= options_.maxMapQual;
}

// Lists the aligned and deleted stretches of a read within the window, in reference coordinates,
// after cutting off read-through beyond the end of a short template.
void CoverageMetrics::Engine::blocksOf(const Read& read, std::uint32_t from, std::uint32_t end,
                                       std::vector<Block>& out) const {
  out.clear();
  CigarBlockIter it;
  read.beginBlocks(it, from, end, Read::SNP | Read::DEL);
  const std::int32_t tlen = read.insertSize;
  const bool reverse = read.flag & 0x10, mateReverse = read.flag & 0x20;
  // Flag bits 1, 4 and 8 say paired, unmapped and mate unmapped, so this asks for two mapped mates
  // on opposite strands. A negative insert size passes at any length, but for a reverse read
  // starting right of its mate the cut below changes nothing.
  if (tlen != 0 && tlen <= kShortInsert && (read.flag & 0xD) == 1 && reverse != mateReverse) {
    const std::int64_t matePos = read.matePos;
    if (reverse) {
      // The template of a reverse read starts where its mate starts: with the mate at 1000, a read
      // covering 990 to 1090 loses its first ten positions.
      if (static_cast<std::int64_t>(read.end) > matePos + 1)
        it.winStart = static_cast<std::uint32_t>(std::max<std::int64_t>(it.winStart, matePos));
    } else if (static_cast<std::int64_t>(read.pos) <= matePos + tlen) {
      // The template of a forward read ends one insert size after its start: position 1000 and
      // insert size 80 stop the window at 1080.
      it.winEnd = static_cast<std::uint32_t>(
          std::min<std::int64_t>(it.winEnd, static_cast<std::int64_t>(read.pos) + std::abs(static_cast<std::int64_t>(tlen))));
    }
  }
  if (it.winStart >= it.winEnd) return;
  while (read.nextBlock(it))
    if (it.refStart < it.refEnd) out.push_back({it.type == Read::DEL, it.refStart, it.refEnd, it.queryStart});
}

// Adds one stretch to the counts of the read's own group. Reads without a read group have no list
// to go to and are dropped. `start` and `stop` must lie within the block and the window, since
// they index the list unchecked.
void CoverageMetrics::Engine::countBlock(Read& read, const Block& block, std::uint32_t start, std::uint32_t stop) {
  if (!mapqPasses(read) || !read.readGroup) return;
  std::vector<Count>& list = counts_[static_cast<std::size_t>(read.readGroup->index)];
  if (block.deletion) {
    if (options_.ignoreDelSites) return;
    // The deletion slot goes up in any case, the depth only with include_del, so by default a
    // deleted position adds nothing to the coverage.
    for (std::uint32_t p = start; p < stop; ++p) {
      Count& c = list[p - from_];
      ++c[kDel];
      if (options_.includeDel) ++c[kDepth];
    }
    return;
  }
  const std::uint8_t* quals = read.getQuals();
  const char* bases = read.getBases();
  for (std::uint32_t p = start; p < stop; ++p) {
    // Reference and read advance together inside an aligned block: a block at 1000 with query
    // offset 5 puts position 1003 at read base 8.
    const std::int32_t q = block.query + static_cast<std::int32_t>(p - block.start);
    const int qual = quals[q];
    if (qual < options_.minBaseQual || qual > options_.maxBaseQual) continue;
    Count& c = list[p - from_];
    ++c[static_cast<std::size_t>(kLetterSlot[static_cast<unsigned char>(bases[q])])];
    ++c[kDepth];
  }
}

// Counts each position of a shared stretch at most once. The first mate is preferred; the second
// stands in, under its own read group, when the first fails on mapping or base quality.
void CoverageMetrics::Engine::countOverlap(Read& first, Read& second, const Block& a, const Block& b,
                                           std::uint32_t start, std::uint32_t stop) {
  const bool firstOk = mapqPasses(first), secondOk = mapqPasses(second);
  if ((!firstOk && !secondOk) || !first.readGroup || !second.readGroup) return;
  const std::uint8_t* q1 = first.getQuals();
  const std::uint8_t* q2 = second.getQuals();
  const char* b1 = first.getBases();
  const char* b2 = second.getBases();
  auto& list1 = counts_[static_cast<std::size_t>(first.readGroup->index)];
  auto& list2 = counts_[static_cast<std::size_t>(second.readGroup->index)];
  auto inWindow = [this](int q) { return q >= options_.minBaseQual && q <= options_.maxBaseQual; };
  for (std::uint32_t p = start; p < stop; ++p) {
    const std::int32_t i = a.query + static_cast<std::int32_t>(p - a.start);
    const std::int32_t j = b.query + static_cast<std::int32_t>(p - b.start);
    if (b1[i] != b2[j]) continue;  // mates that disagree vouch for neither base
    if (firstOk && inWindow(q1[i])) {
      Count& c = list1[p - from_];
      ++c[static_cast<std::size_t>(kLetterSlot[static_cast<unsigned char>(b1[i])])];
      ++c[kDepth];
    } else if (secondOk && inWindow(q2[j])) {
      Count& c = list2[p - from_];
      ++c[static_cast<std::size_t>(kLetterSlot[static_cast<unsigned char>(b2[j])])];
      ++c[kDepth];
    }
  }
}

// Splits each mate's aligned blocks into parts it covers alone and parts both cover. The shared
// parts are counted during the first mate's walk and skipped in the second's, which keeps them
// from counting twice.
void CoverageMetrics::Engine::countMatePair(Read& first, Read& second, std::uint32_t from, std::uint32_t end) {
  blocksOf(first, from, end, blocksA_);
  blocksOf(second, from, end, blocksB_);
  // Mates starting at the same position are also counted by the first one alone, whatever the
  // count type. If that mate fails its quality limits, the second doesn't stand in for it.
  const bool firstOnly = options_.countType == 1 || first.pos == second.pos;
  // Deletions always count for their own mate; an aligned stretch counts
  // alone where the other mate has no aligned base, and once where both do.
  auto walk = [&](Read& self, const std::vector<Block>& mine, const std::vector<Block>& other, bool isFirst) {
    // Moves forward only, which relies on both lists being in ascending reference order. The inner
    // loop starts from it without advancing it, as one block of the mate may reach into several
    // blocks here.
    std::size_t o = 0;
    for (const Block& block : mine) {
      if (block.deletion) {
        countBlock(self, block, block.start, block.end);
        continue;
      }
      // Everything of this block before the cursor is dealt with. For a block 100 to 200 and a
      // mate's block 150 to 180, the parts are 100-150 alone, 150-180 shared and 180-200 alone.
      std::uint32_t cursor = block.start;
      while (o < other.size() && other[o].end <= block.start) ++o;
      for (std::size_t k = o; k < other.size() && other[k].start < block.end; ++k) {
        const Block& theirs = other[k];
        if (theirs.deletion) continue;
        const std::uint32_t a = std::max(block.start, theirs.start), b = std::min(block.end, theirs.end);
        if (a >= b) continue;
        if (cursor < a) countBlock(self, block, cursor, a);
        if (isFirst) {
          if (firstOnly)
            countBlock(first, block, a, b);
          else
            countOverlap(first, second, block, theirs, a, b);
        }
        cursor = b;
      }
      if (cursor < block.end) countBlock(self, block, cursor, block.end);
    }
  };
  walk(first, blocksA_, blocksB_, true);
  walk(second, blocksB_, blocksA_, false);
}

// Counts one window in four steps: reference, reads, bases per read group, then loci. counts_ is
// cleared for each window and indexed by position minus from_, so from_ must be set before any
// block is counted.
void CoverageMetrics::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  const char* contig = context_->shard.contig;
  const std::size_t readGroups = owner_->partitions().empty() ? 0 : owner_->partitions()[0].groupOf.size();
  counts_.resize(readGroups);
  for (auto& list : counts_) list.assign(to - from, Count{});
  from_ = from;

  std::int32_t n;
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch_ref");
    TimerScope timing(timer);
    // Clamped so that the unsigned subtraction cannot wrap: a window at 50 starts its fetch at 0,
    // one at 1000 starts at 800.
    refStart_ = from < kRefMargin ? 0 : from - kRefMargin;
    ref_.resize(to + kRefMargin - refStart_);
    // Depths over a reference that could not be read would be wrong; only a
    // window past the contig's end has nothing to count.
    if (!context_->reference) throw std::runtime_error(owner_->name() + ": no reference");
    n = context_->reference->fetchOrThrow(owner_->name(), contig, refStart_, to + kRefMargin, ref_.data());
  }
  if (n == 0) return;
  // The window stops where the fetched reference does, so countLoci doesn't read past the bases in
  // ref_.
  const std::uint32_t end = std::min(to, refStart_ + static_cast<std::uint32_t>(n));
  if (end <= from) return;

  ReadList reads, pairs;
  {
    static ProfileTimer* const timer = ProfileTimer::get("fetch");
    TimerScope timing(timer);
    if (context_->reads) context_->reads->getReads(from, end, options_.readMask, reads);
  }
  {
    static ProfileTimer* const timer = ProfileTimer::get("find_overlaps");
    TimerScope timing(timer);
    // Count type 0 leaves `pairs` empty and every read counts by itself. Both loops below add to
    // the same counts, so a read must be in one of the two lists and not in both.
    if (options_.countType != 0) extractMateOverlapPairs(reads, pairs);
  }
  {
    static ProfileTimer* const timer = ProfileTimer::get("doc");
    TimerScope timing(timer);
    for (Read* read : reads) {
      // countBlock tests this too; testing here saves building the blocks of a read that cannot
      // count.
      if (!mapqPasses(*read)) continue;
      blocksOf(*read, from, end, blocksA_);
      for (const Block& b : blocksA_) countBlock(*read, b, b.start, b.end);
    }
    // Mates sit next to each other in the list, so it is read two at a time.
    for (auto it = pairs.begin(); it != pairs.end();) {
      Read* first = *it++;
      if (it == pairs.end()) break;
      Read* second = *it++;
      countMatePair(*first, *second, from, end);
    }
  }
  countLoci(from, end);
}

// Turns the window's counts per read group into loci. Positions without coverage are loci too and
// enter the histograms with depth 0; they also count in the denominators of the means.
void CoverageMetrics::Engine::countLoci(std::uint32_t from, std::uint32_t end) {
  const auto& partitions = owner_->partitions();
  const DepthBins& bins = owner_->bins();
  const char* contig = context_->shard.contig ? context_->shard.contig : "";
  std::size_t nGroups = 0;
  for (const Partition& p : partitions) nGroups += p.groups.size();
  groupCounts_.resize(nGroups);
  for (std::uint32_t pos = from; pos < end; ++pos) {
    const std::uint32_t i = pos - from;
    // A skipped position gets no line and no statistics, even if reads cover it.
    if (!options_.includeRefN && !isAcgt(ref_[pos - refStart_])) continue;
    std::int64_t total = 0;
    for (const auto& list : counts_) total += list[i][kDepth];
    acc_.depth += total;
    ++acc_.loci;
    std::fill(groupCounts_.begin(), groupCounts_.end(), Count{});
    // The groups of all partitions lie end to end in groupCounts_, and `base` is where the current
    // partition starts: after a partition of two groups, group 1 of the next is entry 3. writeLine
    // walks the same layout.
    std::size_t base = 0;
    for (const Partition& p : partitions) {
      for (std::size_t rg = 0; rg < counts_.size(); ++rg) {
        Count& g = groupCounts_[base + static_cast<std::size_t>(p.groupOf[rg])];
        const Count& c = counts_[rg][i];
        for (int k = 0; k < 7; ++k) g[k] += c[k];
      }
      base += p.groups.size();
    }
    // Reads groupCounts_, so it has to come after the sums of this position; the position is
    // turned one-based here.
    if (writesLines_) writeLine(contig, pos + 1, total);
    base = 0;
    for (std::size_t pi = 0; pi < partitions.size(); ++pi) {
      const std::size_t ng = partitions[pi].groups.size();
      depths_.clear();
      for (std::size_t g = 0; g < ng; ++g) {
        const std::int32_t d = groupCounts_[base + g][kDepth];
        GroupStatistics& s = groupStats_[pi][g];
        ++s.histogram[static_cast<std::size_t>(bins.binOf(d))];
        ++s.loci;
        s.depthSum += d;
        depths_.push_back(d);
      }
      if (!options_.omitLocusStat) {
        // Depths 12, 30, 5 become 30, 12, 5, so rank 0 records 30, rank 1 records 12 and rank 2
        // records 5.
        std::sort(depths_.begin(), depths_.end(), std::greater<std::int32_t>());
        for (std::size_t k = 0; k < depths_.size(); ++k) {
          RankStatistics& r = rankStats_[pi][k];
          ++r.histogram[static_cast<std::size_t>(bins.binOf(depths_[k]))];
          ++r.count;
        }
      }
      base += ng;
    }
  }
}

void CoverageMetrics::Engine::writeLine(const char* contig, std::uint32_t position, std::int64_t total) {
  line_.assign(contig);
  line_ += ':';
  appendInt(line_, position);
  line_ += '\t';
  appendInt(line_, total);
  char buf[64];
  for (const Partition& p : owner_->partitions()) {
    const std::size_t ng = p.groups.size();
    // With a single group the average is the total itself, so 37 becomes "37.00" by appending
    // text.
    if (ng == 1) {  // the common case, without a printf
      line_ += '\t';
      appendInt(line_, total);
      line_ += ".00";
    } else {
      std::snprintf(buf, sizeof buf, "\t%.2f", ng ? static_cast<double>(total) / static_cast<double>(ng) : 0.0);
      line_ += buf;
    }
  }
  std::size_t base = 0;
  for (const Partition& p : owner_->partitions()) {
    for (std::size_t g = 0; g < p.groups.size(); ++g) {
      const Count& c = groupCounts_[base + g];
      line_ += '\t';
      appendInt(line_, c[kDepth]);
      if (options_.printBaseCounts) {
        std::snprintf(buf, sizeof buf, "\tA:%d C:%d G:%d T:%d N:%d ", c[1], c[2], c[3], c[4], c[5]);
        line_ += buf;
        if (options_.includeDel) {
          std::snprintf(buf, sizeof buf, "D:%d", c[kDel]);
          line_ += buf;
        }
      }
    }
    base += p.groups.size();
  }
  line_ += '\n';
  // Once the file is open, lines go straight to it. Earlier lines were written when it was opened,
  // so the order of positions is kept.
  if (temp_) {
    std::fwrite(line_.data(), 1, line_.size(), temp_);
    return;
  }
  held_ += line_;
  // A shard with little text stays in memory and needs no temporary file; beyond the limit the
  // held text moves to one and the buffer is emptied.
  if (held_.size() < kHeldLines) return;
  tempPath_ = tempfile(owner_->outputPath(), 0);
  temp_ = openOutputStream(tempPath_);
  if (!temp_)
    throw std::runtime_error(owner_->name() + ": Cannot open file " + tempPath_ + ", " + std::strerror(errno));
  std::fwrite(held_.data(), 1, held_.size(), temp_);
  held_.clear();
}

// Hands the shard's text and statistics over by moving them, so beginShard() must run before the
// engine counts again. The temporary file is closed first because the merge opens it by its path.
std::unique_ptr<Algo::Result> CoverageMetrics::Engine::endShard() {
  if (temp_) {
    if (const int error = closeOutputStream(std::exchange(temp_, nullptr)))
      throw std::runtime_error(
          formatErrorMessage("Failed to close file %s: %s\n", tempPath_.c_str(), std::strerror(error)));
  }
  auto result = std::make_unique<Result>();
  result->tempPath = std::move(tempPath_);
  tempPath_.clear();
  result->lines = std::move(held_);
  held_.clear();
  result->contig = contig_;
  result->rangeStart = rangeStart_;
  result->rangeEnd = rangeEnd_;
  result->body.loci = acc_.loci;
  result->body.depth = acc_.depth;
  // A shard without loci delivers no groups at all, so processResult's later steps don't meet a
  // group with zero loci from here.
  if (acc_.loci > 0) {
    const auto& partitions = owner_->partitions();
    for (std::size_t p = 0; p < partitions.size(); ++p) {
      auto& groups = result->body.groups[partitions[p].mask];
      for (std::size_t g = 0; g < partitions[p].groups.size(); ++g) {
        GroupStatistics s = std::move(groupStats_[p][g]);
        // The histograms point to the owner's bins, not to a copy, so the result must not outlive
        // the owner.
        s.bins = &owner_->bins();
        groups.emplace(partitions[p].groups[g], std::move(s));
      }
      if (!options_.omitLocusStat) {
        auto& ranks = result->body.ranks[partitions[p].mask];
        for (RankStatistics& r : rankStats_[p]) {
          r.bins = &owner_->bins();
          ranks.push_back(std::move(r));
        }
      }
    }
  }
  result->body.trimHistograms();
  acc_ = CoverageAccumulator();
  return result;
}
