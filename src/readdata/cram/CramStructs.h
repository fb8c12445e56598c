// CramStructs.h: the decoder's in-memory containers, compression headers,
// slices, slice headers and records (CRAM 3.0 spec sections 7-10).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramCodec.h"

struct cram_fd;

// The data series (CRAM 3.0 spec 8.4), indexes of CramCompressionHeader::codecs.
enum CramDataSeries {
  DS_RN, DS_QS, DS_IN, DS_SC, DS_BF, DS_CF, DS_AP, DS_RG, DS_MQ, DS_NS, DS_MF, DS_TS, DS_NP, DS_NF, DS_RL, DS_FN,
  DS_FC, DS_FP, DS_DL, DS_BA, DS_BS, DS_TL, DS_RI, DS_RS, DS_PD, DS_HC, DS_BB, DS_QQ, DS_TN, DS_TC, DS_END
};

struct CramCompressionHeader {
  int read_names_included = 0;  // RN
  int AP_delta = 1;             // AP
  int RR = 1;                   // reference required; 0: this container decodes without one
  // Read base for each (reference base A C G T N, 2-bit substitution code).
  uint8_t substitution_matrix[5][4];
  std::vector<std::string> tag_lines;  // the tag dictionary: 3 bytes per tag
  std::unique_ptr<CramCodec> codecs[DS_END];
  std::map<int32_t, std::unique_ptr<CramCodec>> tag_codecs;  // key: letter1 << 16 | letter2 << 8 | type
};

struct CramSliceHeader {
  int32_t content_type = MAPPED_SLICE;
  int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0;
  int32_t num_records = 0;
  int64_t record_counter = 0;
  int32_t num_blocks = 0;
  std::vector<int32_t> block_content_ids;
  int32_t ref_base_id = -1;  // embedded reference block, -1 none
  uint8_t md5[16] = {};
};

// CRAM flags (CF).
enum { CRAM_FLAG_PRESERVE_QUAL_SCORES = 1, CRAM_FLAG_DETACHED = 2, CRAM_FLAG_MATE_DOWNSTREAM = 4,
       CRAM_FLAG_NO_SEQ = 8 };
// Mate flags (MF).
enum { CRAM_M_REVERSE = 1, CRAM_M_UNMAP = 2 };

// One decoded read; offsets point into its slice's buffers.
struct CramRecord {
  int32_t flags = 0;       // BAM flags
  int32_t cram_flags = 0;
  int32_t ref_id = -1;
  int32_t len = 0;
  int32_t apos = 0;        // 1-based
  int32_t aend = 0;        // 1-based, inclusive
  int32_t rg = -1;
  uint32_t name = 0, name_len = 0;
  int32_t mate_flags = 0;
  int32_t mate_line = -1;
  int32_t mate_ref_id = -1;
  int32_t mate_pos = 0;
  int32_t tlen = 0;
  uint32_t aux = 0, aux_size = 0;
  uint32_t seq = 0, qual = 0;
  uint32_t cigar = 0, ncigar = 0;
  int32_t mqual = 0;
  bool hasMD = false, hasNM = false;  // stored as tags: never generated again
};

// Template length still to be worked out from the mate in the same slice.
inline constexpr int32_t kTlenPending = INT32_MIN;

struct CramSlice {
  std::unique_ptr<CramSliceHeader> hdr;
  std::vector<std::unique_ptr<CramBlock>> block;  // data blocks, CORE first
  std::vector<CramBlock*> blockById;              // 1024 entries when ids allow
  std::vector<CramRecord> crecs;
  std::vector<uint32_t> cigar;
  std::vector<uint8_t> names, seqs, quals, aux;
  // Reference bases of 1-based [ref_start, ref_end]; null when none.
  const char* ref = nullptr;
  int32_t ref_start = 0, ref_end = 0;
  bool refFetched = false;  // from the cache: released with the slice
  int32_t last_apos = 0;
  int curr_rec = 0;         // next record to hand out
  // Records decoded (-1: decoding not begun) and complete (mates resolved);
  // the furthest mate line a decoded record names; the decoding's result.
  int32_t decoded = -1, resolved = 0, mate_reach = -1;
  int decode_result = 0;
  uint64_t serial = 0;      // set anew for every slice read; 0: none

  // Writing: the encoded slice-header block (data blocks in `block`), the
  // byte size of the data blocks once written to a shard part, and the
  // slice's indexable runs (one unless it holds several references).
  std::unique_ptr<CramBlock> hdr_block;
  int32_t data_size = 0;
  std::vector<int32_t> runs;  // ref id, 1-based start, span; three per run
};

struct CramEncodeState;
struct CramEncodeStateDeleter {
  void operator()(CramEncodeState* s) const;
};

struct CramContainer {
  int32_t length = 0;
  int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0;
  int64_t record_counter = 0, num_bases = 0;
  int32_t num_records = 0, num_blocks = 0;
  std::vector<int32_t> landmark;
  int64_t file_offset = 0;  // where its header starts
  int32_t offset = 0;       // bytes of its header
  std::unique_ptr<CramCompressionHeader> comp_hdr;
  std::unique_ptr<CramSlice> slice;  // the slice being decoded
  int curr_slice = 0;                // 1-based index of that slice
  int max_slice = 0;                 // landmark count
  int slice_rec_count = 0;
  int no_ref = 0;                    // this container decodes without a reference

  // Writing: the queueing and encoding state (null for a container read),
  // then the encoded form: compression-header block and slices.
  std::unique_ptr<CramEncodeState, CramEncodeStateDeleter> enc;
  std::unique_ptr<CramBlock> comp_hdr_block;
  std::vector<std::unique_ptr<CramSlice>> slices;
};

void cram_free_slice(cram_fd* fd, CramSlice* s);
void cram_free_container(cram_fd* fd, CramContainer* c);

// Container, compression header, slice header and slice reading.
CramContainer* cram_container_read(cram_fd* fd);
std::unique_ptr<CramCompressionHeader> cram_parse_compression_header(cram_fd* fd, CramBlock* b);
std::unique_ptr<CramSliceHeader> cram_parse_slice_header(cram_fd* fd, CramBlock* b);
CramSlice* cram_slice_fetch(cram_fd* fd);
// Reads and decodes the compression-header block that follows a container
// header; 0, or -1 with error bit 4.
int cram_read_compression_header(cram_fd* fd, CramContainer* c);

// Decodes every record of the slice; 0, or non-zero on failure.
int cram_unpack_slice(cram_fd* fd, CramContainer* c, CramSlice* s);
// The same by parts, for a walk that may leave the slice early: begin makes
// at least `want` records complete (s->resolved), more goes on to `want`.
// 0, or non-zero on failure.
int cram_unpack_slice_begin(cram_fd* fd, CramContainer* c, CramSlice* s, int32_t want);
int cram_unpack_slice_more(cram_fd* fd, CramContainer* c, CramSlice* s, int32_t want);
// Completes mate fields, flags and template lengths of the decoded records
// from their mates in the slice. A mate line outside the slice (or naming the
// record itself) is warned about and leaves the record as it is.
void cram_resolve_mates(CramSlice* s);
