// CramEncode.h: the encoding half of the CRAM codec: data-series
// histograms, the queueing state of a container being filled, record and
// container encoding, writing containers whole or in two steps, renumbering,
// the header with its reference checksums, and building a .crai from a file.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "readdata/cram/CramBlock.h"

struct bam1_t;
struct cram_fd;
struct CramContainer;
class CramHeader;
class IOHandle;

// The encoder's content ids (one per block kind a slice may carry).
enum DataSeriesId {
  ID_CORE = 0, ID_AUX = 1, ID_OQ = 2, ID_BQ = 3, ID_BD = 4, ID_BI = 5, ID_FZ = 6, ID_QUAL_STR = 7,
  ID_SEQ_STR = 8, ID_OTHER_STR = 9, ID_EMBED_REF = 10, ID_RN = 11, ID_QS = 12, ID_IN = 13, ID_SC = 14,
  ID_BF = 15, ID_CF = 16, ID_AP = 17, ID_RG = 18, ID_MQ = 19, ID_NS = 20, ID_MF = 21, ID_TS = 22, ID_NP = 23,
  ID_NF = 24, ID_RL = 25, ID_FN = 26, ID_FC = 27, ID_FP = 28, ID_DL = 29, ID_BA = 30, ID_BS = 31, ID_TL = 32,
  ID_RI = 33, ID_RS = 34, ID_PD = 35, ID_HC = 36, ID_BB = 37, ID_QQ = 38, ID_TN = 39, ID_RN_LEN = 40,
  ID_SC_LEN = 41, ID_BB_LEN = 42, ID_QQ_LEN = 43, ID_TC = 44, ID_TM = 45, ID_TV = 46,
  // Blocks of their own for the values of the first fixed-size tags of a
  // container (AS, NM, ...): kept apart they pack much tighter than mixed.
  ID_TAG = 47, ID_TAG_END = 55, ID_COUNT = 55
};

// The value histogram of one data series in a container being encoded.
struct CramStats {
  int64_t freqs[1024] = {};
  std::map<int32_t, int64_t> other;  // values outside 0..1023
  int64_t nsamp = 0;
  int nvals = 0;  // distinct values, set by cram_stats_encoding
  // f(value, count) for every value counted: 0..1023 first, then the others.
  template <typename F>
  void forEach(F f) const {
    for (int32_t v = 0; v < 1024; ++v)
      if (freqs[v]) f(v, freqs[v]);
    for (const auto& [v, n] : other) f(v, n);
  }
};
void cram_stats_put(CramStats* st, int32_t v);
void cram_stats_del(CramStats* st, int32_t v);
// HUFFMAN, BETA or EXTERNAL for the histogram (sets nvals).
int cram_stats_encoding(cram_fd* fd, CramStats* st);

// One slice being filled by queueing.
struct CramPendingSlice {
  int32_t span_ref = 0, span_start = 0, span_length = 0;
  int32_t record_count = 0;
  int32_t delta_base = 0;
};

// What a container being written holds besides its encoded form.
struct CramEncodeState {
  int32_t slice_capacity = 0, slice_limit = 0, record_capacity = 0;
  int32_t slice_fill = 0, record_fill = 0, run_start = 0, curr_slice = 0;
  int32_t run_ref = -2;
  int32_t first_base = 0, last_base = 0;
  int mixed_refs = 0;
  int in_order = 1;
  int32_t max_start = 0;
  bool slice_open = false;
  std::vector<CramPendingSlice> slices;
  std::vector<bam1_t*> records;  // record_capacity slots, record_fill used; owned
  // The reference window held: bases of 1-based [ref_start, ref_end] of window_ref.
  int32_t window_ref = -2, ref_start = 0, ref_end = 0;
  const char* window_bases = nullptr;
  int32_t window_got = 0;
  CramStats stats[ID_QQ + 1 - ID_RN];  // ids 11..38
  CramMethodStats methods[kCramSeriesCount];
  std::map<int32_t, int> tag_keys;  // key: letter1 << 16 | letter2 << 8 | type
  std::map<int32_t, int> tag_ids;   // fixed-size tag key -> its block (ID_TAG...)
  CramStats& st(int id) { return stats[id - ID_RN]; }
};

