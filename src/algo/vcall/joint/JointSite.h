// JointSite.h: one input's record as the joint genotyper sees it at a site,
// the per-sample FORMAT values a site keeps, and the steps that rewrite an
// input's alleles and genotype values into the site's allele order: the
// breakend allele merge and the genotype merge.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/annotator/Genotype.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFCache.h"

namespace joint {

// One input's record at the site under work. Record allele number j >= 1 is
// alts[j - 1], 0 is REF. While a site is handled, Allele::extra of each ALT
// is its site index: 0 for "<NON_REF>", -1 for an allele that stands for no
// site allele (its record began before the site, a star allele, or a
// breakend that found no place), k >= 1 for the site's k-th ALT. An allele of
// length 0 plays no part at the site. Alleles point into the record's line
// (or the engine's text buffer) and live as long as the cache's window.
struct Event {
  const VCFCache::Event* record = nullptr;  // null: the input has no record here
  const char* ref = nullptr;
  std::int32_t refLen = 0;
  std::vector<Allele> alts;

  // REF and the ALT list of `e` (null leaves only `record` set, to null).
  // Bracketed names are their one-byte codes; "." alone gives no ALT.
  void fill(const VCFCache::Event* e);
};

// The FORMAT values a site writes for one sample, in site allele order.
struct GenotypeAttr {
  std::vector<std::int32_t> AD;   // REF and each site ALT; empty: the input had none
  std::vector<std::int32_t> SAC;  // forward, reverse of each allele
  std::int32_t DP = 0;            // MIN_DP when the record has one
  std::vector<std::pair<std::string, std::string>> others;  // passed through, FORMAT order

  void clear() {
    AD.clear();
    SAC.clear();
    DP = 0;
    others.clear();
  }
};

// An input whose PL, AD or SAC list has the wrong number of values for its
// alleles and ploidy. `column` is the 0-based sample column; the caller adds
// the file, the position and the sample's name.
class ValueCountError : public std::runtime_error {
 public:
  ValueCountError(int column, const std::string& what) : std::runtime_error(what), column(column) {}
  int column;
};

// Rewrites the values of every used sample column of `v` into the order of
// REF and the site's n ALTs (alleleMap has n + 1 entries on entry): fills
// `alleleMap` (site allele k -> record allele number, a missing allele
// taking the record's "<NON_REF>" or REF), and for each sample s of the
// input its ploidy and likelihoods (in `likelihoods`, empty on entry) and
// its `attrs` (cleared on entry). The site's "*", when present, is its last
// ALT. Throws ValueCountError for a PL, AD or SAC count that does not fit the
// record's alleles.
void mergeGenotypes(const Event& v, const std::vector<std::int32_t>& sampleMap,
                    std::vector<std::int32_t>& alleleMap, std::vector<std::int32_t>& scratch,
                    std::vector<GenotypeLikelihoods>& likelihoods, std::vector<GenotypeAttr>& attrs);

// Single-breakend alleles (a first or last "." ) of the records starting at
// `position`, longest first, each folded into a longer one already placed
// when mergeBndHap allows: the placed alleles become `siteAlleles` (emptied
// first) with their BNDHAP values in `bndHaps`. Each candidate's extra is
// left at its entry's 0-based index, or -1 when it found none (no BNDHAP
// value of its own and nothing to merge into).
void collectBndHaps(std::vector<Event>& events, std::uint32_t position,
                    std::vector<Allele>& siteAlleles, std::vector<std::string>& bndHaps,
                    std::int32_t minBndOverlap);

// After a site's alleles were pruned: `newNumbers[k]` is the new 1-based
// number of old site allele k, or -1 when it was dropped. The BNDHAP values
// of the dropped breakend alleles (the front of the old site alleles) go,
// the others keep their order, so that entry x stays that of site allele x.
void keepBndHaps(std::vector<std::string>& bndHaps, const std::vector<std::int32_t>& newNumbers);

// Whether breakend allele `a` describes the haplotype of the placed, at least
// as long, allele `b`: the same anchored side, and BNDHAP sequences sharing
// at least `minBndOverlap` characters from that side; `hb` is then cut to
// the shared part.
bool mergeBndHap(const Allele& a, const Allele& b, const std::string& ha, std::string& hb,
                 std::int32_t minBndOverlap);

// Keeps the part of `cigar` (length << 4 | op, ops of "MIDNSHP=XB") over the
// query range [from, to).
void clipCigarToQuery(std::vector<std::uint32_t>& cigar, std::int32_t from, std::int32_t to);

// True for an allele whose first or last character is "." (a single breakend).
inline bool isBreakend(const Allele& a) {
  return a.length > 0 && (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// The number of pieces of a GT value ("0|1" 2, "1" 1, "0/1/2" 3).
inline int genotypePloidy(std::string_view gt) {
  int pieces = 1;
  for (char c : gt) pieces += c == '/' || c == '|';
  return pieces;
}

// True for a one-byte symbolic allele ("<NON_REF>", "<*:DEL>", ...).
inline bool isSymbolic(const Allele& a) {
  return a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32;
}

}  // namespace joint
