// CRAMImpl.cpp: opening, header, records, options and second readers of CRAM
// inputs, on the codec's descriptor.
#include "readdata/cram/CRAMImpl.h"

#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/bam/CoordinateOrder.h"
#include "readdata/bam/CramOptions.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/record/BamRecord.h"
#include "readdata/record/LongCigar.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>

// Reads and writes CRAM through one cram_fd, which openFile sets up and close gives back. On
// reading, seekTo asks the index where a region's reads begin and puts the decoder there, leaving
// the outcome in seekStatus_; readRecord then hands out checked records from that point, and
// returns 0 while that status is negative. The region's end is not enforced here: the fetch state
// compares each record with its window. On writing, setHeader turns the caller's header into the
// stream's, writeHeader stores it and writeRecord queues records. Options are applied to the open
// descriptor, so setOptions comes after openFile.
CRAMImpl::CRAMImpl(std::string path) : BAMHandle(std::move(path), "CRAM") {}
CRAMImpl::CRAMImpl(std::unique_ptr<IOHandle> stream, std::string path)
    : BAMHandle(std::move(stream), std::move(path), "CRAM") {}

// An exception leaving a destructor would end the program, so a failed close is only printed. The
// text goes through "%s" because a path in it may hold a percent sign.
CRAMImpl::~CRAMImpl() {
  try {
    close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s", e.what());
  }
}

void CRAMImpl::openFile(const char* mode) {
  // Any mode that does not start with 'r' counts as writing. The flag is set before anything can
  // fail, and close, flush and setOptions choose their behaviour by it.
  writeMode_ = mode[0] != 'r';
  // Cleared so that an errno left by some earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  if (stream_) {
    fd_ = cram_open_handle(stream_, path_.c_str(), mode);
  } else {
    fd_ = cram_open_path(path_.c_str(), mode);
  }
  if (!fd_) {
    // The codec's own text comes first, then the system's error; with neither, the content is
    // blamed.
    const char* why = *cram_open_error() ? cram_open_error() : errno ? std::strerror(errno) : "corrupted or truncated file";
    throw std::runtime_error(formatErrorMessage("Failed to open cram file %s: %s\n", path_.c_str(), why));
  }
  if (cram_option_set(fd_, CRAM_OPT_SLICES_PER_CONTAINER, 1) < 0)
    throw std::runtime_error(formatErrorMessage("Failed to set cram option %s = %d\n", "slices_per_container", 1));
  if (writeMode_ && cramRef_) fd_->ref_cache = cramRef_;
  // Order is checked only where the header claims coordinate order; without this flag
  // refuseUnplacedFirst returns at once.
  if (!writeMode_ && fd_->header)
    fd_->check_order = headerSaysCoordinateSorted(fd_->header->text.data(), fd_->header->text.size());
  // A file cut between two containers reads as a shorter file where its
  // index leads to no lost container; the missing end-of-file container is
  // the only sign of it (as the BGZF end-of-file block is a BAM's).
  const int eofContainer = writeMode_ ? -1 : cram_has_eof_container(fd_);
  if (eofContainer == 0)
    std::fprintf(stderr, "Warning: %s has no CRAM end-of-file container; the file may be truncated\n", path_.c_str());
  // Where the last container of records ends: the end-of-file container.
  const int64_t size = writeMode_ ? -1 : fd_->stream->size();
  // With an end-of-file container the records end where it begins: a 3.0 file of 10000 bytes gives
  // 10000 - 38 = 9962. Without one they run to the end of the file. When writing, or when the
  // check gives any other answer, the end stays unknown (-1).
  dataEnd_ = eofContainer == 1 ? size - (fd_->version >= 0x300 ? 38 : 30) : eofContainer == 0 ? size : -1;
}

