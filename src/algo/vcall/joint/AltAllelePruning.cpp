// AltAllelePruning.cpp: per-sample support of a site's alternate alleles from
// PL values, and the selection and renumbering that keeps the best of them.
#include "algo/vcall/joint/AltAllelePruning.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "algo/annotator/Genotype.h"
#include "base/text/FieldParse.h"

namespace {

// The value of FORMAT key number `key` (0-based) inside one sample column, or
// an empty view when the column has fewer values.
std::string_view sampleValue(std::string_view column, int key) {
  for (int i = 0; i < key; ++i) {
    const std::size_t colon = column.find(':');
    if (colon == std::string_view::npos) return {};
    column.remove_prefix(colon + 1);
  }
  return column.substr(0, column.find(':'));
}

// Base-10 integers of a comma-separated PL list ("." reads as 0); text or a
// number past 32 bits is refused, never read as 0.
void parseIntegers(std::string_view text, std::vector<std::int32_t>& out) {
  out.clear();
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    out.push_back(piece == "." ? 0 : static_cast<std::int32_t>(fieldInteger(piece, INT32_MIN, INT32_MAX, "PL", "value")));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

[[noreturn]] void plCountError(const VCFCache::Event& record, std::size_t values, std::int64_t genotypes) {
  throw std::runtime_error("VCF record at " + std::string(record.line) + ":" + std::to_string(record.pos + 1) +
                           " has " + std::to_string(values) + " PL values for " + std::to_string(genotypes) +
                           " genotypes (vals.size() == gj.size())");
}

}  // namespace

void sumLikelihoods(const VCFCache::Event& record, const std::vector<Allele>& alts,
                    const std::vector<std::int32_t>& sampleMap, std::vector<std::int32_t>& scores,
                    std::vector<std::int32_t>& scratch) {
  const int n = static_cast<int>(scores.size()) - 1;
  const int numAlts = static_cast<int>(alts.size());

  int gtKey = -1, plKey = -1;
  {
    std::string_view format(record.line + record.formatOffset);
    for (int key = 0;; ++key) {
      const std::size_t colon = format.find(':');
      const std::string_view name = format.substr(0, colon);
      if (name == "GT") gtKey = key;
      if (name == "PL") plKey = key;
      if (colon == std::string_view::npos) break;
      format.remove_prefix(colon + 1);
    }
  }
  if (gtKey < 0 || plKey < 0) return;  // every sample lacks GT or PL

  // The lowest site allele the record does not carry; its "<NON_REF>"
  // evidence stands for that one only.
  scratch.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const Allele& a : alts)
    if (a.extra >= 1 && a.extra <= n) scratch[static_cast<std::size_t>(a.extra)] = 1;
  int missing = 0;
  for (int k = 1; k <= n; ++k)
    if (!scratch[static_cast<std::size_t>(k)]) {
      missing = k;
      break;
    }
  // Record allele numbers (1-based) of the spanning alleles that stand for "*".
  int spanning = 0, spanningCount = 0;
  for (int j = 1; j <= numAlts; ++j) {
    const Allele& a = alts[static_cast<std::size_t>(j - 1)];
    if (a.extra == -1 && a.length > 0 && spanningCount++ == 0) spanning = j;
  }

