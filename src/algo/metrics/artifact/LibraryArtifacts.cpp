// LibraryArtifacts.cpp: error rates and scores per context, the worst
// contexts of each substitution, the error summary and the OxoG rows of one
// library, and their table rows.
#include "algo/metrics/artifact/LibraryArtifacts.h"

#include <cstdio>
#include <map>

namespace {

// The cast drops a fraction, but phredScore has already rounded the scores passed here.
std::string scoreText(double score) { return std::to_string(static_cast<int>(score)); }

// Summary scores are written as a stream writes a double: 37, 100, 12.5.
std::string summaryScore(double score) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", score);
  return text;
}

// Puts a tab after each field, the last one included, so an empty field still holds its column.
std::string join(std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& f : fields) (row += f) += '\t';
  return row;
}

}  // namespace

// Four reference bases, three alternatives and 16^k flank pairs: 192 records for k = 1, 12582912
// for k = 5.
LibraryArtifacts::LibraryArtifacts(int contextSize)
    : contextSize_(contextSize), counts_(static_cast<std::size_t>(12) << (4 * contextSize)) {}

// Derives everything the row methods read from counts_, so it has to run after the last count is
// added. The derived vectors are cleared or overwritten first, so another call rebuilds them from
// the current counts. The main loop relies on table order: the records of one substitution are
// consecutive, so it can be summed up as soon as its last flank code is reached.
void LibraryArtifacts::finalize() {
  const int k = contextSize_;
  // n is the number of contexts of one substitution and m the number of texts of one flank: 16 and
  // 4 for k = 1.
  const std::int64_t n = std::int64_t{1} << (4 * k);
  const std::int64_t m = std::int64_t{1} << (2 * k);
  const std::vector<std::string> flanks = flankTexts(k);
  // Stands for the flank left open in the worstPre and worstPost contexts.
  const std::string ns(k, 'N');

  contexts_.clear();
  contexts_.reserve(counts_.size());
  // The loops nest in the order recordIndex uses, so contexts_[j] is the text of counts_[j]. The
  // alternative base changes nothing in the text, hence each context appears three times per
  // reference base.
  for (int r = 0; r < 4; ++r)
    for (int a = 0; a < 3; ++a)
      for (const std::string& left : flanks)
        for (const std::string& right : flanks) contexts_.push_back(left + kArtifactBases[r] + right);

  rates_.resize(counts_.size());
  for (std::size_t j = 0; j < counts_.size(); ++j) rates_[j] = counts_[j].computeRates();

  oxoGContexts_.clear();
  // Finds an OxoG row by its context text, because a G>T record and a C>A record with different
  // indices fill the same row.
  std::map<std::string, std::size_t> oxoGIndex;
  for (const std::string& left : flanks)
    for (const std::string& right : flanks) {
      oxoGIndex[left + "C" + right] = oxoGContexts_.size();
      oxoGContexts_.push_back(left + "C" + right);
    }
  oxoG_.assign(oxoGContexts_.size(), OxoG{});

  summaries_.clear();
  substitutions_.clear();
  ContextCounts pooled;
  // pre[i] pools the records whose left flank is i over all right flanks; post[i] does the same
  // for right flank i.
  std::vector<ContextCounts> pre(m), post(m);
  std::int64_t worstPre = 0, worstBait = 0;
  double worstPreScore = 0, worstBaitScore = 0;
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(counts_.size()); ++j) {
    int r, a;
    substitutionBases(j, k, r, a);
    // The flank code within the substitution: f / m is the left flank and f % m the right one. For
    // k = 1, f = 6 means left C and right G.
    const std::int64_t f = j % n;
    const ContextCounts& c = counts_[j];
    const ContextCounts::Rates& rate = rates_[j];
    // Ties keep the earlier (lexicographically smaller) context.
    if (f == 0 || rate.preAdapterScore < worstPreScore) worstPreScore = rate.preAdapterScore, worstPre = f;
    // f == 0 starts a new substitution and overwrites the worst score left by the previous one.
    if (f == 0 || rate.baitBiasScore < worstBaitScore) worstBaitScore = rate.baitBiasScore, worstBait = f;
    // Counts are pooled, not rates, so the totals weigh each context by its number of bases.
    pooled.add(c);
    pre[f / m].add(c);
    post[f % m].add(c);
    // The last flank code closes the substitution: its summary is built here, before the sums are
    // reset for the next one.
    if (f == n - 1) {
      const ContextCounts::Rates total = pooled.computeRates();
      std::vector<ContextCounts::Rates> preRates(m), postRates(m);
      for (std::int64_t i = 0; i < m; ++i) preRates[i] = pre[i].computeRates(), postRates[i] = post[i].computeRates();
      Summary s;
      s.ref = r, s.alt = a;
      const std::string rb = kArtifactBases[r], ab = kArtifactBases[a];
      double score;
      s.preAdapter.totalScore = total.preAdapterScore;
      // Rebuilds the context text from the code: worst code 6 with reference G and k = 1 gives C +
      // G + G, "CGG".
      s.preAdapter.worst = flanks[worstPre / m] + rb + flanks[worstPre % m];
      s.preAdapter.worstScore = worstPreScore;
      // findWorstContext writes its score into the shared variable `score`, so the value has to be
      // stored before the next call overwrites it.
      s.preAdapter.worstPre = flanks[findWorstContext(preRates, "pre_adapt", score)] + rb + ns;
      s.preAdapter.worstPreScore = score;
      s.preAdapter.worstPost = ns + rb + flanks[findWorstContext(postRates, "pre_adapt", score)];
      s.preAdapter.worstPostScore = score;
      s.preAdapter.artifact = artifactName(rb, ab, "pre_adapt");
      s.baitBias.totalScore = total.baitBiasScore;
      s.baitBias.worst = flanks[worstBait / m] + rb + flanks[worstBait % m];
      s.baitBias.worstScore = worstBaitScore;
      s.baitBias.worstPre = flanks[findWorstContext(preRates, "bait_bias", score)] + rb + ns;
      s.baitBias.worstPreScore = score;
      s.baitBias.worstPost = ns + rb + flanks[findWorstContext(postRates, "bait_bias", score)];
      s.baitBias.worstPostScore = score;
      s.baitBias.artifact = artifactName(rb, ab, "bait_bias");
      summaries_.push_back(std::move(s));
      // Pro and con together hold every base counted for this substitution, whatever the read
      // orientation.
      substitutions_.push_back({r, a, pooled.proRef + pooled.conRef, pooled.proAlt + pooled.conAlt});
      // Without this reset the next substitution would include the counts of this one.
      pooled = ContextCounts{};
      pre.assign(m, ContextCounts{});
      post.assign(m, ContextCounts{});
    }
    if (r == 2 && a == 3) {
      // G>T on a read's strand is C>A seen from the other strand: it fills
      // the row of the reverse-complement context, whose centre is C.
      OxoG& o = oxoG_[oxoGIndex.at(reverseComplement(contexts_[j]))];
      // With k = 1, the G>T record of context AGT lands in row ACT. This branch and the C>A branch
      // below write different fields, so it does not matter which one reaches a row first.
      o.totalBases = c.proRef + c.proAlt + c.conRef + c.conAlt;
      // The pro counts go to the Oxo columns and the con counts to the NonOxo ones.
      o.refNonOxo = c.conRef, o.refOxo = c.proRef, o.refTotal = c.proRef + c.conRef;
      o.altNonOxo = c.conAlt, o.altOxo = c.proAlt;
      o.oxidationRate = rate.preAdapterRate, o.oxidationQ = rate.preAdapterScore;
      o.gRefRate = rate.baitBiasRate, o.gRefQ = rate.baitBiasScore;
    } else if (r == 1 && a == 0) {
      // The centre of a C>A context is already C, so its text is looked up unchanged.
      OxoG& o = oxoG_[oxoGIndex.at(contexts_[j])];
      // Forward counts come from places where the reference itself reads C, reverse counts from
      // places where it reads G and the context was taken from the other strand.
      o.cRefRef = c.fwdRef, o.gRefRef = c.revRef, o.cRefAlt = c.fwdAlt, o.gRefAlt = c.revAlt;
      o.cRefRate = rate.baitBiasRate, o.cRefQ = rate.baitBiasScore;
    }
  }
}

