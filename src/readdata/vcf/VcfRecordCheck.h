// VcfRecordCheck.h: the check every reader of VCF data lines makes before it
// trusts one: the columns, POS, REF and INFO END of a record.
#pragma once
#include <cstdint>
#include <string>

// What makes the data line `text` (NUL-terminated, no newline, tabs intact)
// no usable record, or the empty text when nothing does:
//  - fewer than the eight fixed columns (VCF 4.3 section 1.6), or, when the
//    header names `samples` > 0 samples, fewer than FORMAT and one column for
//    each of them; with GT the first FORMAT key, a GT of one of those
//    columns that is no genotype (empty, or "0/"): what a line cut short
//    leaves; with samples, a sample column with more subfields than FORMAT
//    has keys, or non-empty columns past the samples': lines run together;
//  - a POS that is not a whole number from 0 (a telomere, VCF 4.3 section
//    1.6.1) to 2^31 - 1;
//  - a REF that is not one or more of A, C, G, T and N (either case), but
//    for a line without alleles (REF and ALT "*": this system's data files);
//  - an INFO END that is not such a number or lies before POS;
//  - a record at POS 0 that covers bases of the contig (through INFO END or
//    a REF longer than one base).
// A reader that skipped such a line, or read POS or END as 0, would drop the
// record or hide the ones after it without a word.
std::string vcfRecordFault(const char* text, int samples);

// The number of samples the header line "#CHROM..." names (`text` with or
// without its newline): the columns after FORMAT, less empty ones at the
// end; 0 without FORMAT or for any other line.
int vcfHeaderSampleCount(const std::string& text);
