// RecordCheck.h: the record check: what SAM forbids of an aligned record, for BAM
// and CRAM alike, below the readers and the read cache that applies it.
#pragma once

struct bam1_t;

// Why a run cannot read a sound record as SAM defines it, or null: a B (back)
// or unknown CIGAR operation; an empty name or one with a byte that is not
// printable ASCII; a position below -1, or a contig without a position; a
// mapped read placed on no contig, without CIGAR, with only clips, or with an
// H or S between other operations (SAM 1.4.6); a base quality above 93.
// Readers of the format hand such records out as samtools does; a run
// refuses them (ReadCache).
const char* checkBamAlignment(const bam1_t* b);
