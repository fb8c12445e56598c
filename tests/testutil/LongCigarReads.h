// LongCigarReads.h: a 40 kb reference and reads on it, among them one of more
// CIGAR operations than a BAM record counts (and a duplicate of it), written
// as SAM text and made into a sorted, indexed BAM and CRAM by samtools.
#pragma once
#include <string>

#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace longcigar {

inline constexpr int kRefLength = 40000;
// 5S, then 35,000 times 1M1I, then 10M: 70,002 operations.
inline constexpr int kPairs = 35000;
inline constexpr int kOps = 2 * kPairs + 2;
inline constexpr int kLongPos = 2001;  // 1-based
inline constexpr int kLongSpan = kPairs + 10;

struct Files {
  std::string ref, sam, bam, cram;
  std::string cigar;  // the long read's CIGAR text
};

inline std::string longCigarText() {
  std::string c = "5S";
  for (int i = 0; i < kPairs; ++i) c += "1M1I";
  return c + "10M";
}

// Writes ref.fa, reads.sam, reads.bam and reads.cram (with their indexes) in
// `dir`; throws when samtools fails. The long read, "long", and its copy,
// "long_dup", have every seventh aligned base a mismatch; 120 short reads
// of 100 bases lie anywhere, on either strand.
inline Files makeLongCigarReads(const TempDir& dir) {
  Lcg rng(20261216);
  std::string ref;
  for (int i = 0; i < kRefLength; ++i) ref += "ACGT"[rng.next(4)];
  std::string fa = ">ctg\n";
  for (int i = 0; i < kRefLength; i += 60) fa += ref.substr(static_cast<std::size_t>(i), 60) + "\n";
  Files f{dir.write("ref.fa", fa), dir.file("reads.sam"), dir.file("reads.bam"), dir.file("reads.cram"),
          longCigarText()};

  std::string longSeq = "TTTTT";
  for (int i = 0; i < kPairs; ++i) {
    char base = ref[static_cast<std::size_t>(kLongPos - 1 + i)];
    if (i % 7 == 3) base = base == 'A' ? 'C' : 'A';
    longSeq += base;
    longSeq += "ACGT"[i % 4];
  }
  longSeq += ref.substr(static_cast<std::size_t>(kLongPos - 1 + kPairs), 10);
  const std::string longQual(longSeq.size(), 'I');

  std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:ctg\tLN:" + std::to_string(kRefLength) +
                    "\n@RG\tID:g\tSM:s\tLB:lib\tPL:PACBIO\n";
  for (const char* name : {"long", "long_dup"})
    sam += std::string(name) + "\t0\tctg\t" + std::to_string(kLongPos) + "\t60\t" + f.cigar + "\t*\t0\t0\t" +
           longSeq + "\t" + longQual + "\tRG:Z:g\n";
  for (int i = 0; i < 120; ++i) {
    const int pos = static_cast<int>(rng.next(kRefLength - 100));
    const std::string seq = ref.substr(static_cast<std::size_t>(pos), 100);
    sam += "r" + std::to_string(i) + "\t" + (rng.next(2) ? "16" : "0") + "\tctg\t" + std::to_string(pos + 1) +
           "\t60\t100M\t*\t0\t0\t" + seq + "\t" + std::string(100, '5') + "\tRG:Z:g\n";
  }
  writeFile(f.sam, sam);
  const std::string q = "'";
  commandOutput("samtools faidx " + q + f.ref + q + " && samtools sort -o " + q + f.bam + q + " " + q + f.sam + q +
                " 2>&1 && samtools index " + q + f.bam + q + " && samtools view -C -T " + q + f.ref + q + " -o " + q +
                f.cram + q + " " + q + f.bam + q + " && samtools index " + q + f.cram + q);
  return f;
}

}  // namespace longcigar
