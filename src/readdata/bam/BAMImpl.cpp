// BAMImpl.cpp: reading and writing BAM headers and records over BGZF, second
// readers and positioning on the unplaced reads.
#include "readdata/bam/BAMImpl.h"

#include "base/ErrorFormatCatalog.h"
#include "base/http/UrlText.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/LongCigar.h"
#include "readdata/bam/RegionSeekHints.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/stream/LittleEndian.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr char kBamMagic[4] = {'B', 'A', 'M', 1};
// Large lengths from a damaged file are read in steps, so memory grows only as
// bytes actually arrive.
constexpr int64_t kReadStep = 1 << 20;

// A record that fails to read under an index is as often a whole file under
// an index made for another one (copied beside it, or from before the file
// was rewritten): the message says how to tell and how to mend it.
std::string withIndexHint(std::string text, const std::string& path, bool indexed) {
  if (!indexed) return text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text + "; if samtools quickcheck " + path + " passes, its index was made for another file: index it again "
         "with samtools index " + path + "\n";
}

// A stream that recorded a failure says what and where (a damaged BGZF
// block and its offset); one that just ended leaves the file cut short.
[[noreturn]] void throwTruncated(const std::string& path, bool indexed = false, IOHandle* stream = nullptr) {
  const std::string why = stream && stream->error() ? readErrorText(*stream) : "corrupted or truncated";
  throw std::runtime_error(
      withIndexHint(formatErrorMessage("Failed to read %s: %s\n", path.c_str(), why.c_str()), path, indexed));
}

// A read that failed below the data (a disk's I/O error, a server's refusal)
// is said in the stream's own words: neither the file nor its index is to
// blame.
void throwIfStreamFailed(BGZFHandle& bgzf, const std::string& path) {
  if (bgzf.innerFailed())
    throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", path.c_str(), bgzf.error_text()));
}

[[noreturn]] void throwCorrupt(const std::string& path, int64_t offset, const char* why, bool indexed) {
  throw std::runtime_error(withIndexHint(
      formatErrorMessage("Corrupt bam: record at virtual offset %lld is damaged (%s) in bam file %s\n",
                         static_cast<long long>(offset), why, path.c_str()),
      path, indexed));
}

}  // namespace

BAMImpl::BAMImpl(std::string path) : BAMHandle(std::move(path), "BAM") {}
BAMImpl::BAMImpl(std::unique_ptr<IOHandle> stream, std::string path)
    : BAMHandle(std::move(stream), std::move(path), "BAM") {}

BAMImpl::~BAMImpl() {
  if (header_) {
    freeBamHeader(header_);
    std::free(header_);
    header_ = nullptr;
  }
  if (bgzf_ && bgzf_->close() != 0 && bgzf_->isWriter())
    std::fprintf(stderr, "%s", formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), bgzf_->error_text()));
}

void BAMImpl::openFile(const char* mode) {
  std::unique_ptr<IOHandle> inner = std::move(stream_);
  if (!inner) inner = openIOHandle(path_.c_str(), mode);
  if (!inner) throw std::runtime_error(formatErrorMessage("Failed to open %s: %s\n", path_.c_str(), openFailureText(path_).c_str()));
  bgzf_ = std::make_unique<BGZFHandle>(std::move(inner), parseCompressLevel(mode));
  // A file cut between two BGZF blocks reads as a shorter file; the missing
  // end-of-file block is the only sign of it.
  noEofBlock_ = !bgzf_->isWriter() && !bgzf_->hasEOFBlock();
  if (noEofBlock_) throwIfStreamFailed(*bgzf_, path_);
  if (noEofBlock_)
    std::fprintf(stderr, "Warning: %s has no BGZF end-of-file block; the file may be truncated\n",
                 maskUrlSecrets(path_).c_str());
}

int BAMImpl::close() {
  if (!bgzf_) return 0;
  int r = bgzf_->close();
  if (r != 0) {
    std::string text = bgzf_->error_text();
    bgzf_.reset();
    throw std::runtime_error(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), text.c_str()));
  }
  bgzf_.reset();
  return 0;
}

std::unique_ptr<BAMHandle> BAMImpl::clone() {
  if (!bgzf_) return nullptr;
  auto c = std::make_unique<BAMImpl>(path_);
  std::unique_ptr<IOHandle> s = bgzf_->clone();
  if (!s || s->error())
    throw std::runtime_error(formatErrorMessage("Failed to re-open %s: %s\n", path_.c_str(),
                                                s ? s->error_text() : bgzf_->error_text()));
  c->bgzf_.reset(static_cast<BGZFHandle*>(s.release()));
  c->statsSink_ = &stats_;
  c->index_ = index_;
  c->ownsIndex_ = 0;
  c->checkOrder_ = checkOrder_;
  c->noEofBlock_ = noEofBlock_;
  c->sourceHeader_ = header_ ? header_ : sourceHeader_;
  c->hints_ = hints_;
  return c;
}

void BAMImpl::setBlockCallback(thread_coop* pool, IOHandle::BlockCallback callback, void* context) {
  if (bgzf_) (void)bgzf_->set_block_callback(pool, callback, context);
}

void BAMImpl::learnRegionStarts() {
  if (!hints_) hints_ = std::make_shared<RegionSeekHints>();
}

std::unique_ptr<BAMHandle::FetchState> BAMImpl::newFetchState() { return std::make_unique<FetchState>(this); }

int64_t BAMImpl::readFully(void* dst, int64_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  int64_t got = 0;
  while (got < n) {
    ssize_t r = bgzf_->read(p + got, static_cast<std::size_t>(n - got));
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

int BAMImpl::readHeader() {
  if (!bgzf_) throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), "file not open"));
  if (bgzf_->seek(0, SEEK_SET) < 0)
    throw std::runtime_error(formatErrorMessage("Failed to rewind %s: %s\n", path_.c_str(), bgzf_->error_text()));
  auto readOrThrow = [this](void* dst, int64_t n) {
    int64_t got = readFully(dst, n);
    if (got < 0)
      throw std::runtime_error(
          formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), readErrorText(*bgzf_).c_str()));
    if (got != n) throwTruncated(path_);
  };
  // Grows `out` a step at a time, so that a damaged length fails as a truncated file
  // before it can claim that much memory.
  auto readSized = [&readOrThrow](std::vector<char>& out, int64_t length) {
    for (int64_t done = 0; done < length;) {
      int64_t step = std::min<int64_t>(kReadStep, length - done);
      out.resize(static_cast<std::size_t>(done + step));
      readOrThrow(out.data() + done, step);
      done += step;
    }
  };
  auto invalid = [this]() {
    return std::runtime_error(formatErrorMessage("Invalid BAM header from file %s\n", path_.c_str()));
  };
  char magic[4];
  int64_t got = readFully(magic, 4);
  if (got < 0)
    throw std::runtime_error(
        formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), readErrorText(*bgzf_).c_str()));
  if (got != 4 || std::memcmp(magic, kBamMagic, 4) != 0) throw invalid();

  // Kept only once read whole: a failed read leaves no partial header for the
  // next header() to hand out.
  auto dropHeader = [](BamHeader* p) {
    freeBamHeader(p);
    std::free(p);
  };
  std::unique_ptr<BamHeader, decltype(dropHeader)> made(static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader))),
                                                       dropHeader);
  if (!made) throw std::bad_alloc();
  BamHeader* h = made.get();
  uint8_t word[4];
  readOrThrow(word, 4);
  int32_t textLength = loadLEInt32(word);
  if (textLength < 0) throw invalid();
  // Read in place, grown a step at a time like readSized: a draft assembly's
  // text is megabytes, and a copy costs a page fault per fresh page.
  std::size_t textRoom = 0;
  for (int64_t done = 0; done < textLength;) {
    const int64_t step = std::min<int64_t>(kReadStep, textLength - done);
    const auto needed = static_cast<std::size_t>(done + step) + 1;
    if (needed > textRoom) {
      textRoom = std::min(static_cast<std::size_t>(textLength) + 1, std::max(needed, 2 * textRoom));
      auto* grown = static_cast<char*>(std::realloc(h->text, textRoom));
      if (!grown) throw std::bad_alloc();
      h->text = grown;
    }
    readOrThrow(h->text + done, step);
    done += step;
  }
  if (!h->text) h->text = static_cast<char*>(std::malloc(1));
  if (!h->text) throw std::bad_alloc();
  h->text[textLength] = '\0';
  h->text_length = static_cast<uint32_t>(textLength);
  checkOrder_ = headerSaysCoordinateSorted(h->text, h->text_length);
  order_.reset();

  readOrThrow(word, 4);
  int32_t nTargets = loadLEInt32(word);
  if (nTargets < 0) throw invalid();
  // The names go into one block, each NUL-terminated even when the file's is
  // not: a draft assembly has millions. Grown as they are read, so that a
  // damaged count or length fails as a truncated file first; the header owns
  // it from the start, so a failure frees it with the header.
  std::size_t used = 0, room = 0;
  auto roomFor = [&](std::size_t n) {
    if (used + n <= room) return;
    room = std::max(used + n, 2 * room);
    auto* grown = static_cast<char*>(std::realloc(h->target_name_block, room));
    if (!grown) throw std::bad_alloc();
    h->target_name_block = grown;
  };
  std::vector<std::size_t> starts;
  std::vector<uint32_t> lengths;
  // Reserved as far as a damaged count cannot claim much memory; names
  // longer than 24 bytes on average grow the block.
  const auto expected = static_cast<std::size_t>(std::min<int32_t>(nTargets, 1 << 20));
  roomFor(std::max<std::size_t>(24 * expected, 1));
  starts.reserve(expected);
  lengths.reserve(expected);
  for (int32_t i = 0; i < nTargets; ++i) {
    readOrThrow(word, 4);
    int32_t l = loadLEInt32(word);
    if (l <= 0) throw invalid();
    starts.push_back(used);
    if (l <= kReadStep) {
      roomFor(static_cast<std::size_t>(l) + 1);
      readOrThrow(h->target_name_block + used, l);
    } else {
      std::vector<char> name;
      readSized(name, l);
      roomFor(name.size() + 1);
      std::memcpy(h->target_name_block + used, name.data(), name.size());
    }
    used += static_cast<std::size_t>(l);
    h->target_name_block[used++] = '\0';
    readOrThrow(word, 4);
    lengths.push_back(static_cast<uint32_t>(loadLEInt32(word)));
  }
  // Names shorter than the room reserved for them give the rest back (a
  // shrink stays in place); the pointers into the block are made below.
  if (used < room) {
    if (auto* fitted = static_cast<char*>(std::realloc(h->target_name_block, std::max<std::size_t>(used, 1))))
      h->target_name_block = fitted;
  }
  h->n_targets = nTargets;
  h->target_names = static_cast<char**>(std::calloc(std::max<std::size_t>(starts.size(), 1), sizeof(char*)));
  h->target_lengths = static_cast<uint32_t*>(std::calloc(std::max<std::size_t>(lengths.size(), 1), sizeof(uint32_t)));
  if (!h->target_names || !h->target_lengths) throw std::bad_alloc();
  for (std::size_t i = 0; i < starts.size(); ++i) h->target_names[i] = h->target_name_block + starts[i];
  std::copy(lengths.begin(), lengths.end(), h->target_lengths);
  if (bgzf_->error())
    throw std::runtime_error(
        formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), readErrorText(*bgzf_).c_str()));
  if (header_) dropHeader(header_);
  header_ = made.release();
  firstRecordOffset_ = tell();
  // Read once the index is attached (the header may be read after it).
  if (const auto* bai = dynamic_cast<const BamIndex*>(index_); bai && !bgzf_->isWriter()) refuseUnplacedFirst(*bai);
  return 0;
}

