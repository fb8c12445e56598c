// GermlineEncoders.cpp: the category lists, built from their rules.
#include "algo/model/germline/GermlineEncoders.h"

#include <algorithm>
#include <vector>

namespace model {

namespace {

// Generates the category texts by looping over the bases and hands each list to an Encoder, where
// a text's position becomes its code. The order of the loops, the sorts and the late additions
// therefore decides the feature values a booster sees. Changing any of them changes what the codes
// mean to a model trained before.
constexpr char kBases[] = {'A', 'C', 'G', 'T'};

// Gives 16 texts, each base followed by its pairs: "A" is 0, "A,C" 1, "A,G" 2, "A,T" 3 and "C" 4.
std::vector<std::string> snpAlts() {
  std::vector<std::string> out;
  for (char b : kBases) {
    out.emplace_back(1, b);
    for (char c : kBases)
      if (c != b) out.push_back(std::string{b, ',', c});
  }
  return out;
}

// Gives 36 texts: 4 REF bases, 3 other bases for each, and for each of those the base alone and 2
// pairs. "A_C" is 0, "A_C,G" 1, "A_C,T" 2 and "A_G" 3.
std::vector<std::string> snpRefAlts() {
  std::vector<std::string> out;
  for (char r : kBases)
    for (char b : kBases) {
      if (b == r) continue;
      out.push_back(std::string{r, '_', b});
      for (char c : kBases)
        if (c != r && c != b) out.push_back(std::string{r, '_', b, ',', c});
    }
  return out;
}

// Single bases, two different bases, and the three-base texts that `keep3`
// accepts; sorted by byte value.
template <class Keep3>
std::vector<std::string> shortTexts(Keep3 keep3) {
  std::vector<std::string> out;
  for (char a : kBases) {
    out.emplace_back(1, a);
    for (char b : kBases) {
      if (a != b) out.push_back(std::string{a, b});
      for (char c : kBases)
        if (keep3(a, b, c)) out.push_back(std::string{a, b, c});
    }
  }
  return out;
}

std::vector<std::string> indelAlleles() {
  std::vector<std::string> out = shortTexts([](char a, char, char c) { return a != c; });
  std::sort(out.begin(), out.end());
  // Added after the sort to keep the last code: 4 single bases, 12 pairs and 48 triples take 0 to
  // 63, so "multi" is 64.
  out.push_back("multi");
  return out;
}

std::vector<std::string> repeatUnits() {
  std::vector<std::string> out =
      shortTexts([](char a, char b, char c) { return !(a == b && b == c); });
  out.push_back("");
  // Lengths 4 to 14 stand for any unit of that length.
  for (int n = 4; n <= 14; ++n) out.push_back(std::to_string(n));
  // The lengths sort as text, so "10" to "14" come before "4".
  std::sort(out.begin(), out.end());
  out.push_back("multi");
  return out;
}

std::vector<std::string> acCategories() { return {"1,1", "1", "2"}; }

}  // namespace

SnpEncoders::SnpEncoders()
    : ac(acCategories()),
      db({false, true}),
      ref({"A", "C", "G", "T"}),
      alt(snpAlts()),
      refAlt(snpRefAlts()),
      acMleaf({"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}) {}

IndelEncoders::IndelEncoders()
    : ac(acCategories()), db({false, true}), ref(indelAlleles()), alt(indelAlleles()), ru(repeatUnits()) {}

}  // namespace model
