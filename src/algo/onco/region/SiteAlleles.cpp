// SiteAlleles.cpp: a site's alleles and read table, contamination
// downsampling and overlapping mates.
#include "algo/onco/region/SiteAlleles.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionSteps.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco {
namespace {

// Builds the alleles of one site and a read-by-allele likelihood table, then decides which reads
// count there. SiteState::beginRegion sizes a base buffer for the region, and collectSiteAlleles
// writes each site's padded ALTs into it, resets the clips' site bits and fills the table.
// contaminationFilter then marks the reads it keeps, and removeMateOverlaps gives the counting bit
// to kept reads and takes it back where two mates overlap. The status words carry the result from
// step to step, so the three run in that order for a site.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int32_t sampleIndexOf(const ReadClip& c) {
  return c.read->readGroup != nullptr ? c.read->readGroup->sampleIndex : -1;
}

bool isTumor(const ReadClip& c, const SiteSamples& samples) { return sampleIndexOf(c) == samples.tumor; }

// Debug output to stderr with a 1-based start. The sample mark is N for the normal sample and T
// for whatever else, a read without a read group included unless the normal index is -1.
void readLine(std::size_t k, const ReadClip& c, const SiteSamples& samples, bool sampleMark) {
  const Read& r = *c.read;
  std::fprintf(stderr, "R%d %s\t%u\t%d\t%s", static_cast<int>(k), r.name, c.sloc + 1, c.eoff - c.soff,
               r.cigarString().c_str());
  if (sampleMark) std::fprintf(stderr, "\t%c", sampleIndexOf(c) == samples.normal ? 'N' : 'T');
  std::fprintf(stderr, "\n");
}

// The best allele of a row, a later one replacing it only when higher by
// more than `tolerance`; `second` gets the runner-up (-1 with one column).
int bestAllele(const double* row, std::size_t n, double tolerance, int* second) {
  int b = 0, s = -1;
  for (std::size_t a = 1; a < n; ++a) {
    const int i = static_cast<int>(a);
    // The beaten best becomes the runner-up: {-5, -3, -4} with tolerance 0 gives best 1 with
    // second 0, then second 2. Ties within the tolerance keep the lower index, so the runner-up
    // may even hold a slightly higher value than the best.
    if (row[a] > row[b] + tolerance) {
      s = b;
      b = i;
    } else if (s < 0 || row[a] > row[s] + tolerance) {
      s = i;
    }
  }
  if (second != nullptr) *second = s;
  return b;
}

}  // namespace

void mostLikelyAlleles(const double* row, std::size_t n, int& best, int& second) {
  if (n == 0) {
    best = second = -1;
    return;
  }
  best = bestAllele(row, n, kMostLikelyTolerance, &second);
}

// Adds up the bytes collectSiteAlleles will write for the sites in [region.start, region.end). The
// condition and the length must match the ones there, or its assert on the cursor fails. A 1-base
// ALT with a 1-base REF at a site whose longest REF has 3 bases takes 1 + 3 - 1 = 3 bytes.
std::size_t alleleBufferSize(const Interval& region, const activeregion::VarMap& map) {
  std::size_t size = 0;
  for (auto it = map.lower_bound(region.start); it != map.end() && it->first < region.end; ++it) {
    std::int32_t longest = 0;
    for (const activeregion::VarEntry& e : it->second) longest = std::max(longest, e.ref.length);
    for (const activeregion::VarEntry& e : it->second)
      if (e.alt.length != 0 && (e.ref.length < longest || e.alt.extra != 0))
        size += static_cast<std::size_t>(e.alt.length + longest - e.ref.length);
  }
  return size;
}

// Has to run before the region's entries are collected, since collecting changes their lengths. It
// may also move the buffer, so padded alleles of the preceding region are no longer valid
// afterwards.
void SiteState::beginRegion(const Interval& region, const activeregion::VarMap& map) {
  alleleBases.assign(alleleBufferSize(region, map), 0);
  cursor = 0;
}