// May be called again: a closed descriptor and a freed header are both passed over. When closing
// the descriptor fails, the throw skips the header, which the destructor's own call then frees.
int CRAMImpl::close() {
  cramRef_ = nullptr;
  if (fd_) {
    cram_fd* fd = fd_;
    // Forgotten before the call that can fail, so that a second close never gives the codec the
    // same descriptor twice.
    fd_ = nullptr;
    errno = 0;
    if (cram_fd_close(fd) < 0) {
      const char* why = errno ? std::strerror(errno) : nullptr;
      if (!writeMode_)
        throw std::runtime_error(
            formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), why ? why : "cram read error"));
      throw std::runtime_error(
          formatErrorMessage("Failed to write to cram file %s: %s\n", path_.c_str(), why ? why : "cram write error"));
    }
  }
  if (header_ && ownsHeader_) {
    freeBamHeader(header_);
    std::free(header_);
  }
  header_ = nullptr;
  return 0;
}

void CRAMImpl::setReference(FAHandle* ref) {
  reference_ = ref;
  if (!ref) return;
  // Kept in the handle as well as the descriptor, so that a reference set before a file is opened
  // for writing can be passed on by openFile.
  cramRef_ = CramRef::instanceFor(ref);
  if (fd_) fd_->ref_cache = cramRef_;
}

// Applies the options in the order of the key lists, not of the map. Checking the whole map first
// means a bad key or number is refused before anything is set; a value the codec itself rejects
// can still leave the earlier ones in force. The result is 1 on success.
int CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
  static const char* const kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
  static const char* const kWriteKeys[] = {"verbose", "prefix", "reads_per_slice", "slices_per_container",
                                           "bases_per_container", "embed_ref", "no_ref", "compressor", "version",
                                           "multi_ref_per_slice", "compression_level"};
  const char* const* keys = writeMode_ ? kWriteKeys : kReadKeys;
  const std::size_t nKeys = writeMode_ ? std::size(kWriteKeys) : std::size(kReadKeys);
  const char* set = writeMode_ ? "cram_write_options" : "cram_read_options";
  checkCramOptions(options, writeMode_);
  auto invalid = [&](const char* key, const std::string& text) {
    return std::invalid_argument(formatErrorMessage("%s: Invalid %s value %s\n", set, key, text.c_str()));
  };
  for (std::size_t i = 0; i < nKeys; ++i) {
    auto it = options.find(keys[i]);
    if (it == options.end()) continue;
    const std::string key = keys[i];
    if (key == "bases_per_container") continue;  // the CRAM writers' own key
    // The value is a list joined by '+'. For "gzip+lzma" the first part ends at position 4 and has
    // code 0, which is accepted without setting anything; the search goes on from 5, finds no
    // further '+', and "lzma" is switched on as the last part. An empty part, as in "rans+", gets
    // -1 and is refused.
    if (key == "compressor") {
      std::size_t from = 0;
      for (;;) {
        std::size_t plus = it->second.find('+', from);
        std::string part = it->second.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        int code = part == "bzip2" ? CRAM_OPT_USE_BZIP2 : part == "lzma" ? CRAM_OPT_USE_LZMA
                   : part == "rans" ? CRAM_OPT_USE_RANS : part == "gzip" ? 0 : -1;
        if (code < 0 || (code > 0 && (!fd_ || cram_option_set(fd_, code, 1) < 0))) throw invalid("compressor", part);
        if (plus == std::string::npos) break;
        from = plus + 1;
      }
      continue;
    }
    // These two take text, so they are passed as a C string and must not reach the integer
    // conversion below.
    if (key == "version" || key == "prefix") {
      if (!fd_ || cram_option_set(fd_, key == "version" ? CRAM_OPT_VERSION : CRAM_OPT_PREFIX, it->second.c_str()) < 0)
        throw invalid(keys[i], it->second);
      continue;
    }
    // Each listed key not handled above needs an entry here: at() below throws for one that is
    // missing, with a message that does not name the file or the option set.
    static const std::map<std::string, int> kCodes = {
        {"verbose", CRAM_OPT_VERBOSE}, {"decode_md", CRAM_OPT_DECODE_MD}, {"ignore_md5", CRAM_OPT_IGNORE_MD5},
        {"ignore_crc32", CRAM_OPT_IGNORE_CRC32}, {"reads_per_slice", CRAM_OPT_SEQS_PER_SLICE},
        {"slices_per_container", CRAM_OPT_SLICES_PER_CONTAINER}, {"embed_ref", CRAM_OPT_EMBED_REF},
        {"no_ref", CRAM_OPT_NO_REF}, {"multi_ref_per_slice", CRAM_OPT_MULTI_SEQ_PER_SLICE},
        {"compression_level", CRAM_OPT_COMPRESSION_LEVEL}};
    // Checked above: one whole number within its key's range.
    const int v = std::stoi(it->second);
    if (!fd_ || cram_option_set(fd_, kCodes.at(key), v) < 0) throw invalid(keys[i], it->second);
  }
  return 1;
}

