// StrandBiasAnnotator.cpp: strand tables from pileups, read likelihoods or the
// raw values of joint calling, and the statistics written from them.
#include "algo/annotator/standard/StrandBiasAnnotator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/StrandBiasStats.h"
#include "algo/annotator/standard/AnnotationHelpers.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFHeader.h"

namespace standard_annotation {

namespace {

// Sorts reads by allele and strand into 2x2 tables, in the order REF forward, REF reverse, ALT
// forward, ALT reverse, and derives the strand bias values from them. One of three sources feeds a
// record: its pileup, its read likelihoods, or the tables it already carries. Each path builds a
// table per sample and pools them twice: SOR is taken from all counted reads, FS only from samples
// with more than two. Longer per-allele arrays keep the same pairing, with allele a at 2 * a
// (forward) and 2 * a + 1 (reverse). The set of enabled keys depends on the output mode and is
// exchanged in addHeaderLines.
enum { kRefFwd = 0, kRefRev = 1, kAltFwd = 2, kAltRev = 3 };

// Tables are summed in 64 bits and handed to the statistics as 32-bit cells,
// held well below the range where adding 1 to a cell could wrap.
constexpr std::int64_t kMaxCell = std::int64_t{1} << 30;

// Negative cells become 0 and large ones stop at 2^30, so the narrowing cast cannot change a
// value.
void toCells(const std::int64_t in[4], std::int32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(in[i], 0, kMaxCell));
}

std::int64_t total(const std::int64_t t[4]) { return t[0] + t[1] + t[2] + t[3]; }

void add(std::int64_t to[4], const std::int64_t t[4]) {
  for (int i = 0; i < 4; ++i) to[i] += t[i];
}

// A sample's table goes into `all` when it holds any read, into `strict` when
// it holds more than two.
void addSample(std::int64_t all[4], std::int64_t strict[4], const std::int64_t t[4]) {
  // The two tests are independent: a sample with 2 reads reaches only `all`, one with 3 reaches
  // both, and an empty one neither.
  if (total(t) > 0) add(all, t);
  if (total(t) > 2) add(strict, t);
}

// A p of 0.001 gives 30. The floor also turns the -0.0 that p = 1 produces into a plain 0, and
// hides a p that rounding pushed slightly above 1.
double phred(double p) { return std::max(0.0, -10 * std::log10(p)); }

// Up to four decimal integers of an SB text ("3,4,5,6"); a part that is not
// a number, or a negative one, counts 0.
void parseSB(const VCFRecord::Values& values, std::int64_t t[4]) {
  std::string text;
  // Joining with commas lets four separate values and one text holding all four go through the
  // same loop.
  for (const std::string& v : values) text += (text.empty() ? "" : ",") + v;
  std::size_t from = 0;
  // Cells past the end of a short text are not written, so the caller must pass a zeroed table.
  for (int i = 0; i < 4 && from <= text.size(); ++i) {
    std::size_t at = text.find(',', from);
    std::string part = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(part.c_str(), &end, 10);
    // "3,x,-2,7" yields 3, 0, 0, 7. A number too long for strtoll sets errno and counts 0 as well,
    // while one that merely exceeds kMaxCell is cut to it.
    t[i] = end != part.c_str() && errno == 0 && v > 0 ? std::min<long long>(v, kMaxCell) : 0;
    if (at == std::string::npos) break;
    from = at + 1;
  }
}

}  // namespace

const AnnotationDescriptor StrandBiasAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "FS", "1", "Float",
     "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {AnnotationDescriptor::kInfo, "SOR", "1", "Float",
     "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {AnnotationDescriptor::kInfo, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {AnnotationDescriptor::kInfo, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {AnnotationDescriptor::kInfo, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {AnnotationDescriptor::kFormat, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {AnnotationDescriptor::kFormat, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<Annotator::RawData> StrandBiasAnnotator::newRawData(const std::string& key) {
  // The 2 is the count of numbers per allele, forward and reverse, and has to agree with the pairs
  // that fromReads pushes and fromRecord indexes.
  if (key == "AS_SB_TABLE") return std::make_unique<ASSumRawData<std::int64_t>>(key, 2);
  return newMedianRawData(key);
}

void StrandBiasAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode) {
    // The sum makes both erasures run; a short-circuiting || would leave SOR enabled whenever FS
    // was present. Asking for either one is enough to get SB.
    if (infoKeys.erase("FS") + infoKeys.erase("SOR") > 0) formatKeys.insert("SB");
    if (infoKeys.erase("AS_FS") + infoKeys.erase("AS_SOR") > 0) infoKeys.insert("AS_SB_TABLE");
  } else {
    // The reverse exchange cannot tell which of the pair was wanted, so SB alone enables both FS
    // and SOR.
    if (formatKeys.erase("SB") > 0) infoKeys.insert({"FS", "SOR"});
    if (infoKeys.erase("AS_SB_TABLE") > 0) infoKeys.insert({"AS_FS", "AS_SOR"});
  }
  // Called last so that the base class works on the exchanged key sets.
  Annotator::addHeaderLines(header);
}

double StrandBiasAnnotator::fisher(const std::int64_t table[4]) const {
  std::int32_t t[4];
  toCells(table, t);
  return fisherExactTest(&fisherCap, t, false);
}

// The p-value arrives separately because it comes from a stricter table than `all`, which serves
// SOR only.
void StrandBiasAnnotator::writeSiteValues(VCFRecord& record, double p, const std::int64_t all[4]) const {
  std::int32_t t[4];
  toCells(all, t);
  setSiteValue(*this, record, "FS", "%.3f", phred(p));
  setSiteValue(*this, record, "SOR", "%.3f", symmetricOddsRatio(t));
}

// Unlike the site values, both statistics here come from the same table. Callers go through the
// ALTs in order, one call for each.
void StrandBiasAnnotator::writeAlleleValues(VCFRecord& record, const std::int64_t table[4]) const {
  std::int32_t t[4];
  toCells(table, t);
  setAlleleValue(*this, record, "AS_FS", "%.3f", phred(fisher(table)));
  setAlleleValue(*this, record, "AS_SOR", "%.3f", symmetricOddsRatio(t));
}

void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  // A pileup alone is not enough: with another varType the record goes on to the likelihoods, and
  // without those to its own stored values.
  if (c.varType == 1 && c.pileup != nullptr)
    fromPileup(record, c);
  else if (c.readLikelihoods != nullptr && c.reads != nullptr)
    fromReads(record, c);
  else
    fromRecord(record, c);
}

void StrandBiasAnnotator::fromPileup(VCFRecord& record, const AnnotationContext& c) const {
  const std::size_t nSamples = c.samples->size();
  std::vector<std::array<std::int64_t, 4>> tables(nSamples), high(nSamples);
  for (auto& t : tables) t.fill(0);
  for (auto& t : high) t.fill(0);
  bool seen = false;
  // Only the first REF base is compared, so REF must not be empty.
  const char refBase = c.ref->bases[0];
  for (Read* read : *c.pileup) {
    // Stopping here relies on the pileup being ordered by start position; in an unordered one,
    // later reads covering the site would be lost.
    if (read->pos > c.position) break;
    const int s = c.sampleOfRead(*read);
    if (s < 0 || !alignedAt(*read, c.position)) continue;
    // Set before the quality filters: a site whose covering reads all fail them still gets values,
    // from empty tables, while a site with no covering read gets none.
    seen = true;
    // In SAM, 255 means that the mapping quality is not available, so it must not pass as a very
    // high one.
    if (read->mapq == 0 || read->mapq == 255) continue;
    const int q = alignedOffsetAt(*read, c.position);
    if (q < 0) continue;
    const int baseQual = read->getQuals()[q];
    if (baseQual < 6) continue;
    const char base = read->getBases()[q];
    int row = -1;
    if (sameBase(base, refBase)) {
      row = 0;
    } else {
      // All ALTs share row 1, so this path has no per-allele counts. The length test keeps
      // bases[0] from being read on an allele without bases.
      for (const Allele& alt : *c.alts)
        if (alt.length > 0 && !isSymbolic(alt) && sameBase(base, alt.bases[0])) row = 1;
    }
    // A base that matches neither REF nor an ALT is left out of both tables.
    if (row < 0) continue;
    // A reverse read with an ALT base lands in cell 2 * 1 + 1 = 3.
    const int cell = 2 * row + (isReverse(*read) ? 1 : 0);
    ++tables[s][cell];
    // Both qualities must be at least 17, which makes `high` a subset of `tables`.
    if (std::min<int>(baseQual, read->mapq) > 16) ++high[s][cell];
  }
  if (!seen) return;
  std::int64_t all[4] = {0, 0, 0, 0}, strict[4] = {0, 0, 0, 0}, hq[4] = {0, 0, 0, 0};
  for (std::size_t s = 0; s < nSamples; ++s) {
    addSample(all, strict, tables[s].data());
    // The high-quality table has to pass the more-than-two bar by itself; a sample may enter
    // `strict` and still miss `hq`.
    if (total(high[s].data()) > 2) add(hq, high[s].data());
  }
  // The larger p-value gives the smaller FS, so bias is reported only as far as both tables
  // support it: 0.01 and 0.1 give 10, not 20.
  writeSiteValues(record, std::max(fisher(hq), fisher(strict)), all);
}

