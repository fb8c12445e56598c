// GraphPhaser.cpp: haplotype allele tables of the region's sites, the pattern
// windows, the genotype decompositions and their linear solve.
#include "algo/annotator/phaser/GraphPhaser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

#include "algo/annotator/phaser/PhaseText.h"
#include "readdata/vcf/VCFRecord.h"

using Row = std::vector<std::int32_t>;

// The allele columns of every site (REF, then the real ALTs), each
// haplotype's row of 0/1 over them, and the sample's allele counts.
struct GraphPhaser::Columns {
  std::vector<std::size_t> locusIndex;  // site i owns [locusIndex[i], locusIndex[i + 1])
  std::vector<Row> rows;                // per haplotype
  Row gts;
  std::vector<bool> valid;  // per site: the GT could be counted
};

GraphPhaser::GraphPhaser(std::int32_t haplotypeCount, std::vector<VCFRecord>* records, std::uint32_t pass)
    : records(records), hap_var_allele(static_cast<std::size_t>(std::max<std::int32_t>(haplotypeCount, 0))),
      pass(pass) {}

GraphPhaser::~GraphPhaser() = default;

void GraphPhaser::add(const std::vector<Allele>& alts,
                      const std::vector<std::vector<std::int32_t>>& allelehaps) {
  if (records == nullptr || records->empty())
    throw std::invalid_argument("GraphPhaser::add: the site's record is not in the buffer");
  for (const auto& list : allelehaps) {
    for (std::int32_t h : list) {
      if (h < 0 || static_cast<std::size_t>(h) >= hap_var_allele.size())
        throw std::invalid_argument("GraphPhaser::add: haplotype " + std::to_string(h) +
                                    " is not one of the region's " + std::to_string(hap_var_allele.size()));
    }
  }
  const auto altCount = static_cast<std::int32_t>(alts.size());
  siteAltCounts.push_back(altCount);
  vars.push_back(static_cast<std::int32_t>(records->size()));
  std::int32_t k = 0;
  for (std::size_t i = 0; i < allelehaps.size(); ++i) {
    // Entries past the ALTs have no allele to stand for.
    if (i > 0 && (i > alts.size() || !phasing::isInformativeAllele(alts[i - 1]))) continue;
    for (std::int32_t h : allelehaps[i]) hap_var_allele[static_cast<std::size_t>(h)].push_back(k);
    ++k;
  }
  siteAlleleCounts.push_back(k);
  // One value per site: a haplotype listed under no allele is missing there,
  // one listed under two keeps the first.
  for (Row& alleles : hap_var_allele) {
    if (alleles.size() < vars.size()) alleles.push_back(altCount + 1);
    alleles.resize(vars.size());
  }
}

void GraphPhaser::phase(const std::string& sample) {
  if (pass == 0) phase0(sample);
  else if (pass == 1) phase1(sample);
  else phase2(sample);
}

void GraphPhaser::phase0(const std::string& sample) {
  const std::size_t n = vars.size();
  // The distinct allele patterns of the haplotypes over sites [s, e), leaving
  // out haplotypes missing at any of them and those with REF at all of them.
  auto patterns = [&](std::size_t s, std::size_t e) {
    std::set<Row> found;
    for (const Row& alleles : hap_var_allele) {
      Row p(alleles.begin() + static_cast<std::ptrdiff_t>(s), alleles.begin() + static_cast<std::ptrdiff_t>(e));
      bool missing = false, allRef = true;
      for (std::size_t u = 0; u < p.size(); ++u) {
        missing |= p[u] > siteAltCounts[s + u];
        allRef &= p[u] == 0;
      }
      if (!missing && !allRef) found.insert(std::move(p));
    }
    return found;
  };
  std::size_t s = 0;
  while (s + 1 < n) {
    std::set<Row> kept;
    std::size_t end = s + 1;
    for (std::size_t e = s + 2; e <= n; ++e) {
      std::set<Row> found = patterns(s, e);
      if (found.empty() || found.size() > 2) break;
      kept = std::move(found);
      end = e;
    }
    if (end - s >= 2) {
      if (kept.size() == 1) kept.insert(Row(end - s, 0));
      const Row& path1 = *kept.begin();
      const Row& path2 = *std::next(kept.begin());
      std::size_t d = 0;
      while (path1[d] == path2[d]) ++d;
      const VCFRecord& at = phasing::recordAt(*records, vars[s + d]);
      auto allele = [&](std::int32_t ordinal) {
        if (ordinal == 0) return at.ref.str();
        return static_cast<std::size_t>(ordinal) <= at.alts.size() ? at.alts[ordinal - 1].str() : std::string();
      };
      const std::string pid = std::to_string(static_cast<std::uint32_t>(at.pos) + 1u) + "_" + allele(path1[d]) +
                              "_" + allele(path2[d]);
      for (std::size_t u = s; u < end; ++u) {
        phasing::writePhase(phasing::recordAt(*records, vars[u]), sample, pid,
                            std::to_string(path1[u - s]) + "|" + std::to_string(path2[u - s]));
      }
      phasedSpan += phasing::recordAt(*records, vars[end - 1]).pos - phasing::recordAt(*records, vars[s]).pos;
    }
    s = end;
  }
}

