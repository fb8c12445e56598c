// ManyAlleles.h: given-alleles records of very many distinct ALTs over the
// bases of a reference, for the runs that test what the callers afford.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testutil/ShellCommand.h"

// The bases [start, end) (0-based) of a contig of an indexed FASTA.
inline std::string fastaBases(const std::string& fasta, const std::string& contig, long start, long end) {
  const std::string text = commandOutput("samtools faidx " + fasta + " " + contig + ":" + std::to_string(start + 1) +
                                         "-" + std::to_string(end));
  std::string bases;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) bases += line;
  return bases;
}

// `count` distinct ALTs of a record whose REF is `ref`: the deletions of 1 to
// ref.size() - 1 bases after the first base, the other bases in place of the
// first, then ever longer runs of bases inserted after the first base. The
// deletions hold every deletion a read can show there.
inline std::vector<std::string> manyAlts(const std::string& ref, std::size_t count) {
  std::vector<std::string> alts;
  for (std::size_t d = 1; d < ref.size() && alts.size() < count; ++d) alts.push_back(ref.substr(0, 1) + ref.substr(d + 1));
  for (char b : std::string("ACGT"))
    if (b != ref[0] && alts.size() < count) alts.push_back(std::string(1, b) + ref.substr(1));
  for (std::size_t length = 1; alts.size() < count; ++length) {
    std::vector<int> digits(length, 0);
    for (bool more = true; more && alts.size() < count;) {
      std::string run;
      for (int d : digits) run += "ACGT"[d];
      alts.push_back(ref.substr(0, 1) + run + ref.substr(1));
      more = false;
      for (std::size_t i = 0; i < length && !more; ++i) {
        if (++digits[i] < 4) more = true;
        else digits[i] = 0;
      }
    }
  }
  return alts;
}

// A data line of a sites-only VCF (POS 1-based) with these ALTs.
inline std::string givenLine(const std::string& contig, long pos, const std::string& ref,
                             const std::vector<std::string>& alts) {
  std::string line = contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t";
  for (std::size_t i = 0; i < alts.size(); ++i) line += (i ? "," : "") + alts[i];
  return line + "\t.\t.\t.\n";
}
