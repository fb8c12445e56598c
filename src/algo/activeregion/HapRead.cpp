// HapRead.cpp: a haplotype as a read.
#include "algo/activeregion/HapRead.h"

#include "algo/assembler/Haplotype.h"

namespace activeregion {

HapRead::HapRead(const Haplotype& h, const Read& from) {
  *static_cast<Read*>(this) = from;
  name = "HAPLOTYPE";
  bases = h.bases;
  len = static_cast<std::int32_t>(h.len);
  // Sized to the haplotype, however long it grows.
  quals_.assign(static_cast<std::size_t>(len > 0 ? len : 0), 78);
  quals = quals_.data();
  qualsAbsent = false;  // its own qualities, whatever `from` was stored with
  cigar = h.cigar.data();
  cigarLen = static_cast<std::int32_t>(h.cigar.size());
  // The haplotype's own alignment is the one written: never the template
  // read's stored spelling.
  storedCigar = nullptr;
  storedCigarLen = 0;
  pos = static_cast<Locus>(h.loc.start);
  end = static_cast<Locus>(h.loc.stop);
  matePos = h.loc.start;
  mapq = 60;
  setStoredFlag(64);
  insertSize = 0;
}

HapRead::~HapRead() = default;

}  // namespace activeregion