// Gives a second reader with its own descriptor, so both can stand at different places. It borrows
// the index and adds its counts to this handle's statistics, so this handle must outlive it.
// dataEnd_ is copied because openFile, which works it out, is not run for the clone. Returns null
// when no file is open.
std::unique_ptr<BAMHandle> CRAMImpl::clone() {
  if (!fd_) return nullptr;
  auto c = std::make_unique<CRAMImpl>(path_);
  c->fd_ = cram_fd_clone(fd_);
  if (!c->fd_)
    throw std::runtime_error(formatErrorMessage("Failed to clone cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  c->isClone_ = true;
  c->dataEnd_ = dataEnd_;
  c->index_ = index_;
  c->ownsIndex_ = 0;
  c->statsSink_ = &stats_;
  return c;
}

std::unique_ptr<BAMHandle::FetchState> CRAMImpl::newFetchState() { return std::make_unique<FetchState>(this); }

int CRAMImpl::readHeader() {
  if (!fd_ || !fd_->header)
    throw std::runtime_error(formatErrorMessage("Failed to read header from cram %s: %s\n", path_.c_str(),
                                                fd_ ? cram_error_text(fd_) : "file not open"));
  if (header_ && ownsHeader_) {
    freeBamHeader(header_);
    std::free(header_);
  }
  // The converted header is a fresh one that this handle must free, unlike one given to setHeader.
  header_ = cram_header_to_bam(fd_->header);
  ownsHeader_ = true;
  return 0;
}

// The caller keeps ownership of the header, so an earlier one is freed only if readHeader made it.
// Without an open descriptor the header is just remembered. A null text is treated as an empty
// one.
void CRAMImpl::setHeader(BamHeader* header) {
  if (header_ && ownsHeader_) {
    freeBamHeader(header_);
    std::free(header_);
  }
  header_ = header;
  ownsHeader_ = false;
  if (!header || !fd_) return;
  CramHeader* h = cram_header_from_text(header->text ? header->text : "", header->text ? header->text_length : 0);
  if (!h) throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", path_.c_str(),
                                                      "invalid SAM header text"));
  // A BAM header may name targets its text has no line for; CRAM keeps
  // references in the text only.
  for (int32_t i = 0; i < header->n_targets; ++i) {
    // A target without its line gets one built from name and length: chr2 of 5000 bases adds an
    // @SQ line with SN:chr2 and LN:5000.
    if (cram_header_find_line(h, "SQ", "SN", header->target_names[i]) >= 0) continue;
    std::string line = std::string("@SQ\tSN:") + header->target_names[i] + "\tLN:" +
                       std::to_string(header->target_lengths[i]) + "\n";
    cram_header_add_text(h, line.data(), line.size());
  }
  // The descriptor must take the header before this method lets go of it.
  cram_fd_use_header(fd_, h);
  cram_header_release(h);
}

int CRAMImpl::writeHeader() {
  if (!fd_ || !fd_->header) return -1;
  if (cramRef_) fd_->ref_cache = cramRef_;
  return cram_store_header(fd_, fd_->header);
}

// Reads the header again only for the result and keeps the one in use, since callers may hold
// pointers into it. header_ is emptied first because readHeader would otherwise free an owned
// header; the new copy is dropped and the ownership flag, which readHeader sets, is put back.
int CRAMImpl::rereadHeader() {
  BamHeader* kept = header_;
  bool owned = ownsHeader_;
  header_ = nullptr;
  int r = readHeader();
  freeBamHeader(header_);
  std::free(header_);
  header_ = kept;
  ownsHeader_ = owned;
  return r;
}