// Appends one row per record in table order and never clears `rows`, so calls for several
// libraries can collect into one table.
void LibraryArtifacts::preAdapterDetailRows(const std::string& alias, const std::string& library,
                                            std::vector<std::string>& rows) const {
  for (std::size_t j = 0; j < counts_.size(); ++j) {
    int r, a;
    // The record stores no base codes; they are recovered from its index.
    substitutionBases(static_cast<std::int64_t>(j), contextSize_, r, a);
    const ContextCounts& c = counts_[j];
    rows.push_back(join({alias, library, kArtifactBases[r], kArtifactBases[a], contexts_[j], std::to_string(c.proRef),
                         std::to_string(c.proAlt), std::to_string(c.conRef), std::to_string(c.conAlt),
                         formatRate(rates_[j].preAdapterRate), scoreText(rates_[j].preAdapterScore)}));
  }
}

// Walks the same records as the pre-adapter table but prints the counts by reference strand, with
// the rate of each strand ahead of their floored difference.
void LibraryArtifacts::baitBiasDetailRows(const std::string& alias, const std::string& library,
                                          std::vector<std::string>& rows) const {
  for (std::size_t j = 0; j < counts_.size(); ++j) {
    int r, a;
    substitutionBases(static_cast<std::int64_t>(j), contextSize_, r, a);
    const ContextCounts& c = counts_[j];
    const ContextCounts::Rates& rate = rates_[j];
    rows.push_back(join({alias, library, kArtifactBases[r], kArtifactBases[a], contexts_[j], std::to_string(c.fwdRef),
                         std::to_string(c.fwdAlt), std::to_string(c.revRef), std::to_string(c.revAlt),
                         formatRate(rate.fwdRate), formatRate(rate.revRate), formatRate(rate.baitBiasRate),
                         scoreText(rate.baitBiasScore)}));
  }
}

