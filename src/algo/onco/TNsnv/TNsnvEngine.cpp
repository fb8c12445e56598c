// TNsnvEngine.cpp: TNsnv's shard life cycle and window step: known sites,
// stage 1 (base counts and coverage), stage 2 (first tumor LOD) and stage 3
// (pileups at the remaining candidates).
#include "algo/onco/TNsnv/TNsnvEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace onco::tnsnv {

namespace {

// Reference fetched on each side of the window, so that isNoisyRead can also compare the parts of
// a read that hang over its edge. Read bases beyond the padding are not compared.
constexpr std::int64_t kRefPadding = 350;
// Capacity each pileup starts with. process also uses it as the size from which a pileup's memory
// is given back.
constexpr std::uint32_t kPileupReserve = 1000;

// Looks for CIGAR operation 1 (insertion) or 2 (deletion), so that callers can skip the deletion
// and marking work for other reads.
bool hasIndel(const Read& r) {
  for (int i = 0; i < r.cigarLen; ++i) {
    const std::uint32_t op = r.cigarOp(i) & 0xf;
    if (op == 1 || op == 2) return true;
  }
  return false;
}

bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// Whether [a, b) of the window holds a candidate, by the prefix counts.
bool touches(const std::vector<int>& prefix, std::uint32_t from, std::uint32_t a, std::uint32_t b) {
  // An empty or inverted range, which clipToFragment can produce, must be caught before the
  // lookup, because its ends may lie outside the window. Otherwise equal prefix counts at both
  // ends mean that no candidate lies between.
  if (a >= b) return false;
  return prefix[a - from] != prefix[b - from];
}

}  // namespace

// Chooses which of two overlapping mates speaks for a position: 1 for a, 2 for b, 0 for neither.
// When both show the same letter the higher quality wins and a tie goes to a. When they differ,
// with reference A, a = A and b = C, the result is 0, or 2 with keepDiscordant, because b is the
// one that departs from the reference.
int resolvePair(bool aBase, char aLetter, std::uint8_t aQual, bool aDeletion, bool bBase, char bLetter,
                std::uint8_t bQual, bool bDeletion, char ref, bool keepDiscordant) {
  if (aBase && bBase) {
    if (aLetter == bLetter) return bQual > aQual ? 2 : 1;
    if (!keepDiscordant) return 0;
    return bLetter == ref ? 1 : 2;
  }
  if (aBase) return bDeletion ? 0 : 1;
  if (aDeletion) return bBase && keepDiscordant && bLetter != ref ? 2 : 0;
  if (bBase) return 2;
  return 0;
}

// Narrows [lo, hi) to the read and, for short fragments, to the part that lies within the
// fragment, since bases read past its far end do not belong to it. The result may be empty or
// inverted, so callers must test it before using it.
void clipToFragment(const Read& read, std::uint32_t& lo, std::uint32_t& hi) {
  lo = std::max(lo, read.pos);
  hi = std::min(hi, read.end);
  const std::int32_t s = read.insertSize;
  if (s == 0 || s > 100) return;
  // The insert size says something only for a paired read with both mates mapped. The strand test
  // below further asks that the mates lie on opposite strands.
  if ((read.flag & 0x1) == 0 || (read.flag & 0x4) != 0 || (read.flag & 0x8) != 0) return;
  // A mate placed past its contig's end is at no place.
  if (read.status & Read::malFormed) return;
  const bool reverse = (read.flag & 0x10) != 0, mateReverse = (read.flag & 0x20) != 0;
  if (reverse == mateReverse) return;
  const std::int64_t fragment = s < 0 ? -static_cast<std::int64_t>(s) : s;
  // A forward read ends where the fragment ends. With a start at 1000, an insert size of 60 and an
  // end at 1100, hi becomes at most 1060 and the last 40 positions are left out.
  if (!reverse) {
    if (static_cast<std::int64_t>(read.pos) <= static_cast<std::int64_t>(read.matePos) + s)
      hi = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, read.pos + fragment));
  } else if (static_cast<std::int64_t>(read.end) > static_cast<std::int64_t>(read.matePos) + 1) {
    // A reverse read must not begin before its mate does. The inner max keeps a negative mate
    // position from turning into a huge unsigned number.
    lo = std::max<std::uint32_t>(lo, static_cast<std::uint32_t>(std::max(read.matePos, 0)));
  }
}

