// RegionDumps.cpp: the read and clip listings of the tumor-normal callers'
// debug levels.
#include "algo/onco/region/RegionDumps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/region/RegionSteps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Interval.h"

namespace onco {

// Writes tab-separated debug listings of a region's reads, clips and scored haplotypes. dumpReads
// lists whole reads, while printClip writes one clip and serves printClips and printFilteredClips;
// printRegionOpening puts the read and clip listings together. Clips are numbered by their index
// in the full vector, so a number means the same clip in each listing made from the same vector,
// even where some are left out. Positions are held 0-based and printed 1-based.
void dumpReads(FILE* out, const std::list<Read*>& reads, std::int32_t normalSample) {
  int number = 0;
  std::string quals;
  for (Read* r : reads) {
    const std::uint8_t* q = r->getQuals();
    // '!' is quality 0 at offset 33, so a read without qualities still gets a string as long as
    // its bases. A negative length counts as 0.
    quals.assign(static_cast<std::size_t>(std::max(r->len, 0)), '!');
    if (q != nullptr)
      for (std::size_t k = 0; k < quals.size(); ++k) quals[k] = static_cast<char>(q[k] + 33);
    std::fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%.*s\t%s\t%s\n", number++, readOfSample(*r, normalSample) ? 'N' : 'T', r->name,
                 r->pos + 1, r->mapq, static_cast<int>(quals.size()), r->getBases(), quals.c_str(),
                 r->cigarString().c_str());
  }
}

void printClip(FILE* out, int number, Read& read, std::uint32_t position, int s, int e, const std::uint8_t* quals,
               std::int32_t normalSample) {
  // An end before the start must give an empty field: printf takes a negative precision as none at
  // all and would print on to a terminator.
  const int n = std::max(e - s, 0);
  std::fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t%.*s", number, readOfSample(read, normalSample) ? 'N' : 'T', read.name,
               position + 1, read.mapq, static_cast<int>(read.maskWord()),
               n, read.getBases() + s);
  if (quals != nullptr) {
    std::fputc('\t', out);
    for (int k = 0; k < n; ++k) std::fputc(quals[s + k] + 33, out);
  }
  std::fputc('\n', out);
}

void printClips(FILE* out, const std::vector<ReadClip>& clips, std::int32_t normalSample) {
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const ReadClip& c = clips[j];
    printClip(out, static_cast<int>(j), *c.read, c.sloc, c.soff, c.eoff, c.read->getQuals(), normalSample);
  }
}

void printRegionOpening(const Interval& region, const Interval& padded, int level, const std::list<Read*>& reads,
                        const std::vector<ReadClip>& clips, std::int32_t normalSample) {
  // Starts get + 1 and ends do not, which turns a 0-based half-open span into a 1-based closed
  // one: [99, 200) prints as 100-200.
  std::fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", region.contig, region.start + 1, region.end, padded.contig,
               padded.start + 1, padded.end);
  // A bit test, not a threshold: level 3 goes on to the listings, level 4 stops here.
  if ((level & 2) == 0) return;
  std::fprintf(stderr, "org reads\n");
  dumpReads(stderr, reads, normalSample);
  printClips(stderr, clips, normalSample);
}

void printFilteredClips(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                        std::size_t alleles, std::int32_t normalSample) {
  std::fprintf(stderr, "reads after filtering:\n");
  // Without alleles there are no likelihood rows to look at, and the index below would read an
  // empty table.
  if (alleles == 0) return;
  for (std::size_t j = 0; j < clips.size(); ++j) {
    const ReadClip& c = clips[j];
    // Only the first entry of the clip's row is tested. Clips skipped here leave gaps in the
    // numbering, as j keeps counting.
    if (!std::isnan(likelihoods[j * alleles]))
      printClip(stderr, static_cast<int>(j), *c.read, c.sloc, c.soff, c.eoff, c.read->getQuals(), normalSample);
  }
}

void printModeledClips(const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& clips,
                       const std::vector<double>& likelihoods, const std::vector<std::uint32_t>& status,
                       std::int32_t tumorSample, std::int32_t normalSample, int decimals) {
  const std::size_t nH = haplotypes.size();
  for (const Haplotype* h : haplotypes)
    std::fprintf(stderr, "%s\t%d\t%lu\t%s\t%.*s\n", h->isRef ? "REF" : "HAP", h->loc.start + 1,
                 static_cast<unsigned long>(h->len), cigarElementsToString(h->cigar).c_str(), static_cast<int>(h->len),
                 h->bases);
  // The haplotype lines end the listing here, since the clips would have no likelihoods to show.
  if (nH == 0) return;
  // Two passes over the same clips: the second takes those the first refused as not tumor, so no
  // clip is printed twice and input order holds within each group.
  for (const bool tumorPass : {true, false})
    for (std::size_t j = 0; j < clips.size(); ++j) {
      const ReadClip& c = clips[j];
      const Read& r = *c.read;
      if (readOfSample(r, tumorSample) != tumorPass || !(status[j] & kClipWellExplained)) continue;
      std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(j), r.name, c.sloc + 1, c.eoff - c.soff,
                   r.cigarString().c_str(), readOfSample(r, normalSample) ? 'N' : 'T');
      // Row j starts at j * nH, so `likelihoods` must have one column per haplotype in the order
      // printed above.
      for (std::size_t k = 0; k < nH; ++k) std::fprintf(stderr, "\t%.*f", decimals, likelihoods[j * nH + k]);
      std::fprintf(stderr, "\n");
    }
}

}  // namespace onco
