// ContextCounts.h: the counts of one substitution in one reference context,
// by read orientation (pre-adapter view) and by reference strand (bait-bias
// view), the rates and scores derived from them, and the helpers that name
// bases, contexts and artifacts in the artifact tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Every count is 64-bit: whole-genome depth overflows 32 bits in one context.
struct ContextCounts {
  std::int64_t proRef = 0, proAlt = 0, conRef = 0, conAlt = 0;  // by read orientation
  std::int64_t fwdRef = 0, fwdAlt = 0, revRef = 0, revAlt = 0;  // by strand of the context

  void add(const ContextCounts& o) {
    proRef += o.proRef, proAlt += o.proAlt, conRef += o.conRef, conAlt += o.conAlt;
    fwdRef += o.fwdRef, fwdAlt += o.fwdAlt, revRef += o.revRef, revAlt += o.revAlt;
  }
  struct Rates;
  Rates computeRates() const;
};

// Rates never fall below kRateFloor, so an empty record scores 100.
inline constexpr double kRateFloor = 1e-10;

struct ContextCounts::Rates {
  double preAdapterRate = kRateFloor, preAdapterScore = 100;
  double fwdRate = kRateFloor, revRate = kRateFloor, baitBiasRate = kRateFloor, baitBiasScore = 100;
};

// The four base letters in code order A, C, G, T.
extern const char* const kArtifactBases[4];

// -10 log10(rate), rounded half away from zero.
double phredScore(double rate);
// The 4^length flank texts over A, C, G, T in lexicographic order (length 0:
// one empty text).
std::vector<std::string> flankTexts(int length);
// Read backwards with A<->T and C<->G; other letters are dropped.
std::string reverseComplement(const std::string& text);
// Reference and alternative base codes of table record `index` for context size k.
void substitutionBases(std::int64_t index, int k, int& ref, int& alt);
// "OxoG"/"Deamination" (kind "pre_adapt"), "Gref"/"Cref" (kind "bait_bias"), else "NA".
std::string artifactName(const std::string& ref, const std::string& alt, const std::string& kind);
// Index of the first record with the lowest score of `kind` ("pre_adapt" or
// "bait_bias"; any other kind: 0) and that score.
std::size_t findWorstContext(const std::vector<ContextCounts::Rates>& rates, const std::string& kind, double& score);
// A rate as the tables print it: through single precision at six decimals.
std::string formatRate(double rate);