  GenotypeIndex genotype(numAlts, 0);
  const char* column = record.line + record.sampleOffset;
  for (std::size_t s = 0; s < sampleMap.size(); ++s) {
    const char* end = column + std::strcspn(column, "\t");
    const std::string_view text(column, static_cast<std::size_t>(end - column));
    const bool last = *end != '\t';
    column = last ? end : end + 1;
    if (sampleMap[s] < 0) {
      if (last) break;
      continue;
    }
    const std::string_view gt = sampleValue(text, gtKey);
    const std::string_view pl = sampleValue(text, plKey);
    int ploidy = gt.empty() ? 0 : 1;
    for (char c : gt) ploidy += c == '/' || c == '|';
    if (!pl.empty() && pl != "." && ploidy > 0) {
      parseIntegers(pl, scratch);
      const std::int64_t genotypes = GenotypeIndex::count(numAlts + 1, ploidy);
      if (static_cast<std::int64_t>(scratch.size()) != genotypes) plCountError(record, scratch.size(), genotypes);

      int chosen = spanning;
      if (spanningCount > 1) {
        std::int32_t bestPl = 0;
        chosen = 0;
        for (int j = 1; j <= numAlts; ++j) {
          const Allele& a = alts[static_cast<std::size_t>(j - 1)];
          if (a.extra != -1 || a.length <= 0) continue;
          const std::int32_t v = scratch[static_cast<std::size_t>(GenotypeIndex::binomial(j + ploidy, ploidy) - 1)];
          if (chosen == 0 || v < bestPl) {
            chosen = j;
            bestPl = v;
          }
        }
      }
      // The site allele record allele j stands for, or 0 for none.
      auto siteAllele = [&](int j) {
        const std::int32_t index = alts[static_cast<std::size_t>(j - 1)].extra;
        if (index >= 1) return static_cast<int>(index);
        if (j == chosen) return n;
        if (index == 0) return missing;
        return 0;
      };

      const std::int32_t homRef = scratch[0];
      int best = -1;
      for (genotype.reset(ploidy), genotype.next(); genotype.index >= 0; genotype.next()) {
        bool nonRef = false, passOver = false;
        // The genotype's own alleles only: a walk over every ALT would cost
        // the ALTs times the genotypes.
        for (const int j : genotype.held) {
          if (j == 0) continue;
          if (alts[static_cast<std::size_t>(j - 1)].extra == 0 && j != chosen && missing == 0) passOver = true;
          if (siteAllele(j) >= 1) nonRef = true;
        }
        if (passOver || !nonRef) continue;
        const std::int32_t v = scratch[static_cast<std::size_t>(genotype.index)];
        if (v < homRef && (best < 0 || v < scratch[static_cast<std::size_t>(best)])) best = genotype.index;
      }
      if (best >= 0) {
        const std::int32_t gain = scratch[static_cast<std::size_t>(best)] - homRef;
        // Find the best genotype's alleles again; each distinct one counts once.
        for (genotype.reset(ploidy); genotype.index != best; genotype.next()) {
        }
        for (int j = 1; j <= numAlts; ++j) {
          if (genotype.counts[static_cast<std::size_t>(j)] == 0) continue;
          const int k = siteAllele(j);
          if (k >= 1) scores[static_cast<std::size_t>(k)] += gain;
        }
      }
    }
    if (last) break;
  }
}

bool pruneAltAlleles(std::int32_t maxAltAlleles, std::vector<Allele>& siteAlleles,
                     const std::vector<PruneInput>& inputs, std::vector<std::int32_t>& scores,
                     std::vector<std::int32_t>& scratch) {
  const int n = static_cast<int>(siteAlleles.size());
  const int m = maxAltAlleles;
  if (m <= 0 || n <= m) return false;

  scores.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const PruneInput& input : inputs)
    if (input.record) sumLikelihoods(*input.record, *input.alts, *input.sampleMap, scores, scratch);

  // The m-th smallest score, and how many of the m smallest share it.
  scratch.assign(scores.begin() + 1, scores.end());
  std::nth_element(scratch.begin(), scratch.begin() + (m - 1), scratch.end());
  const std::int32_t threshold = scratch[static_cast<std::size_t>(m - 1)];
  int ties = m;
  for (int i = 0; i < m; ++i)
    if (scratch[static_cast<std::size_t>(i)] < threshold) --ties;

  int kept = 0;
  for (int k = 1; k <= n; ++k) {
    std::int32_t& score = scores[static_cast<std::size_t>(k)];
    bool keep = score < threshold;
    if (!keep && score == threshold && ties > 0) {
      keep = true;
      --ties;
    }
    if (keep) {
      siteAlleles[static_cast<std::size_t>(kept)] = siteAlleles[static_cast<std::size_t>(k - 1)];
      score = ++kept;
    } else {
      score = -1;
    }
  }
  siteAlleles.resize(static_cast<std::size_t>(kept));

  const bool starDropped = scores[static_cast<std::size_t>(n)] < 0;
  for (const PruneInput& input : inputs) {
    if (!input.record) continue;
    for (Allele& a : *input.alts) {
      if (a.extra >= 1 && a.extra <= n) {
        a.extra = scores[static_cast<std::size_t>(a.extra)];
        if (a.extra < 0) a.length = 0;
      } else if (a.extra == -1 && a.length > 0 && starDropped) {
        a.length = 0;
      }
    }
  }
  return true;
}