// Gives each base of the read a mark: 1 near an insertion, 2 near a deletion, 0 otherwise.
// buildPileups reads the marks by offset in the read and turns them into element flags.
void markNearIndelBases(const Read& read, std::vector<std::uint8_t>& marks) {
  marks.assign(static_cast<std::size_t>(read.len), 0);
  // A skip at the read's edge (the reading of a deletion there) is no offset.
  const Read::MatchElements matches = read.matchElements();
  std::int64_t o = 0;
  for (int i = 0; i < read.cigarLen; ++i) {
    if (matches.edgeSkip(i, read.cigarOp(i) & 0xf)) continue;
    const std::uint32_t op = read.cigarOp(i);
    const std::uint32_t code = op & 0xf;
    if (code == 1 || code == 2) {
      const std::uint8_t mark = code == 2 ? 2 : 1;
      // The mark reaches five bases to each side: for an indel at offset 50 it covers 45 to 55,
      // cut to the length of the read.
      const std::int64_t a = std::max<std::int64_t>(0, o - 5), b = std::min<std::int64_t>(o + 6, read.len);
      // A base that is already marked keeps its mark, so between two close indels the one that
      // comes first in the CIGAR wins.
      for (std::int64_t k = a; k < b; ++k)
        if (marks[static_cast<std::size_t>(k)] == 0) marks[static_cast<std::size_t>(k)] = mark;
    }
    // The length of every operation walked is added, deletions and clips included.
    o += op >> 4;
  }
}

// Leaves kKept on at most one element per read name, so a fragment whose mates both cover the
// position is not counted twice. Elements are only flagged and not removed. On equal quality the
// element that came first stays, so the result depends on the order of the pileup.
void resolveMateOverlap(std::vector<PileupEntry>& pileup, int ref, bool keepDiscordant) {
  std::unordered_map<std::string_view, std::size_t> seen;
  // A deletion gets the value 5, which no base has: two deletions agree with each other, and a
  // deletion against a base counts as a disagreement.
  const auto letter = [](const PileupEntry& e) { return (e.flags & PileupEntry::kBase) ? int(e.base) : 5; };
  for (std::size_t i = 0; i < pileup.size(); ++i) {
    PileupEntry& cur = pileup[i];
    cur.flags |= PileupEntry::kKept;
    auto [it, fresh] = seen.emplace(std::string_view(cur.read->name), i);
    if (fresh) continue;
    PileupEntry& held = pileup[it->second];
    if (letter(cur) == letter(held)) {
      if (cur.qual > held.qual) {
        held.flags &= ~PileupEntry::kKept;
        it->second = i;
      } else {
        cur.flags &= ~PileupEntry::kKept;
      }
    } else if (!keepDiscordant) {
      cur.flags &= ~PileupEntry::kKept;
      held.flags &= ~PileupEntry::kKept;
      // With both elements dropped the name is forgotten too, so a further element of that name
      // would start afresh.
      seen.erase(it);
    } else if (letter(cur) == ref) {
      cur.flags &= ~PileupEntry::kKept;
    } else {
      // Reached when the current element is not the reference base: it replaces the held one, even
      // if that was no reference base either. A deletion therefore beats a reference base.
      held.flags &= ~PileupEntry::kKept;
      it->second = i;
    }
  }
}

// Each engine takes its own copies of the caches and its own clone of the writer, because
// setContig, advance and openPart are called on them shard by shard while other engines may be at
// other places.
TNsnv::Engine::Engine(AlgoContext* context, TNsnv* algo)
    : Algo::Engine(context, algo), tn_(algo), opt_(algo->options()), tables_(algo->tables()) {
  if (algo->dbsnpCache()) dbsnp_ = std::make_unique<VCFCache>(*algo->dbsnpCache());
  for (const auto& c : algo->cosmicCaches()) cosmic_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : algo->ponCaches()) pon_.push_back(std::make_unique<VCFCache>(*c));
  if (algo->writer()) writer_ = algo->writer()->clone();
}

// Closes streams left open by a shard that did not get through endShard. endShard empties each
// slot as it closes it, so nothing is closed twice.
TNsnv::Engine::~Engine() {
  for (std::FILE*& f : temps_)
    if (f != nullptr) std::fclose(f);
}

// A read without a read group is not tumor, and the counting code puts whatever is not tumor on
// the normal side.
bool TNsnv::Engine::isTumor(const Read& read) const {
  return read.readGroup != nullptr && read.readGroup->sampleIndex == tn_->tumorIndex();
}

// Prepares one shard: moves the caches to its contig, opens a temporary file for each requested
// output except the VCF, and resets the coverage run. It must come before process, which advances
// the caches from there.
void TNsnv::Engine::beginShard() {
  Algo::Engine::beginShard();
  if (context_->contig != nullptr) neededEnd_ = std::min(neededEnd_, context_->contig->end);
  contig_ = context_->shard.contig;
  if (dbsnp_) dbsnp_->setContig(contig_.c_str());
  for (auto& c : cosmic_) c->setContig(contig_.c_str());
  for (auto& c : pon_) c->setContig(contig_.c_str());
  for (int i = 0; i < kOutputCount; ++i) {
    if (i == kVcf && vcfKept_) continue;  // the part of the batch's shard before goes on
    temps_[i] = nullptr;
    tempPaths_[i].clear();
    if (tn_->outputPath(i).empty() || i == kVcf) continue;  // the VCF's comes with its first record
    tempPaths_[i] = tempfile(tn_->outputPath(i), 0);
    temps_[i] = openOutputStream(tempPaths_[i]);
    if (temps_[i] == nullptr) {
      std::perror(tempPaths_[i].c_str());
      throw std::runtime_error(tn_->name() + ": failed to open temp file");
    }
  }
  noLocusYet_ = true;
  runStart_ = runEnd_ = 0;
}

