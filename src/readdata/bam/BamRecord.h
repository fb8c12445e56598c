// BamRecord.h: the plain aligned-read record (`bam1_t`), the plain header record
// (`BamHeader`) and the free functions that work on them: aux fields, base
// packing, reference end and bin, building, copying, comparing and validating.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// One aligned read. `data` holds, back to back (SAM/BAM spec 4.2): the name with
// its NUL (`name_len` bytes), `n_cigar` packed CIGAR words (length << 4 | op),
// (`seq_len` + 1) / 2 bytes of 4-bit bases, `seq_len` quality bytes, `aux_len`
// bytes of aux fields. Allocated with malloc/calloc; `data` is owned and grows to
// powers of two. Invariant: data_len = name_len + 4 n_cigar + (seq_len+1)/2 +
// seq_len + aux_len <= data_cap. `n_cigar` is the real number of operations,
// which may pass the 16 bits a BAM record stores (see kMaxBamCigarOps).
struct bam1_t {
  int32_t tid;
  int32_t pos;
  uint16_t bin;
  uint8_t mapq;
  uint8_t name_len;
  uint16_t flag;
  uint32_t n_cigar;
  int32_t seq_len;
  int32_t mate_tid;
  int32_t mate_pos;
  int32_t tlen;
  int32_t aux_len;
  int32_t data_len;
  int32_t data_cap;
  uint8_t* data;
};

// The header of a BAM or CRAM file. Allocated zero-filled; freeBamHeader frees the
// arrays and the text but not the struct itself.
struct BamHeader {
  int32_t n_targets;
  char** target_names;
  uint32_t* target_lengths;
  uint32_t text_length;
  char* text;
  // When set, every target name lies in this one allocation, freed whole
  // (a draft assembly has millions); else each name is freed on its own.
  char* target_name_block;
};

// Classes of aux type letters used when comparing values; the numbers matter
// because differences of classes are returned.
enum class AuxTypeClass : int { Other = 0, Integer = 1, Float = 2, Double = 3, Character = 4, String = 5 };

inline constexpr char kCigarOpLetters[] = "MIDNSHP=XB";
// SAM's QUAL field holds Phred + 33 as "!" to "~".
inline constexpr int kMaxBaseQuality = 93;
// Two bits per op code: bit 0 consumes query, bit 1 consumes reference.
inline constexpr uint32_t kCigarConsumes = 0x3C1A7;
inline constexpr int kCigarMatch = 0, kCigarIns = 1, kCigarDel = 2, kCigarRefSkip = 3, kCigarSoftClip = 4,
                     kCigarHardClip = 5, kCigarPad = 6, kCigarEqual = 7, kCigarDiff = 8, kCigarBack = 9;

inline bool cigarConsumesQuery(uint32_t op) { return (kCigarConsumes >> ((op & 15) << 1)) & 1; }
inline bool cigarConsumesRef(uint32_t op) { return (kCigarConsumes >> ((op & 15) << 1)) & 2; }
// M, = or X: an element that aligns bases to the reference.
inline bool cigarAligns(uint32_t op) { return (kCigarConsumes >> ((op & 15) << 1) & 3) == 3; }
inline char cigarOpLetter(uint32_t op) { return op < 10 ? kCigarOpLetters[op] : '?'; }

// Operation i of a packed CIGAR. The CIGAR follows the name in the record body and
// is usually not 4-byte aligned, so it is read bytewise rather than as uint32_t.
inline uint32_t cigarOpAt(const uint32_t* cigar, int i) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(cigar) + 4 * static_cast<std::ptrdiff_t>(i), 4);
  return v;
}

inline char* bamName(const bam1_t* b) { return reinterpret_cast<char*>(b->data); }
inline uint32_t* bamCigar(const bam1_t* b) { return reinterpret_cast<uint32_t*>(b->data + b->name_len); }
inline uint8_t* bamSeq(const bam1_t* b) { return b->data + b->name_len + 4 * b->n_cigar; }
inline uint8_t* bamQual(const bam1_t* b) { return bamSeq(b) + (b->seq_len + 1) / 2; }
inline uint8_t* bamAux(const bam1_t* b) { return b->data + b->data_len - b->aux_len; }
// 4-bit code of base i; codes index "=ACMGRSVTWYHKDBN".
inline int bamBaseCode(const bam1_t* b, int i) { return (bamSeq(b)[i >> 1] >> ((~i & 1) << 2)) & 15; }

// Aux fields. A "type pointer" is the address of a field's type letter.
uint8_t* findAuxTag(const bam1_t* b, const char tag[2]);  // null when absent
// Appends a field; `len` includes the NUL of a 'Z' text. -1 when memory fails.
int appendAuxTag(bam1_t* b, const char tag[2], char type, int len, const uint8_t* value);
int deleteAuxTag(bam1_t* b, uint8_t* type);  // -> 0
void removePgTag(bam1_t* b);
void listAuxTags(const bam1_t* b, std::vector<uint8_t*>& fields);  // pointers at the tag bytes
int auxToInt(const uint8_t* type);
char auxToChar(const uint8_t* type);
const char* auxToString(const uint8_t* type);  // null unless 'Z' or 'H'
void formatAuxTag(char* buf, std::size_t size, const uint8_t* field);
// Bytes of the value that follows the type letter at `type` (for B: sub-type, count
// and elements), walking no further than `end`; -1 when the value runs past it.
int64_t auxValueSize(const uint8_t* type, const uint8_t* end);