// Places the decoder where reads of the region can begin. A result of -1 means the region has no
// reads and is no error; a failed move throws. Either way seekStatus_ tells readRecord whether
// there is anything to read.
int CRAMImpl::seekTo(int tid, int start, int end) {
  static ProfileTimer* timer = ProfileTimer::get("CRAMImpl::seek");
  TimerScope scope(timer);
  fd_->range_ref = tid < 0 ? -2 : tid;
  // Regions count from 0 and the decoder's range from 1, so start 99 becomes 100. The range is
  // left open at the end so that a following window can read on without a new seek.
  fd_->range_start = tid < 0 ? 0 : start + 1;
  fd_->range_end = INT_MAX;
  // An error met earlier stays in the descriptor, and moving elsewhere does not clear it here.
  if (fd_->err)
    throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  auto* index = dynamic_cast<CramIndex*>(index_);
  if (!index) throw std::runtime_error(formatErrorMessage("Index not loaded for cram file %s\n", path_.c_str()));
  // Between two slices the index lists, a gap smaller than a container
  // header and the smallest slice together holds no slice it lost: a
  // container header (CRAM 3.0: 17 bytes at least, 2.x: 13) and a slice
  // header block (33 bytes, 2.x: 29). 1.x files are always read through.
  const int64_t headerGap = fd_->version >= 0x300 ? 17 + 33 : fd_->version >= 0x200 ? 13 + 29 : 0;
  // The callback reads a container's header only when the index asks for it, and containerFacts
  // remembers the answer, so repeated queries need not read it again.
  const CramIndex::ReadStart at =
      index->readStart(tid, static_cast<uint32_t>(start), static_cast<uint32_t>(end), fd_->first_container,
                       dataEnd_, headerGap, [&](int64_t container) -> const CramIndex::ContainerFacts& {
                         return containerFacts(*index, container);
                       });
  switch (at.kind) {
    case CramIndex::ReadStart::kUntrusted:
      // Does not return, so control cannot run on into the next case.
      refuseIndex(*index, at);
    case CramIndex::ReadStart::kNothing:
      // The decoder has not moved; the negative status keeps readRecord from handing out records
      // from wherever it stands.
      seekStatus_ = -1;
      return -1;
    case CramIndex::ReadStart::kSlice:
      seekStatus_ = cram_seek_to_slice(fd_, at.container, at.slice, at.byLandmark);
      break;
    case CramIndex::ReadStart::kAfter: {
      // Consecutive regions without reads mostly follow the same slice.
      if (after_.container != at.container || after_.slice != at.slice || after_.byLandmark != at.byLandmark) {
        // The key is stored together with the answer, so the next query after the same slice skips
        // the lookup. On failure the entry is reset to container -1, lest an unfinished answer be
        // taken for a good one.
        after_ = {at.container, at.slice, at.byLandmark, 0, 0};
        if (cram_next_slice(fd_, at.container, at.slice, at.byLandmark, &after_.next, &after_.nextSlice) < 0) {
          after_ = {};
          seekStatus_ = -1;
          break;
        }
      }
      // A slice number of 0 or more names a slice in container `next`, by number and not by byte
      // offset, hence the false. A negative one means reading goes on from the container itself.
      if (after_.nextSlice >= 0) {
        seekStatus_ = cram_seek_to_slice(fd_, after_.next, after_.nextSlice, false);
      } else if (!at.answerHolds && after_.next == at.answerContainer) {
        // Nothing lies between that slice and the next reference's reads.
        seekStatus_ = -1;
        return -1;
      } else {
        seekStatus_ = cram_walk_from(fd_, after_.next);
      }
      break;
    }
    case CramIndex::ReadStart::kWalk:
      seekStatus_ = cram_walk_from(fd_, at.container);
      break;
  }
  // Only failed moves come here; regions without reads have returned above.
  if (seekStatus_ < 0)
    throw std::runtime_error(formatErrorMessage("Failed to rewind cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  return seekStatus_;
}

const CramIndex::ContainerFacts& CRAMImpl::containerFacts(const CramIndex& index, int64_t container) {
  if (auto known = facts_.find(container); known != facts_.end()) return known->second;
  const std::unique_ptr<CramContainer> c = cram_peek_container(fd_, container);
  // The index names where containers begin: where none can be read, it is
  // not this file's (or the file was changed since).
  if (!c) {
    const std::string why = fd_->error_detail.empty() ? "" : " (" + fd_->error_detail + ")";
    throw std::runtime_error(formatErrorMessage(
        "Failed to read cram file %s: its index %s names a container at byte %lld, where none can be read%s; "
        "index the CRAM again with: samtools index %s\n",
        path_.c_str(), index.file.c_str(), static_cast<long long>(container), why.c_str(), path_.c_str()));
  }
  // The reference stays valid while more containers are added, because an unordered_map does not
  // move its elements when it grows. A container that cannot be read is not remembered.
  return facts_[container] = {c->ref_seq_id, c->landmark};
}

// Builds the reason from what the index lists and what the container holds. With landmark 300 in
// the container at byte 5000, listed for chr2 while the container has chr1, it says the index
// "lists the slice at offset 300 of the container at byte 5000 for contig chr2, but the container
// holds contig chr1 alone". The missing slice is tested first, since heldRef is then a marker and
// no reference.
void CRAMImpl::refuseIndex(const CramIndex& index, const CramIndex::ReadStart& at) {
  auto reads = [&](int32_t ref) {
    if (ref < 0) return std::string("the reads without a contig");
    const BamHeader* h = header();
    return "contig " + (h && ref < h->n_targets ? std::string(h->target_names[ref]) : std::to_string(ref));
  };
  const std::string slice = (at.byLandmark ? "the slice at offset " : "slice number ") + std::to_string(at.slice) +
                            " of the container at byte " + std::to_string(at.container);
  const std::string what =
      at.heldRef == CramIndex::kNoSuchSlice ? "names " + slice + ", which has no slice there"
      : at.listedAfter ? "lists " + slice + " for " + reads(at.listedRef) + " after a slice it lists for " +
                             reads(at.heldRef) + ": the index, or the file, is not in coordinate order"
                       : "lists " + slice + " for " + reads(at.listedRef) + ", but the container holds " +
                             reads(at.heldRef) + " alone";
  throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: its index %s %s; index the CRAM again "
                                              "with: samtools index %s\n",
                                              path_.c_str(), index.file.c_str(), what.c_str(), path_.c_str()));
}