// Returns the stream for the next VCF record and opens the part on demand, so a shard without
// records creates none. An empty path means a new part is needed; a path without a contig index
// means that a part kept open from the shard before goes on.
IOHandle* TNsnv::Engine::vcfOut() {
  if (tempPaths_[kVcf].empty()) {
    tempPaths_[kVcf] = tempfile(tn_->outputPath(kVcf), 0);
    writer_->openPart(tempPaths_[kVcf], contig_);
  } else if (!writer_->contigIndex()) {
    writer_->resumePart(contig_);  // the first record of this shard in the batch's part
  }
  return writer_->out();
}

// Closes the shard's outputs and hands their paths to the result. The paths are copied first, so
// clearing the VCF path of a kept part touches only the result, while tempPaths_ still holds it
// for vcfOut in the next shard. beginShard relies on vcfKept_ for the same purpose.
std::unique_ptr<Algo::Result> TNsnv::Engine::endShard() {
  auto r = std::make_unique<TNsnv::Result>();
  r->tempPaths = tempPaths_;
  r->runStartContig = r->runEndContig = contig_;
  r->runStart = runStart_;
  r->runEnd = runEnd_;
  r->empty = noLocusYet_;
  if (writer_ && !tn_->outputPath(kVcf).empty()) {
    // Within a batch the part stays open: the batch's last shard hands it on
    // for all of them, and the merge holds the others' indexes until then.
    const bool opened = !tempPaths_[kVcf].empty();
    vcfKept_ = opened && context_->shard.batchContinues;
    writer_->endPart(*r, opened, contig_, vcfKept_);
    if (vcfKept_) r->tempPaths[kVcf].clear();
  }
  for (int i = 0; i < kOutputCount; ++i) {
    if (temps_[i] == nullptr) continue;
    // The slot is emptied before the close, so if the close fails and this throws, the destructor
    // does not close the same stream again.
    if (const int error = closeOutputStream(std::exchange(temps_[i], nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", tn_->name().c_str(),
                                                  tempPaths_[i].c_str(), std::strerror(error)));
  }
  return r;
}

// Handles one window [from, to) in narrowing stages. Stage 1 counts bases at every position and
// writes coverage, stage 2 sums a first tumor LOD at what is left, and stage 3 builds full pileups
// for the survivors and evaluates them. A position drops out when its entry in states_ becomes
// nonzero, and the prefix counts let later stages skip reads that touch no live position.
void TNsnv::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* const execTimer = ProfileTimer::get("Engine_exec");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* const fetchRefTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchDbTimer = ProfileTimer::get("fetch_db");
  static ProfileTimer* const fetchVcfTimer = ProfileTimer::get("fetch_vcf");
  static ProfileTimer* const overlapTimer = ProfileTimer::get("find_overlaps");
  static ProfileTimer* const stage1Timer = ProfileTimer::get("stage1");
  static ProfileTimer* const stage2Timer = ProfileTimer::get("stage2");
  static ProfileTimer* const stage3Timer = ProfileTimer::get("stage3");
  TimerScope timedExec(execTimer);
  from_ = from;
  to_ = to;
  neededStart_ = to;
  if (from >= to) return;
  std::list<Read*> reads;
  {
    TimerScope timed(fetchTimer);
    context_->reads->getReads(from, to, opt_.readFlagMask, reads);
  }
  // With outAllLocus a window without reads still goes through all stages, since its positions are
  // to be reported too.
  if (reads.empty() && !opt_.outAllLocus) return;
  {
    TimerScope timed(fetchRefTimer);
    refStart_ = from < kRefPadding ? 0 : from - kRefPadding;
    const std::int64_t end = to + kRefPadding;
    refBases_.assign(static_cast<std::size_t>(end - refStart_), 'N');
    // A failed read ends the run; only a window near the contig end is short
    // and keeps its N padding.
    context_->reference->fetchOrThrow(tn_->name(), context_->shard.contig, static_cast<std::uint32_t>(refStart_),
                                      static_cast<std::uint32_t>(end), refBases_.data());
  }
  std::vector<const VCFCache::Event*> dbsnpEvents, cosmicEvents, ponEvents;
  {
    TimerScope timed(fetchDbTimer);
    if (dbsnp_) {
      dbsnp_->advance(from, to);
      dbsnp_->getEvents(from, to, dbsnpEvents);
    }
    for (auto& c : cosmic_) {
      c->advance(from, to);
      c->getEvents(from, to, cosmicEvents);
    }
    for (auto& c : pon_) {
      c->advance(from, to);
      c->getEvents(from, to, ponEvents);
    }
  }
  const std::uint32_t n = to - from;
  records_.resize(n);
  // resize keeps the records of the window before, so all counts, LOD sums, statuses and flags
  // have to be cleared here. Zero is the start value the stages build on.
  std::memset(static_cast<void*>(records_.data()), 0, sizeof(LocusRecord) * n);
  // 0 means still a candidate. The code sets 1 for a reference letter other than A, C, G or T, 2
  // when stage 1 rejects the position and 4 when stage 2 does.
  states_.assign(n, 0);
  // One entry more than there are positions, so that the exclusive end of a range can be looked up
  // as well.
  prefix1_.assign(n + 1, 0);
  prefix2_.assign(n + 1, 0);
  cand1_.clear();
  cand2_.clear();
  const activeregion::DebugLoci& debug = tn_->debugLoci();
  // One match for the whole window decides whether each position needs its own lookup.
  const int windowDebug = debug.match(contig_.c_str(), from, to);
  for (std::uint32_t i = 0; i < n; ++i) {
    LocusRecord& rec = records_[i];
    rec.pos = from + i;
    if (windowDebug != 0) {
      rec.debug = debug.match(contig_.c_str(), rec.pos, rec.pos + 1);
      if (rec.debug != 0) std::fprintf(stderr, "debugLevel=%d at %s:%lu\n", rec.debug, contig_.c_str(), (unsigned long)rec.pos);
    }
    if (!isAcgt(refAt(rec.pos))) states_[i] = 1;
  }
  {
    TimerScope timed(fetchVcfTimer);
    const auto mark = [&](const std::vector<const VCFCache::Event*>& events, std::uint8_t flag, const char* what) {
      for (const VCFCache::Event* e : events) {
        // An event is recorded only at its start position, and one that starts before the window
        // but reaches into it is passed over. Without the test the index into records_ would be
        // out of range.
        if (e->pos < static_cast<std::int32_t>(from) || e->pos >= static_cast<std::int32_t>(to)) continue;
        LocusRecord& rec = records_[static_cast<std::uint32_t>(e->pos) - from];
        rec.flags |= flag;
        // If several dbsnp events start at one position, the last one in the list supplies the id.
        if (flag == 1) rec.dbsnpId = e->line + e->idOffset;
        if (flag == 4) rec.pon = e;
        if (rec.debug & 1) std::fprintf(stderr, "%s event %s:%d-%d\n", what, e->line, e->pos, static_cast<int>(e->end));
      }
    };
    mark(dbsnpEvents, 1, "dbsnp");
    mark(cosmicEvents, 2, "cosmic");
    mark(ponEvents, 4, "pon");
  }
  // Overlapping mates move from singles to pairs, where the two mates of a pair stand next to each
  // other. The full list stays as it is, because buildPileups takes all reads and evaluate settles
  // their overlaps by name.
  std::list<Read*> singles = reads, pairs;
  {
    TimerScope timed(overlapTimer);
    extractOverlappingPairs(singles, pairs);
  }
  if (windowDebug & 4) {
    const std::pair<const char*, const std::list<Read*>*> lists[] = {
        {"single reads in %s:%d-%d %lu\n", &singles}, {"overlaps reads in %s:%d-%d %lu\n", &pairs}};
    for (const auto& [title, list] : lists) {
      std::fprintf(stderr, title, contig_.c_str(), static_cast<int>(from), static_cast<int>(to),
                   static_cast<unsigned long>(list->size()));
      int index = 0;
      for (const Read* read : *list) {
        std::fprintf(stderr, "%d\t", index++);
        dumpRead(stderr, *read, contig_.c_str());
      }
    }
  }
  pairFlags_.assign(n, 0);
  aLetter_.assign(n, 0);
  bLetter_.assign(n, 0);
  aQual_.assign(n, 0);
  bQual_.assign(n, 0);
  {
    TimerScope timed(stage1Timer);
    stage1Singles(singles);
    stage1Pairs(pairs);
    stage1Decide();
  }
  // Equal first and last counts mean that stage 1 left no candidate. Its coverage has already been
  // written, so nothing is lost by returning.
  if (prefix1_[0] == prefix1_[n]) return;
  {
    TimerScope timed(stage2Timer);
    stage2Singles(singles);
    stage2Pairs(pairs);
    stage2Decide();
  }
  // stage2Decide always adds to_ as an end mark, so a size of 1 means there are no candidates.
  if (cand2_.size() <= 1) return;
  TimerScope timed(stage3Timer);
  const std::size_t m = cand2_.size() - 1;
  // The lists only grow and are reused from window to window. Entries from m onwards stay empty,
  // since the loop at the end empties all that were filled.
  if (tumorPileups_.size() < m) {
    tumorPileups_.resize(m);
    normalPileups_.resize(m);
  }
  for (std::size_t k = 0; k < m; ++k) {
    tumorPileups_[k].reserve(kPileupReserve);
    normalPileups_[k].reserve(kPileupReserve);
  }
  buildPileups(reads);
  for (std::size_t k = 0; k < m; ++k) evaluate(k);
  // buildPileups appends, so each pileup has to be empty before the next window. clear keeps the
  // memory for reuse, while a pileup that reached 1000 elements is swapped for a new one, so that
  // one deep site does not hold its memory for the rest of the run.
  for (std::size_t k = 0; k < m; ++k)
    for (auto* pile : {&tumorPileups_[k], &normalPileups_[k]}) {
      if (pile->size() >= kPileupReserve) {
        std::vector<PileupEntry>().swap(*pile);
        pile->reserve(kPileupReserve);
      } else {
        pile->clear();
      }
    }
}

