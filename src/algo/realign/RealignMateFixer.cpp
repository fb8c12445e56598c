// RealignMateFixer.cpp: the ordered buffer, mate matching and the writes of
// the realigned shard.
#include "algo/realign/RealignMateFixer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "readdata/reads/Read.h"

namespace realign {

namespace {

int compareUnsigned(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int compareSigned(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The reference end of a record at `pos`; one base for a record without CIGAR.
std::int32_t refLengthOf(const bam1_t* b) {
  // Gives a length, not a position, and at least 1, so that the interval fixMates hands to
  // bamReg2Bin is not empty.
  if (b->n_cigar == 0) return 1;
  const std::int32_t length = bamRefEnd(b) - b->pos;
  return length > 0 ? length : 1;
}

void dropTag(bam1_t* b, const char tag[2]) {
  if (std::uint8_t* t = findAuxTag(b, tag)) deleteAuxTag(b, t);
}

char yesNo(bool b) { return b ? 't' : 'f'; }

}  // namespace

// Position, mate position and insert size come from the entry, since fixMates changes them there
// and the record gets them only in writeOut. Positions are printed 1-based.
void RealignMateFixer::trace(const char* what, const MateFixEntry& e) const {
  if (!trace_) return;
  const bam1_t* b = e.record.get();
  std::string bases(static_cast<std::size_t>(b->seq_len), 'N');
  if (b->seq_len > 0) decodeBamBases(b, bases.data(), false);
  std::string quals(static_cast<std::size_t>(b->seq_len), '*');
  for (std::int32_t i = 0; i < b->seq_len; ++i)
    quals[static_cast<std::size_t>(i)] = static_cast<char>(bamQual(b)[i] + 33);
  const std::string cigar = b->n_cigar ? cigarToString(b->n_cigar, bamCigar(b)) : "*";
  const std::string mateRef = b->mate_tid == b->tid ? "=" : std::to_string(b->mate_tid);
  std::fprintf(trace_, "%s %s\t%u\t%d\t%d\t%u\t%s\t%s\t%d\t%d\t%s\t%s\n", what, bamName(b), b->flag, b->tid,
               e.pos + 1, b->mapq, cigar.c_str(), mateRef.c_str(), e.matePos + 1, e.insertSize, bases.c_str(),
               quals.c_str());
}

// The values are copied from the record so they can change while the record stays as it came. They
// read the member `record`, which must therefore be declared before them.
MateFixEntry::MateFixEntry(BamRecordPtr r, bool modified)
    : record(std::move(r)),
      pos(record->pos),
      matePos(record->mate_pos),
      insertSize(record->tlen),
      bin(record->bin),
      inputPos(record->pos),
      isModified(modified) {}

int compareMateFixEntries(const MateFixEntry& x, const MateFixEntry& y) {
  const bam1_t* a = x.record.get();
  const bam1_t* b = y.record.get();
  // Compared as unsigned, a tid of -1 becomes the largest value, so reads without a reference sort
  // last.
  if (int c = compareUnsigned(static_cast<std::uint32_t>(a->tid), static_cast<std::uint32_t>(b->tid))) return c;
  // The entry's position, which fixMates may have changed, and not the record's. An entry must not
  // change it while it is in the buffer, or lookups there would miss it.
  if (int c = compareSigned(x.pos, y.pos)) return c;
  if (int c = compareSigned(a->flag & 0x10, b->flag & 0x10)) return c;
  if (int c = std::strcmp(bamName(a), bamName(b))) return c < 0 ? -1 : 1;
  if (int c = compareSigned(flagAsRead(a->flag), flagAsRead(b->flag))) return c;
  if (int c = compareSigned(a->mapq, b->mapq)) return c;
  if (int c = compareUnsigned(static_cast<std::uint32_t>(a->mate_tid), static_cast<std::uint32_t>(b->mate_tid)))
    return c;
  if (int c = compareSigned(x.matePos, y.matePos)) return c;
  if (int c = compareSigned(x.insertSize, y.insertSize)) return c;
  if (int c = compareSigned(x.bin, y.bin)) return c;
  // The last tie-break compares the bytes after the name: CIGAR, packed bases and qualities. One
  // CIGAR run and 5 bases make 4 + 3 + 5 = 12 bytes. Tags are not compared, so records that differ
  // only there are equal.
  const std::int64_t la = 4LL * a->n_cigar + (a->seq_len + 1) / 2 + a->seq_len;
  const std::int64_t lb = 4LL * b->n_cigar + (b->seq_len + 1) / 2 + b->seq_len;
  if (int c = compareSigned(la, lb)) return c;
  if (la == 0) return 0;
  int c = std::memcmp(a->data + a->name_len, b->data + b->name_len, static_cast<std::size_t>(la));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

RealignMateFixer::RealignMateFixer(WriteFn write, std::int32_t maxIsize, std::int32_t maxPosMove,
                                   std::int32_t maxBuffered)
    : write_(std::move(write)),
      maxIsize_(maxIsize),
      maxPosMove_(maxPosMove),
      maxBuffered_(static_cast<std::size_t>(maxBuffered)) {}

RealignMateFixer::~RealignMateFixer() { freeAll(); }

// forMateMatching_ holds plain pointers; the entries belong to buffer_ or, once written, to
// pendingFree_. Nothing is written here.
void RealignMateFixer::freeAll() {
  forMateMatching_.clear();
  buffer_.clear();
  pendingFree_.clear();
}

// Entries still in the buffer are discarded, so flush() has to come first at the end of a shard.
// firstPos becomes the lowest position addRead accepts.
void RealignMateFixer::reset(std::uint32_t firstPos, std::uint32_t shardStart, std::uint32_t shardEnd) {
  freeAll();
  lastMateFixLoc_ = firstPos;
  lastFullFlushPos_ = -1;
  addCount_ = 0;
  shardStart_ = shardStart;
  shardEnd_ = shardEnd;
}

// Decides both which reads wait for a mate and which hold back output in addRead. One mapped end
// is enough, and a mapped mate must lie on the same reference. With maxIsize_ 3000 an insert size
// of -3000 passes and 3001 does not; 0 or less turns mate fixing off.
bool RealignMateFixer::eligible(const bam1_t* b) const {
  if (maxIsize_ <= 0) return false;
  if (!(b->flag & 0x1)) return false;
  if ((b->flag & 0xC) == 0xC) return false;
  if (!(b->flag & 0x8) && b->mate_tid != b->tid) return false;
  return -maxIsize_ <= b->tlen && b->tlen <= maxIsize_;
}

RealignMateFixer::EntryPtr RealignMateFixer::removeFromBuffer(MateFixEntry* entry) {
  // Entries can compare equal, so the range is searched for this very pointer.
  auto [first, last] = buffer_.equal_range(entry);
  for (auto it = first; it != last; ++it)
    if (it->get() == entry) {
      EntryPtr taken = std::move(buffer_.extract(it).value());
      taken->inBuffer = false;
      return taken;
    }
  return nullptr;
}

// The buffer must not be empty.
RealignMateFixer::EntryPtr RealignMateFixer::takeFirst() {
  EntryPtr taken = std::move(buffer_.extract(buffer_.begin()).value());
  taken->inBuffer = false;
  return taken;
}

void RealignMateFixer::eraseMateMatching(const std::string& name) {
  auto it = forMateMatching_.find(name);
  if (it == forMateMatching_.end()) return;
  // Frees the entry if it was already written, so a pointer to it must not be used after this
  // call. An entry still in the buffer is not affected.
  pendingFree_.erase(it->second);
  forMateMatching_.erase(it);
}

void RealignMateFixer::addRead(std::unique_ptr<MateFixEntry> owned, bool canFlush) {
  MateFixEntry* e = owned.get();
  const bam1_t* rec = e->record.get();
  trace("addRead for read:", *e);
  if (trace_) std::fprintf(trace_, "\n isModified:%c canFlush:%c\n", yesNo(e->isModified), yesNo(canFlush));
  if (e->pos >= 0 && static_cast<std::uint32_t>(e->pos) < lastMateFixLoc_) {
    // Reads of earlier shards come along with the extension; a read of this
    // shard below one already written could only be written out of order.
    const std::uint32_t p = static_cast<std::uint32_t>(e->pos);
    if (shardStart_ <= p && p < shardEnd_)
      throw std::runtime_error(std::string("Realigner: read ") + bamName(rec) + " at position " +
                               std::to_string(e->pos + 1) + " arrived after reads up to position " +
                               std::to_string(lastMateFixLoc_ + 1) + " were written");
    // The read lies outside the shard and is freed with `owned`, without being matched to a mate.
    return;
  }
  // When everything buffered sorts after this read, nothing is written and the buffer grows past
  // maxBuffered_.
  if (canFlush && buffer_.size() >= maxBuffered_ && !buffer_.empty()) {
    // Only what sorts no later than this read goes: a read moved right by
    // realignment stays, or this read would follow it out of order.
    std::int32_t lastPos = -1;
    while (!buffer_.empty() && (*buffer_.begin())->pos <= e->pos) {
      EntryPtr f = takeFirst();
      lastPos = f->pos;
      trace("flush read:", *f);
      writeOut(std::move(f));
    }
    // -1 also stands for reads without a position. Converted to unsigned it would be the largest
    // position, and later reads would all fall below it.
    if (lastPos != -1) {
      lastFullFlushPos_ = lastPos;
      // What was written can no more be passed than after a normal write.
      lastMateFixLoc_ = std::max(lastMateFixLoc_, static_cast<std::uint32_t>(lastPos));
    }
    for (auto it = forMateMatching_.begin(); it != forMateMatching_.end();) {
      // A written read that was not modified has nothing new to tell its mate and is freed. A
      // modified one is kept, so that its mate can still learn the new position and CIGAR.
      if (it->second->isModified || it->second->inBuffer) {
        ++it;
        continue;
      }
      pendingFree_.erase(it->second);
      if (trace_) std::fprintf(trace_, "forMateMatching.erase (E): %s\n", it->first.c_str());
      it = forMateMatching_.erase(it);
    }
  }
  // Paired, and neither secondary nor supplementary, so that the name stands for the two ends of
  // one pair.
  if ((rec->flag & 0x901) == 0x1 && maxIsize_ > 0) {
    const std::string name = bamName(rec);
    auto found = forMateMatching_.find(name);
    if (found != forMateMatching_.end()) {
      MateFixEntry* m = found->second;
      trace("mate read:", *m);
      const bool eUnmapped = rec->flag & 0x4;
      const bool mUnmapped = m->record->flag & 0x4;
      // An unmapped read is fixed only against a mapped mate still in the buffer. A mapped read is
      // fixed even when its mate has been written: then only this read's values reach the output.
      const bool doNotFixMates = eUnmapped && (mUnmapped || !m->inBuffer);
      if (trace_) std::fprintf(trace_, "doNotFixMates:%c\n", yesNo(doNotFixMates));
      if (!doNotFixMates) {
        const bool reQueueMate = mUnmapped && !eUnmapped && m->inBuffer;
        if (trace_) std::fprintf(trace_, "reQueueMate:%c\n", yesNo(reQueueMate));
        // Its position changes: out of the buffer while it does.
        EntryPtr requeued = reQueueMate ? removeFromBuffer(m) : nullptr;
        // The mate seen first goes first, which decides the sign when the 5' ends are equal. This
        // read is not in the buffer yet, so fixMates may move it; the insert below then files it
        // at its final position.
        fixMates(*m, *e);
        if (requeued) {
          trace("insert mate to bamOutputBuff:", *m);
          m->inBuffer = true;
          buffer_.insert(std::move(requeued));
        }
      }
      if (trace_) std::fprintf(trace_, "forMateMatching.erase (B): %s\n", name.c_str());
      // Comes after fixMates because it may free the mate.
      eraseMateMatching(name);
    } else if (eligible(rec)) {
      if (trace_) std::fprintf(trace_, "forMateMatching add (D): %s\n", name.c_str());
      // The pointer stays valid when `owned` moves into the buffer, since the entry itself does
      // not move.
      forMateMatching_[name] = e;
    }
  }
  trace("insert read to bamOutputBuff:", *e);
  e->inBuffer = true;
  buffer_.insert(std::move(owned));
  ++addCount_;
  if (addCount_ % 1000 != 0 || buffer_.empty()) {
    if (trace_) std::fprintf(trace_, "Done add Read\n");
    return;
  }
  const std::int64_t p = rec->pos;
  const std::int64_t reach = 2LL * maxPosMove_;
  while (!buffer_.empty()) {
    MateFixEntry* f = buffer_.begin()->get();
    // Stops at the first read that must wait, as later ones may not overtake it. With maxPosMove_
    // 200 and p 10000, a read at 9599 can go and one at 9600 stays. A read that can have a fixable
    // mate also waits until p has passed the mate's position by that distance.
    if ((eligible(f->record.get()) && p <= f->matePos + reach) || p <= f->pos + reach) {
      trace("stop emit read:", *f);
      break;
    }
    trace("emit read:", *f);
    // A secondary alignment was not entered under its name, so writing it must not drop the entry
    // of the pair. For the others the name goes first, so writeOut does not keep the entry.
    if (!(f->record->flag & 0x100)) {
      if (trace_) std::fprintf(trace_, "forMateMatching.erase (C): %s\n", bamName(f->record.get()));
      eraseMateMatching(bamName(f->record.get()));
    }
    lastMateFixLoc_ = static_cast<std::uint32_t>(f->pos);
    writeOut(takeFirst());
  }
  if (trace_) std::fprintf(trace_, "Done add Read\n");
}

// Changes only the entries; writeOut carries the values into the records. Positions, CIGARs and
// mapping qualities are read from the records, so a realigned read must already hold its new ones.
void RealignMateFixer::fixMates(MateFixEntry& a, MateFixEntry& b) {
  a.mateFixed = b.mateFixed = true;
  const bam1_t* ra = a.record.get();
  const bam1_t* rb = b.record.get();
  const bool aUnmapped = ra->flag & 0x4, bUnmapped = rb->flag & 0x4;
  // The unmapped end takes the place of the mapped one, and both mate positions become that place.
  // The mapped end gets no mate CIGAR or mapping quality here. At position 5000 an unmapped read
  // without CIGAR gets the bin of [5000, 5001).
  auto placeAt = [](MateFixEntry& moved, MateFixEntry& anchor) {
    const bam1_t* m = moved.record.get();
    const bam1_t* r = anchor.record.get();
    moved.pos = moved.matePos = anchor.matePos = r->pos;
    const std::int64_t end = static_cast<std::int64_t>(r->pos) + refLengthOf(m);
    moved.bin = bamReg2Bin(static_cast<std::uint32_t>(r->pos), static_cast<std::uint32_t>(end));
    moved.mateCigar = cigarToString(r->n_cigar, bamCigar(r));
    moved.mateMapq = r->mapq;
    anchor.noMateMapq = true;
  };
  if (aUnmapped && !bUnmapped) {
    placeAt(a, b);
  } else if (!aUnmapped && bUnmapped) {
    placeAt(b, a);
  } else {
    a.matePos = rb->pos;
    b.matePos = ra->pos;
    a.mateCigar = cigarToString(rb->n_cigar, bamCigar(rb));
    b.mateCigar = cigarToString(ra->n_cigar, bamCigar(ra));
    a.mateMapq = rb->mapq;
    b.mateMapq = ra->mapq;
  }
  if (!aUnmapped && !bUnmapped && ra->tid == rb->tid) {
    auto fivePrime = [](const bam1_t* r) -> std::int64_t {
      // The 5' end is the start of a forward read and the last base of a reverse one. Forward at
      // 100 and reverse with span end 300 give 100 and 299, so the insert sizes are 200 and -200.
      if (!(r->flag & 0x10)) return r->pos;
      const std::int64_t end = bamSpanEnd(r);
      return end - 1;
    };
    const std::int64_t fa = fivePrime(ra), fb = fivePrime(rb);
    // Equal 5' ends: +1 to the mate seen first, as Picard computes it.
    const std::int64_t c = fb >= fa ? fb - fa + 1 : fb - fa - 1;
    a.insertSize = static_cast<std::int32_t>(c);
    b.insertSize = static_cast<std::int32_t>(-c);
  } else {
    a.insertSize = b.insertSize = 0;
  }
}

void RealignMateFixer::writeOut(EntryPtr owned) {
  MateFixEntry* e = owned.get();
  bam1_t* b = e->record.get();
  auto named = forMateMatching_.find(bamName(b));
  // Its mate may still come: kept, and owned there whatever happens below.
  if (named != forMateMatching_.end() && named->second == e) pendingFree_.emplace(e, std::move(owned));
  // Reads outside the shard only served their mates and end here unwritten, as do reads without a
  // position.
  if (e->pos >= 0 && shardStart_ <= static_cast<std::uint32_t>(e->pos) &&
      static_cast<std::uint32_t>(e->pos) < shardEnd_) {
    if (e->mateFixed) {
      b->pos = e->pos;
      b->mate_pos = e->matePos;
      b->tlen = e->insertSize;
      b->bin = e->bin;
      // The old tag goes first, so the record does not end up with two. It also goes when there is
      // no mate CIGAR to put in its place. The appended length counts the closing zero byte.
      dropTag(b, "MC");
      if (!e->mateCigar.empty() &&
          appendAuxTag(b, "MC", 'Z', static_cast<int>(e->mateCigar.size() + 1),
                       reinterpret_cast<const std::uint8_t*>(e->mateCigar.c_str())) < 0)
        throw std::bad_alloc();
      dropTag(b, "MQ");
      if (!e->noMateMapq && appendAuxTag(b, "MQ", 'C', 1, &e->mateMapq) < 0) throw std::bad_alloc();
    }
    removePgTag(b);
    trace("writeOut read:", *e);
    // Records without a CIGAR or without stored bases have nothing to compare and pass.
    if (b->n_cigar != 0 && cigarQueryLength(bamCigar(b), b->n_cigar) != b->seq_len && b->seq_len != 0)
      throw std::runtime_error(std::string("Realigner: read ") + bamName(b) + ": CIGAR " +
                               cigarToString(b->n_cigar, bamCigar(b)) + " does not match its " +
                               std::to_string(b->seq_len) + " bases");
    write_(b);
  }
}

// Writes the whole buffer in order, however close its reads are to the last position seen. Entries
// whose mate never came stay in pendingFree_ until reset() or the destructor.
void RealignMateFixer::flush() {
  if (trace_) std::fprintf(trace_, "flush at shard end\n");
  while (!buffer_.empty()) {
    EntryPtr f = takeFirst();
    trace("flush read:", *f);
    writeOut(std::move(f));
  }
}

}  // namespace realign
