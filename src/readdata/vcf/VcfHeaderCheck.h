// VcfHeaderCheck.h: the check every reader makes of a VCF file's header lines
// as it reads them, and the rules those lines set for the file's records.
#pragma once
#include <string>
#include <string_view>

#include "readdata/vcf/VcfRecordCheck.h"

// Fed the header lines in file order, it says what makes each no header line
// a VCF reader can take (VCF 4.2 sections 1.4 and 1.5):
//  - a NUL or other control byte;
//  - a "##" line without "=", or with an empty key;
//  - an INFO, FORMAT, FILTER, ALT or contig line that is not "<...>" whole:
//    a quoted value left open (a value that begins with a double quote ends
//    at the next one), an attribute without "=", no ID, an ID the line's
//    kind cannot carry (white space, or a character that ends a value: ',',
//    '<', '>', and in INFO and FORMAT also ';', '=', '"', in FORMAT ':'; a
//    FILTER ID as vcfFilterIdFault; a contig name outside VCF 4.3 section
//    1.4.7's); for INFO and FORMAT a Number that is not a count, A, R, G or
//    ".", a Type that is not Integer, Float, Flag (INFO only), Character or
//    String (either may be absent, as htslib reads it: any count, String);
//    for contig a length that is not a whole number from 1 to 2^31 - 1. An
//    unquoted Description passes, as the peers read it;
//  - a key that holds '<', '>', '"', ',', ';' or a tab;
//  - a line of one "#" other than the #CHROM line (htslib refuses it too);
//    a #CHROM line whose fixed columns are not the eight names tab-separated,
//    FORMAT after them, a sample name empty (trailing tabs aside) or twice;
//    a second #CHROM line.
// Other "##key=<...>" lines are free text to the readers and pass. Every "#"
// line before the first record is checked, as the header model reads them all.
class VcfHeaderCheck {
 public:
  // The fault of the next header line (its newline and a CR before it
  // removed), or the empty text.
  std::string add(std::string_view line);
  // The fault of the whole header once its lines are read: no #CHROM line.
  std::string finish() const;
  // The sample count and the INFO and FORMAT definitions read so far of the
  // keys whose meaning VCF fixes and that readers compute with (INFO AC, AF,
  // AN, BQ, DP, MQ, MQ0, NS; FORMAT AD, ADF, ADR, DP, GL, GP, GQ, PL and
  // gVCF's MIN_DP); the first definition of a key counts, as VCFHeader
  // queries take it.
  const VcfRecordRules& rules() const { return rules_; }

 private:
  std::string structuredFault(std::string_view key, std::string_view body);

  VcfRecordRules rules_;
  bool columnsSeen_ = false;
};