// Calls a read noisy if it carries XT:A:M (BWA's mark for a mate placed by rescue), has no bases,
// is heavily clipped, or has too much quality in mismatches. buildPileups does not drop such
// reads; their elements merely lack kNotNoisy.
bool TNsnv::Engine::isNoisyRead(const Read& read) {
  if (const auto* bam = dynamic_cast<const BAMRead*>(&read)) {
    const std::uint8_t* xt = findAuxTag(&bam->record, "XT");
    if (xt != nullptr && xt[0] == 'A' && xt[1] == 'M') return true;
  }
  if (read.len == 0) return true;
  std::uint64_t clipped = 0, total = 0;
  // A skip at the read's edge counts as no CIGAR length.
  const Read::MatchElements matches = read.matchElements();
  for (int i = 0; i < read.cigarLen; ++i) {
    if (matches.edgeSkip(i, read.cigarOp(i) & 0xf)) continue;
    const std::uint32_t op = read.cigarOp(i);
    total += op >> 4;
    if ((op & 0xf) == 4) clipped += op >> 4;
  }
  // With the default limit of 0.3 a read of 100 bases with 30 soft-clipped already counts as
  // noisy, since reaching the limit suffices.
  if (total > 0 && static_cast<float>(clipped) / static_cast<float>(total) >= opt_.maxReadClipFrac) return true;
  const char* bases = const_cast<Read&>(read).getBases();
  const std::uint8_t* quals = const_cast<Read&>(read).getQuals();
  CigarBlockIter it;
  read.beginBlocks(it, static_cast<Locus>(refStart_), static_cast<Locus>(refStart_ + refBases_.size()), Read::SNP);
  int sum = 0;
  while (read.nextBlock(it))
    for (Locus p = it.refStart; p < it.refEnd; ++p) {
      const int q = it.queryStart + static_cast<int>(p - it.refStart);
      // Three mismatches of quality 35 sum to 105 and make the read noisy, while three of quality
      // 30 sum to 90 and do not. A sum of exactly 100 still passes. Positions where the reference
      // shows N count as mismatches too, unless the read has N as well.
      if (bases[q] != refAt(p)) sum += quals[q];
    }
  return sum > TNsnv::kMaxMismatchQualSum;
}