int BAMImpl::writeHeader() {
  const BamHeader* h = header_;
  uint32_t textLength = h ? h->text_length : 0;
  int32_t n = h ? h->n_targets : 0;
  // Sized first and filled in place: a draft assembly's header runs to
  // megabytes.
  std::vector<std::size_t> nameSizes(static_cast<std::size_t>(n));
  std::size_t size = 12 + textLength;
  for (int32_t i = 0; i < n; ++i) size += 8 + (nameSizes[static_cast<std::size_t>(i)] = std::strlen(h->target_names[i]) + 1);
  std::vector<uint8_t> out(size);
  uint8_t* at = out.data();
  auto put = [&at](const void* data, std::size_t bytes) {
    std::memcpy(at, data, bytes);
    at += bytes;
  };
  auto put32 = [&at](uint32_t v) {
    storeLE32(at, v);
    at += 4;
  };
  put(kBamMagic, 4);
  put32(textLength);
  if (textLength) put(h->text, textLength);
  put32(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const std::size_t l = nameSizes[static_cast<std::size_t>(i)];
    put32(static_cast<uint32_t>(l));
    put(h->target_names[i], l);
    put32(h->target_lengths[i]);
  }
  (void)bgzf_->write(out.data(), out.size());
  if (bgzf_->flush() < 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), bgzf_->error_text()));
  return 0;
}