// Rewrites the entries in place: a padded ALT gets a new pointer and length while its REF length
// stays, so a second call on the same entries would pad them again and outgrow the buffer.
void collectSiteAlleles(std::uint32_t pos, const std::vector<ReadClip>& clips, std::size_t nH,
                        std::vector<activeregion::VarEntry>& entries, const std::vector<double>& hapTable,
                        const SiteSamples& samples, int debug, std::vector<std::uint32_t>& status, SiteState& site,
                        const GivenAlleles* given, int traceDecimals) {
  site.alleles.clear();
  // List 0 belongs to REF, so the haplotypes of alleles[j] are in list j + 1. The table columns
  // use the same numbering.
  site.alleleHaplotypes.assign(1, {});
  site.haplotypeBits.resize(nH, false);
  // Entries without a haplotype take their REF bases from the caller's pointer, because padding
  // below reads past the entry's own REF length.
  if (given != nullptr && given->refAtSite != nullptr)
    for (activeregion::VarEntry& e : entries)
      if (e.haplotype < 0 && e.alt.length != 0) e.ref.bases = given->refAtSite;
  std::int32_t longest = 0;
  for (const activeregion::VarEntry& e : entries) longest = std::max(longest, e.ref.length);
  site.refLength = longest;
  site.refSource = Allele();
  for (const activeregion::VarEntry& e : entries)
    if (e.ref.length == longest) {
      site.refSource = e.ref;
      break;
    }
  for (activeregion::VarEntry& e : entries) {
    Allele& alt = e.alt;
    // An entry with an empty ALT opens no column and leaves its haplotype unmarked, so that
    // haplotype counts for REF unless another entry claims it.
    if (alt.length == 0) continue;
    if (e.haplotype >= 0 && static_cast<std::size_t>(e.haplotype) < nH)
      site.haplotypeBits[static_cast<std::size_t>(e.haplotype)] = true;
    const bool anchored = alt.extra != 0;
    if (e.ref.length < longest || anchored) {
      // One REF frame for every ALT: the REF bases past the event's own REF
      // are appended, and an indel takes its REF's first base.
      const std::int32_t pad = longest - e.ref.length;
      // With a longest REF of ACGT, the substitution A to T has pad 3 and becomes TCGT. The bases
      // behind e.ref must therefore be readable up to the longest REF length, not just to the
      // entry's own.
      const std::size_t need = static_cast<std::size_t>(alt.length + pad);
      assert(site.cursor + need <= site.alleleBases.size());
      char* out = site.alleleBases.data() + site.cursor;
      out[0] = anchored ? e.ref.bases[0] : alt.bases[0];
      if (alt.length > 1) std::memcpy(out + 1, alt.bases + 1, static_cast<std::size_t>(alt.length - 1));
      if (pad > 0) std::memcpy(out + alt.length, e.ref.bases + e.ref.length, static_cast<std::size_t>(pad));
      alt.bases = out;
      alt.length += pad;
      alt.extra = pad;
      site.cursor += need;
    }
    // Comparison waits until the ALTs share one REF frame, so equal ones fall into one column and
    // pool their haplotypes.
    std::size_t j = 0;
    while (j < site.alleles.size() && !(site.alleles[j] == alt)) ++j;
    // With given alleles, a haplotype's entry may join a column but not open one, so a given entry
    // must precede the haplotype entries that match it. A haplotype whose ALT is turned away is
    // already marked as non-REF and supports no column through it.
    if (j < site.alleles.size()) {
      if (e.haplotype >= 0) site.alleleHaplotypes[j + 1].push_back(e.haplotype);
    } else if (given == nullptr || e.haplotype < 0) {
      site.alleles.push_back(alt);
      site.alleleHaplotypes.emplace_back();
      if (e.haplotype >= 0) site.alleleHaplotypes.back().push_back(e.haplotype);
    }
  }
  // Unmarked haplotypes support REF. The bits are cleared in the same pass, which is why the
  // resize above need not reset them for the next site.
  for (std::size_t h = 0; h < nH; ++h) {
    if (site.haplotypeBits[h]) site.haplotypeBits[h] = false;
    else site.alleleHaplotypes[0].push_back(static_cast<std::int32_t>(h));
  }
  site.alleleNames.clear();
  site.alleleNames.emplace_back(std::string(site.refSource.bases != nullptr ? site.refSource.bases : "",
                                            static_cast<std::size_t>(site.refSource.length)),
                                0);
  for (std::size_t j = 0; j < site.alleles.size(); ++j)
    site.alleleNames.emplace_back(site.alleles[j].str(), static_cast<std::int32_t>(j + 1));
  // REF stays in front and the ALTs follow by text, each with its column number.
  // contaminationDownsample walks this order, so it also settles ties there.
  std::sort(site.alleleNames.begin() + 1, site.alleleNames.end());
  const bool dump = (debug & 0x100) != 0;
  if (dump) {
    std::fprintf(stderr, "Events at loc %d\n[%s*", static_cast<int>(pos + 1), site.alleleNames[0].first.c_str());
    for (std::size_t j = 1; j < site.alleleNames.size(); ++j)
      std::fprintf(stderr, ", %s", site.alleleNames[j].first.c_str());
    std::fprintf(stderr, "]\n");
    for (const auto& haps : site.alleleHaplotypes) {
      for (std::size_t i = 0; i < haps.size(); ++i) std::fprintf(stderr, i == 0 ? "%d" : " %d", haps[i]);
      std::fprintf(stderr, "\n");
    }
  }
  const std::uint32_t R = static_cast<std::uint32_t>(longest);
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const ReadClip& c = clips[k];
    // Drops the marks of the preceding site and keeps the two that hold for the whole region.
    status[k] &= kClipPassBaseFilter | kClipWellExplained;
    const std::uint32_t start = c.sloc, end = c.eloc;
    // The clip is widened by its bases outside [soff, eoff) and by a margin of 2. With sloc 100,
    // soff 5 and a 1-base REF, the first near position is 93, as 100 < 93 + 1 + 2 + 5. The offsets
    // are added to the other side because unsigned subtraction could wrap near the contig start.
    if (start < pos + R + 2 + static_cast<std::uint32_t>(c.soff) &&
        pos < end + static_cast<std::uint32_t>(c.read->len - c.eoff) + 2)
      status[k] |= kClipNearSite;
  }
  const std::size_t A = site.columns();
  // Rows are reads and columns alleles. Reads that lack a usable bit, or whose haplotype row
  // starts with NaN, keep NaN.
  site.likelihoods.assign(clips.size() * A, kNaN);
  for (std::size_t k = 0; k < clips.size(); ++k) {
    if ((status[k] & kClipUsable) != kClipUsable || nH == 0) continue;
    const double* hap = &hapTable[k * nH];
    if (std::isnan(hap[0])) continue;
    for (std::size_t a = 0; a < A; ++a) {
      // An allele scores as its best haplotype does: haplotypes at -4 and -9 give -4. A given
      // allele that no haplotype carries stays at minus infinity.
      double best = -std::numeric_limits<double>::infinity();
      for (std::int32_t h : site.alleleHaplotypes[a]) best = std::max(best, hap[h]);
      site.likelihoods[k * A + a] = best;
    }
  }
  if (dump) {
    std::fprintf(stderr, "org read likelihoods per allele\n");
    for (const bool tumorPass : {true, false})
      for (std::size_t k = 0; k < clips.size(); ++k) {
        if ((status[k] & kClipUsable) != kClipUsable || isTumor(clips[k], samples) != tumorPass) continue;
        const ReadClip& c = clips[k];
        readLine(k, c, samples, true);
        for (std::size_t a = 0; a < A; ++a) std::fprintf(stderr, "\t%.*f", traceDecimals, site.likelihoods[k * A + a]);
        std::fprintf(stderr, "\n");
      }
  }
}