// A container for writing: `slicesPerContainer` slices of `readsPerSlice` records.
CramContainer* cram_container_create(int readsPerSlice, int slicesPerContainer);
// Copies one record into the stream's current container (Part of queueing:
// new slices, runs, multi-reference mode, and flushing a full container).
// 0, or -1 with the record not queued.
int cram_queue_record(cram_fd* fd, const bam1_t* b);
// Works out the reference window of the run that starts at record
// `firstIndex` and fetches it (`release` 0 keeps a window already held).
// 0, or -1 when a mapped run's reference bases cannot be had.
int cram_prepare_slice_ref(cram_fd* fd, CramContainer* c, int firstIndex, int release);
// Counts the open slice as finished and prepares the reference span: the
// container can then be taken off the stream and encoded. 0 / -1.
int cram_seal_container(cram_fd* fd, CramContainer* c);
// Encodes the queued records into a compression header and slices. Safe on
// different containers of one stream at once. 0, or -1.
int cram_encode_container(cram_fd* fd, CramContainer* c);
// Writes an encoded container whole (header, compression header, slices).
int cram_emit_container(cram_fd* fd, CramContainer* c);
// Writes only the slices' data blocks (a shard part), recording each slice's
// data size; the slice headers and compression header stay in memory.
int cram_emit_slices(cram_fd* fd, CramContainer* c);
// Writes a container whose slice data lies in `src` at its current position
// (as cram_emit_slices wrote it), copying the data across. 0; -1 when the
// output failed (cram_error_text); -2 when `src` failed or ended early.
int cram_emit_container_to(cram_fd* fd, CramContainer* c, IOHandle* src);
// Seals, encodes and writes the stream's current container, if any.
int cram_flush_current(cram_fd* fd);
// Gives the container's records counters that continue the stream's and
// encodes its slice headers again, fixing landmarks and length.
int cram_renumber_container(cram_fd* fd, CramContainer* c);

// One indexable run of a written slice: reference id (-1 unmapped), 1-based
// start, span, the slice's landmark and byte size. A multi-reference slice
// gives one run per stretch of equal reference ids.
struct CramSliceRun {
  int32_t ref_id, start, span, slice_offset, slice_size;
};
int cram_container_slice_count(const CramContainer* c);
// The runs of slice `i` of an encoded container; -1 when i is out of range.
int cram_slice_runs(const CramContainer* c, int i, std::vector<CramSliceRun>& out);
// True when the container holds as many records as it may.
bool cram_container_full(const CramContainer* c);

// Writes the file definition (first call) and the header container; @SQ lines
// without M5 get it from the reference (unless no_ref). 0 / -1.
int cram_store_header(cram_fd* fd, CramHeader* h);
// Adds M5 to every @SQ line lacking it, digesting on 16 threads. 0 / -1.
int cram_digest_references(cram_fd* fd, CramHeader* h);
// Installs `h` (one reference taken) as the stream's header and refills the
// reference table from it.
void cram_fd_use_header(cram_fd* fd, CramHeader* h);

// Copies the per-series compression statistics between a stream and a container.
void cram_restore_metrics(cram_fd* fd, CramContainer* c);
int cram_save_metrics(cram_fd* fd, CramContainer* c);

// Writes path + ".crai" for the CRAM file read by `fd` (positioned at its
// first container). With the environment variable cram_check_record_counter
// set, record counters must run on without gaps. 0, or -1 with a message:
// a slice that cannot be indexed fails the build (no index with holes).
int cram_index_build(cram_fd* fd, const char* path);
