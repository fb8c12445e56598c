// LongCigar.h: records with more CIGAR operations than a BAM record's 16-bit
// count holds, as the SAM/BAM spec (4.2.2, N_CIGAR_OP) stores them: the
// placeholder CIGAR <read length>S<reference length>N with the real operations
// in a CG:B,I tag. In memory a record always holds its real CIGAR.
#pragma once
#include <cstdint>
#include <vector>

struct bam1_t;

inline constexpr uint32_t kMaxBamCigarOps = 0xffff;

// Reading: when `b` is placed (tid and pos >= 0), its first CIGAR operation
// soft-clips all of its bases (the placeholder's; 0S without bases) and it
// carries a CG:B,I (or B,i) tag of at least as many operations as its CIGAR
// has, the tag's operations become its CIGAR and the tag goes
// (the record only shrinks); its bin stays as read. False when `b` is not
// such a record. Its aux fields must have been checked (checkBamRecord); the
// new CIGAR has not been.
bool restoreLongCigar(bam1_t* b);

// Writing: the bytes `b`'s data block takes in a BAM file: data_len, or with a
// CIGAR of more than kMaxBamCigarOps operations, that of the placeholder form.
int64_t bamStoredDataLength(const bam1_t* b);

// The placeholder form of `b` (n_cigar > kMaxBamCigarOps): `core` gets `b`'s
// core with two operations and the bin of its real alignment, `data` the data
// block, the CG tag last. False when the read length or the reference length
// does not fit one operation (2^28 - 1): such a record has no BAM form.
bool storeLongCigar(const bam1_t* b, bam1_t& core, std::vector<uint8_t>& data);