// Lists the deleted positions within the part of the read that clipToFragment leaves. The list is
// not cut to the window, so callers must test each position before using it as an index.
void TNsnv::Engine::collectDeletedPositions(const Read& read, std::vector<std::uint32_t>& out) {
  out.clear();
  std::uint32_t lo = read.pos, hi = read.end;
  clipToFragment(read, lo, hi);
  CigarBlockIter it;
  read.beginBlocks(it, lo, hi, Read::DEL);
  while (read.nextBlock(it))
    for (Locus p = it.refStart; p < it.refEnd; ++p) out.push_back(p);
}

// The tables are added instead of tested, so a quality that fails adds nothing. The base must be
// below 4: stage1Singles checks this, and stage1Pairs gets it from resolvePair, which picks only
// mates whose base bit is set.
void TNsnv::Engine::countStage1(const Read& read, int base, std::uint8_t q, LocusRecord& rec) {
  if (read.mapq == 0) return;
  if (isTumor(read)) {
    rec.tumorCount[base] += tables_.passesMinBaseQual[q];
    rec.tumorQ20 += tables_.isQ20[q];
  } else {
    rec.normalCount += tables_.passesMinBaseQual[q];
    rec.normalQ20 += tables_.isQ20[q];
  }
}

void TNsnv::Engine::stage1Singles(const std::list<Read*>& reads) {
  for (Read* read : reads) {
    if (hasIndel(*read)) {
      collectDeletedPositions(*read, deleted_);
      for (std::uint32_t p : deleted_)
        if (p >= from_ && p < to_) records_[p - from_].flags |= 16;
    }
    std::uint32_t lo = from_, hi = to_;
    clipToFragment(*read, lo, hi);
    if (lo >= hi) continue;
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    CigarBlockIter it;
    read->beginBlocks(it, lo, hi, Read::SNP);
    while (read->nextBlock(it))
      for (Locus p = it.refStart; p < it.refEnd; ++p) {
        LocusRecord& rec = records_[p - from_];
        // Set for any read base, even an N or one with mapping quality 0, and for deletions above.
        // stage1Decide writes coverage only where this bit stands.
        rec.flags |= 16;
        const int q = it.queryStart + static_cast<int>(p - it.refStart);
        const int b = tables_.baseIndex[static_cast<unsigned char>(bases[q])];
        if (b < 4) countStage1(*read, b, quals[q], rec);
      }
  }
}

