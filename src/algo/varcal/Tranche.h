// Tranche.h: truth-sensitivity tranches of scored calls (the VQSLOD at or
// above which a chosen share of the truth sites scores) and the tranche file
// that carries them from the training run to the filtering run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varcal {

struct VariantDatum;

// Variant-type index names: 0 "NON_VARIANT", 1 "SNP", 2 "INDEL", 3 "BOTH",
// 4 "MNP"; indexes 1 to 3 double as model bit masks. Empty for any other.
std::string variantTypeName(int index);

struct Tranche {
  // std::invalid_argument "Target false discovery rate(FDS) is unreasonable
  // %f" for a level outside [0, 100].
  Tranche(std::int32_t numKnown, std::int32_t numNovel, std::int32_t accessibleTruthSites,
          std::int32_t callsAtTruthSites, std::int32_t model, double targetTruthSensitivity,
          double minVQSLod, double knownTiTv, double novelTiTv, std::string name);

  // callsAtTruthSites / accessibleTruthSites, 0 without truth sites.
  double truthSensitivity() const;

  std::string name;  // "anonymous" when computed; the filterName column when read
  double targetTruthSensitivity;
  double minVQSLod;
  double knownTiTv;
  double novelTiTv;
  std::int32_t numKnown;
  std::int32_t numNovel;
  std::int32_t model;  // 1 SNP, 2 INDEL, 3 BOTH
  std::int32_t accessibleTruthSites;
  std::int32_t callsAtTruthSites;
};

using TrancheList = std::vector<std::unique_ptr<Tranche>>;

// One tranche per level that has one, in ascending level order (equal levels
// all kept). A level yields none when no running truth sensitivity reaches
// it (no data, no truth site, or a negative level); a level above 100 throws
// the constructor's error. `data` is not changed.
TrancheList computeTranches(const std::vector<VariantDatum*>& data, const std::vector<double>& levels, int model);

// Writes the version-5 tranche file, lines in ascending level order; every
// level's filterName runs from the previous line's level. std::invalid_argument
// "cannot open file <path>, <reason>"; std::runtime_error on a failed write or
// close.
void writeTranchesFile(const TrancheList& tranches, const std::string& path);

// Reads a tranche file, highest level first, names from the filterName
// column. std::invalid_argument "cannot open file ...", "Unsupported tranche
// file <path>" for a data line of fewer than 11 fields (a blank line too),
// "Unsupported model=<m> in tranche file <path>" for a model other than SNP,
// INDEL or BOTH (any case), and the constructor's level error.
TrancheList readTranchesFile(const std::string& path);

}  // namespace varcal