int CRAMImpl::seek() { return seekTo(-1, -1, -1); }

int CRAMImpl::seekRegion(int tid, int start, int end) { return seekTo(tid, start, end); }

// Only a result of 1 counts as a rewind; on anything else the fetch state falls back to a full
// seek.
bool CRAMImpl::rewindInSlice(int tid, int start) { return cram_range_rewind(fd_, tid, start + 1) == 1; }

// Returns a positive number for a record and 0 at the end, which is what the fetch state tests
// for. A null b is given a new record, which stays with the caller even when 0 is returned.
int CRAMImpl::readRecord(bam1_t*& b) {
  if (seekStatus_ < 0 || !fd_) return 0;
  if (!b) b = newBamRecord();
  if (cram_next_record(fd_, &b) < 0) {
    // A negative result can mean an error, a cut file or the plain end, so the first two are ruled
    // out before 0 is returned.
    if (fd_->err)
      throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
    // Only an end-of-file container tells a whole file from a cut one.
    if (cram_fd_eof(fd_) == 2)
      throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(),
                                                  "the end-of-file container is missing (truncated file)"));
    return 0;
  }
  // The record is checked before restoreLongCigar works on its CIGAR.
  const char* why = checkBamRecord(b);
  // A CRAM may hold the BAM placeholder of a long CIGAR with its CG tag (a
  // writer that copied the BAM form): read as htslib reads it, as the real
  // alignment (checked again, as read).
  if (!why && restoreLongCigar(b)) why = checkBamRecord(b);
  if (why) throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), why));
  // Only a CG tag can make them differ: a CRAM record's bases follow its CIGAR.
  if (queryLengthsDiffer(b))
    throw std::runtime_error(formatErrorMessage(
        "Read %s in cram file %s is refused: its sequence length differs from the CIGAR's query length\n",
        bamName(b), path_.c_str()));
  if (fd_->out_of_order) fd_->order.fail(b, header(), formatName_, path_);
  return 56;
}

int CRAMImpl::writeRecord(const bam1_t* b) { return fd_ && writeMode_ ? cram_queue_record(fd_, b) : -1; }