int BAMImpl::rereadHeader() {
  BamHeader* kept = header_;
  header_ = nullptr;
  int r;
  try {
    r = readHeader();
  } catch (...) {
    header_ = kept;  // a failed read keeps no header of its own
    throw;
  }
  freeBamHeader(header_);
  std::free(header_);
  header_ = kept;
  return r;
}

void BAMImpl::readDataBlock(bam1_t* b, int64_t n) {
  // Grow with the bytes that arrive: a damaged block_size cannot make a huge
  // allocation before the file runs out.
  int64_t done = 0;
  while (done < n) {
    int64_t step = std::min<int64_t>(n - done, std::max<int64_t>(kReadStep, done));
    if (growBamData(b, done + step) < 0)
      throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), "out of memory"));
    int64_t got = readFully(b->data + done, step);
    if (got < 0) throwIfStreamFailed(*bgzf_, path_);
    if (got != step) throwTruncated(path_, index_ != nullptr, bgzf_.get());
    done += step;
  }
}

int BAMImpl::readRecord(bam1_t*& b) {
  if (!b) b = newBamRecord();
  int64_t offset = tell();
  uint8_t core[36];
  int64_t got = readFully(core, 4);
  if (got == 0) {
    // Read to its end, a file without the closing block was cut between two
    // blocks: what followed is lost, and the reads so far are not the file.
    if (noEofBlock_)
      throw std::runtime_error(formatErrorMessage(
          "Failed to read %s: %s\n", path_.c_str(),
          "no BGZF end-of-file block at its end: the file is truncated; check it with samtools quickcheck"));
    return 0;
  }
  if (got < 0) throwIfStreamFailed(*bgzf_, path_);
  if (got != 4) throwTruncated(path_, index_ != nullptr, bgzf_.get());
  got = readFully(core + 4, 32);
  if (got < 0) throwIfStreamFailed(*bgzf_, path_);
  if (got != 32) throwTruncated(path_, index_ != nullptr, bgzf_.get());
  int32_t blockSize = loadLEInt32(core);
  if (blockSize <= 32) throwCorrupt(path_, offset, "block size too small", index_ != nullptr);
  const uint8_t* c = core + 4;
  uint32_t binMqNl = static_cast<uint32_t>(loadLEInt32(c + 8));
  uint32_t flagNc = static_cast<uint32_t>(loadLEInt32(c + 12));
  b->tid = loadLEInt32(c);
  b->pos = loadLEInt32(c + 4);
  b->name_len = static_cast<uint8_t>(binMqNl);
  b->mapq = static_cast<uint8_t>(binMqNl >> 8);
  b->bin = static_cast<uint16_t>(binMqNl >> 16);
  b->n_cigar = flagNc & 0xffff;
  b->flag = static_cast<uint16_t>(flagNc >> 16);
  b->seq_len = loadLEInt32(c + 16);
  b->mate_tid = loadLEInt32(c + 20);
  b->mate_pos = loadLEInt32(c + 24);
  b->tlen = loadLEInt32(c + 28);
  b->data_len = 0;
  b->aux_len = 0;
  int64_t dataLen = static_cast<int64_t>(blockSize) - 32;
  readDataBlock(b, dataLen);
  b->data_len = static_cast<int32_t>(dataLen);
  int64_t fixed = static_cast<int64_t>(b->name_len) + 4 * static_cast<int64_t>(b->n_cigar) +
                  (static_cast<int64_t>(b->seq_len) + 1) / 2 + b->seq_len;
  b->aux_len = static_cast<int32_t>(std::clamp<int64_t>(dataLen - fixed, INT32_MIN, INT32_MAX));
  const char* why = checkBamRecord(b);
  // A record of more operations than the core counts comes with its real
  // CIGAR in a tag: every reader sees that one (checked again, as read).
  if (!why && restoreLongCigar(b)) why = checkBamRecord(b);
  if (why) {
    b->data_len = 0;  // never leave a damaged record looking usable
    b->aux_len = 0;
    throwCorrupt(path_, offset, why, index_ != nullptr);
  }
  if (queryLengthsDiffer(b))
    throw std::runtime_error(formatErrorMessage(
        "Read %s in bam file %s is refused: its sequence length differs from the CIGAR's query length\n",
        bamName(b), path_.c_str()));
  // A record of a contig without a position (POS 0) sorts before the
  // contig's first base, where no window reads it: refused as it is read,
  // rather than skipped unseen (the run's own check says why).
  if (b->pos < -1 || (b->tid >= 0 && b->pos < 0))
    throw std::runtime_error(formatErrorMessage("Read %s in bam file %s is refused: %s\n", bamName(b), path_.c_str(),
                                                b->pos < -1 ? "its position is negative"
                                                            : "it names a contig but no position on it"));
  // A clone checks against its source's header: a contig number outside it
  // would end a region early, or place the read nowhere.
  const BamHeader* names = contigNames();
  if (names && (b->tid < -1 || b->tid >= names->n_targets))
    throw std::runtime_error(formatErrorMessage("Corrupt bam: read %s has out of bound tid %d in bam file %s\n",
                                                bamName(b), b->tid, path_.c_str()));
  if (names && (b->mate_tid < -1 || b->mate_tid >= names->n_targets))
    throw std::runtime_error(formatErrorMessage("Corrupt bam: read %s has out of bound mate tid %d in bam file %s\n",
                                                bamName(b), b->mate_tid, path_.c_str()));
  if (checkOrder_) {
    if (offset != orderEnd_) order_.reset();
    orderEnd_ = tell();
    if (!order_.follows(b->tid, b->pos)) order_.fail(b, header_ ? header_ : sourceHeader_, formatName_, path_);
  }
  return blockSize + 4;
}

