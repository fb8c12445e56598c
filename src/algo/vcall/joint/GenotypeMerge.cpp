// GenotypeMerge.cpp: an input record's alleles as a site event, and its
// per-sample GT, PL, AD, SAC and DP values rewritten into the order of the
// joint site's alleles.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "algo/vcall/joint/JointSite.h"
#include "base/text/FieldParse.h"

namespace joint {

namespace {

// The pieces of [begin, end) between `sep` characters (one empty piece for
// an empty text).
void split(const char* begin, const char* end, char sep, std::vector<std::string_view>& out) {
  out.clear();
  for (const char* p = begin;;) {
    const char* q = p;
    while (q < end && *q != sep) ++q;
    out.emplace_back(p, static_cast<std::size_t>(q - p));
    if (q >= end) return;
    p = q + 1;
  }
}

// A sample's integer value of `key`; "." (missing) reads as 0. Text or a
// number past 32 bits is refused for sample column `col`: read as 0 it would
// change the sample's likelihoods or depth without a word.
std::int32_t integer(std::string_view piece, std::size_t col, const char* key) {
  if (piece == ".") return 0;
  try {
    return static_cast<std::int32_t>(fieldInteger(piece, INT32_MIN, INT32_MAX, key, "value"));
  } catch (const std::runtime_error& e) {
    throw ValueCountError(static_cast<int>(col), e.what());
  }
}

// The integers of a comma list, as `integer` takes each.
void integers(std::string_view text, std::vector<std::int32_t>& out, std::size_t col, const char* key) {
  out.clear();
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(',', from);
    out.push_back(integer(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from),
                          col, key));
    if (at == std::string_view::npos) return;
    from = at + 1;
  }
}

// Index of the genotype holding `ploidy` copies of allele a (VCF order).
std::int64_t homozygousIndex(int a, int ploidy) { return GenotypeIndex::binomial(a + ploidy, ploidy) - 1; }

std::string countText(const char* key, std::size_t got, std::int64_t want, int alts, int ploidy) {
  std::string text = std::to_string(got) + " " + key + " values where " + std::to_string(want) +
                     " are needed for " + std::to_string(alts) + " ALT allele" + (alts == 1 ? "" : "s");
  if (ploidy > 0) text += " at ploidy " + std::to_string(ploidy);
  return text;
}

}  // namespace

void Event::fill(const VCFCache::Event* e) {
  record = e;
  alts.clear();
  if (e == nullptr) {
    ref = nullptr;
    refLen = 0;
    return;
  }
  ref = e->line + e->refOffset;
  refLen = static_cast<std::int32_t>(std::strlen(ref));
  const char* alt = e->line + e->altOffset;
  const std::size_t len = std::strlen(alt);
  if (len == 0 || (len == 1 && alt[0] == '.')) return;
  const char* end = alt + len;
  for (const char* p = alt;;) {
    const char* q = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
    if (q == nullptr) q = end;
    // A known bracketed name becomes its one-byte code; other text is kept.
    // (An empty item stays empty: the constructor would measure the rest.)
    if (q == p) {
      alts.emplace_back();
      alts.back().bases = p;
    } else {
      alts.emplace_back(p, static_cast<std::int32_t>(q - p));
    }
    if (q == end) return;
    p = q + 1;
  }
}