// Spreads one mate of a pair over the scratch arrays by position, so that both mates can be
// compared there. Mate a uses bits 1 (base) and 0x40 (deletion), mate b uses 2 and 0x80. With a
// prefix given, a mate that touches no candidate is left out. The caller must clear pairFlags_
// over the pair's span first.
void TNsnv::Engine::scratchMate(const Read& read, int which, const std::vector<int>* prefix, bool setTouched) {
  const std::uint8_t baseBit = which == 0 ? 1 : 2, delBit = which == 0 ? 0x40 : 0x80;
  std::vector<char>& letters = which == 0 ? aLetter_ : bLetter_;
  std::vector<std::uint8_t>& quals = which == 0 ? aQual_ : bQual_;
  if (hasIndel(read)) {
    collectDeletedPositions(read, deleted_);
    for (std::uint32_t p : deleted_)
      if (p >= from_ && p < to_) {
        pairFlags_[p - from_] |= delBit;
        if (setTouched) records_[p - from_].flags |= 16;
      }
  }
  std::uint32_t lo = from_, hi = to_;
  clipToFragment(read, lo, hi);
  if (lo >= hi || (prefix != nullptr && !touches(*prefix, from_, lo, hi))) return;
  const char* bases = const_cast<Read&>(read).getBases();
  const std::uint8_t* q = const_cast<Read&>(read).getQuals();
  CigarBlockIter it;
  read.beginBlocks(it, lo, hi, Read::SNP);
  while (read.nextBlock(it))
    for (Locus p = it.refStart; p < it.refEnd; ++p) {
      const std::uint32_t i = p - from_;
      const int k = it.queryStart + static_cast<int>(p - it.refStart);
      letters[i] = bases[k];
      quals[i] = q[k];
      // The letter and quality arrays are not cleared between pairs. A value counts only while its
      // bit is set, which also keeps letters other than A, C, G and T out of resolvePair.
      if (isAcgt(bases[k])) pairFlags_[i] |= baseBit;
      if (setTouched) records_[i].flags |= 16;
    }
}

void TNsnv::Engine::stage1Pairs(const std::list<Read*>& pairs) {
  for (auto i = pairs.begin(); i != pairs.end();) {
    Read* a = *i++;
    if (i == pairs.end()) break;
    Read* b = *i++;
    const std::uint32_t lo = std::max(std::min(a->pos, b->pos), from_);
    const std::uint32_t hi = std::min(std::max(a->end, b->end), to_);
    if (lo >= hi) continue;
    // Clearing the joint span of the two mates is enough, because scratchMate writes only within
    // the mate's own span.
    std::fill(pairFlags_.begin() + (lo - from_), pairFlags_.begin() + (hi - from_), 0);
    scratchMate(*a, 0, nullptr, true);
    scratchMate(*b, 1, nullptr, true);
    // The sample of the first mate decides for the pair. Tumor pairs that disagree are dropped
    // unless detectPon is set, as in resolveMateOverlap later.
    const bool keep = !isTumor(*a) || opt_.detectPon;
    for (std::uint32_t p = lo; p < hi; ++p) {
      const std::uint32_t k = p - from_;
      const std::uint8_t f = pairFlags_[k];
      const int pick = resolvePair(f & 1, aLetter_[k], aQual_[k], f & 0x40, f & 2, bLetter_[k], bQual_[k], f & 0x80,
                                   refAt(p), keep);
      if (pick == 0) continue;
      const Read& m = pick == 1 ? *a : *b;
      const char letter = pick == 1 ? aLetter_[k] : bLetter_[k];
      countStage1(m, tables_.baseIndex[static_cast<unsigned char>(letter)], pick == 1 ? aQual_[k] : bQual_[k],
                  records_[k]);
    }
  }
}