// Bases.
void decodeBamBases(const bam1_t* b, char* out, bool reverse);
// The bases as a run reads them: as stored, but every code other than =, A,
// C, G and T (an IUPAC code such as R or Y) as N. No reverse complement.
void decodeBamBasesAsRead(const bam1_t* b, char* out);
// Gives each base stored as "=" the code of letters[i] (seq_len letters);
// every other base stays as stored.
void replaceEqualBases(bam1_t* b, const char* letters);
void encodeBamBases(bam1_t* b, const char* letters, bool reverse);

// Reference end (exclusive) and the BAI bin of [beg, end).
int bamRefEnd(const bam1_t* b);
// The end (exclusive) that indexes and region queries give a record: its
// reference end, or its own position + 1 when it has no CIGAR.
inline int64_t bamSpanEnd(const bam1_t* b) { return b->n_cigar > 0 ? bamRefEnd(b) : int64_t{b->pos} + 1; }
uint16_t bamReg2Bin(uint32_t beg, uint32_t end);
// Query bases consumed by a packed CIGAR.
int64_t cigarQueryLength(const uint32_t* cigar, int n);

// Records.
// The bits of a flag word that describe the mate or the template's other
// segments (proper pair, mate unmapped, mate reverse, first and last of the
// template): without 0x1 they mean nothing (SAM 1.4).
inline constexpr uint16_t kPairOnlyFlagBits = 0x2 | 0x8 | 0x20 | 0x40 | 0x80;
// A stored flag word as the format defines it: those bits cleared without 0x1.
inline constexpr uint16_t flagAsRead(uint16_t stored) {
  return (stored & 0x1) ? stored : static_cast<uint16_t>(stored & ~kPairOnlyFlagBits);
}
int setBamRecord(bam1_t* b, const char* name, int nameLen, uint16_t flag, int32_t tid, int32_t pos, int32_t end,
                 uint8_t mapq, int nCigar, const uint32_t* cigar, int32_t mateTid, int32_t matePos,
                 int32_t insertSize, int nBases, const char* bases, const uint8_t* quals, int auxLen,
                 const uint8_t* aux);
bam1_t* cloneBamRecord(const bam1_t* b);
void copyBamRecord(bam1_t* dst, const bam1_t* src);
bam1_t* newBamRecord();          // zero-filled, no data block
void freeBamRecord(bam1_t* b);   // data block, then the record; null is fine
// Owns a record made by newBamRecord or cloneBamRecord.
struct BamRecordFree {
  void operator()(bam1_t* b) const { freeBamRecord(b); }
};
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordFree>;
// Grows `data` to the smallest power of two >= need when data_cap < need.
// -1 (record unchanged) when memory fails.
int growBamData(bam1_t* b, int64_t need);

// Why a record read from a file cannot be used, or null when it is sound: the
// name, CIGAR, bases and qualities fit the data block, the name ends in its NUL, a
// CIGAR stays in the 32-bit coordinate range, and every aux field (B-array
// counts, Z/H texts with their NUL, known type letters) lies inside the record.
const char* checkBamRecord(const bam1_t* b);
// Whether a record's bases are not as many as its CIGAR's query length (a
// long CIGAR restored first): refused as samtools refuses it.
bool queryLengthsDiffer(const bam1_t* b);
// Why a run cannot read a sound record as SAM defines it, or null: a B (back)
// or unknown CIGAR operation; an empty name or one with a byte that is not
// printable ASCII; a position below -1, or a contig without a position; a
// mapped read placed on no contig, without CIGAR, with only clips, or with an
// H or S between other operations (SAM 1.4.6); a base quality above 93.
// Readers of the format hand such records out as samtools does; a run
// refuses them (ReadCache).
const char* checkBamAlignment(const bam1_t* b);

void syncMateFlags(uint16_t& a, uint16_t& b);
int computeInsertSize(int32_t tidA, uint16_t flagA, int32_t posA, int32_t endA, int32_t tidB, uint16_t flagB,
                      int32_t posB, int32_t endB);
void freeBamHeader(BamHeader* h);

// The order of records as read: contig, position, strand, name, flag as read
// (flagAsRead), mapping quality, mate contig and position, TLEN, bin.
int compareBamCore(const bam1_t* a, const bam1_t* b, bool skipTid, uint32_t ignoredFlags);
// Levels: <=0 core only; 1 adds CIGAR/bases/qualities; 2-3 with `tags` compare those
// tags' values; 4 all aux fields but `tags`, order-free; otherwise aux bytes.
// Throws std::runtime_error for BI/BD fields shorter than the read.
int compareBamRecords(const bam1_t* a, const bam1_t* b, int level, const std::vector<const char*>* tags,
                      int* coreResult, bool skipTid, uint32_t ignoredFlags);
bool auxTagLess(const uint8_t* a, const uint8_t* b);
