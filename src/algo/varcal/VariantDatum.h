// VariantDatum.h: one call of the recalibration, with its site flags and the
// place it came from, and the steps that fill it from a VCF data line.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/varcal/Datum.h"
#include "readdata/ref/Contig.h"
#include "readdata/vcf/VCFCache.h"

namespace varcal {

// Variant-type bits of classifyAlleles.
constexpr int kTypeSnp = 1;
constexpr int kTypeIndel = 2;
constexpr int kTypeMnp = 4;

struct VariantDatum : Datum {
  bool isKnown = false;
  bool atTruthSite = false;
  bool atTrainingSite = false;
  bool atAntiTrainingSite = false;  // a bad resource, or chosen for the bad model
  bool isTransition = false;
  bool isSNP = false;  // exactly one ALT allele, a one-base substitution
  bool failingSTDThreshold = false;
  bool isAggregate = false;
  int consensusCount = 0;
  std::uint16_t variantType = kTypeSnp;
  std::uint16_t altCount = 1;
  double originalQual = 0;
  std::int32_t start = 0;  // 0-based
  // The last base the record covers, 1-based: its INFO END when it has one,
  // else the last base of REF (VCFCache::Event::end), as ApplyVarCal matches it.
  std::int32_t end = 0;
  std::int32_t contigIndex = -1;  // in the reference contig list; -1 absent

  VariantDatum() { prior = 2.0; }
  // n annotations: new values 0, new isNull bits set.
  void resize(std::size_t n) {
    annotations.resize(n, 0.0);
    isNull.resize(n, true);
  }
};

// The type bits of a record: per ALT allele (comma-separated) that is not
// empty and differs from REF, 1 for a one-base substitution, 4 for a longer
// one of equal length, 2 for a length change. Purely textual: "*" against a
// one-letter REF is a SNP, a symbolic allele counts by its text's length.
// `count`, when given, receives the number of ALT alleles.
int classifyAlleles(const char* ref, const char* alt, int* count = nullptr);

// Fills the call fields of `d` from `event` (variantType and altCount must be
// set): place, SNP and transition flags, QUAL, and one annotation value per
// name (NaN where the key is absent, is a flag, or its value is not a finite
// number, "." and "inf" included). False when a FILTER value other than ".",
// "PASS" or one of `ignoredFilters` excludes the call.
bool fillDatum(const VCFCache::Event& event, VariantDatum& d, const std::vector<std::string>& annotations,
               const ContigNameIndex& contigs, const std::set<std::string>& ignoredFilters);

// Why the annotations of `event` cannot be read, or the empty text: the
// value of a key of `annotations` whose first comma-separated item is not
// ".", a number, or a word for a non-finite one (taken as missing). Text such
// a value holds is damage: read as missing, it would change the call's score
// without a word.
std::string annotationFault(const VCFCache::Event& event, const std::vector<std::string>& annotations);

// log10 odds of a Phred-scaled prior.
double priorLog10Odds(double phred);

}  // namespace varcal
