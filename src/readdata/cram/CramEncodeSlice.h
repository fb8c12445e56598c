// CramEncodeSlice.h: the working state of one slice and one container while
// their records are converted (private to the encoder's files).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "readdata/cram/CramBlock.h"
#include "readdata/cram/CramEncode.h"

struct bam1_t;
struct cram_fd;
struct CramContainer;

// One read feature (CRAM 3.0 spec 10.6): 1-based read position, code, and by
// code a base, quality, substitution code, length, or sequence offset.
struct EncFeature {
  int32_t pos;
  char code;
  int32_t a;  // B: base, X: code, i: base, D N H P: length, Q: quality, b: offset in the slice's bases
  int32_t b;  // B: quality, b: length
};

struct EncRecord {
  int32_t ref_id = -1, bam_flags = 0, cf_bits = 0, len = 0;
  int32_t start_pos = 0, end_pos = 0, read_group = -1, tag_line = 0;
  int32_t mate_bits = 0, mate_start = 0, template_len = 0, mate_ref = -1, mate_gap = 0, map_qual = 0;
  int32_t first_feature = 0, feature_count = 0;
  int32_t bam_mate_pos = -1;
  int32_t bases_offset = 0;  // in SliceWork::bases
  bool attached = false;  // a downstream record was attached to this one
  bool own_tlen = false;  // htslib would decode another end: never attached to its mate
};

// The blocks that record conversion fills directly, by content id: tag
// values (1-9), read names, qualities, inserted and soft-clipped bases.
struct SliceWork {
  std::vector<EncRecord> recs;
  std::vector<EncFeature> feats;
  std::string bases;  // the records' bases, for 'b' features
  std::unique_ptr<CramBlock> blocks[ID_COUNT];
  std::unordered_map<std::string, int> names[2];  // read name -> record index (secondary, others)
  int32_t delta_base = 0;
  int32_t min_start = INT32_MAX, max_end = INT32_MIN;
  CramBlock* block(int id) {
    if (!blocks[id]) blocks[id].reset(cram_block_create(EXTERNAL, id));
    return blocks[id].get();
  }
};

// True when the record's bases stay in SliceWork::bases until its slice is
// written: unmapped reads (BA) and, without a reference, 'b' features.
bool cram_keeps_bases(const cram_fd* fd, const bam1_t* b);

// The block of a fixed-size tag's values: one of its own while the
// container's ID_TAG blocks last, else ID_AUX with the others.
inline int cram_fixed_tag_block(CramEncodeState* e, int32_t key) {
  auto it = e->tag_ids.find(key);
  if (it != e->tag_ids.end()) return it->second;
  int id = ID_TAG + static_cast<int>(e->tag_ids.size());
  if (id >= ID_TAG_END) return ID_AUX;
  e->tag_ids.emplace(key, id);
  return id;
}

// The tag dictionary of a container: lines of three-byte keys.
struct TagDictionary {
  std::string td;  // NUL-ended lines
  std::unordered_map<std::string, int> index;
  int count = 0;
};

// The block a tag's values go to, by its name and type: arrays (B) of FZ and
// ZM apart from the other values, strings (Z) by the kind of text they hold,
// hex strings (H) with the other strings, single values with the arrays.
inline int cram_tag_block(const uint8_t* name, char type) {
  auto is = [&](const char* n) { return name[0] == n[0] && name[1] == n[1]; };
  if (type == 'B') return is("FZ") || is("ZM") ? ID_FZ : ID_AUX;
  if (type == 'H') return ID_OTHER_STR;
  if (type != 'Z') return ID_AUX;
  if (is("OQ")) return ID_OQ;
  if (is("BQ")) return ID_BQ;
  if (is("BD")) return ID_BD;
  if (is("BI")) return ID_BI;
  if (is("CQ") || is("QT") || is("Q2") || is("U2")) return ID_QUAL_STR;
  if (is("R2") || is("E2") || is("CS") || is("BC") || is("RT")) return ID_SEQ_STR;
  return ID_OTHER_STR;
}

// Converts record `b` (index `index` in its slice) into `s`; 0, or -1 when a
// tag cannot be encoded or memory runs out.
int cram_encode_record(cram_fd* fd, CramContainer* c, CramEncodeState* e, SliceWork& s, TagDictionary& td,
                       const bam1_t* b, int index);