// The sample's GT is split at '|' and '/', each allele number counted in its
// site's column. A site whose GT is not one value of known allele numbers
// ("./.", an allele the haplotypes do not have) is marked invalid instead of
// counting into a column of some other site.
bool GraphPhaser::buildColumns(const std::string& sample, Columns& c) const {
  const std::size_t n = vars.size();
  c.locusIndex.assign(1, 0);
  for (std::size_t i = 0; i < n; ++i)
    c.locusIndex.push_back(c.locusIndex.back() + static_cast<std::size_t>(siteAlleleCounts[i]));
  const std::size_t columns = c.locusIndex.back();
  c.rows.assign(hap_var_allele.size(), Row(columns, 0));
  for (std::size_t h = 0; h < hap_var_allele.size(); ++h) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t ordinal = hap_var_allele[h][i];
      if (ordinal < siteAlleleCounts[i]) c.rows[h][c.locusIndex[i] + static_cast<std::size_t>(ordinal)] = 1;
    }
  }
  c.gts.assign(columns, 0);
  c.valid.assign(n, false);
  bool all = true;
  for (std::size_t i = 0; i < n; ++i) {
    const VCFRecord::Values& gt = phasing::recordAt(*records, vars[i]).getFormat(sample, "GT");
    Row counted;
    bool ok = gt.size() == 1 && !gt[0].empty();
    for (std::size_t at = 0; ok && at <= gt[0].size();) {
      const std::size_t stop = std::min(gt[0].find_first_of("|/", at), gt[0].size());
      const std::string piece = gt[0].substr(at, stop - at);
      ok = !piece.empty() && piece.size() < 10 && piece.find_first_not_of("0123456789") == std::string::npos;
      if (ok) {
        const long v = std::strtol(piece.c_str(), nullptr, 10);
        ok = v < siteAlleleCounts[i];
        counted.push_back(static_cast<std::int32_t>(v));
      }
      at = stop + 1;
    }
    if (!ok) {
      all = false;
      continue;
    }
    c.valid[i] = true;
    for (std::int32_t v : counted) ++c.gts[c.locusIndex[i] + static_cast<std::size_t>(v)];
  }
  return all;
}

void GraphPhaser::phase1(const std::string& sample) {
  const std::size_t n = vars.size();
  if (n < 2) return;
  Columns c;
  buildColumns(sample, c);
  std::size_t s = 0;
  while (s + 1 < n) {
    int result = 0;
    std::vector<Row> paths;
    Row x;
    std::size_t end = s + 1;
    for (std::size_t e = s + 2; e <= n; ++e) {
      const auto from = static_cast<std::ptrdiff_t>(c.locusIndex[s]);
      const auto to = static_cast<std::ptrdiff_t>(c.locusIndex[e]);
      int r = 2;
      std::vector<Row> tryPaths;
      Row tryX;
      if (std::all_of(c.valid.begin() + static_cast<std::ptrdiff_t>(s), c.valid.begin() + static_cast<std::ptrdiff_t>(e),
                      [](bool v) { return v; })) {
        std::set<Row> distinct;
        for (const Row& row : c.rows) distinct.emplace(row.begin() + from, row.begin() + to);
        tryPaths.assign(distinct.begin(), distinct.end());
        r = solve(tryPaths, Row(c.gts.begin() + from, c.gts.begin() + to), tryX);
      }
      if (r == 2) break;
      result = r;
      paths = std::move(tryPaths);
      x = std::move(tryX);
      end = e;
    }
    if (result == 1) writeMix(sample, c, s, end, paths, x);
    s = end;
  }
}