// Both summary tables have the same columns, so `pre` only chooses which half of each Summary is
// printed.
void LibraryArtifacts::summaryRows(const std::string& alias, const std::string& library, bool pre,
                                   std::vector<std::string>& rows) const {
  for (const Summary& s : summaries_) {
    const SummaryHalf& h = pre ? s.preAdapter : s.baitBias;
    rows.push_back(join({alias, library, kArtifactBases[s.ref], kArtifactBases[s.alt], summaryScore(h.totalScore),
                         h.worst, summaryScore(h.worstScore), h.worstPre, summaryScore(h.worstPreScore), h.worstPost,
                         summaryScore(h.worstPostScore), h.artifact}));
  }
}

void LibraryArtifacts::preAdapterSummaryRows(const std::string& alias, const std::string& library,
                                             std::vector<std::string>& rows) const {
  summaryRows(alias, library, true, rows);
}

void LibraryArtifacts::baitBiasSummaryRows(const std::string& alias, const std::string& library,
                                           std::vector<std::string>& rows) const {
  summaryRows(alias, library, false, rows);
}

void LibraryArtifacts::errorSummaryRows(std::vector<std::string>& rows) const {
  // Each change is reported with the same change on the other strand.
  for (std::size_t i = 0; i < 6 && summaries_.size() == 12; ++i) {
    // Groups i and 11 - i are complements because the complement of code c is 3 - c, which
    // reverses the group order: 0 (A>C) pairs with 11 (T>G), 5 (C>T) with 6 (G>A). The loop adds
    // no rows unless all 12 summaries exist, which also keeps both indices in range.
    const Substitution& s = substitutions_[i];
    const Substitution& other = substitutions_[11 - i];
    const std::int64_t ref = s.refCount + other.refCount, alt = s.altCount + other.altCount;
    // A pair without any base gets rate 0 instead of a division by zero.
    const double rate = ref + alt != 0 ? static_cast<double>(alt) / static_cast<double>(ref + alt) : 0.0;
    const std::string rb = kArtifactBases[s.ref], ab = kArtifactBases[s.alt];
    rows.push_back(join({rb, ab, rb + ">" + ab, std::to_string(ref), std::to_string(alt), formatRate(rate)}));
  }
}

void LibraryArtifacts::oxoGRows(const std::string& alias, const std::string& library,
                                std::vector<std::string>& rows) const {
  // oxoG_ and oxoGContexts_ run in parallel, one entry per flank pair: 16 rows for k = 1.
  for (std::size_t i = 0; i < oxoG_.size(); ++i) {
    const OxoG& o = oxoG_[i];
    rows.push_back(join({alias, library, oxoGContexts_[i], "0", std::to_string(o.totalBases),
                         std::to_string(o.refNonOxo), std::to_string(o.refOxo), std::to_string(o.refTotal),
                         std::to_string(o.altNonOxo), std::to_string(o.altOxo), formatRate(o.oxidationRate),
                         scoreText(o.oxidationQ), std::to_string(o.cRefRef), std::to_string(o.gRefRef),
                         std::to_string(o.cRefAlt), std::to_string(o.gRefAlt), formatRate(o.cRefRate),
                         scoreText(o.cRefQ), formatRate(o.gRefRate), scoreText(o.gRefQ)}));
  }
}
