// CramHeaderWrite.cpp: installing the header of a CRAM output, completing
// its @SQ lines with M5 checksums of the reference (digested on 16 threads,
// each through its own copy of the reference cache), and writing the file
// definition and the header container.
#include "readdata/cram/CramEncode.h"

#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/stream/IOHandle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

void cram_fd_use_header(cram_fd* fd, CramHeader* h) {
  ++h->refCount;
  cram_header_release(fd->header);
  fd->header = h;
  fd->ref_names.clear();
  fd->ref_lengths.clear();
  for (const auto& r : h->refs) {
    fd->ref_names.push_back(r.name);
    fd->ref_lengths.push_back(r.length);
  }
}

namespace {

constexpr int kDigestThreads = 16;
constexpr int64_t kPiece = 4194304;

struct DigestEntry {
  int status = 0;  // 0 not digested, 1 digested, -1 failed
  char hex[33] = {};
};

// MD5 of the whole reference, upper-cased as the SAM spec (1.3) asks, read in
// pieces so that no contig is held whole. False when bases are missing.
bool digest(CramRef* cache, const std::string& name, int64_t length, char hex[33]) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
  // Upper-cased through a small buffer: a whole piece's copy would stay in
  // the digest thread's heap, which outlives the thread.
  char upper[65536];
  for (int64_t start = 0; start < length; start += kPiece) {
    int64_t end = std::min(length, start + kPiece);
    int got = 0;
    const char* p = cache->get(name.c_str(), start, end, &got);
    if (!p || got < end - start) {
      if (p) cache->put(p);
      return false;
    }
    for (int64_t at = 0; at < end - start; at += static_cast<int64_t>(sizeof upper)) {
      const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(end - start - at, sizeof upper));
      // ASCII only, without the locale: the loop vectorises.
      for (std::size_t i = 0; i < n; ++i) {
        const char c = p[at + static_cast<int64_t>(i)];
        upper[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      EVP_DigestUpdate(ctx.get(), upper, n);
    }
    cache->put(p);
  }
  unsigned char md[16];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1) return false;
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return true;
}

bool needsDigest(const CramHeader* h, const std::string& name) {
  int line = cram_header_find_line(h, "SQ", "SN", name.c_str());
  return line >= 0 && !cram_header_find_tag(h, line, "M5");
}

}  // namespace

