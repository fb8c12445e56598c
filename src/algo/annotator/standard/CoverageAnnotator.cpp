// CoverageAnnotator.cpp: depths and mapping qualities from pileups, scored
// reads or raw joint-calling values, and the quality by depth.
#include "algo/annotator/standard/CoverageAnnotator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/AnnotationHelpers.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFHeader.h"

namespace standard_annotation {

namespace {

// The integers of a FORMAT value list ("10","2" or "10,2"); a part that is
// not a number counts 0.
std::vector<std::int64_t> integers(const VCFRecord::Values& values) {
  std::vector<std::int64_t> out;
  for (const std::string& v : values) {
    std::size_t from = 0;
    // Each value adds at least one number, so a non-empty list lets callers read the first element
    // unchecked. strtoll stops at the comma by itself: "10,2" gives 10, then 2.
    for (;;) {
      std::size_t at = v.find(',', from);
      out.push_back(std::strtoll(v.c_str() + from, nullptr, 10));
      if (at == std::string::npos) break;
      from = at + 1;
    }
  }
  return out;
}

// The first INFO value of a key, or null.
const std::string* infoValue(const VCFRecord& record, const char* key) {
  auto it = record.info.find(key);
  return it == record.info.end() || it->second.empty() ? nullptr : &it->second.front();
}

// A per-sample depth: n >= 0 is an AD total, -1 - n a count n of reads (or
// FORMAT DP).
std::int64_t decodeDepth(std::int64_t d) { return d >= 0 ? d : -1 - d; }

// Bases in which two alleles of one length differ.
std::int64_t mismatches(const Allele& a, const Allele& b) {
  // Reads b up to a's length, so the caller must have checked that the lengths are equal.
  std::int64_t n = 0;
  for (std::int32_t i = 0; i < a.length; ++i) n += !sameBase(a.bases[i], b.bases[i]);
  return n;
}

}  // namespace

const AnnotationDescriptor CoverageAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {AnnotationDescriptor::kInfo, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {AnnotationDescriptor::kInfo, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {AnnotationDescriptor::kInfo, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {AnnotationDescriptor::kInfo, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {AnnotationDescriptor::kInfo, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {AnnotationDescriptor::kInfo, "AS_RAW_MQ", "1", "String",
     "\"Allele-specific raw data for RMS mapping quality\""},
    {AnnotationDescriptor::kInfo, "AS_QD", "A", "Float",
     "\"Allele-specific variant Confidence/Quality by Depth\""},
    {AnnotationDescriptor::kFormat, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Picks how a key's values from several records are combined: plain sums for depths and summed
// squares, per-allele sums for AS_RAW_MQ. The two quality-by-depth keys get no combiner, since a
// ratio cannot be added up; annotate computes them again.
std::unique_ptr<Annotator::RawData> CoverageAnnotator::newRawData(const std::string& key) {
  if (key == "DP" || key == "RAW_MQ" || key == "UDP") return std::make_unique<SumRawData>(key);
  if (key == "AS_RAW_MQ") return std::make_unique<ASSumRawData<double>>(key, 1);
  if (key == "QD" || key == "AS_QD") return nullptr;
  return newMedianRawData(key);
}

// Swaps the enabled keys before the base class call, so that call works on the final set. The
// erase result guards each swap: a raw key is switched on only where its plain form was enabled,
// and the reverse.
void CoverageAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode) {
    if (isInfoEnabled("DP")) formatKeys.insert("MIN_DP");
    if (infoKeys.erase("MQ") > 0) infoKeys.insert("RAW_MQ");
    if (infoKeys.erase("AS_MQ") > 0) infoKeys.insert("AS_RAW_MQ");
  } else {
    if (formatKeys.erase("MIN_DP") > 0) infoKeys.insert("QD");
    if (infoKeys.erase("RAW_MQ") > 0) infoKeys.insert("MQ");
    if (infoKeys.erase("AS_RAW_MQ") > 0) infoKeys.insert("AS_MQ");
  }
  Annotator::addHeaderLines(header);
}

// Works in three stages: AD totals per sample and allele, then read counts and squared mapping
// qualities from one of three sources, then the values derived from both. Two allele numberings
// meet here: context indices, which include dropped ALTs, and AD indices, which count only the
// kept ones.
void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  const int nSamples = static_cast<int>(c.samples->size());
  const std::size_t nAlleles = c.alts->size() + 1;
  auto altUsed = [&](std::size_t j) { return (*c.alts)[j].length != 0; };

  // AD of the called samples: all of them, and those that carry an ALT on
  // more than one non-REF read.
  std::vector<std::int64_t> depth(nSamples, -1), alleleDepth, variantDepth;
  std::int64_t qdDepth = 0;
  for (int s = 0; s < nSamples; ++s) {
    if (!isCalled(c, s)) continue;
    const VCFRecord::Values& values = record.getFormat((*c.samples)[s], "AD");
    if (values.empty()) continue;
    std::vector<std::int64_t> ad = integers(values);
    // Samples may list different numbers of AD values; the totals grow to the longest list.
    if (alleleDepth.size() < ad.size()) {
      alleleDepth.resize(ad.size(), 0);
      variantDepth.resize(ad.size(), 0);
    }
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < ad.size(); ++i) {
      alleleDepth[i] += ad[i];
      sum += ad[i];
    }
    if (carriesAlt(c, s)) {
      // Asks for at least two non-REF reads: AD 10,2 passes (11 < 12), AD 10,1 does not (11 < 11).
      if (ad[0] + 1 < sum) {
        for (std::size_t i = 0; i < ad.size(); ++i) variantDepth[i] += ad[i];
        qdDepth += sum;
      }
      // Set even when the test above fails, so that QD can fall back on this depth when no sample
      // passes.
      depth[s] = sum;
    }
  }

  if (!gvcfMode && !variantDepth.empty() && c.alleleCountResult != nullptr) {
    const std::vector<double>& perAllele = c.alleleCountResult->log10PosteriorAC0PerAllele;
    std::size_t i = 0;
    for (std::size_t j = 0; j < c.alts->size(); ++j) {
      if (!altUsed(j)) continue;
      // `i` advances only for kept ALTs to follow AD, while `j` follows the context: with the
      // first of two ALTs dropped, the second has j = 1 and i = 1.
      ++i;
      const double l = perAllele.size() >= 2 && j < perAllele.size() ? perAllele[j]
                                                                      : c.alleleCountResult->log10PosteriorAC0;
      const std::int64_t d = variantDepth[0] + (i < variantDepth.size() ? variantDepth[i] : 0);
      // A log10 posterior of -30 with 10 REF and 20 ALT reads gives 300 / 30 = 10.00. A depth of 0
      // makes the quotient non-finite, which is written as ".".
      setAlleleValue(*this, record, "AS_QD", "%.2f", -10 * l / static_cast<double>(d));
    }
  }

  std::vector<std::int64_t> alleleMQ(nAlleles, 0);
  bool alleleMQKnown = true;
  std::int64_t dpCount = 0, udpCount = 0, mqCount = 0, mqSumSq = 0;
  // A read at the site also stands for the depth of a variant sample without AD.
  auto sampleFallback = [&](const Read& read) {
    const int s = c.sampleOfRead(read);
    // Without AD the depth starts at -1 and falls by one per read, so three reads leave -4, which
    // decodeDepth turns back into 3. carriesAlt rejects a negative sample index before depth[s] is
    // touched.
    if (carriesAlt(c, s) && depth[s] < 0) --depth[s];
  };
  if (c.pileup != nullptr) {
    for (const Read* read : *c.pileup) {
      // Relies on a pileup ordered by start position: the first read that starts past the site
      // ends the loop.
      if (read->pos > c.position) break;
      // A read gives no depth where it has no base: in a skip (N), which is
      // also how its reading spells a deletion at an edge.
      if (!alignedAt(*read, c.position)) continue;
      // Counted before the overlap window is applied and DP after it, so with a pileup UDP is
      // never below DP.
      ++udpCount;
      std::uint32_t start = read->pos, end = read->end;
      overlapWindow(*read, start, end);
      if (c.position < start || c.position >= end) continue;
      ++dpCount;
      // In SAM, 255 means that the mapping quality is unavailable; such a read adds depth but
      // stays out of the mean square.
      if (read->mapq != 255) {
        ++mqCount;
        mqSumSq += static_cast<std::int64_t>(read->mapq) * read->mapq;
      }
      sampleFallback(*read);
    }
    // Without a counting read, UDP, DP, the mapping qualities and QD are all left out; an AS_QD
    // written above stays.
    if (dpCount == 0) return;
  } else if (c.reads != nullptr && c.readLikelihoods != nullptr) {
    for (std::size_t r = 0; r < c.reads->size(); ++r) {
      const Read& read = *(*c.reads)[r].read;
      // UDP needs an aligned base at the site but ignores the model's marks; DP below does the
      // opposite, so here DP can exceed UDP.
      if (alignedAt(read, c.position)) ++udpCount;
      const double* row = c.readLikelihoods + r * nAlleles;
      if (pairhmm::isPoorlyModelledRead(row)) continue;
      if (read.mapq != 255) {
        const std::int64_t sq = static_cast<std::int64_t>(read.mapq) * read.mapq;
        ++mqCount;
        mqSumSq += sq;
        double margin = 0;
        const int best = bestAlleleOfRead(*c.alts, row, margin);
        // Only a read that prefers one allele by a sufficient margin adds to that allele's sum;
        // the site-wide sum takes it either way.
        if (best >= 0 && readCounts(margin)) alleleMQ[best] += sq;
      }
      ++dpCount;
      sampleFallback(read);
    }
  } else {
    // Joint calling: the summed raw values of the samples' gVCF records.
    const std::string* dp = infoValue(record, "DP");
    const std::string* rawMQ = infoValue(record, "RAW_MQ");
    if (infoValue(record, "MQ") != nullptr) {
      mqCount = -1;  // the record's MQ stands
    } else if (dp != nullptr && rawMQ != nullptr) {
      // The combined DP serves as the number of reads behind the summed squares. Both texts must
      // be parsed before the erase below, because the pointers lead into record.info.
      mqCount = std::strtoll(dp->c_str(), nullptr, 10);
      mqSumSq = static_cast<std::int64_t>(std::strtod(rawMQ->c_str(), nullptr));
    } else {
      mqCount = -1;
    }
    record.info.erase("RAW_MQ");
    const std::string* asRaw = infoValue(record, "AS_RAW_MQ");
    if (isInfoEnabled("AS_MQ") && asRaw != nullptr) {
      ASSumRawData<double> raw("AS_RAW_MQ", 1);
      // Sums the combiner rejects give no AS_MQ rather than a wrong one.
      if (raw.accumulate(identityAlleleMap(nAlleles), asRaw->data(), asRaw->size()) &&
          raw.values.size() == nAlleles) {
        for (std::size_t a = 0; a < nAlleles; ++a) alleleMQ[a] = std::llround(raw.values[a]);
      } else {
        alleleMQKnown = false;
      }
    }
    record.info.erase("AS_RAW_MQ");
    for (int s = 0; s < nSamples; ++s) {
      auto sample = record.samples.find((*c.samples)[s]);
      if (sample == record.samples.end()) continue;
      const VCFRecord::Values& dpValues = record.getFormat((*c.samples)[s], "DP");
      // `depth[s]` is still -1 here, so a DP of 30 gives -31, which decodes to 30.
      if (carriesAlt(c, s) && depth[s] < 0 && !dpValues.empty()) depth[s] -= integers(dpValues).front();
      const VCFRecord::Values& minDP = record.getFormat((*c.samples)[s], "MIN_DP");
      // Takes the reads of all-REF samples out of the divisor: DP 100 with one MIN_DP of 30 leaves
      // 70. A count that drops below zero suppresses MQ further down.
      if (isHomRef(c, s) && mqCount >= 0 && !minDP.empty()) mqCount -= integers(minDP).front();
      sample->second.erase("MIN_DP");
    }
    // Negative counts skip the writes below, so the DP and UDP already in the record stand.
    dpCount = udpCount = -1;
  }

  if (udpCount >= 0) setInfo(record, "UDP", "%lld", static_cast<long long>(udpCount));
  if (dpCount >= 0) setInfo(record, "DP", "%lld", static_cast<long long>(dpCount));
  if (gvcfMode) {
    const double raw = static_cast<double>(mqSumSq);
    setInfoDouble(record, "RAW_MQ", &raw);
    if (isInfoEnabled("AS_RAW_MQ")) {
      ASSumRawData<double> sums("AS_RAW_MQ", 1);
      // REF comes first, then the kept ALTs: sums 7200, 0 and 3600 with the first ALT dropped
      // leave 7200 and 3600, one value per remaining allele.
      sums.values.push_back(static_cast<double>(alleleMQ[0]));
      for (std::size_t j = 0; j < c.alts->size(); ++j)
        if (altUsed(j)) sums.values.push_back(static_cast<double>(alleleMQ[j + 1]));
      std::string key, value;
      if (sums.format(key, value)) setInfo(record, key, "%s", value.c_str());
    }
  } else {
    if (mqCount >= 0) {
      // Root mean square: mapping qualities 60 and 20 give sqrt((3600 + 400) / 2), about 44.72.
      const double mq = mqCount == 0 ? 0 : std::sqrt(static_cast<double>(mqSumSq) / static_cast<double>(mqCount));
      setInfoDouble(record, "MQ", &mq);
    }
    if (!alleleDepth.empty() && alleleMQKnown) {
      std::size_t i = 0;
      for (std::size_t j = 0; j < c.alts->size(); ++j) {
        if (!altUsed(j)) continue;
        ++i;
        const std::int64_t d = i < alleleDepth.size() ? alleleDepth[i] : 0;
        // The sum is looked up by context index and the depth by AD index: 7200 over 2 reads gives
        // 60.00.
        const double v = d == 0 ? 0 : std::sqrt(static_cast<double>(alleleMQ[j + 1]) / static_cast<double>(d));
        setAlleleValue(*this, record, "AS_MQ", "%.2f", v);
      }
    }
  }

  // QD: the quality over the depth of the variant samples (or of all).
  std::int64_t qd = qdDepth;
  if (qd == 0) {
    if (nSamples == 0) return;
    // Samples that carry no ALT still hold -1 and add 0: depths 10, -4 and -1 add up to 13.
    for (std::int64_t d : depth) qd += decodeDepth(d);
  }
  if (qd <= 0 || c.varType == 0) return;
  double factor = 1;
  if (c.varType != 1 && c.pileup != nullptr && c.reads != nullptr) {
    // Long indels are called from fewer informative reads: scale by the mean
    // length change of the called ALT copies, in units of three bases.
    std::int64_t weighted = 0, count = 0;
    for (std::size_t j = 0; j < c.alts->size(); ++j) {
      const Allele& alt = (*c.alts)[j];
      if (!altUsed(j)) continue;
      std::int64_t diff = std::llabs(static_cast<long long>(alt.length) - c.ref->length);
      // An ALT as long as REF has no length change, so its differing bases are counted instead.
      if (alt.length == c.ref->length && alt.length != 0) diff += mismatches(alt, *c.ref);
      std::int64_t m = 0;
      for (int s = 0; s < nSamples; ++s)
        if (isCalled(c, s) && static_cast<std::size_t>(s) < c.genotypes.size() && j + 1 < c.genotypes[s].size())
          m += c.genotypes[s][j + 1];
      weighted += m * diff;
      count += m;
    }
    if (count > 0)
      factor = std::max(1.0, static_cast<double>(weighted) / static_cast<double>(count) / 3);
  }
  setSiteValue(*this, record, "QD", "%.2f", c.qual / (static_cast<double>(qd) * factor));
}

}  // namespace standard_annotation
