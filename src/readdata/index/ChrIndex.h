// ChrIndex.h: the contig index of a linear .idx file, in either of its two
// record forms (LinearChrIndex, IntervalTreeChrIndex).
#pragma once
#include <cstdint>
#include <string>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class ChrIndex : public GenomeIndex::ContigIndex {
 public:
  using GenomeIndex::ContigIndex::ContigIndex;
  ~ChrIndex() override;

  // Coarsens the index before saving (threshold 0: keep it as built).
  virtual void optimize(double threshold) = 0;
  // Reads one contig record of an .idx file. False on a short read (then
  // `error` stays empty) or on a record that cannot be sound (then `error`
  // says why: a name that is empty or holds a control byte, a negative count
  // or length, offsets below 0, going back, or past `dataEnd`, the largest
  // offset the data file holds, -1 when unknown).
  virtual bool load(IOHandle& in, std::int64_t dataEnd, std::string& error) = 0;
  // Writes one contig record; false on a short write.
  virtual bool save(IOHandle& out) const = 0;
};
