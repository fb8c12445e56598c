// BAMRead.cpp: a read owning its record copy, with indel-quality fields on demand.
#include "readdata/reads/BAMRead.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/BufferArena.h"
#include "readdata/ref/FAHandle.h"

namespace {

// True when `type` is a 'Z' field whose text holds at least `len` characters
// inside the record, so that callers may read `len` of them.
bool indelTextUsable(const bam1_t* b, const uint8_t* type) {
  if (!type || *type != 'Z') return false;
  int64_t n = auxValueSize(type, b->data + b->data_len);
  return n - 1 >= b->seq_len;
}

}  // namespace

BAMRead::BAMRead(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int index) {
  assign(src, group, withIndelQuals, index);
}

BAMRead::BAMRead(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int index, BufferArena* arena)
    : arena_(arena) {
  assign(src, group, withIndelQuals, index);
}

void BAMRead::freeData() {
  if (dataInArena_) arena_->release(record.data, static_cast<std::size_t>(record.data_cap));
  else std::free(record.data);
  record.data = nullptr;
  record.data_cap = 0;
  dataInArena_ = false;
}

void BAMRead::replaceData(int64_t size) {
  freeData();
  if (size < 1) size = 1;
  if (arena_ && static_cast<std::size_t>(size) <= BufferArena::kMaxBuffer) {
    record.data = static_cast<uint8_t*>(arena_->allocate(static_cast<std::size_t>(size)));
    record.data_cap = static_cast<int32_t>(BufferArena::capacityFor(static_cast<std::size_t>(size)));
    dataInArena_ = true;
    return;
  }
  record.data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (!record.data) throw std::bad_alloc();
  record.data_cap = static_cast<int32_t>(size);
}

void BAMRead::assign(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int index) {
  readGroup = group;
  inputIndex = index;
  insQualOffset = 0;
  delQualOffset = 0;
  int64_t n = src->seq_len > 0 ? src->seq_len : 0;
  const bool absent = n > 0 && bamQual(src)[0] == 0xff;
  // A read without qualities (or without bases) is not recalibrated, so it
  // gets no BI/BD fields to be written out with: the default texts stand in
  // for them.
  if (absent || n == 0) withIndelQuals = false;
  const uint8_t* bi = withIndelQuals ? findAuxTag(src, "BI") : nullptr;
  const uint8_t* bd = withIndelQuals ? findAuxTag(src, "BD") : nullptr;
  int64_t missing = withIndelQuals ? (bi ? 0 : 1) + (bd ? 0 : 1) : 0;
  int64_t cap = static_cast<int64_t>(src->data_len) + n + missing * (n + 4) + (absent ? n : 0);
  // The old contents are not needed: no realloc copy.
  if (!record.data || record.data_cap < cap) replaceData(cap);
  uint8_t* data = record.data;
  int32_t have = record.data_cap;
  record = *src;
  record.data = data;
  record.data_cap = have;
  if (src->data_len) std::memcpy(record.data, src->data, static_cast<std::size_t>(src->data_len));
  if (withIndelQuals) {
    if (bi && indelTextUsable(src, bi)) insQualOffset = static_cast<int32_t>(bi + 1 - src->data);
    if (bd && indelTextUsable(src, bd)) delQualOffset = static_cast<int32_t>(bd + 1 - src->data);
    if (!bi) appendIndelField("BI", insQualOffset);
    if (!bd) appendIndelField("BD", delQualOffset);
  }
  fromBam(&record);
  useAbsentQuals();
  useReadingCigar();
}

void BAMRead::useReadingCigar() {
  storedCigar = nullptr;
  storedCigarLen = 0;
  if (!readingCigar(cigar, cigarLen, readingCigar_)) return;
  storedCigar = cigar;
  storedCigarLen = cigarLen;
  cigar = readingCigar_.data();
  cigarLen = static_cast<int32_t>(readingCigar_.size());
}

void BAMRead::useAbsentQuals() {
  if (!qualsAbsent) return;
  quals = record.data + record.data_len + len;
  std::memset(quals, kAbsentQualPhred, static_cast<std::size_t>(len));
}

BAMRead::~BAMRead() { freeData(); }

void BAMRead::appendIndelField(const char tag[2], int32_t& offset) {
  int32_t n = record.seq_len > 0 ? record.seq_len : 0;
  uint8_t* p = record.data + record.data_len;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = 'Z';
  std::memset(p + 3, 'N', static_cast<std::size_t>(n));
  p[3 + n] = 0;
  offset = record.data_len + 3;
  record.aux_len += n + 4;
  record.data_len += n + 4;
}

