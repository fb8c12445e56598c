// Read.cpp: unpacking a BAM record into a Read, the base record form, ordering,
// flag letters and the default indel-quality text.
#include "readdata/reads/Read.h"

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/InputHeaderSet.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Indexed by bit number, so the first letter belongs to bit 0. The four dashes at bits 12 to 15
// make those bits print as "-" even when set.
constexpr char kMaskLetters[] = "pPuUrR12sqdS----MFN0C-";
constexpr std::size_t kDefaultIndelQualLength = 4096;

// The default texts: one static run, then longer runs made on demand for longer
// reads. Runs are never freed, so every pointer handed out stays valid.
struct IndelQualTexts {
  char base[kDefaultIndelQualLength];
  std::atomic<const char*> longest{base};
  std::atomic<std::size_t> longestLength{kDefaultIndelQualLength};
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> grown;
  IndelQualTexts() { std::memset(base, 'N', sizeof base); }
};

IndelQualTexts& indelQualTexts() {
  static IndelQualTexts texts;
  return texts;
}

// Built during static initialisation so the common path never takes the lock.
[[maybe_unused]] const bool kIndelQualsReady = (indelQualTexts(), true);

// The environment is read once, on the first call; the variable counts as on whatever its value,
// even when empty.
bool printFlaggedReads() {
  static const bool on = std::getenv("print_flagged_reads") != nullptr;
  return on;
}

// Writes the highest bit first and then a NUL, so `out` needs bits + 1 bytes. With 12 bits, mask
// 0x63 (bits 0, 1, 5 and 6) gives "-----1R---Pp".
void writeMaskLetters(uint32_t mask, int bits, char* out) {
  for (int i = 0; i < bits; ++i) {
    int bit = bits - 1 - i;
    out[i] = (mask >> bit) & 1 ? kMaskLetters[bit] : '-';
  }
  out[bits] = 0;
}

}  // namespace

// The text is shared by all threads and has no terminating NUL, so callers must bound their reads
// by the length they asked for.
const char* defaultIndelQuals(std::size_t minLength) {
  IndelQualTexts& t = indelQualTexts();
  if (minLength <= t.longestLength.load(std::memory_order_acquire)) return t.longest.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(t.mutex);
  // Another thread may have grown the text while this one waited for the lock, so the length is
  // checked again.
  std::size_t have = t.longestLength.load(std::memory_order_relaxed);
  if (minLength <= have) return t.longest.load(std::memory_order_relaxed);
  // Doubling keeps regrowth rare: from 4096, a request for 10000 gives 16384.
  std::size_t size = have;
  while (size < minLength) size *= 2;
  auto text = std::make_unique<char[]>(size);
  std::memset(text.get(), 'N', size);
  // Publish the pointer before the length, so a reader that sees the new length
  // also sees a text that long.
  t.longest.store(text.get(), std::memory_order_release);
  t.longestLength.store(size, std::memory_order_release);
  t.grown.push_back(std::move(text));
  return t.grown.back().get();
}

void formatFlagLetters(uint32_t mask, char* out) { writeMaskLetters(mask, mask < 0x10000 ? 12 : 21, out); }

Read::~Read() = default;

const char* Read::getBases() { return bases; }
const uint8_t* Read::getQuals() { return quals; }
// Both texts are the same shared run, so they must not be written through; a read that can be
// recalibrated for indels needs fields of its own.
const char* Read::getInsQuals() { return defaultIndelQuals(static_cast<std::size_t>(len > 0 ? len : 0)); }
const char* Read::getDelQuals() { return defaultIndelQuals(static_cast<std::size_t>(len > 0 ? len : 0)); }
void Read::addIndelQuals() {}

