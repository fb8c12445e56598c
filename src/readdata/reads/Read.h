// Read.h: the view of an aligned read that every algorithm works on, and the
// iterator over its CIGAR blocks inside a reference window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct bam1_t;
class ReadGroup;
struct ReadClip;

// A 0-based reference position, compared as an unsigned number.
using Locus = uint32_t;

// One step of a CIGAR walk (Read::beginBlocks / Read::nextBlock). A plain record
// owned by the caller; callers may narrow winStart/winEnd after beginBlocks and
// before the first nextBlock.
struct CigarBlockIter {
  Locus refStart;
  Locus refEnd;     // between calls: the reference cursor
  Locus winStart;
  Locus winEnd;
  int32_t queryStart;
  int32_t queryEnd;  // between calls: the query cursor
  int32_t opChar;
  int32_t nextIndex;
  uint32_t typeMask;
  uint32_t type;
  uint32_t prevType;
  uint32_t nextType;
};

// A run of 'N' (Phred 45 in the +33 text form) at least `minLength` long, standing
// in for the BI/BD texts of reads that have none. The text is not NUL-terminated
// and lives for the whole process; safe from any thread.
const char* defaultIndelQuals(std::size_t minLength);

// The Phred quality at which every base of a read stored without qualities
// (SAM QUAL "*", every BAM quality byte 0xff, as aligners write for FASTA
// input) is weighed, so that such reads are called rather than lost. Only the
// weighing sees it: a read written out keeps its 0xff bytes.
inline constexpr uint8_t kAbsentQualPhred = 30;

// Writes the letters of a read mask word (status << 16 | flag), most significant
// bit first: 12 letters below 0x10000, else 21; then a NUL. `out` holds >= 22 bytes.
void formatFlagLetters(uint32_t mask, char* out);

// SAM text of a packed CIGAR ("" for none).
std::string cigarToString(int n, const uint32_t* cigar);

// Owns nothing: its pointers lead into storage of a subclass (or of the record
// given to fromBam). Used by one thread at a time.
//
// How a read from a file is read (BAMRead; the README states the same):
// - `cigar` is the alignment as the format defines it, in one spelling
//   whatever the aligner wrote: no element of length 0, no P, M for every
//   run of M, = and X, a deletion before the first or after the last match
//   as N (it spans the reference and is evidence of nothing), adjacent
//   elements of one kind as one. `storedCigar` is the record's own, which
//   writers keep.
// - A read stored without bases (SEQ "*") has `len` 0: it gives no base
//   evidence, and the read cache hands it only to the algorithms that count
//   reads without their bases (ReadCache::Bases).
// - A base stored as "=" reads as the reference base it stands for.
// - A read placed past its contig's end is refused; one whose mate is placed
//   so is marked malFormed.
// - `flag` is the flag as the format defines it: on a read without 0x1 the
//   bits 0x2, 0x8, 0x20, 0x40 and 0x80 mean nothing (SAM 1.4), so they are
//   clear there whatever the record stores, and every test of them reads
//   what the read is. `unreadFlagBits` keeps those the record stores, which
//   writers put back (storedFlag).
class Read {
 public:
  // malFormed: the mate is placed past its contig's end (the read cache's
  // mark): its mate position is evidence of nothing.
  enum Status : uint8_t { badMate = 1, malFormed = 2, Nomapqual = 4, zeromapqual = 8, badCigar = 16 };
  enum BlockType : uint32_t { SNP = 1, INS = 2, DEL = 4, SOFTCLIP = 16, OTHER = 0x80000000u };

  virtual ~Read();

  virtual const char* getBases();          // len letters, reference orientation
  virtual const uint8_t* getQuals();       // len Phred values
  virtual const char* getInsQuals();       // at least len characters
  virtual const char* getDelQuals();
  virtual void addIndelQuals();
  virtual void toBam(bam1_t* dst);         // fresh record without aux fields
  // Fields point into src's data, quals at its 0xff bytes when qualsAbsent
  // (a BAMRead then points them at its own kAbsentQualPhred run).
  virtual void fromBam(const bam1_t* src);

  uint32_t cigarOp(int i) const;  // operation i: length << 4 | code
  uint32_t maskWord() const { return static_cast<uint32_t>(status) << 16 | flag; }
  // The flag word as the record stores it (writers and what users are shown).
  uint16_t storedFlag() const { return static_cast<uint16_t>(flag | unreadFlagBits); }
  // `flag` and `unreadFlagBits` from a stored flag word.
  void setStoredFlag(uint16_t stored);
  int compareTo(const Read& other) const;