// Measures how far the counts are from one pure allele or two equal ones; lower is better. {16, 0}
// and {8, 8} both score 0, while {10, 6, 1} scores min(17 - 10, 17 - 12) = 5. The counts come by
// value because they are sorted here.
int removalScore(std::vector<int> counts, int total) {
  assert(counts.size() >= 2);
  std::sort(counts.begin(), counts.end());
  const int m1 = counts[counts.size() - 1], m2 = counts[counts.size() - 2];
  return std::min(total - m1, total - 2 * m2);
}

// Works on one side of the tumor split: assigns reads to alleles, chooses how many to drop from
// which allele, then sets kClipKept on the others. Dropped reads are recognised later by the
// missing bit.
void contaminationDownsample(const std::vector<ReadClip>& clips, const SiteState& site, const SiteSamples& samples,
                             std::uint32_t mask, bool tumorSide, double fraction, std::int32_t mode,
                             double tolerance, bool debug, std::vector<std::uint32_t>& status) {
  const std::size_t A = site.columns(), nR = clips.size();
  assert(site.likelihoods.size() == A * nR && "(int)readLikelihoods.size() == nRead * nAllele");
  auto onSide = [&](std::size_t r) {
    return isTumor(clips[r], samples) == tumorSide && (status[r] & mask) == mask;
  };
  std::vector<int> allele(nR, -1), counts(A, 0);
  int total = 0;
  for (std::size_t r = 0; r < nR; ++r) {
    if (!onSide(r)) continue;
    const double* row = &site.likelihoods[r * A];
    int second = -1;
    const int best = bestAllele(row, A, tolerance, &second);
    // A read belongs to an allele when it beats the runner-up by more than 0.2. Written as a
    // negation, the test also turns away NaN differences. Such reads stay out of the total and are
    // kept below.
    if (second < 0 || !(row[best] - row[second] > 0.2)) continue;
    allele[r] = best;
    ++counts[static_cast<std::size_t>(best)];
    ++total;
  }
  // Truncates: 19 reads at 0.1 give 1.9, so 1 is removed.
  const int toRemove = static_cast<int>(total * fraction);
  if (debug) {
    std::fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                 tumorSide ? samples.tumorName.c_str() : samples.normalName.c_str(), fraction,
                 static_cast<int>(A));
    for (const auto& [text, index] : site.alleleNames) {
      std::fprintf(stderr, "reads for allele %s%s", text.c_str(), index == 0 ? "*\n" : "\n");
      for (std::size_t r = 0; r < nR; ++r)
        if (allele[r] == index) readLine(r, clips[r], samples, false);
    }
    std::fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, toRemove);
  }
  std::vector<int> target = counts;
  if (toRemove > 0 && A >= 2) {
    int best = removalScore(counts, total);
    // An odd amount loses one in a split: 5 to remove becomes 2 from each allele.
    const int half = toRemove / 2;
    // Tries taking the whole amount from one allele (a == b) or half from each of two. For counts
    // {90, 10} and 10 to remove, the start score is 10, the split {85, 5} scores 5 and {90, 0}
    // scores 0, so the second allele loses its 10 reads. The strict comparison keeps the first of
    // equal candidates, and the untouched counts if nothing improves on them.
    for (const auto& x : site.alleleNames)
      for (const auto& y : site.alleleNames) {
        const auto a = static_cast<std::size_t>(x.second), b = static_cast<std::size_t>(y.second);
        std::vector<int> candidate = counts;
        int left;
        if (a == b) {
          candidate[a] = std::max(0, candidate[a] - toRemove);
          // Counts what really remains, since an allele with fewer reads than asked for stops at
          // 0.
          left = total + candidate[a] - counts[a];
        } else {
          candidate[a] = std::max(0, candidate[a] - half);
          candidate[b] = std::max(0, candidate[b] - half);
          left = total + candidate[a] + candidate[b] - counts[a] - counts[b];
        }
        const int score = removalScore(candidate, left);
        if (score < best) {
          best = score;
          target = std::move(candidate);
        }
      }
    if (debug) {
      std::fprintf(stderr, "Allele:");
      for (const auto& [text, index] : site.alleleNames) std::fprintf(stderr, "\t%s%s", text.c_str(), index == 0 ? "*" : "");
      std::fprintf(stderr, "\ncounts:");
      for (const auto& n : site.alleleNames) std::fprintf(stderr, "\t%d", counts[static_cast<std::size_t>(n.second)]);
      std::fprintf(stderr, "\ntarget:");
      for (const auto& n : site.alleleNames) std::fprintf(stderr, "\t%d", target[static_cast<std::size_t>(n.second)]);
      std::fprintf(stderr, "\n");
    }
  }
  // Per allele: reads still to drop, reads not yet visited, the generator state, and the reads
  // dropped so far in mode 0.
  std::vector<std::int32_t> remove(A), left(A), seed(A), taken(A, 0);
  for (std::size_t a = 0; a < A; ++a) {
    remove[a] = counts[a] - target[a];
    left[a] = counts[a];
    // Wrapping 32-bit arithmetic, so that the choice is the same everywhere.
    seed[a] = static_cast<std::int32_t>(static_cast<std::uint32_t>(counts[a]) * 32719u +
                                        static_cast<std::uint32_t>(remove[a]));
  }
  for (std::size_t r = 0; r < nR; ++r) {
    if (!onSide(r)) continue;
    const int a = allele[r];
    if (a < 0) {
      status[r] |= kClipKept;
      continue;
    }
    const auto i = static_cast<std::size_t>(a);
    // A nonzero mode spreads the drops over the allele's reads with a repeatable draw; mode 0
    // drops its first reads in clip order.
    if (mode != 0) {
      if (remove[i] <= 0) {
        --left[i];
        status[r] |= kClipKept;
        continue;
      }
      std::int32_t x = static_cast<std::int32_t>((static_cast<std::uint32_t>(seed[i]) + 1u) * 32719u + 3u);
      x %= 32749;
      x = left[i] != 0 ? x % left[i] : 0;
      // The reduced value is the next state, so the choice depends on clip order and on the counts
      // as well as on the constants.
      seed[i] = x;
      // With 5 reads left and 2 to drop, a draw below 2 drops this one. Once left equals remove,
      // the draw is below remove whatever it is, so the planned number is reached exactly.
      if (x < remove[i]) {
        --left[i];
        --remove[i];
      } else {
        --left[i];
        status[r] |= kClipKept;
      }
    } else if (taken[i] >= remove[i]) {
      status[r] |= kClipKept;
    } else {
      ++taken[i];
    }
  }
}