void GraphPhaser::phase2(const std::string& sample) {
  const std::size_t n = vars.size();
  if (n < 2) return;
  Columns c;
  if (!buildColumns(sample, c)) return;
  std::set<Row> distinct(c.rows.begin(), c.rows.end());
  std::vector<Row> paths(distinct.begin(), distinct.end());
  Row x;
  if (solve(paths, c.gts, x) == 1) writeMix(sample, c, 0, n, paths, x);
}

// Each path of the mix, as often as its multiplicity, in reverse order, gives
// one allele of the phased genotype at every site.
void GraphPhaser::writeMix(const std::string& sample, const Columns& c, std::size_t s, std::size_t e,
                           const std::vector<Row>& paths, const Row& x) {
  std::vector<const Row*> listed;
  for (std::size_t j = 0; j < paths.size(); ++j) {
    for (std::int32_t m = 0; m < x[j]; ++m) listed.push_back(&paths[j]);
  }
  std::reverse(listed.begin(), listed.end());
  const std::int32_t first = phasing::recordAt(*records, vars[s]).pos;
  const std::int32_t last = phasing::recordAt(*records, vars[e - 1]).pos;
  const std::string pid = std::to_string(static_cast<std::uint32_t>(first) + 1u) + "_" +
                          std::to_string(static_cast<std::uint32_t>(last) + 1u);
  phasedSpan += last - first;
  const std::size_t base = c.locusIndex[s];
  for (std::size_t u = s; u < e; ++u) {
    std::string pgt;
    for (const Row* path : listed) {
      for (std::size_t col = c.locusIndex[u]; col < c.locusIndex[u + 1]; ++col) {
        if ((*path)[col - base] == 0) continue;
        if (!pgt.empty()) pgt += '|';
        pgt += std::to_string(col - c.locusIndex[u]);
        break;
      }
    }
    phasing::writePhase(phasing::recordAt(*records, vars[u]), sample, pid, pgt);
  }
}

// Normal equations (AᵀA) x = Aᵀb, A's columns the paths, solved by LU with
// partial pivoting. The entries are small whole numbers, so a pivot within
// rounding of zero means dependent paths: several mixes would fit the
// genotypes equally and none of them may be trusted.
int GraphPhaser::solve(const std::vector<Row>& paths, const Row& gts, Row& x) {
  const std::size_t p = paths.size(), m = gts.size();
  x.assign(p, 0);
  if (p == 0) return 0;
  for (const Row& path : paths) {
    if (path.size() != m) return 2;
  }
  std::vector<std::vector<double>> M(p, std::vector<double>(p, 0.0));
  std::vector<double> y(p, 0.0);
  double largest = 0;
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      double sum = 0;
      for (std::size_t i = 0; i < m; ++i) sum += static_cast<double>(paths[a][i]) * paths[b][i];
      M[a][b] = sum;
      largest = std::max(largest, std::fabs(sum));
    }
    for (std::size_t i = 0; i < m; ++i) y[a] += static_cast<double>(paths[a][i]) * gts[i];
  }
  const double tiny = largest * 1e-9 * static_cast<double>(p);
  for (std::size_t k = 0; k < p; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < p; ++r) {
      if (std::fabs(M[r][k]) > std::fabs(M[pivot][k])) pivot = r;
    }
    if (!(std::fabs(M[pivot][k]) > tiny)) return 0;
    std::swap(M[k], M[pivot]);
    std::swap(y[k], y[pivot]);
    for (std::size_t r = k + 1; r < p; ++r) {
      const double f = M[r][k] / M[k][k];
      M[r][k] = f;
      for (std::size_t col = k + 1; col < p; ++col) M[r][col] -= f * M[k][col];
    }
  }
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t col = 0; col < r; ++col) y[r] -= M[r][col] * y[col];
  }
  std::vector<double> solution(p);
  for (std::size_t r = p; r-- > 0;) {
    double v = y[r];
    for (std::size_t col = r + 1; col < p; ++col) v -= M[r][col] * solution[col];
    solution[r] = v / M[r][r];
  }
  bool exact = true;
  for (std::size_t j = 0; j < p; ++j) {
    const double v = std::floor(solution[j] + 0.5);
    if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<std::int32_t>::max()) return 2;
    x[j] = static_cast<std::int32_t>(v);
  }
  for (std::size_t i = 0; i < m && exact; ++i) {
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < p; ++j) sum += static_cast<std::int64_t>(paths[j][i]) * x[j];
    exact = sum == gts[i];
  }
  return exact ? 1 : 2;
}
