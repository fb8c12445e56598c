// ContextCounts.cpp: rates and scores of a context record and the naming
// helpers of the artifact tables.
#include "algo/metrics/artifact/ContextCounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

const char* const kArtifactBases[4] = {"A", "C", "G", "T"};

// Adding 0 turns the -0 of a rate of 1 into 0.
double phredScore(double rate) { return std::round(-10.0 * std::log10(rate)) + 0.0; }

// Both views start at kRateFloor and score 100, and a rate is replaced only when its denominator
// is above zero, so nothing divides by zero. With proAlt 30, conAlt 10 and 1000 bases in all, the
// pre-adapter rate is 20 / 1000 = 0.02 and the score 17.
ContextCounts::Rates ContextCounts::computeRates() const {
  Rates r;
  const std::int64_t s = proRef + proAlt + conRef + conAlt;
  // The difference is signed: when conAlt exceeds proAlt it is negative, and the floor replaces
  // it.
  if (s > 0) r.preAdapterRate = std::max(static_cast<double>(proAlt - conAlt) / static_cast<double>(s), kRateFloor);
  r.preAdapterScore = phredScore(r.preAdapterRate);
  const std::int64_t f = fwdRef + fwdAlt, v = revRef + revAlt;
  if (f > 0) r.fwdRate = std::max(static_cast<double>(fwdAlt) / static_cast<double>(f), kRateFloor);
  if (v > 0) r.revRate = std::max(static_cast<double>(revAlt) / static_cast<double>(v), kRateFloor);
  // Only an excess on the forward side counts here; an excess on the reverse side yields the
  // floor.
  r.baitBiasRate = std::max(r.fwdRate - r.revRate, kRateFloor);
  r.baitBiasScore = phredScore(r.baitBiasRate);
  return r;
}

// Each round appends the four letters to every text in turn, so a text's place in the list is its
// base-4 code, first letter most significant: for length 2, "CA" is entry 4.
std::vector<std::string> flankTexts(int length) {
  std::vector<std::string> texts = {""};
  for (int i = 0; i < length; ++i) {
    std::vector<std::string> longer;
    longer.reserve(texts.size() * 4);
    for (const std::string& t : texts)
      for (const char* b : kArtifactBases) longer.push_back(t + b);
    texts.swap(longer);
  }
  return texts;
}

std::string reverseComplement(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    switch (*it) {
      case 'A': out += 'T'; break;
      case 'C': out += 'G'; break;
      case 'G': out += 'C'; break;
      case 'T': out += 'A'; break;
      default: break;
    }
  }
  return out;
}

// Undoes LibraryArtifacts::recordIndex except for the flank code. For k = 1, n is 16 and index 130
// gives ref 130 / 48 = 2 (G); the remainder 34 / 16 = 2 is the rank among the other three bases,
// and stepping over G makes it 3 (T).
void substitutionBases(std::int64_t index, int k, int& ref, int& alt) {
  const std::int64_t n = std::int64_t{1} << (4 * k);
  ref = static_cast<int>(index / (3 * n));
  alt = static_cast<int>((index % (3 * n)) / n);
  if (alt >= ref) ++alt;
}

std::string artifactName(const std::string& ref, const std::string& alt, const std::string& kind) {
  if (kind == "pre_adapt") {
    if (ref == "G" && alt == "T") return "OxoG";
    if (ref == "C" && alt == "T") return "Deamination";
  } else if (kind == "bait_bias") {
    if (ref == "G" && alt == "T") return "Gref";
    if (ref == "C" && alt == "A") return "Cref";
  }
  return "NA";
}

std::size_t findWorstContext(const std::vector<ContextCounts::Rates>& rates, const std::string& kind, double& score) {
  const bool pre = kind == "pre_adapt";
  if ((!pre && kind != "bait_bias") || rates.empty()) {
    score = rates.empty() ? 0 : pre ? rates[0].preAdapterScore : rates[0].baitBiasScore;
    return 0;
  }
  std::size_t worst = 0;
  score = pre ? rates[0].preAdapterScore : rates[0].baitBiasScore;
  for (std::size_t i = 1; i < rates.size(); ++i) {
    const double s = pre ? rates[i].preAdapterScore : rates[i].baitBiasScore;
    // The strict comparison keeps the first of several equal scores.
    if (s < score) score = s, worst = i;
  }
  return worst;
}

std::string formatRate(double rate) {
  // Rounding to a whole number of millionths happens after the narrowing to float, so the order of
  // these steps decides the last digit. A rate at the floor prints as 0.000000.
  const float scaled = static_cast<float>(rate * 1000000.0);
  const double rounded = static_cast<double>(std::round(scaled)) / 1000000.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", rounded);
  return text;
}