// Handles the non-tumor side first, then the tumor side. A side with no positive fraction keeps
// its usable reads, so removeMateOverlaps can rely on kClipKept either way.
void contaminationFilter(const std::vector<ReadClip>& clips, const SiteState& site, const SiteSamples& samples,
                         const ContaminationOptions& options, const RegionRules& rules, int debug,
                         std::vector<std::uint32_t>& status) {
  const bool dump = (debug & 0x100) != 0;
  for (const bool tumorSide : {false, true}) {
    const double f = tumorSide ? options.tumorFraction : options.normalFraction;
    if (f > 0) {
      contaminationDownsample(clips, site, samples, kClipUsable, tumorSide, f, options.mode, rules.informativeTolerance,
                              dump, status);
      continue;
    }
    for (std::size_t r = 0; r < clips.size(); ++r)
      if (isTumor(clips[r], samples) == tumorSide && (status[r] & kClipUsable) == kClipUsable) status[r] |= kClipKept;
  }
  if (dump) {
    std::fprintf(stderr, "read filtered by contamination downsample\n");
    for (std::size_t r = 0; r < clips.size(); ++r)
      if ((status[r] & kClipUsable) == kClipUsable && !(status[r] & kClipKept)) readLine(r, clips[r], samples, true);
  }
}