  // CIGAR walk over the window [start, end); see CigarBlockIter.
  void beginBlocks(CigarBlockIter& it, Locus start, Locus end, uint32_t typeMask) const;
  bool nextBlock(CigarBlockIter& it) const;
  // The end that window and region tests give the read: `end`, or pos + 1
  // for a read that places no reference base (CIGAR 150I, 75S75I), as
  // samtools gives it, so that such a read lies in the window holding its
  // position and is met there once, like every other read.
  Locus coverEnd() const { return end > pos ? end : pos + 1; }
  // The reference span of the read's aligned bases: from its first match to
  // the end of its last ([pos, end) without one). A deletion at either end,
  // read as N, lies outside it: it places no base.
  Locus alignedStart() const;
  Locus alignedEnd() const;
  // it.prevType / it.nextType of a block of a walk, seen past a skip at an
  // edge: the element beyond it (a soft clip, an insertion, a hard clip or
  // none) stands beside the block, as it would without the deletion the skip
  // spells. An inner skip (a spliced read's) stays OTHER.
  uint32_t typeBefore(const CigarBlockIter& it) const;
  uint32_t typeAfter(const CigarBlockIter& it) const;
  // The indices of the first and last match element ({cigarLen, -1} without
  // one): a skip outside them is how the reading spells a deletion at an edge.
  struct MatchElements {
    int first, last;
    bool edgeSkip(int i, uint32_t op) const { return op == 3 /* N */ && (i < first || i > last); }
  };
  MatchElements matchElements() const;
  // Query interval [first, last) of the bases aligned inside [start, end), clamped
  // to the read's bases; false (outputs untouched) when the read misses the window.
  bool getAlignment(Locus start, Locus end, int& first, int& last) const;
  std::string cigarString() const;
  // The CIGAR as the record stores it (writers and what users are shown).
  const uint32_t* storedOps() const { return storedCigar ? storedCigar : cigar; }
  int32_t storedOpCount() const { return storedCigar ? storedCigarLen : cigarLen; }
  std::string storedCigarString() const;
  // Stored without bases (SEQ "*"): no base or quality may be read.
  bool lacksBases() const { return len <= 0; }
  void countClippedHighQualBases(int& leading, int& trailing, uint8_t minQual) const;
  // Names of contig `tid` / `mateTid` in the merged input header, reached
  // through the read group; null without a read group or for an index outside
  // the merged contigs.
  const char* contigName() const;
  const char* mateContigName() const;

  // Clips (ReadClip.h; defined in ReadClip.cpp). Each returns false, leaving
  // `clip` unspecified, when no base of the read is left.
  // The bases aligned in [start, end).
  bool clipToWindow(Locus start, Locus end, ReadClip& clip) const;
  // The same after trimming ends below `minQual`; soft clips count unless option
  // bit 0 is set; option bit 1 cuts pairs where they read through into the adapter.
  bool trimAndClip(Locus start, Locus end, uint8_t minQual, ReadClip& clip, uint32_t options) const;
  // The bases in [start, end) above `qualThreshold`, with a reference span widened
  // by |margin| on each side; alnStart/alnEnd are left as they were.
  bool clipForRegion(Locus start, Locus end, Locus center, int margin, uint8_t qualThreshold,
                     ReadClip& clip) const;

  const char* name = nullptr;
  char* bases = nullptr;
  uint8_t* quals = nullptr;
  bool qualsAbsent = false;  // stored without qualities; toBam writes 0xff bytes again
  int32_t len = 0;
  uint8_t mapq = 0;
  uint8_t status = 0;
  uint16_t flag = 0;
  uint16_t unreadFlagBits = 0;  // stored bits that mean nothing without 0x1
  int32_t tid = -1;
  Locus pos = 0;
  Locus end = 0;
  int32_t mateTid = -1;
  int32_t matePos = -1;
  int32_t insertSize = 0;
  const uint32_t* cigar = nullptr;  // may be unaligned: read ops with cigarOp / cigarOpAt
  int32_t cigarLen = 0;
  // The record's own CIGAR where it is spelled otherwise than `cigar`; null
  // when the two are the same (every read made by an algorithm).
  const uint32_t* storedCigar = nullptr;
  int32_t storedCigarLen = 0;
  int32_t inputIndex = 0;
  ReadGroup* readGroup = nullptr;
};