void StrandBiasAnnotator::fromReads(VCFRecord& record, const AnnotationContext& c) const {
  const std::size_t nSamples = c.samples->size();
  const std::size_t nAlleles = c.alts->size() + 1;
  // Per sample: the strand table, SAC counts and per-allele counts, both as
  // forward and reverse counts of every allele (REF first).
  std::vector<std::array<std::int64_t, 4>> tables(nSamples);
  std::vector<std::vector<std::int64_t>> sac(nSamples, std::vector<std::int64_t>(2 * nAlleles, 0));
  std::vector<std::vector<std::int64_t>> perAllele(nSamples, std::vector<std::int64_t>(2 * nAlleles, 0));
  for (auto& t : tables) t.fill(0);
  bool seen = false;
  for (std::size_t r = 0; r < c.reads->size(); ++r) {
    const Read& read = *(*c.reads)[r].read;
    const int s = c.sampleOfRead(read);
    if (s < 0) continue;
    seen = true;
    // The likelihoods form one flat matrix with a row per read and a column per allele, REF first,
    // in the order of c.reads.
    const double* row = c.readLikelihoods + r * nAlleles;
    // A NaN in the REF column excludes the read from every count, although it has already marked
    // the site as seen.
    if (std::isnan(row[0])) continue;
    const int strand = isReverse(read) ? 1 : 0;
    double margin = 0;
    // SAC and the strand tables choose the allele by different functions, so their counts may
    // differ for one read. Both calls share `margin`, so each readCounts test has to stay next to
    // its own call.
    int called = bestCalledAlleleOfRead(*c.alts, row, margin);
    if (called != -1 && readCounts(margin)) ++sac[s][2 * called + strand];
    int best = bestAlleleOfRead(*c.alts, row, margin);
    if (best != -1 && readCounts(margin)) {
      // A reverse read that best fits the second ALT adds to cell 3 here and to cell 5 of
      // perAllele. The two are always raised together, so their totals agree for each sample.
      ++tables[s][2 * (best == 0 ? 0 : 1) + strand];
      ++perAllele[s][2 * best + strand];
    }
  }
  std::int64_t all[4] = {0, 0, 0, 0}, strict[4] = {0, 0, 0, 0};
  std::vector<std::int64_t> alleleSums(2 * nAlleles, 0);
  for (std::size_t s = 0; s < nSamples; ++s) {
    const std::string& name = (*c.samples)[s];
    if (isFormatEnabled("SAC")) {
      for (std::size_t a = 0; a < nAlleles; ++a) {
        // ALTs without bases get no pair, so the SAC list can be shorter than 2 * nAlleles.
        if (a > 0 && (*c.alts)[a - 1].length == 0) continue;
        record.addFormat(name, "SAC", static_cast<long>(sac[s][2 * a]));
        record.addFormat(name, "SAC", static_cast<long>(sac[s][2 * a + 1]));
      }
    }
    if (isFormatEnabled("SB"))
      for (std::int64_t v : tables[s]) record.addFormat(name, "SB", static_cast<long>(v));
    addSample(all, strict, tables[s].data());
    std::int64_t sum = 0;
    for (std::int64_t v : perAllele[s]) sum += v;
    // The same bar as for `strict`, so the allele-specific sums pool the same samples as the FS
    // table.
    if (sum > 2)
      for (std::size_t i = 0; i < alleleSums.size(); ++i) alleleSums[i] += perAllele[s][i];
  }
  // Tested only after the sample loop, so SAC and SB are written, as zeros, even where no read was
  // seen.
  if (!seen) return;
  const double p = fisher(strict);
  if (gvcfMode) {
    if (isInfoEnabled("AS_SB_TABLE")) {
      ASSumRawData<std::int64_t> raw("AS_SB_TABLE", 2);
      for (std::size_t a = 0; a < nAlleles; ++a) {
        if (a > 0 && (*c.alts)[a - 1].length == 0) continue;
        raw.values.push_back(alleleSums[2 * a]);
        raw.values.push_back(alleleSums[2 * a + 1]);
      }
      std::string key, value;
      // When formatting fails, the key is simply not written.
      if (raw.format(key, value)) setInfo(record, key, "%s", value.c_str());
    }
  } else if (isInfoEnabled("AS_FS") || isInfoEnabled("AS_SOR")) {
    for (std::size_t a = 1; a < nAlleles; ++a) {
      if ((*c.alts)[a - 1].length == 0) continue;
      // Each ALT is tested against REF alone, without the other ALTs: sums 10,12,3,0,1,5 give
      // 10,12,1,5 for the second ALT.
      const std::int64_t t[4] = {alleleSums[0], alleleSums[1], alleleSums[2 * a], alleleSums[2 * a + 1]};
      writeAlleleValues(record, t);
    }
  }
  writeSiteValues(record, p, all);
}