const char* BAMRead::getBases() {
  if (!bases) {
    bases = reinterpret_cast<char*>(record.data + record.data_len);
    // A base compared or counted is one of A, C, G, T or N (every writer
    // keeps the record's own codes).
    decodeBamBasesAsRead(&record, bases);
    if (len > 0 && std::memchr(bases, '=', static_cast<std::size_t>(len))) resolveEqualBases();
  }
  return bases;
}

void BAMRead::resolveEqualBases() {
  // SAM 1.4: "=" stands for the reference base at the position the base is
  // aligned to. Outside the alignment (clips, insertions) it stands for none.
  std::vector<char> ref;
  const char* contig = contigName();
  if (reference_ && contig && end > pos) {
    ref.resize(end - pos);
    const std::int32_t got = reference_->fetch(contig, pos, end, ref.data());
    ref.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  char* out = bases;
  int64_t q = 0, r = 0;  // query offset, reference offset from pos
  for (int i = 0; i < cigarLen; ++i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15, n = w >> 4;
    const bool query = cigarConsumesQuery(op), onRef = cigarConsumesRef(op);
    for (uint32_t k = 0; query && k < n && q + k < len; ++k) {
      if (out[q + k] != '=') continue;
      const int64_t at = r + k;
      out[q + k] = onRef && at < static_cast<int64_t>(ref.size()) ? ref[static_cast<std::size_t>(at)] : 'N';
    }
    if (query) q += n;
    if (onRef) r += n;
  }
  for (int64_t k = q; k < len; ++k)
    if (out[k] == '=') out[k] = 'N';
}

const char* BAMRead::indelText(int32_t offset, const char tag[2]) {
  if (offset) return reinterpret_cast<const char*>(record.data + offset);
  const uint8_t* t = findAuxTag(&record, tag);
  if (indelTextUsable(&record, t)) return reinterpret_cast<const char*>(t + 1);
  return defaultIndelQuals(static_cast<std::size_t>(len > 0 ? len : 0));
}

const char* BAMRead::getInsQuals() { return indelText(insQualOffset, "BI"); }
const char* BAMRead::getDelQuals() { return indelText(delQualOffset, "BD"); }

void BAMRead::addIndelQuals() {
  // A field already in the record (recorded or not) is never appended again.
  bool addBI = false, addBD = false;
  if (!insQualOffset) {
    const uint8_t* t = findAuxTag(&record, "BI");
    if (!t) addBI = true;
    else if (indelTextUsable(&record, t)) insQualOffset = static_cast<int32_t>(t + 1 - record.data);
  }
  if (!delQualOffset) {
    const uint8_t* t = findAuxTag(&record, "BD");
    if (!t) addBD = true;
    else if (indelTextUsable(&record, t)) delQualOffset = static_cast<int32_t>(t + 1 - record.data);
  }
  int m = (addBI ? 1 : 0) + (addBD ? 1 : 0);
  if (m == 0) return;
  int64_t n = record.seq_len > 0 ? record.seq_len : 0;
  int64_t need = record.data_len + m * (n + 4) + n + (qualsAbsent ? n : 0);
  if (record.data_cap < need) {
    uint8_t* old = record.data;
    const bool oldInArena = dataInArena_;
    const int32_t oldCap = record.data_cap;
    record.data = nullptr;  // kept in `old` until copied
    dataInArena_ = false;
    replaceData(need);
    std::memcpy(record.data, old, static_cast<std::size_t>(record.data_len));
    if (oldInArena) arena_->release(old, static_cast<std::size_t>(oldCap));
    else std::free(old);
  }
  if (addBI) appendIndelField("BI", insQualOffset);
  if (addBD) appendIndelField("BD", delQualOffset);
  // Renew every pointer: the block may have moved. fromBam resets the Read
  // fields the cache may have rewritten, so keep those.
  int32_t keepTid = tid, keepMateTid = mateTid;
  uint16_t keepFlag = flag, keepUnreadBits = unreadFlagBits;
  fromBam(&record);
  useAbsentQuals();
  useReadingCigar();
  tid = keepTid;
  mateTid = keepMateTid;
  flag = keepFlag;
  unreadFlagBits = keepUnreadBits;
}

void BAMRead::toBam(bam1_t* d) {
  uint8_t* data = d->data;
  int32_t cap = d->data_cap;
  *d = record;
  d->tid = tid;
  d->mate_tid = mateTid;
  d->flag = storedFlag();
  d->data = data;
  d->data_cap = cap;
  if (!d->data || d->data_cap < d->data_len) {
    std::free(d->data);
    d->data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(d->data_len > 0 ? d->data_len : 1)));
    d->data_cap = d->data_len;
  }
  std::memcpy(d->data, record.data, static_cast<std::size_t>(record.data_len));
  removePgTag(d);
}
