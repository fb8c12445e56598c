// AnnotationHelpers.h: small routines the standard annotators share (private
// to this folder): called samples, the read base at a site, per-allele values.
#pragma once
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/annotator/ReadEvidence.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

namespace standard_annotation {

// A sample is called when the genotype step left it its likelihoods.
inline bool isCalled(const AnnotationContext& c, int s) {
  return s >= 0 && static_cast<std::size_t>(s) < c.genotypeLikelihoods->size() &&
         !(*c.genotypeLikelihoods)[s].gl.empty();
}

// A called sample whose genotype is all REF.
inline bool isHomRef(const AnnotationContext& c, int s) {
  if (!isCalled(c, s) || static_cast<std::size_t>(s) >= c.genotypes.size()) return false;
  const std::vector<std::int32_t>& g = c.genotypes[s];
  return !g.empty() && g[0] == (*c.genotypeLikelihoods)[s].ploidy;
}

// A called sample whose genotype holds a non-REF copy.
inline bool carriesAlt(const AnnotationContext& c, int s) {
  if (!isCalled(c, s) || static_cast<std::size_t>(s) >= c.genotypes.size()) return false;
  const std::vector<std::int32_t>& g = c.genotypes[s];
  return !g.empty() && g[0] != (*c.genotypeLikelihoods)[s].ploidy;
}

inline bool isReverse(const Read& r) { return (r.flag & 0x10) != 0; }

// Bases compare without case: soft-masked reference bases are lower case.
inline bool sameBase(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// A symbolic allele (<NON_REF>, <*:DEL>) is one code byte below 32 and has no bases.
inline bool isSymbolic(const Allele& a) {
  return a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32;
}

// The alleles an annotation keeps, by context index: REF (0) and the ALTs
// that have bases (a dropped ALT has length 0). With `keptOf`, also each
// context allele's place in that list, -1 for a dropped ALT.
inline std::vector<std::int32_t> keptAlleles(const std::vector<Allele>& alts,
                                             std::vector<std::int32_t>* keptOf = nullptr) {
  std::vector<std::int32_t> kept{0};
  if (keptOf != nullptr) {
    keptOf->assign(alts.size() + 1, -1);
    (*keptOf)[0] = 0;
  }
  for (std::size_t a = 1; a <= alts.size(); ++a) {
    if (alts[a - 1].length == 0) continue;
    if (keptOf != nullptr) (*keptOf)[a] = static_cast<std::int32_t>(kept.size());
    kept.push_back(static_cast<std::int32_t>(a));
  }
  return kept;
}

// The allele map of a record read with its own alleles (allele i at i).
inline std::vector<std::int32_t> identityAlleleMap(std::size_t nAlleles) {
  std::vector<std::int32_t> map(nAlleles);
  for (std::size_t a = 0; a < nAlleles; ++a) map[a] = static_cast<std::int32_t>(a);
  return map;
}

// The query offset of the read's aligned base at `position` inside the part
// of the read that counts (overlapWindow), or -1 when no aligned base is there.
inline int alignedOffsetAt(const Read& read, std::uint32_t position) {
  std::uint32_t start = position, end = position + 1;
  overlapWindow(read, start, end);
  if (start >= end) return -1;
  CigarBlockIter it;
  read.beginBlocks(it, start, end, Read::SNP);
  while (read.nextBlock(it)) {
    if (it.refStart <= position && position < it.refEnd) {
      int q = it.queryStart + static_cast<int>(position - it.refStart);
      return q >= 0 && q < read.len ? q : -1;
    }
    if (it.refStart > position) break;
  }
  return -1;
}

// One per-allele value (`format` "%.3f" or the like), or "." when it is not a
// finite number, so that the key keeps one value per ALT.
inline void setAlleleValue(const Annotator& a, VCFRecord& record, const std::string& key, const char* format,
                           double v) {
  if (v == 0) v = 0;  // no "-0.000"
  if (std::isfinite(v))
    a.setInfo(record, key, format, v);
  else
    a.setInfo(record, key, "%s", ".");
}

// A site-wide value, left out when it is not a finite number.
inline void setSiteValue(const Annotator& a, VCFRecord& record, const std::string& key, const char* format,
                         double v) {
  if (v == 0) v = 0;  // no "-0.000"
  if (std::isfinite(v)) a.setInfo(record, key, format, v);
}

}  // namespace standard_annotation