int BAMImpl::writeRecordData(const bam1_t* b, int n, const uint8_t* data) {
  assert(b->n_cigar <= kMaxBamCigarOps);
  if (bgzf_->flushIfFull(static_cast<std::size_t>(n) + 36) < 0) return -1;
  uint8_t core[36];
  storeLE32(core, static_cast<uint32_t>(n + 32));
  storeLE32(core + 4, static_cast<uint32_t>(b->tid));
  storeLE32(core + 8, static_cast<uint32_t>(b->pos));
  storeLE32(core + 12, static_cast<uint32_t>(b->bin) << 16 | static_cast<uint32_t>(b->mapq) << 8 | b->name_len);
  storeLE32(core + 16, static_cast<uint32_t>(b->flag) << 16 | b->n_cigar);
  storeLE32(core + 20, static_cast<uint32_t>(b->seq_len));
  storeLE32(core + 24, static_cast<uint32_t>(b->mate_tid));
  storeLE32(core + 28, static_cast<uint32_t>(b->mate_pos));
  storeLE32(core + 32, static_cast<uint32_t>(b->tlen));
  (void)bgzf_->write(core, sizeof core);
  if (n > 0) (void)bgzf_->write(data, static_cast<std::size_t>(n));
  if (bgzf_->error()) return -1;
  return n + 36;
}

int BAMImpl::writeRecord(const bam1_t* b) {
  int rc;
  if (b->n_cigar <= kMaxBamCigarOps) {
    rc = writeRecordData(b, b->data_len, b->data);
  } else {
    bam1_t core;
    std::vector<uint8_t> data;
    if (!storeLongCigar(b, core, data))
      throw std::runtime_error(formatErrorMessage(
          "Failed to write to %s: read %s has %u CIGAR operations and a read or reference length over 268435455, "
          "which a BAM record cannot hold; write CRAM instead\n",
          path_.c_str(), bamName(b), b->n_cigar));
    rc = writeRecordData(&core, static_cast<int>(data.size()), data.data());
  }
  if (rc < 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), bgzf_->error_text()));
  return rc;
}

void BAMImpl::flushIfFull(int n) {
  if (bgzf_->flushIfFull(static_cast<std::size_t>(n)) < 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), bgzf_->error_text()));
}

int64_t BAMImpl::tell() { return bgzf_ ? bgzf_->seek(0, SEEK_CUR) : 0; }

int BAMImpl::flush() {
  if (!bgzf_) return 0;
  if (bgzf_->flush() < 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), bgzf_->error_text()));
  return 0;
}

void BAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  // Offsets past the end of the file would read as a region without reads.
  const auto* bai = dynamic_cast<const BamIndex*>(index);
  const int64_t size = bai && bgzf_ && !bgzf_->isWriter() ? bgzf_->size() : -1;
  if (size >= 0) {
    const std::string fault = bai->offsetFault(static_cast<uint64_t>(size));
    if (!fault.empty())
      throw std::runtime_error(formatErrorMessage(
          "The index of BAM file %s does not fit it (%s): the file is cut short or damaged, or the index was made "
          "for another file; check the file with samtools quickcheck, and index it again if it is whole\n",
          path_.c_str(), fault.c_str()));
  }
  if (size >= 0) refuseUnplacedFirst(*bai);
  if (!checkBamIndexContigLengths(header_))
    throw std::runtime_error(formatErrorMessage(
        "Failed to create bam index for BAM file %s, contig length out of range: %s; convert the BAM to CRAM (samtools "
        "view -C), whose .crai index holds contigs of any length\n",
        path_.c_str(), baiContigLimitText(header_).c_str()));
}

