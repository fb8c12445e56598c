// SoftClipPlacement.cpp: soft-clipped read ends placed on the reference next
// to their alignments, adding their alleles to the features.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/SmithWaterman.h"

namespace {

// Clips that extend a longer clip of the same side join its reads.
ClipReads mergeClips(const ClipReads& clips) {
  // The search covers clips merged so far, so a clip joins a longer one only when ClipReads
  // iterates the longer one first. With ACGT already merged, the reads of ACG are appended to
  // ACGT.
  ClipReads merged;
  for (const auto& [seq, reads] : clips) {
    auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& entry) {
      return entry.first.size() > seq.size() && entry.first.compare(0, seq.size(), seq) == 0;
    });
    // When several longer clips match, the first in map order takes the reads, so a read list is
    // not added twice.
    if (it != merged.end()) it->second.insert(it->second.end(), reads.begin(), reads.end());
    else merged.emplace(seq, reads);
  }
  return merged;
}

// Aligns `seq` against ref[0, refLen); the CIGAR when the score reaches
// thresh per clip base, else empty.
std::vector<uint32_t> place(const std::string& seq, const char* ref, int64_t refLen, int32_t thresh) {
  SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath aligner(false, SMITHWATERMAN::GAPPED_START);
  SMITHWATERMAN::SWAlignmentResult r;
  aligner.align(r, ref, static_cast<int32_t>(refLen), seq.data(), static_cast<int32_t>(seq.size()),
                SMITHWATERMAN::kDanglingParameters);
  // The bar grows with clip length: with thresh 5, a clip of 10 bases needs a score of at least
  // 50. The product is formed in 64 bits so that it cannot overflow.
  if (r.cigar.empty() || int64_t{r.score} < int64_t{thresh} * static_cast<int64_t>(seq.size())) return {};
  return r.cigar;
}

}  // namespace

void FeatureGraphAssembler::extendSoftClips(uint32_t start, uint32_t stop, const char* ref,
                                            const SoftClipTable& clips, std::vector<Feature>& features,
                                            std::vector<ClipPlacementSlot>& placements) const {
  placements.clear();
  // This check must come before the unsigned subtraction below, which would wrap around if stop
  // were smaller than start.
  if (start >= stop) return;
  const int64_t n = stop - start;
  placements.resize(n);
  // reversed[k] is ref[n - 1 - k], so a leading clip can be aligned outwards from its alignment
  // with the same left-to-right aligner that serves trailing clips.
  const std::string reversed(std::make_reverse_iterator(ref + n), std::make_reverse_iterator(ref));
  const int32_t thresh = params->fg_extend_softclip_thresh;

  // Walks the CIGAR elements (left to right on the reference) from
  // position p, taking clip bases in order; returns the position reached.
  auto emitAlleles = [&](ClipPlacement& P, const std::vector<uint32_t>& ops, const std::string& clipBases,
                         int64_t p) {
    const int32_t weight = static_cast<int32_t>(P.reads.size());
    // h is the position of the allele being built and t its bases; -1 means nothing is pending
    // yet.
    int64_t h = -1;
    std::size_t next = 0;
    std::string t;
    auto emit = [&] {
      if (h == -1) return;
      if (h < start || h >= stop) throw std::runtime_error("placed soft clip reaches outside the window");
      features[h - start].addAllele(t, weight);
      P.alleles.push_back({static_cast<int32_t>(h), t});
    };
    auto take = [&] {
      if (next >= clipBases.size()) throw std::runtime_error("placed soft clip is shorter than its CIGAR");
      return clipBases[next++];
    };
    // An allele stays open until the next reference position, so inserted bases join the base
    // before them. For 2M1I1M with clip bases ACGT from p = 100, the alleles are A at 100, CG at
    // 101 and T at 102, and the walk returns 103. A deleted position yields an empty allele.
    for (uint32_t e : ops) {
      const uint32_t op = e & 15, k = e >> 4;
      if (op == 1) {
        // A leading insertion has no open allele to join, so it is anchored on the reference base
        // before p. At the window start there is no such base, and the inserted bases stand alone
        // at p.
        if (h == -1) {
          h = p;
          if (int64_t{start} < p) h = p - 1, t.assign(1, ref[p - 1 - start]);
          else t.clear();
        }
        for (uint32_t x = 0; x < k; ++x) t += take();
      } else if (op == 0 || op == 2) {
        for (uint32_t x = 0; x < k; ++x) {
          emit();
          h = p;
          t.clear();
          if (op == 0) t += take();
          ++p;
        }
      } else {
        throw std::runtime_error("invalid cigar op ");
      }
    }
    // The last allele has no following position to flush it.
    emit();
    return p;
  };

  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = start + i;
    for (const auto& [seq, reads] : mergeClips(clips[i].leading)) {
      // The entry is made before placement is tried, so a clip that cannot be placed still keeps
      // its sequence and reads, with no alleles.
      ClipPlacement& P = placements[i].leading.emplace_back();
      P.seq = seq;
      P.reads = reads;
      std::sort(P.reads.begin(), P.reads.end(), std::less<Read*>());
      if (i == 0) continue;  // nothing to the left to place it on
      // The offset n - i in the reversed text is ref[i - 1], the base just left of the clip, and i
      // bases remain from there to the window start.
      std::vector<uint32_t> cigar = place(seq, reversed.data() + (n - i), i, thresh);
      if (cigar.empty()) continue;
      // CIGAR and clip both run outwards here; both are turned round so that emitAlleles can walk
      // left to right.
      std::reverse(cigar.begin(), cigar.end());
      const std::string readOrder(seq.rbegin(), seq.rend());
      // The walk starts as far left of j as the CIGAR covers reference, so it must end at j
      // exactly. With 3M1D2M and j = 50 it runs from 44 to 50.
      if (emitAlleles(P, cigar, readOrder, j - cigarReferenceLength(cigar)) != j)
        throw std::runtime_error("pos != s + i");
    }
    for (const auto& [seq, reads] : mergeClips(clips[i].trailing)) {
      ClipPlacement& P = placements[i].trailing.emplace_back();
      P.seq = seq;
      P.reads = reads;
      std::sort(P.reads.begin(), P.reads.end(), std::less<Read*>());
      // Trailing clips already run left to right and start at j itself; their end is free, so the
      // returned position is not checked.
      std::vector<uint32_t> cigar = place(seq, ref + i, n - i, thresh);
      if (!cigar.empty()) emitAlleles(P, cigar, seq, j);
    }
  }
}