// Closes stage 1 once all reads are counted: sets the depth and the covered bit, writes coverage
// in order of position, and keeps a position as candidate if at least one ALT reaches the minimum
// fraction. It also sets rec.ref, which stage 2 and evaluate read.
void TNsnv::Engine::stage1Decide() {
  const std::uint32_t n = to_ - from_;
  const bool normal = tn_->hasNormal();
  for (std::uint32_t i = 0; i < n; ++i) {
    // Positions with a reference letter other than A, C, G or T leave here and so get no coverage
    // either.
    if (states_[i] != 0) continue;
    LocusRecord& rec = records_[i];
    rec.tumorDepth = rec.tumorCount[0] + rec.tumorCount[1] + rec.tumorCount[2] + rec.tumorCount[3];
    const bool germline = (rec.flags & 3) == 1;
    const bool covered = coveredAt(rec.tumorDepth, rec.normalCount, rec.flags, normal);
    const bool tumorCovered = rec.tumorDepth >= 14, normalCovered = rec.normalCount >= (germline ? 19u : 8u);
    if (covered) rec.flags |= 8;
    if (rec.debug > 0)
      std::fprintf(stderr,
                   "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c isGermline=%c "
                   "noNormal=%c covered=%c\n",
                   (unsigned long)rec.tumorDepth, (unsigned long)rec.normalCount, tumorCovered ? 't' : 'f',
                   normalCovered ? 't' : 'f', germline ? 't' : 'f', normal ? 'f' : 't', covered ? 't' : 'f');
    if (rec.flags & 16) writeCoverage(rec);
    rec.ref = refAt(rec.pos);
    const int r = tables_.baseIndex[static_cast<unsigned char>(rec.ref)];
    bool any = false;
    for (int a = 0; a < 4; ++a) {
      if (a == r) {
        rec.altStatus[a] = 1;
        continue;
      }
      const std::uint32_t ca = static_cast<std::uint32_t>(rec.tumorCount[a]);
      const std::uint32_t cr = static_cast<std::uint32_t>(rec.tumorCount[r]);
      const double sum = static_cast<double>(cr) + ca;
      rec.tumorFrac[a] = sum > 0 ? ca / sum : 0;
      // With the default of 0.005, one ALT among 200 bases passes and one among 201 does not.
      // Without reads the fraction is 0, so the position stays only with outAllLocus or a minimum
      // of 0.
      if (rec.tumorFrac[a] >= static_cast<double>(opt_.minTumorAlleleFrac) || opt_.outAllLocus)
        any = true;
      else
        rec.altStatus[a] = 2;
    }
    if (!any)
      states_[i] = 2;
    else
      cand1_.push_back(rec.pos);
  }
  // An end mark behind the last candidate. stage2Decide stops one entry short of the size because
  // of it.
  cand1_.push_back(to_);
  // prefix1_[k] counts the candidates before offset k. States 0, 2, 0 give 0, 1, 1, 2, so the
  // range of the middle position alone has equal ends and touches reports nothing there.
  for (std::uint32_t k = 0; k < n; ++k) prefix1_[k + 1] = prefix1_[k] + (states_[k] == 0 ? 1 : 0);
}

// Adds one base to the LOD of every ALT still alive, whatever the base is, since reference bases
// are evidence too. The fraction comes from stage 1, so all of its counts must be complete before
// the first call.
void TNsnv::Engine::countStage2(int base, std::uint8_t q, const Read& read, LocusRecord& rec) {
  if (q < opt_.minBaseQual || read.mapq == 0) return;
  const int r = tables_.baseIndex[static_cast<unsigned char>(rec.ref)];
  for (int a = 0; a < 4; ++a)
    if (rec.altStatus[a] == 0) rec.initLod[a] += tables_.lodTerm(r, a, base, q, rec.tumorFrac[a]);
}

// Only tumor reads matter here, as the sum is the tumor LOD. Reads, then blocks, then positions
// without a candidate are skipped in turn. touches also rejects an empty range left by
// clipToFragment.
void TNsnv::Engine::stage2Singles(const std::list<Read*>& reads) {
  for (Read* read : reads) {
    if (!isTumor(*read)) continue;
    std::uint32_t lo = from_, hi = to_;
    clipToFragment(*read, lo, hi);
    if (!touches(prefix1_, from_, lo, hi)) continue;
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    CigarBlockIter it;
    read->beginBlocks(it, lo, hi, Read::SNP);
    while (read->nextBlock(it)) {
      if (!touches(prefix1_, from_, it.refStart, it.refEnd)) continue;
      for (Locus p = it.refStart; p < it.refEnd; ++p) {
        if (states_[p - from_] != 0) continue;
        const int k = it.queryStart + static_cast<int>(p - it.refStart);
        const int b = tables_.baseIndex[static_cast<unsigned char>(bases[k])];
        if (b < 4) countStage2(b, quals[k], *read, records_[p - from_]);
      }
    }
  }
}