void StrandBiasAnnotator::fromRecord(VCFRecord& record, const AnnotationContext& c) const {
  if (isInfoEnabled("AS_FS") || isInfoEnabled("AS_SOR")) {
    auto it = record.info.find("AS_SB_TABLE");
    if (it != record.info.end() && !it->second.empty()) {
      const std::string& text = it->second.front();
      ASSumRawData<std::int64_t> raw("AS_SB_TABLE", 2);
      // Mapping each allele to itself lets the combiner's accumulate serve as the parser of a
      // single table.
      const std::vector<std::int32_t> identity = identityAlleleMap(record.alts.size() + 1);
      // Old values go before the table is read, so none from an earlier state of the record can
      // remain beside the new ones.
      record.info.erase("AS_FS");
      record.info.erase("AS_SOR");
      // A table the combiner rejects gives no allele-specific values rather
      // than values from whatever part of it was read.
      if (raw.accumulate(identity, text.data(), text.size()) && !raw.values.empty()) {
        for (std::size_t i = 1; i < identity.size(); ++i) {
          const std::int64_t t[4] = {raw.values[0], raw.values[1], raw.values[2 * i], raw.values[2 * i + 1]};
          writeAlleleValues(record, t);
        }
      }
    }
  }
  // The raw table is removed whether or not the allele-specific keys are enabled.
  record.info.erase("AS_SB_TABLE");
  std::int64_t all[4] = {0, 0, 0, 0}, strict[4] = {0, 0, 0, 0};
  int counted = 0;
  for (std::size_t s = 0; s < c.samples->size(); ++s) {
    auto sample = record.samples.find((*c.samples)[s]);
    if (sample == record.samples.end()) continue;
    auto sb = sample->second.find("SB");
    if (sb == sample->second.end()) continue;
    // Only called samples contribute, but SB is erased below for the uncalled ones too.
    if (isCalled(c, static_cast<int>(s))) {
      std::int64_t t[4] = {0, 0, 0, 0};
      parseSB(sb->second, t);
      addSample(all, strict, t);
      ++counted;
    }
    sample->second.erase(sb);
  }
  // Without a called sample that has SB, the FS and SOR already in the record stay as they are.
  if (counted == 0) return;
  record.info.erase("FS");
  record.info.erase("SOR");
  writeSiteValues(record, fisher(strict), all);
}

}  // namespace standard_annotation
