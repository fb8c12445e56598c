// ColorHaplotype.cpp: one haplotype of the window from a color's alleles and
// the single features.
#include <stdexcept>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"

// Merges the two position-ordered feature lists into one left-to-right edit of the window's
// reference, growing the bases and their CIGAR in step. F is the first reference position not yet
// consumed: apply copies the reference up to its feature, adds the allele and moves F one past it,
// and the stretch after the last feature is copied at the end. The haplotype gets its own copy of
// the bases, with either this CIGAR or the realigned one.
std::unique_ptr<Haplotype> FeatureGraphAssembler::buildHaplotype(const std::vector<Feature>& multi,
                                                                 const AlleleVector& color,
                                                                 const std::vector<Feature>& single, uint32_t start,
                                                                 uint32_t stop, const char* ref) const {
  constexpr uint32_t kM = 0, kI = 1, kD = 2;
  std::string bases;
  std::vector<uint32_t> cigar;
  int64_t F = start;
  // filterFeatures never puts a lone reference allele in the single list, so one single feature
  // already makes the haplotype non-reference.
  bool isRef = single.empty();
  auto apply = [&](int64_t G, const std::string& a) {
    if (G < F || G >= static_cast<int64_t>(stop)) throw std::runtime_error("feature outside the window or out of order");
    if (G > F) {
      bases.append(ref + (F - start), ref + (G - start));
      appendCigarOp(cigar, static_cast<uint32_t>(G - F), kM);
    }
    if (a.empty()) {
      appendCigarOp(cigar, 1, kD);
    } else {
      bases += a;
      // The last base of an insertion allele is the one aligned at G: with F = 100, allele ACG at
      // 102 adds 2M, 2I and 1M.
      if (a.size() >= 2) appendCigarOp(cigar, static_cast<uint32_t>(a.size() - 1), kI);
      appendCigarOp(cigar, 1, kM);
    }
    F = G + 1;
  };
  std::size_t i = 0, s = 0;
  while (i < multi.size() || s < single.size()) {
    const bool takeMulti = s == single.size() || (i < multi.size() && multi[i].pos < single[s].pos);
    if (i < multi.size() && s < single.size() && multi[i].pos == single[s].pos)
      throw std::runtime_error("p_scaffold == p_singleFeature");
    if (takeMulti) {
      // A missing or negative entry applies nothing and leaves F alone, so the position is later
      // copied as plain reference.
      const int32_t k = i < color.size() ? color[i] : -1;
      if (k >= 0) {
        const std::string& a = multi[i].alleles.at(k).bases;
        if (a.size() != 1 || a[0] != multi[i].refBase) isRef = false;
        apply(multi[i].pos, a);
      }
      ++i;
    } else {
      apply(single[s].pos, single[s].alleles.at(0).bases);
      ++s;
    }
  }
  if (static_cast<int64_t>(stop) > F) {
    bases.append(ref + (F - start), ref + (stop - start));
    appendCigarOp(cigar, static_cast<uint32_t>(stop - F), kM);
  }
  auto h = std::make_unique<Haplotype>();
  h->adoptBases(copyBases(bases.data(), bases.size()), bases.size());
  h->isRef = isRef;
  if (params->realign_cigar) {
    // A failed realignment leaves the CIGAR built above, never the raw
    // alignment of the padded sequences.
    std::vector<uint32_t> realigned;
    if (computeHaplotypeCigar(ref, static_cast<int32_t>(stop - start), bases.data(), static_cast<int32_t>(bases.size()),
                              realigned))
      cigar.swap(realigned);
  }
  h->cigar = std::move(cigar);
  return h;
}
