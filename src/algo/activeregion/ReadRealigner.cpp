// ReadRealigner.cpp: read-to-haplotype Smith-Waterman, projection onto the
// reference and left alignment.
#include "algo/activeregion/ReadRealigner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"

namespace activeregion {
namespace {

// Moves read clips from their original alignment to one derived from their likeliest haplotype.
// Each clip's likelihood row picks the haplotype; an exact search or Smith-Waterman places the
// bases on it, and that CIGAR is then combined with the haplotype's own to reach reference
// coordinates and left-aligned. The mapping quality is computed separately from the same kind of
// row, whose first value doubles as the marker for a row without scores.
int indelElements(const std::vector<std::uint32_t>& cigar) {
  int n = 0;
  for (std::uint32_t e : cigar)
    if ((e & 15) == kCigarIns || (e & 15) == kCigarDel) ++n;
  return n;
}

}  // namespace

// Any other path scores a gap or a mismatch less than the one run of matches,
// so the Smith-Waterman fill would only confirm it (most reads of a region
// match their best haplotype exactly).
std::int64_t uniqueExactPlace(const char* hap, std::size_t hapLen, const char* read, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    switch (read[i]) {
      case 'A': case 'C': case 'G': case 'T': break;
      default: return -1;
    }
  const std::string_view h(hap, hapLen), r(read, len);
  const std::size_t at = h.find(r);
  // The second search starts one base later, not after the match, so overlapping copies count:
  // "AA" in "AAA" is found at 0 and 1 and gives -1.
  if (at == std::string_view::npos || h.find(r, at + 1) != std::string_view::npos) return -1;
  return static_cast<std::int64_t>(at);
}

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, std::uint32_t first,
                      std::uint32_t end, int debug, std::vector<std::unique_ptr<RealignedRead>>& owned,
                      const RealignRules& rules) {
  static ProfileTimer* const timer = ProfileTimer::get("realign");
  TimerScope timed(timer);
  using namespace SMITHWATERMAN;
  const std::size_t nH = haplotypes.size();
  SWPairwiseAlignment aligner(false, SOFTCLIP);
  SWAlignmentResult result;
  std::vector<std::uint32_t> projected, aligned;
  for (std::uint32_t r = first; r < end; ++r) {
    const double* row = likelihoods.data() + r * nH;
    // A NaN in the first value stands for the whole row, so the other values are not looked at.
    if (std::isnan(row[0])) continue;
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t h = -1;
    // The first haplotype only has to beat -infinity; later ones must also clear the margin. With
    // a margin of 0.5, the row -5.0, -4.8, -4.0 keeps index 0 at -4.8 and moves to index 2 at
    // -4.0. A row of only -infinity leaves `h` at -1.
    for (std::size_t k = 0; k < nH; ++k)
      if (h < 0 ? row[k] > best : row[k] > best + rules.tieMargin) {
        best = row[k];
        h = static_cast<std::int64_t>(k);
      }
    if (h < 0) continue;
    ReadClip& clip = clips[r];
    const Haplotype& hap = *haplotypes[static_cast<std::size_t>(h)];
    const std::int32_t len = clip.eoff - clip.soff;
    if (len <= 0 || hap.len == 0) continue;
    const char* bases = clip.read->getBases() + clip.soff;
    result.reset();
    if (const std::int64_t at = uniqueExactPlace(hap.bases, hap.len, bases, static_cast<std::size_t>(len)); at >= 0) {
      // Fills the result by hand as one match run, so the steps below need not know which path was
      // taken.
      pushCigar(result.cigar, 0, len);
      result.alignment_offset = static_cast<std::int32_t>(at);
      result.score = len * kStandardParameters.match;
      result.end_row = static_cast<std::int32_t>(at) + len;
      result.end_col = len;
    } else {
      aligner.align(result, hap.bases, static_cast<std::int32_t>(hap.len), bases, len, kStandardParameters);
    }
    if (result.alignment_offset < 0) continue;
    projected.clear();
    // The offset counts from the haplotype's start and `q` is a reference position. Left alignment
    // wants an index into the reference bases instead, hence the subtraction of the reference
    // haplotype's start below.
    const std::int32_t offset = projectCigarToReference(result.cigar, hap.cigar, projected, result.alignment_offset);
    const std::int64_t q = static_cast<std::int64_t>(hap.loc.start) + offset;
    aligned.clear();
    if (rules.leftAlignSingleIndelOnly && indelElements(projected) != 1)
      aligned = projected;
    else
      leftAlignCigarSequentially(projected, refHaplotype->bases, refHaplotype->len, bases,
                                 static_cast<std::size_t>(len), static_cast<std::int32_t>(q - refHaplotype->loc.start),
                                 0, aligned, false);
    if (debug & 16) {
      if (cigarQueryLength(result.cigar) != len) throw std::logic_error("swCigar.getReadLength() == len");
      if (cigarQueryLength(projected) != len) throw std::logic_error("cigar1.getReadLength() == len");
      if (cigarQueryLength(aligned) != len) throw std::logic_error("cigar2.getReadLength() == len");
    }
    // `owned` holds the new read, so it must live as long as the clips are used.
    owned.push_back(std::make_unique<RealignedRead>(clip, static_cast<Locus>(q), aligned, static_cast<std::int32_t>(h), true));
  }
}

std::uint8_t realignedMappingQuality(const double* row, std::size_t nH, std::uint8_t own) {
  if (std::isnan(row[0])) return std::signbit(row[0]) ? own : 0;
  double best = -std::numeric_limits<double>::infinity(), second = best;
  for (std::size_t k = 0; k < nH; ++k) {
    // A new best hands its old value down to second place, and a tie with the best also becomes
    // second: -1.0, -3.5, -2.2 gives 10 x 1.2 = 12, while two equal values give 0.
    if (row[k] > best) {
      second = best;
      best = row[k];
    } else if (row[k] > second) {
      second = row[k];
    }
  }
  const double q = std::round(10.0 * (best - second));
  // This test has to precede the cast, as clamping does not remove a NaN. A lone haplotype gives
  // +infinity instead, which the clamp turns into 254.
  if (std::isnan(q)) return 0;  // every value -infinity
  return static_cast<std::uint8_t>(std::clamp(q, 0.0, 254.0));
}

}  // namespace activeregion