// Copies the numbers but only borrows name, cigar and quals from the record, so these go stale
// when its data block moves or is freed. BAMRead therefore calls this again after growing its
// block, then redirects quals and cigar where needed.
void Read::fromBam(const bam1_t* b) {
  tid = b->tid;
  pos = static_cast<Locus>(b->pos);
  end = static_cast<Locus>(bamSpanEnd(b));
  mapq = b->mapq;
  mateTid = b->mate_tid;
  matePos = b->mate_pos;
  insertSize = b->tlen;
  setStoredFlag(b->flag);
  status = 0;
  // Paired with a mapped mate (0x1 set, 0x8 clear) on another contig: flag 99 qualifies, flag 73
  // does not.
  if ((flag & 0x9) == 0x1 && b->mate_tid != tid) status |= badMate;
  if (mapq == 255) status |= Nomapqual;
  else if (mapq == 0) status |= zeromapqual;
  cigarLen = b->n_cigar;
  name = bamName(b);
  cigar = bamCigar(b);
  storedCigar = nullptr;
  storedCigarLen = 0;
  quals = bamQual(b);
  len = b->seq_len;
  // SAM 4.2.3: a first quality byte of 0xff marks a record without qualities.
  qualsAbsent = len > 0 && quals[0] == 0xff;
  // Makes BAMRead::getBases decode the letters afresh instead of returning those of an earlier
  // record.
  bases = nullptr;
  if (printFlaggedReads() && status && !(flag & 0x4)) {
    char letters[22];
    writeMaskLetters(maskWord(), 21, letters);
    std::fprintf(stderr, "%s\t%d\t%d\t%s\n", name, tid, static_cast<int>(pos), letters);
  }
}

// Builds the record from the fields alone, without aux tags, whereas BAMRead copies its whole
// record. `d->data` must be null or from malloc, because a block that is too small is freed here.
void Read::toBam(bam1_t* d) {
  d->tid = tid;
  d->pos = static_cast<int32_t>(pos);
  d->mate_tid = mateTid;
  d->mate_pos = matePos;
  d->mapq = mapq;
  d->flag = storedFlag();
  d->tlen = insertSize;
  d->bin = bamReg2Bin(pos, end);
  std::size_t nameLen = std::strlen(name);
  d->name_len = static_cast<uint8_t>(nameLen + 1);
  d->aux_len = 0;
  // A read keeps its CIGAR as it was stored.
  const uint32_t* written = storedOps();
  const int32_t writtenLen = storedOpCount();
  d->n_cigar = static_cast<uint32_t>(writtenLen);
  d->seq_len = len;
  // Bases are packed two to a byte, rounded up: a 2-letter name, one CIGAR operation and 5 bases
  // take 3 + 4 + 3 + 5 = 15 bytes.
  d->data_len = d->name_len + 4 * writtenLen + (len + 1) / 2 + len;
  if (!d->data || d->data_cap < d->data_len) {
    std::free(d->data);
    d->data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(d->data_len > 0 ? d->data_len : 1)));
    d->data_cap = d->data_len;
  }
  std::memcpy(d->data, name, nameLen + 1);
  if (writtenLen) std::memcpy(bamCigar(d), written, 4 * static_cast<std::size_t>(writtenLen));
  if (len > 0) {
    encodeBamBases(d, getBases(), false);
    if (qualsAbsent) std::memset(bamQual(d), 0xff, static_cast<std::size_t>(len));
    else std::memcpy(bamQual(d), getQuals(), static_cast<std::size_t>(len));
  }
}

// Bits that flagAsRead leaves out are kept aside in unreadFlagBits, so that the stored flag is not
// lost.
void Read::setStoredFlag(uint16_t stored) {
  flag = flagAsRead(stored);
  unreadFlagBits = static_cast<uint16_t>(stored & ~flag);
}

// Forward reads sort before reverse ones whatever their names; later fields only break ties.
// Contig and position are not compared, so 0 does not mean that two reads lie at the same place.
int Read::compareTo(const Read& o) const {
  if ((flag ^ o.flag) & 0x10) return (flag & 0x10) ? 1 : -1;
  if (int c = std::strcmp(name, o.name)) return c;
  if (flag != o.flag) return flag - o.flag;
  if (mapq != o.mapq) return mapq - o.mapq;
  if (mateTid != o.mateTid) return mateTid - o.mateTid;
  if (matePos != o.matePos) return matePos - o.matePos;
  return insertSize - o.insertSize;
}

// `tid` indexes the contigs of the header set that owns the read group. Null means no name is
// known, and BAMRead then resolves "=" bases to N.
static const char* mergedContigName(const ReadGroup* group, int32_t tid) {
  if (!group || !group->owner || tid < 0) return nullptr;
  const std::vector<Contig>& contigs = group->owner->contigs();
  return static_cast<std::size_t>(tid) < contigs.size() ? contigs[tid].name : nullptr;
}

const char* Read::contigName() const { return mergedContigName(readGroup, tid); }
const char* Read::mateContigName() const { return mergedContigName(readGroup, mateTid); }