int cram_digest_references(cram_fd* fd, CramHeader* h) {
  const std::size_t n = h->refs.size();
  if (fd->ref_names.size() < n) return -1;
  // Without a reference no checksum can be made: fail here rather than in a thread.
  if (!fd->ref_cache) {
    for (const auto& r : h->refs)
      if (needsDigest(h, r.name)) {
        std::fprintf(stderr, "CramRef: missing reference\n");
        return -1;
      }
    return 0;
  }
  std::vector<DigestEntry> work(n);
  int64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += fd->ref_lengths[i];
  int64_t threshold = std::max<int64_t>(1, total / kDigestThreads);
  // Groups of about a sixteenth of the genome each, in reference order.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::size_t first = 0;
  int64_t acc = 0;
  for (std::size_t i = 0; i < n && groups.size() < kDigestThreads; ++i) {
    acc += fd->ref_lengths[i];
    if (acc >= threshold) {
      groups.emplace_back(first, i + 1);
      first = i + 1;
      acc = 0;
    }
  }
  if (groups.size() < kDigestThreads && first < n) groups.emplace_back(first, n);
  std::vector<std::thread> threads;
  for (const auto& [from, to] : groups) {
    threads.emplace_back([&, from = from, to = to]() {
      std::unique_ptr<CramRef> clone;
      try {
        clone.reset(fd->ref_cache->clone());
      } catch (const std::exception&) {
        return;  // left undigested: done on the calling thread
      }
      for (std::size_t i = from; i < to; ++i) {
        if (!needsDigest(h, h->refs[i].name)) continue;
        try {
          work[i].status = digest(clone.get(), h->refs[i].name, fd->ref_lengths[i], work[i].hex) ? 1 : -1;
        } catch (const std::exception&) {
          work[i].status = -1;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < n; ++i) {
    int line = cram_header_find_line(h, "SQ", "SN", h->refs[i].name.c_str());
    if (line < 0) return -1;
    if (cram_header_find_tag(h, line, "M5")) continue;
    if (work[i].status == 0) {
      try {
        work[i].status = digest(fd->ref_cache, h->refs[i].name, fd->ref_lengths[i], work[i].hex) ? 1 : -1;
      } catch (const std::exception&) {
        work[i].status = -1;
      }
    }
    if (work[i].status < 0) {
      std::fprintf(stderr, "Failed to compute the MD5 checksum of reference %s\n", h->refs[i].name.c_str());
      return -1;
    }
    if (cram_header_set_tag(h, line, "M5", work[i].hex) < 0) return -1;
  }
  return 0;
}

int cram_store_header(cram_fd* fd, CramHeader* h) {
  if (!fd->definition_written) {
    uint8_t def[26] = {'C', 'R', 'A', 'M', static_cast<uint8_t>(fd->version >> 8), static_cast<uint8_t>(fd->version)};
    std::memcpy(def + 6, fd->file_id, 20);
    if (cram_write_bytes(fd, def, sizeof def) < 0) return -1;
    fd->definition_written = true;
  }
  if (!fd->no_ref && !h->refs.empty() && cram_digest_references(fd, h) < 0) return -1;
  if (cram_header_rebuild_text(h) < 0) return -1;
  if (fd->header != h) cram_fd_use_header(fd, h);

  std::unique_ptr<CramBlock> b(cram_block_create(FILE_HEADER, 0));
  if (cram_block_append_int32(b.get(), static_cast<int32_t>(h->text.size())) < 0 ||
      cram_block_append(b.get(), h->text.data(), h->text.size()) < 0)
    return -1;
  CramContainer c;
  c.ref_seq_id = c.ref_seq_start = c.ref_seq_span = 0;
  c.num_records = 0;
  c.record_counter = 0;
  c.num_bases = 0;
  std::unique_ptr<CramBlock> pad;
  if (fd->version >= 0x300) {
    b->uncomp_size = static_cast<int32_t>(b->byte);
    if (fd->level > 0 && cram_block_pack(fd, b.get(), nullptr, kMethodGzip, fd->level) < 0) return -1;
    if (b->method == RAW) b->comp_size = b->uncomp_size;
    int32_t L = cram_block_stored_size(b.get(), fd->version);
    // Room for a later header that grows (as readers of the format expect).
    int32_t P = std::min(static_cast<int32_t>(L * 0.5), 10000);
    pad.reset(cram_block_create(FILE_HEADER, 0));
    std::vector<uint8_t> zeros(static_cast<std::size_t>(P), 0);
    if (cram_block_append(pad.get(), zeros.data(), zeros.size()) < 0) return -1;
    pad->uncomp_size = pad->comp_size = P;
    c.num_blocks = 2;
    c.landmark = {0, L};
    c.length = L + cram_block_stored_size(pad.get(), fd->version);
  } else {
    std::vector<uint8_t> zeros(10000, 0);
    if (cram_block_append(b.get(), zeros.data(), zeros.size()) < 0) return -1;
    b->uncomp_size = b->comp_size = static_cast<int32_t>(b->byte);
    c.num_blocks = 1;
    c.landmark = {0};
    c.length = cram_block_stored_size(b.get(), fd->version);
  }
  c.comp_hdr_block = std::move(b);
  // Written as a container whose "compression header" is the text block.
  if (cram_emit_container(fd, &c) < 0) return -1;
  if (pad && cram_write_block(fd, pad.get()) < 0) return -1;
  return fd->stream->flush() < 0 ? cram_write_failed(fd) : 0;
}
