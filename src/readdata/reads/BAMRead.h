// BAMRead.h: the read the read cache builds for every record it takes in.
#pragma once
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

class BufferArena;
class FAHandle;

// The CIGAR as a read from a file is read (see Read): false, `out` untouched,
// when `stored` already is in that spelling; else its reading in `out`.
bool readingCigar(const uint32_t* stored, int n, std::vector<uint32_t>& out);

// A read that owns a private copy of its BAM record. Every Read pointer leads into
// that copy's data block, which keeps len spare bytes past the data for the
// decoded letters, and for a record without qualities len more for the
// kAbsentQualPhred run that quals leads to (the record keeps its 0xff bytes).
// addIndelQuals makes every earlier pointer stale.
class BAMRead : public Read {
 public:
  BAMRead(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int inputIndex);
  // The same with data blocks of up to BufferArena::kMaxBuffer bytes taken
  // from `arena` (not owned), which must outlive the read.
  BAMRead(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int inputIndex, BufferArena* arena);
  ~BAMRead() override;
  BAMRead(const BAMRead&) = delete;
  BAMRead& operator=(const BAMRead&) = delete;

  // Makes this read over a copy of `src`, as the constructor does, keeping the
  // data block when it is large enough: a cache recycles its reads this way.
  void assign(const bam1_t* src, ReadGroup* group, bool withIndelQuals, int inputIndex);

  // The stored letters; a base stored as "=" as the reference base there (read
  // through `reference`), or N without a reference or outside the alignment.
  const char* getBases() override;
  // Where "=" bases are looked up: a handle of this thread's, or null. Kept
  // until changed; assign keeps it too.
  void setReference(FAHandle* reference) { reference_ = reference; }
  FAHandle* reference() const { return reference_; }
  const char* getInsQuals() override;
  const char* getDelQuals() override;
  // Adds BI and BD ('N' texts) unless the record already has them.
  void addIndelQuals() override;
  void toBam(bam1_t* dst) override;  // the record with Read's tid/mateTid/storedFlag, PG dropped
  bool dataInArena() const { return dataInArena_; }

  bam1_t record{};             // data block owned
  int32_t insQualOffset = 0;   // offset in record.data of BI's text; 0 when unknown
  int32_t delQualOffset = 0;   // the same for BD

 private:
  // A data block of at least `size` bytes in place of the current one, whose
  // contents are dropped; record.data_cap tells its capacity.
  void replaceData(int64_t size);
  void freeData();
  void appendIndelField(const char tag[2], int32_t& offset);
  // After fromBam: quals at the stated run past the letters' space.
  void useAbsentQuals();
  // After fromBam: `cigar` at the reading of the stored CIGAR when they differ.
  void useReadingCigar();
  // The letters' "=" bases as the reference's (see getBases).
  void resolveEqualBases();

  BufferArena* arena_ = nullptr;
  bool dataInArena_ = false;
  FAHandle* reference_ = nullptr;
  std::vector<uint32_t> readingCigar_;  // the reading of the record's CIGAR, when it differs
  const char* indelText(int32_t offset, const char tag[2]);
};