void removeMateOverlaps(std::uint32_t pos, const std::vector<ReadClip>& clips, const SiteState& site,
                        const SiteSamples& samples, const RegionRules& rules, int debug,
                        std::vector<std::int32_t>& mates, std::vector<std::uint32_t>& status) {
  const std::size_t A = site.columns(), nR = clips.size();
  // Cuts the link of the first clip of a name, while later clips still point to it; its slot then
  // serves as scratch space. The equality case resets lone reads, which an earlier call left
  // naming themselves.
  for (std::size_t i = 0; i < nR; ++i)
    if (mates[i] >= 0 && static_cast<std::int32_t>(i) <= mates[i]) mates[i] = -1;
  auto covers = [pos](const ReadClip& c) { return c.sloc <= pos && pos < c.eloc; };
  for (std::size_t e = 0; e < nR; ++e) {
    if (!(status[e] & kClipKept)) continue;
    const double* rowE = &site.likelihoods[e * A];
    // Every kept read was scored; a NaN here is a fault of the region steps,
    // reported rather than left to compare false everywhere below.
    if (std::isnan(*rowE))
      throw std::logic_error(std::string("internal error: kept read ") + clips[e].read->name +
                             " has no REF likelihood at the site");
    status[e] |= kClipCounts;
    const std::int32_t m = mates[e];
    if (m < 0) {
      // The first clip of its name enters itself as the one to compare with.
      mates[e] = static_cast<std::int32_t>(e);
      continue;
    }
    const auto mi = static_cast<std::size_t>(m);
    // The name's first clip was not kept, so this read takes its place in the slot and has nothing
    // to be compared with yet.
    if (mates[mi] < 0) {
      mates[mi] = static_cast<std::int32_t>(e);
      continue;
    }
    const auto c = static_cast<std::size_t>(mates[mi]);
    // The reads compete only if both cover the position; otherwise both go on counting.
    if (!(status[c] & kClipKept) || !covers(clips[e]) || !covers(clips[c])) continue;
    const double* rowC = &site.likelihoods[c * A];
    const int bestE = bestAllele(rowE, A, rules.mateTolerance, nullptr);
    const int bestC = bestAllele(rowC, A, rules.mateTolerance, nullptr);
    if (bestE != bestC) {
      // When mates disagree, neither counts, except that with keepAltNormalMate a non-tumor pair
      // loses one: the earlier read if it supports REF, else the current one. Column 0 is REF.
      if (rules.keepAltNormalMate && !isTumor(clips[e], samples)) {
        status[bestC != 0 ? e : c] &= ~static_cast<std::uint32_t>(kClipCounts);
      } else {
        status[e] &= ~static_cast<std::uint32_t>(kClipCounts);
        status[c] &= ~static_cast<std::uint32_t>(kClipCounts);
      }
    } else if (rowC[bestC] > rowE[bestE]) {
      status[e] &= ~static_cast<std::uint32_t>(kClipCounts);
    } else {
      status[c] &= ~static_cast<std::uint32_t>(kClipCounts);
    }
  }
  // Rebuilds the two-way links for the next site. A pair 0 and 1 that stood at {0, 0} becomes {1,
  // 0} again; of several later clips, the last one wins the first clip's slot, as in
  // linkClipsByName.
  for (std::size_t j = 0; j < nR; ++j)
    if (mates[j] >= 0) mates[static_cast<std::size_t>(mates[j])] = static_cast<std::int32_t>(j);
  if (debug & 0x100) {
    for (const bool tumorPass : {true, false}) {
      std::fprintf(stderr, tumorPass ? "tumor read filtered by overlapping reads\n"
                                     : "normal read filtered by overlapping reads\n");
      for (std::size_t r = 0; r < nR; ++r)
        if (isTumor(clips[r], samples) == tumorPass && (status[r] & kClipKept) && !(status[r] & kClipCounts))
          readLine(r, clips[r], samples, true);
    }
  }
}

}  // namespace onco
