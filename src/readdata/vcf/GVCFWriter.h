// GVCFWriter.h: the VCF writer of gVCF outputs, which joins the reference
// blocks that meet at shard borders and, in the partial output of a sharded
// run, keeps the unfinished border blocks as "#FGQB" lines.
#pragma once
#include <memory>
#include <string>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"

// Engines write the middle blocks of a shard themselves and hand the first
// (head) and last (tail) block over unwritten. The final writer keeps one
// pending block: a shard's head joins it when both are of one band and
// touch, overlaps between shards are trimmed, and finished blocks are written
// as reference-block records with the sample column "samples". Threading and
// errors as for VCFWriter; a malformed partial file or temporary file is a
// std::runtime_error.
class GVCFWriter : public VCFWriter {
 public:
  class Result : public VCFWriter::Result {
   public:
    Result();
    ~Result() override;
    GQBlock head;  // the shard's first block (open or empty), held back
    GQBlock tail;  // its block or mark at the shard's end
  };

  explicit GVCFWriter(std::string name);
  ~GVCFWriter() override;

  std::unique_ptr<VCFWriter> clone() override;
  // A result that is no GVCFWriter::Result counts as none.
  void merge(VCFWriter::Result* result, IOHandle* source) override;
  void merge(const std::string& path) override;

  // mode 0: an open block as a record (nothing otherwise); any other mode: an
  // "#FGQB" line whatever the state, and for a negative mode (a leading
  // line) the contig's indexed data then begin after it. The block is
  // emptied at its end.
  void writeBlock(GQBlock& block, int mode);

  const GQBlock& pendingBlock() const { return block_; }

 protected:
  void writeBlockOf(GQBlock& block, int mode, const std::string& contig);
  // Drops the records at the start of a shard that the pending block already
  // covers, moving what they add to the pending block or the head.
  void trimShardStart(IOHandle* source, GenomeIndex::ContigIndex& tci, GQBlock& head);
  [[noreturn]] void failMalformed(const char* what);

  GQBlock block_;         // the pending block: the last block or mark, not yet written
  bool leading_ = false;  // the next block of this contig is a leading "#FGQB" line
};
