// CRAMImpl.cpp: opening, header, records, options and second readers of CRAM
// inputs, on the codec's descriptor.
#include "readdata/cram/CRAMImpl.h"

#include "base/ErrorFormatCatalog.h"
#include "base/ProfileTimer.h"
#include "base/TimerScope.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

CRAMImpl::CRAMImpl(std::string path) : BAMHandle(std::move(path), "CRAM") {}
CRAMImpl::CRAMImpl(std::unique_ptr<IOHandle> stream, std::string path)
    : BAMHandle(std::move(stream), std::move(path), "CRAM") {}

CRAMImpl::~CRAMImpl() {
  try {
    close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s", e.what());
  }
}

void CRAMImpl::openFile(const char* mode) {
  if (mode[0] != 'r')
    throw std::runtime_error(formatErrorMessage("Failed to open cram file %s: %s\n", path_.c_str(),
                                                "CRAM output is not supported"));
  errno = 0;
  if (stream_) {
    fd_ = cram_open_handle(stream_, path_.c_str(), mode);
  } else {
    fd_ = cram_open_path(path_.c_str(), mode);
  }
  if (!fd_) {
    const char* why = *cram_open_error() ? cram_open_error() : errno ? std::strerror(errno) : "corrupted or truncated file";
    throw std::runtime_error(formatErrorMessage("Failed to open cram file %s: %s\n", path_.c_str(), why));
  }
}

int CRAMImpl::close() {
  cramRef_ = nullptr;
  if (fd_) {
    cram_fd* fd = fd_;
    fd_ = nullptr;
    if (cram_fd_close(fd) < 0)
      throw std::runtime_error(formatErrorMessage("Failed to write to cram file %s: %s\n", path_.c_str(),
                                                  errno ? std::strerror(errno) : "cram write error"));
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
  cramRef_ = CramRef::instanceFor(ref);
  if (fd_) fd_->ref_cache = cramRef_;
}

int CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
  static const char* const kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
  std::string unknown;
  for (const auto& [key, value] : options) {
    bool known = key == "bam_compression";
    for (const char* k : kReadKeys) known = known || key == k;
    if (!known) unknown += (unknown.empty() ? "" : ", ") + key;
  }
  if (!unknown.empty()) {
    std::fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "read");
    std::fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
    throw std::invalid_argument(formatErrorMessage("%s: Unknown option keys: %s\n", "cram_read_options", unknown.c_str()));
  }
  static const int kCodes[] = {CRAM_OPT_VERBOSE, CRAM_OPT_DECODE_MD, CRAM_OPT_IGNORE_MD5, CRAM_OPT_IGNORE_CRC32};
  for (int i = 0; i < 4; ++i) {
    auto it = options.find(kReadKeys[i]);
    if (it == options.end()) continue;
    const char* text = it->second.empty() ? "1" : it->second.c_str();
    char* end;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || !fd_ || cram_option_set(fd_, kCodes[i], static_cast<int>(v)) < 0)
      throw std::invalid_argument(
          formatErrorMessage("%s: Invalid %s value %s\n", "cram_read_options", kReadKeys[i], text));
  }
  return 1;
}

std::unique_ptr<BAMHandle> CRAMImpl::clone() {
  if (!fd_) return nullptr;
  auto c = std::make_unique<CRAMImpl>(path_);
  c->fd_ = cram_fd_clone(fd_);
  if (!c->fd_)
    throw std::runtime_error(formatErrorMessage("Failed to clone cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  c->isClone_ = true;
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
  header_ = cram_header_to_bam(fd_->header);
  ownsHeader_ = true;
  return 0;
}

int CRAMImpl::writeHeader() { return -1; }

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

int CRAMImpl::seekTo(int tid, int start, int end) {
  static ProfileTimer* timer = ProfileTimer::get("CRAMImpl::seek");
  TimerScope scope(timer);
  fd_->range_ref = tid < 0 ? -2 : tid;
  fd_->range_start = tid < 0 ? 0 : start + 1;
  fd_->range_end = INT_MAX;
  if (fd_->err)
    throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  auto* index = dynamic_cast<CramIndex*>(index_);
  if (!index) throw std::runtime_error(formatErrorMessage("Index not loaded for cram file %s\n", path_.c_str()));
  CramIndex::IndexQueryResult r;
  index->query(tid, static_cast<uint32_t>(start), static_cast<uint32_t>(end), &r);
  if (r.entry) {
    seekStatus_ = cram_seek_to_slice(fd_, r.entry->container_offset, r.entry->slice_offset, true);
  } else if (!r.chunks.empty()) {
    uint64_t b = r.chunks.front().first;
    seekStatus_ = cram_seek_to_slice(fd_, static_cast<int64_t>(b >> 16), static_cast<int>(b & 0xffff), false);
  } else {
    seekStatus_ = -1;
    return -1;
  }
  if (seekStatus_ < 0)
    throw std::runtime_error(formatErrorMessage("Failed to rewind cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
  return seekStatus_;
}

int CRAMImpl::seek() { return seekTo(-1, -1, -1); }

int CRAMImpl::seekRegion(int tid, int start, int end) { return seekTo(tid, start, end); }

bool CRAMImpl::rewindInSlice(int tid, int start) { return cram_range_rewind(fd_, tid, start + 1) == 1; }

int CRAMImpl::readRecord(bam1_t*& b) {
  if (seekStatus_ < 0 || !fd_) return 0;
  if (!b) b = newBamRecord();
  if (cram_next_record(fd_, &b) < 0) {
    if (fd_->err)
      throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), cram_error_text(fd_)));
    // Only an end-of-file container tells a whole file from a cut one.
    if (cram_fd_eof(fd_) == 2)
      throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(),
                                                  "the end-of-file container is missing (truncated file)"));
    return 0;
  }
  if (const char* why = checkBamRecord(b))
    throw std::runtime_error(formatErrorMessage("Failed to read cram file %s: %s\n", path_.c_str(), why));
  return 56;
}

int CRAMImpl::writeRecord(const bam1_t*) { return -1; }

int64_t CRAMImpl::tell() { return fd_ ? fd_->stream->seek(0, SEEK_CUR) : 0; }

int CRAMImpl::flush() { return 0; }

void CRAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  if (auto* ci = dynamic_cast<CramIndex*>(index); ci && fd_) {
    fd_->index = ci->craiEntries;
    fd_->index_count = ci->craiCount;
  }
}
