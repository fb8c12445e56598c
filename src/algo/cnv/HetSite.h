// HetSite.h: one position where the normal sample looks heterozygous, with a
// sample's reference and alternate read counts there, and the het pileup
// files that carry lists of them between runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cnv {

struct HetSite {
  std::string contig;
  std::uint32_t position = 0;  // 0-based
  std::int32_t refCount = 0;
  std::int32_t altCount = 0;

  bool operator==(const HetSite&) const = default;
};

// Writes "contig\t1-based position\tref\talt" lines, after the header line
// "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT" when `withHeader` (the normal
// file has one, the tumor file none). Creates or truncates `path`; throws
// std::runtime_error naming it when it cannot be written, and then removes it.
void writeHetPileup(const std::string& path, const std::vector<HetSite>& sites, bool withHeader);

// Reads a tumor het pileup file, with or without the header line; lines
// beginning with "CONTIG" or "#" are skipped, further fields ignored. Sites
// without reads (both counts 0) are dropped: no allele fraction can start
// from them. Each contig's sites come back in position order, contigs in the
// order of their first line. Throws std::invalid_argument "Failed to open tumor pileup file."
// when it cannot be opened, std::runtime_error "Ill-formed tumor pileup
// file." (with the file and line) for a line (a blank one too) of fewer than
// four tab-separated fields, std::invalid_argument / std::out_of_range for a
// position that is not one whole number (automatic base) or lies outside
// 1 to 2^32 - 1, and std::runtime_error for a count that is not one whole
// 32-bit number or a line with a NUL or control byte, each naming the file
// and line.
std::vector<HetSite> readTumorHetPileup(const std::string& path);

}  // namespace cnv