// A seek of 0 bytes from the current place moves nothing and gives the position. The fetch state
// compares it before and after a query to count real moves.
int64_t CRAMImpl::tell() { return fd_ ? fd_->stream->seek(0, SEEK_CUR) : 0; }

int CRAMImpl::flush() {
  if (!fd_ || !writeMode_) return 0;
  // Pushes out the records queued so far. The errno saved in the descriptor is preferred below, as
  // the global one may have been changed by a later call.
  if (cram_flush_current(fd_) < 0)
    throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", path_.c_str(),
                                                fd_->saved_errno ? std::strerror(fd_->saved_errno)
                                                : errno          ? std::strerror(errno)
                                                                 : "exception"));
  return 0;
}

void CRAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  // The base class has taken the index by now, so it is already held if the check throws. Writers
  // and other kinds of index are not checked.
  if (auto* ci = dynamic_cast<CramIndex*>(index); ci && fd_ && !writeMode_) refuseUnplacedFirst(*ci);
}

void CRAMImpl::refuseUnplacedFirst(const CramIndex& index) {
  // Coordinate order (SAM 1.3) puts the reads without a contig last. Read
  // from the placed ones on, those before them would never be met: a file
  // that starts with one is refused, naming it and the first placed read,
  // as a BAM file is. The first container's header mostly tells.
  int64_t placedContainer = 0;
  int32_t placedSlice = 0;
  if (!fd_->check_order || !index.firstPlacedSlice(&placedContainer, &placedSlice)) return;
  int64_t at = fd_->first_container;
  std::unique_ptr<CramContainer> first;
  // Containers without records (a writer may leave some) are passed over.
  for (int k = 0; k < 4096; ++k) {
    first = cram_peek_container(fd_, at);
    // The end-of-file container has no records either, so it needs its own test or the loop would
    // step past it.
    const bool endOfFile = first && first->ref_seq_id == -1 && first->ref_seq_start == 0x454f46;  // "EOF"
    if (!first || first->num_records > 0 || endOfFile) break;
    // The next container starts after this one's header and blocks: 1000 + 20 + 500 = 1520.
    at = first->file_offset + first->offset + first->length;
  }
  // A container with a reference of 0 or more holds placed reads, so the file starts well. A
  // negative one may be unplaced or mixed, and its first record must be decoded to tell.
  if (!first || first->num_records == 0 || first->ref_seq_id >= 0) return;
  BamRecordPtr record(newBamRecord());
  bam1_t* b = record.get();
  // Decodes one record into b from a container or a slice. Without a .bai the slice is given by
  // its byte offset, with one by its number.
  auto readFrom = [&](int64_t container, int32_t slice, bool walk) {
    const int rc = walk ? cram_walk_from(fd_, container)
                        : cram_seek_to_slice(fd_, container, slice, index.baiIndex == nullptr);
    if (rc < 0 || cram_next_record(fd_, &b) < 0)
      throw std::runtime_error(
          formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  };
  readFrom(at, 0, true);
  // Copied, because the next record read overwrites b.
  const std::string unplaced = bamName(b);
  const bool startsUnplaced = b->tid < 0;
  if (startsUnplaced) {
    readFrom(placedContainer, placedSlice, false);
    // A slice of several references may hold reads without a contig first.
    while (b->tid < 0 && cram_next_record(fd_, &b) >= 0) {
    }
  }
  if (!startsUnplaced || b->tid < 0) {
    // The jumps made here can look like reads out of order, so the flag is cleared and the decoder
    // put back at the first container; otherwise ordinary reading would start in the wrong place.
    fd_->out_of_order = false;
    if (cram_walk_from(fd_, fd_->first_container) < 0)
      throw std::runtime_error(
          formatErrorMessage("Failed to rewind cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
    return;
  }
  // The contig falls back to "?" when the header does not cover the id. The position is reported
  // from 1, so pos 99 is shown as 100.
  const BamHeader* names = header();
  const char* contig = names && b->tid < names->n_targets ? names->target_names[b->tid] : "?";
  ::refuseUnplacedFirst(formatName_, path_, unplaced.c_str(), bamName(b), contig, static_cast<long long>(b->pos) + 1);
}