// Settles tumor pairs by the same rule as stage 1, so the LOD is summed over the mates that
// entered the fraction.
void TNsnv::Engine::stage2Pairs(const std::list<Read*>& pairs) {
  for (auto i = pairs.begin(); i != pairs.end();) {
    Read* a = *i++;
    if (i == pairs.end()) break;
    Read* b = *i++;
    if (!isTumor(*a)) continue;
    const std::uint32_t lo = std::max(std::min(a->pos, b->pos), from_);
    const std::uint32_t hi = std::min(std::max(a->end, b->end), to_);
    if (!touches(prefix1_, from_, lo, hi)) continue;
    std::fill(pairFlags_.begin() + (lo - from_), pairFlags_.begin() + (hi - from_), 0);
    // Passing the prefix may leave a mate out altogether. That does no harm, because positions
    // that are no longer candidates are skipped in the loop below.
    scratchMate(*a, 0, &prefix1_, false);
    scratchMate(*b, 1, &prefix1_, false);
    for (std::uint32_t p = lo; p < hi; ++p) {
      const std::uint32_t k = p - from_;
      if (states_[k] != 0) continue;
      const std::uint8_t f = pairFlags_[k];
      const int pick = resolvePair(f & 1, aLetter_[k], aQual_[k], f & 0x40, f & 2, bLetter_[k], bQual_[k], f & 0x80,
                                   records_[k].ref, opt_.detectPon);
      if (pick == 0) continue;
      const char letter = pick == 1 ? aLetter_[k] : bLetter_[k];
      countStage2(tables_.baseIndex[static_cast<unsigned char>(letter)], pick == 1 ? aQual_[k] : bQual_[k],
                  pick == 1 ? *a : *b, records_[k]);
    }
  }
}

// Keeps the ALTs whose LOD reaches minInitTumorLod, 4.0 by default, and marks the others with 4. A
// position without one such ALT leaves the run; the rest go to cand2_ in order of position.
void TNsnv::Engine::stage2Decide() {
  for (std::size_t c = 0; c + 1 < cand1_.size(); ++c) {
    const std::uint32_t i = cand1_[c] - from_;
    if (states_[i] != 0) continue;
    LocusRecord& rec = records_[i];
    bool any = false;
    for (int a = 0; a < 4; ++a) {
      if (rec.altStatus[a] != 0) continue;
      if (rec.initLod[a] >= opt_.minInitTumorLod || opt_.outAllLocus)
        any = true;
      else
        rec.altStatus[a] = 4;
    }
    if (!any)
      states_[i] = 4;
    else
      cand2_.push_back(rec.pos);
  }
  cand2_.push_back(to_);
  const std::uint32_t n = to_ - from_;
  // For a live position the count of candidates before it is its rank in cand2_, and buildPileups
  // uses it as the pileup index. With live offsets 3 and 7, prefix2_[7] is 1, the second pileup.
  for (std::uint32_t k = 0; k < n; ++k) prefix2_[k + 1] = prefix2_[k] + (states_[k] == 0 ? 1 : 0);
}

// Adds one element per read and live position to the pileup of its sample. Both mates of a pair go
// in, and weak bases go in too but without the flag of the test they failed, so evaluate can count
// at each level of filtering. The order of the reads is the order resolveMateOverlap sees.
void TNsnv::Engine::buildPileups(const std::list<Read*>& reads) {
  for (Read* read : reads) {
    std::uint32_t lo = from_, hi = to_;
    clipToFragment(*read, lo, hi);
    if (!touches(prefix2_, from_, lo, hi)) continue;
    const bool tumor = isTumor(*read);
    const bool noisy = isNoisyRead(*read);
    // Only tumor reads are marked, so the near-indel flags do not occur in the normal pileup.
    const bool marked = tumor && hasIndel(*read);
    if (marked) markNearIndelBases(*read, marks_);
    std::uint32_t common = (read->flag & 0x10) ? PileupEntry::kReverse : PileupEntry::kForward;
    if (read->mapq > 0) common |= PileupEntry::kMapqPass;
    if (!noisy) common |= PileupEntry::kNotNoisy;
    if (tumor) common |= PileupEntry::kTumor;
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    CigarBlockIter it;
    read->beginBlocks(it, lo, hi, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (!touches(prefix2_, from_, it.refStart, it.refEnd)) continue;
      for (Locus p = it.refStart; p < it.refEnd; ++p) {
        if (states_[p - from_] != 0) continue;
        auto& pile = (tumor ? tumorPileups_ : normalPileups_)[static_cast<std::size_t>(prefix2_[p - from_])];
        // The values of a deletion element: no kBase flag, quality 60 and the matching error
        // probability 1e-6. A base overwrites all of them below.
        PileupEntry e{common, 1e-6, read, 0, 60};
        if (it.type == Read::SNP) {
          const int k = it.queryStart + static_cast<int>(p - it.refStart);
          const int b = tables_.baseIndex[static_cast<unsigned char>(bases[k])];
          if (b >= 4) continue;
          e.base = static_cast<std::uint8_t>(b);
          e.qual = quals[k];
          e.errorProbability = tables_.errorProbability[e.qual];
          e.flags |= PileupEntry::kBase;
          if (e.qual >= opt_.minBaseQual) e.flags |= PileupEntry::kQualPass;
          if (marked && marks_[static_cast<std::size_t>(k)] == 2) e.flags |= PileupEntry::kNearDeletion;
          if (marked && marks_[static_cast<std::size_t>(k)] == 1) e.flags |= PileupEntry::kNearInsertion;
        }
        pile.push_back(e);
      }
    }
  }
}

}  // namespace onco::tnsnv