void mergeGenotypes(const Event& v, const std::vector<std::int32_t>& sampleMap,
                    std::vector<std::int32_t>& alleleMap, std::vector<std::int32_t>& scratch,
                    std::vector<GenotypeLikelihoods>& likelihoods, std::vector<GenotypeAttr>& attrs) {
  const int n = static_cast<int>(alleleMap.size()) - 1;
  const int nAlts = static_cast<int>(v.alts.size());
  const VCFCache::Event& rec = *v.record;

  const char* format = rec.line + rec.formatOffset;
  std::vector<std::string_view> keys;
  split(format, format + std::strlen(format), ':', keys);
  enum Kind { kCarried, kPL, kAD, kMinDP, kDP, kGT, kSAC, kGQ };
  std::vector<Kind> kinds(keys.size(), kCarried);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view k = keys[i];
    kinds[i] = k == "PL"     ? kPL
               : k == "AD"   ? kAD
               : k == "MIN_DP" ? kMinDP
               : k == "DP"   ? kDP
               : k == "GT"   ? kGT
               : k == "SAC"  ? kSAC
               : k == "GQ"   ? kGQ
                             : kCarried;
  }

  // Site allele k -> record allele number: a site allele the record lacks
  // takes its "<NON_REF>" evidence, or REF's.
  int nonRef = 0;
  for (int j = 0; j < nAlts; ++j) {
    const Allele& a = v.alts[j];
    if (a.length == 1 && a.bases[0] == Allele::kNonRefCode) {
      nonRef = j + 1;
      break;
    }
  }
  alleleMap[0] = 0;
  for (int k = 1; k <= n; ++k) alleleMap[k] = nonRef;
  std::vector<std::int32_t> spanning;  // record alleles that may stand for the site's "*"
  for (int j = 0; j < nAlts; ++j) {
    const Allele& a = v.alts[j];
    if (a.extra >= 1 && a.extra <= n) {
      alleleMap[a.extra] = j + 1;
    } else if (a.extra == -1 && a.length >= 1) {
      if (spanning.empty()) alleleMap[n] = j + 1;
      spanning.push_back(j + 1);
    }
  }

  std::vector<std::string_view> values;
  std::vector<std::int32_t>& ints = scratch;
  GenotypeIndex site(n, 1);
  std::vector<std::int32_t> recordAlleles;
  const char* column = rec.line + rec.sampleOffset;
  for (std::size_t col = 0; col < sampleMap.size(); ++col) {
    const char* colEnd = column + std::strcspn(column, "\t");
    const char* next = *colEnd == '\t' ? colEnd + 1 : nullptr;
    const std::int32_t s = sampleMap[col];
    if (s >= 0) {
      GenotypeLikelihoods& gl = likelihoods[static_cast<std::size_t>(s)];
      GenotypeAttr& attr = attrs[static_cast<std::size_t>(s)];
      split(column, colEnd, ':', values);
      const std::size_t m = std::min(values.size(), keys.size());
      int ploidy = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const std::string_view value = values[i];
        if (kinds[i] == kGT) {
          ploidy = genotypePloidy(value);
          gl.ploidy = ploidy;
        } else if (kinds[i] == kPL && ploidy > 0 && value != ".") {
          integers(value, ints, col, "PL");
          const std::int64_t want = GenotypeIndex::count(nAlts + 1, ploidy);
          if (static_cast<std::int64_t>(ints.size()) != want)
            throw ValueCountError(static_cast<int>(col), countText("PL", ints.size(), want, nAlts, ploidy));
          if (spanning.size() > 1) {
            // The spanning allele this sample supports best stands for "*".
            std::int32_t best = spanning[0];
            for (std::int32_t a : spanning)
              if (ints[static_cast<std::size_t>(homozygousIndex(a, ploidy))] <
                  ints[static_cast<std::size_t>(homozygousIndex(best, ploidy))])
                best = a;
            alleleMap[n] = best;
          }
          std::vector<double>& L = gl.gl;
          L.clear();
          L.reserve(static_cast<std::size_t>(GenotypeIndex::count(n + 1, ploidy)));
          if (ploidy == 2) {
            for (int y = 0; y <= n; ++y) {
              for (int x = 0; x <= y; ++x) {
                int lo = alleleMap[x], hi = alleleMap[y];
                if (lo > hi) std::swap(lo, hi);
                L.push_back(-0.1 * ints[static_cast<std::size_t>(lo + hi * (hi + 1) / 2)]);
              }
            }
          } else {
            // Each site genotype's copies as record alleles, sorted: the
            // record genotype's index from them, in ploidy steps rather than
            // a pass over every allele of the site and of the record.
            site.counts.assign(static_cast<std::size_t>(n) + 1, 0);
            for (site.reset(ploidy); site.index >= 0; site.next()) {
              recordAlleles.clear();
              for (const int k : site.held) recordAlleles.insert(recordAlleles.end(), site.counts[k], alleleMap[k]);
              std::sort(recordAlleles.begin(), recordAlleles.end());
              L.push_back(-0.1 * ints[static_cast<std::size_t>(GenotypeIndex::indexOf(recordAlleles))]);
            }
          }
        } else if (kinds[i] == kDP) {
          attr.DP = integer(value, col, "DP");
        }
      }
      for (std::size_t i = 0; i < m; ++i) {
        const std::string_view value = values[i];
        switch (kinds[i]) {
          case kAD: {
            if (value == ".")
              ints.assign(static_cast<std::size_t>(nAlts) + 1, 0);
            else
              integers(value, ints, col, "AD");
            if (ints.size() != static_cast<std::size_t>(nAlts) + 1)
              throw ValueCountError(static_cast<int>(col), countText("AD", ints.size(), nAlts + 1, nAlts, 0));
            attr.AD.resize(static_cast<std::size_t>(n) + 1);
            for (int k = 0; k <= n; ++k) attr.AD[k] = ints[static_cast<std::size_t>(alleleMap[k])];
            break;
          }
          case kSAC: {
            if (value == ".")
              ints.assign(2 * (static_cast<std::size_t>(nAlts) + 1), 0);
            else
              integers(value, ints, col, "SAC");
            if (ints.size() != 2 * (static_cast<std::size_t>(nAlts) + 1))
              throw ValueCountError(static_cast<int>(col),
                                    countText("SAC", ints.size(), 2 * (nAlts + 1), nAlts, 0));
            attr.SAC.resize(2 * (static_cast<std::size_t>(n) + 1));
            for (int k = 0; k <= n; ++k) {
              attr.SAC[2 * k] = ints[2 * static_cast<std::size_t>(alleleMap[k])];
              attr.SAC[2 * k + 1] = ints[2 * static_cast<std::size_t>(alleleMap[k]) + 1];
            }
            break;
          }
          case kMinDP:
            if (value != ".") {
              attr.DP = integer(value, col, "MIN_DP");
              attr.others.emplace_back(std::string(keys[i]), std::string(value));
            }
            break;
          case kCarried:
            if (value != ".") attr.others.emplace_back(std::string(keys[i]), std::string(value));
            break;
          default:
            break;
        }
      }
    }
    if (next == nullptr) break;
    column = next;
  }
}

}  // namespace joint