void BAMImpl::refuseUnplacedFirst(const BamIndex& bai) {
  // Coordinate order (SAM 1.3) puts the reads without a contig last. Read
  // from the placed ones on, those before them would never be met: a file
  // that starts with one is refused, naming it and the first placed read.
  if (unplacedFirstChecked_ || !checkOrder_ || !header_ || firstRecordOffset_ < 0) return;
  unplacedFirstChecked_ = true;
  // The first placed read: where the first contig with reads begins (an
  // index without the per-contig spans gives it by its bins).
  uint64_t firstPlaced = ~uint64_t{0};
  for (int32_t t = 0; t < bai.nRef && firstPlaced == ~uint64_t{0}; ++t) {
    const BamIndex::Chunk span = bai.contigSpan(t);
    if (span.second > span.first) {
      firstPlaced = span.first;
      break;
    }
    for (const auto& [bin, chunks] : bai.bins(t))
      if (bin != BamIndex::kPseudoBin && !chunks.empty()) firstPlaced = std::min(firstPlaced, chunks.front().first);
  }
  if (firstPlaced == ~uint64_t{0}) return;
  const int64_t back = tell();
  BamRecordPtr record(newBamRecord());
  bam1_t* b = record.get();
  auto readAt = [&](int64_t offset) {
    if (bgzf_->seek(offset, SEEK_SET) < 0)
      throw std::runtime_error(formatErrorMessage("Failed to set file offset %ld for %s\n",
                                                  static_cast<long>(static_cast<uint64_t>(offset) >> 16), path_.c_str()));
    order_.reset();
    return readRecord(b) > 0;
  };
  if (!readAt(firstRecordOffset_) || b->tid >= 0) {
    order_.reset();
    if (bgzf_->seek(back, SEEK_SET) < 0)
      throw std::runtime_error(formatErrorMessage("Failed to rewind %s: %s\n", path_.c_str(), bgzf_->error_text()));
    return;
  }
  const std::string unplaced = bamName(b);
  if (!readAt(static_cast<int64_t>(firstPlaced)))
    throw std::runtime_error(formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), "corrupted or truncated"));
  const std::string placed = bamName(b);
  const char* contig = b->tid >= 0 && b->tid < header_->n_targets ? header_->target_names[b->tid] : "?";
  ::refuseUnplacedFirst(formatName_, path_, unplaced.c_str(), placed.c_str(), contig,
                        static_cast<long long>(b->pos) + 1);
}

int64_t BAMImpl::indexedReadCount() {
  auto* bai = dynamic_cast<BamIndex*>(index_);
  return bai ? static_cast<int64_t>(bai->readCount()) : 0;
}

int BAMImpl::seek() {
  auto* bai = dynamic_cast<BamIndex*>(index_);
  if (!bai || !bgzf_) return -1;
  bool exact = false;
  uint64_t offset = bai->unmappedOffset(false, exact);
  if (exact && static_cast<int64_t>(offset) < 0) return rereadHeader();
  if (exact) return static_cast<int>(bgzf_->seek(static_cast<int64_t>(offset), SEEK_SET));
  int64_t r = bgzf_->seek(static_cast<int64_t>(offset), SEEK_SET);
  if (r < 0) return static_cast<int>(r);
  // Read forward to the first record without a contig and stand before it.
  bam1_t* scratch = nullptr;
  int64_t last = tell();
  try {
    while (readRecord(scratch) > 0 && scratch->tid >= 0) last = tell();
  } catch (...) {
    freeBamRecord(scratch);
    throw;
  }
  freeBamRecord(scratch);
  return static_cast<int>(bgzf_->seek(last, SEEK_SET));
}

std::string BAMImpl::seekFailure() {
  auto* bai = dynamic_cast<BamIndex*>(index_);
  if (!bai || !bgzf_) return "no index or file open";
  bool exact = false;
  const uint64_t at = bai->unmappedOffset(false, exact) >> 16;
  const int64_t size = bgzf_->size();
  if (size >= 0 && at != (~uint64_t{0} >> 16) && at > static_cast<uint64_t>(size))
    return "corrupted or truncated: the index places them at byte " + std::to_string(at) +
           ", past the end of the file (" + std::to_string(size) + " bytes)";
  return readErrorText(*bgzf_);
}
