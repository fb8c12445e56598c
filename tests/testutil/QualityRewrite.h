// QualityRewrite.h: a copy of a test BAM whose reads are stored without base
// qualities (SAM QUAL "*", as aligners write for FASTA input) or with one
// quality at every base, made with samtools.
#pragma once
#include <string>

#include "testutil/ShellCommand.h"

// Writes `out` (+ .bai) from the BAM `in` (its records in `region` when one
// is given) with every record's QUAL replaced: by "*" when `phred` is
// negative, else by `phred` at every base. Returns `out`; std::runtime_error
// when samtools fails.
inline std::string rewriteQualities(const std::string& in, const std::string& out, int phred,
                                    const std::string& region = "") {
  const std::string qual = phred < 0 ? "" : std::string(1, static_cast<char>(phred + 33));
  // A record without bases ("*") keeps QUAL "*" either way.
  const std::string awk = phred < 0 ? "{$11 = \"*\"; print}"
                                    : "{q = $10; if (q != \"*\") gsub(/./, \"" + qual + "\", q); $11 = q; print}";
  commandOutput("samtools view -h '" + in + "' " + region + " | awk 'BEGIN {OFS = \"\\t\"} /^@/ {print; next} " + awk +
                "' | samtools view -b -o '" + out + "' - && samtools index '" + out + "'");
  return out;
}

// The records of a BAM as SAM text (no header), for comparing what was
// written.
inline std::string samRecords(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }
