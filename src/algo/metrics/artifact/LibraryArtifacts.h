// LibraryArtifacts.h: one library's merged context counts and, once
// finalized, the rows of the six artifact tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/artifact/ContextCounts.h"

// Table order: by reference base, then alternative (the three other bases in
// A, C, G, T order), then flank code (left flank most significant).
class LibraryArtifacts {
 public:
  explicit LibraryArtifacts(int contextSize);

  // The record of (reference code, alternative code, flank code).
  static std::int64_t recordIndex(int ref, int alt, std::int64_t flank, std::int64_t flanks) {
    return ref * 3 * flanks + (alt > ref ? alt - 1 : alt) * flanks + flank;
  }

  std::vector<ContextCounts>& counts() { return counts_; }
  const std::vector<ContextCounts>& counts() const { return counts_; }
  int contextSize() const { return contextSize_; }

  // Rates, summaries, substitution counts and OxoG rows from the counts.
  void finalize();

  // Rows without their end of line, every one ending in a tab; `alias` and
  // `library` head the rows that have those columns. Valid after finalize.
  void preAdapterDetailRows(const std::string& alias, const std::string& library, std::vector<std::string>& rows) const;
  void baitBiasDetailRows(const std::string& alias, const std::string& library, std::vector<std::string>& rows) const;
  void preAdapterSummaryRows(const std::string& alias, const std::string& library, std::vector<std::string>& rows) const;
  void baitBiasSummaryRows(const std::string& alias, const std::string& library, std::vector<std::string>& rows) const;
  void errorSummaryRows(std::vector<std::string>& rows) const;
  // In context order (left flank, then right flank).
  void oxoGRows(const std::string& alias, const std::string& library, std::vector<std::string>& rows) const;

 private:
  struct SummaryHalf {
    double totalScore = 0;
    std::string worst, worstPre, worstPost;
    double worstScore = 0, worstPreScore = 0, worstPostScore = 0;
    std::string artifact;
  };
  struct Summary {
    int ref = 0, alt = 0;
    SummaryHalf preAdapter, baitBias;
  };
  struct Substitution {
    int ref = 0, alt = 0;
    std::int64_t refCount = 0, altCount = 0;
  };
  struct OxoG {
    std::int64_t totalBases = 0, refNonOxo = 0, refOxo = 0, refTotal = 0, altNonOxo = 0, altOxo = 0;
    std::int64_t cRefRef = 0, gRefRef = 0, cRefAlt = 0, gRefAlt = 0;
    double oxidationRate = kRateFloor, oxidationQ = 100, cRefRate = kRateFloor, cRefQ = 100, gRefRate = kRateFloor,
           gRefQ = 100;
  };
  void summaryRows(const std::string& alias, const std::string& library, bool pre,
                   std::vector<std::string>& rows) const;

  int contextSize_;
  std::vector<ContextCounts> counts_;
  std::vector<ContextCounts::Rates> rates_;
  std::vector<std::string> contexts_;  // one per record
  std::vector<Summary> summaries_;     // 12, in group order
  std::vector<Substitution> substitutions_;
  std::vector<std::string> oxoGContexts_;  // the contexts with centre C, in order
  std::vector<OxoG> oxoG_;
};
