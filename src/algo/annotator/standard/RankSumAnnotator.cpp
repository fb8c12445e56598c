// RankSumAnnotator.cpp: per-read values of ALT and REF reads, their rank-sum
// z-scores, the allele-specific histograms and the two means.
#include "algo/annotator/standard/RankSumAnnotator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/standard/AnnotationHelpers.h"
#include "base/math/RankSum.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFHeader.h"

namespace standard_annotation {

namespace {

using Histograms = ASKVRawData<std::int64_t, std::int64_t>;

// The allele-specific keys, in the order they are written: raw histogram and
// z-score of mapping quality, read position and base quality.
struct AlleleSpecificKey {
  // The histogram's key, written in GVCF mode; addHeaderLines and annotate both switch between the
  // two names by that mode.
  const char* raw;
  // The key of the z-scores computed from the same histogram, written outside GVCF mode.
  const char* score;
};
constexpr AlleleSpecificKey kMQ{"AS_RAW_MQRankSum", "AS_MQRankSum"};
constexpr AlleleSpecificKey kReadPos{"AS_RAW_ReadPosRankSum", "AS_ReadPosRankSum"};
constexpr AlleleSpecificKey kBaseQ{"AS_RAW_BaseQRankSum", "AS_BaseQRankSum"};

// Values of REF reads and of ALT reads.
struct Sides {
  // One entry per read, in no particular order.
  std::vector<std::int32_t> ref, alt;
  void add(bool isAlt, std::int32_t v) { (isAlt ? alt : ref).push_back(v); }
};

// The distance of read offset p from the nearer end of a read of length len.
std::int32_t readPosition(int p, int len) { return p < len / 2 ? p : len - 1 - p; }

// Counts are summed in 64 bits but the rank-sum code takes int, so larger totals stop at INT_MAX
// instead of wrapping to negative numbers.
std::int32_t toInt(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT_MAX)); }

// The z-score of the ALT histogram against the REF one, without expanding
// them into value lists.
double histogramZ(const std::int32_t* sign, const std::map<std::int64_t, std::int64_t>& alt,
                  const std::map<std::int64_t, std::int64_t>& ref) {
  // Joins both histograms by value, since equal values on the two sides are ties and must share
  // one group. ALT {20: 1, 30: 2} and REF {30: 3} give the groups (1, 0) and (2, 3), with totals 3
  // and 3.
  std::map<std::int64_t, std::pair<int, int>> byValue;
  std::int64_t m1 = 0, m2 = 0;
  for (const auto& [v, n] : alt) {
    // An entry without a positive count would add an empty group or lower the total, so it is
    // passed over.
    if (n <= 0) continue;
    byValue[v].first = toInt(n);
    m1 += n;
  }
  for (const auto& [v, n] : ref) {
    if (n <= 0) continue;
    byValue[v].second = toInt(n);
    m2 += n;
  }
  std::vector<std::pair<int, int>> groups;
  groups.reserve(byValue.size());
  // The map yields ascending values, and that order is all a rank test needs, so the values
  // themselves are dropped.
  for (const auto& entry : byValue) groups.push_back(entry.second);
  return rankSumZScore(sign, toInt(m1), toInt(m2), groups);
}

}  // namespace

// Lists both forms of the allele-specific keys; addHeaderLines later narrows the enabled ones to
// the form that the mode writes.
const AnnotationDescriptor RankSumAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "BaseQRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {AnnotationDescriptor::kInfo, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {AnnotationDescriptor::kInfo, "MQRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {AnnotationDescriptor::kInfo, "ReadPosRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {AnnotationDescriptor::kInfo, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {AnnotationDescriptor::kInfo, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {AnnotationDescriptor::kInfo, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {AnnotationDescriptor::kInfo, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {AnnotationDescriptor::kInfo, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {AnnotationDescriptor::kInfo, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {AnnotationDescriptor::kInfo, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {AnnotationDescriptor::kInfo, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<Annotator::RawData> RankSumAnnotator::newRawData(const std::string& key) {
  // Raw histograms merge by adding counts per value; the other keys hold one number per record and
  // use the median form.
  if (key.rfind("AS_RAW_", 0) == 0) return std::make_unique<Histograms>(key);
  return newMedianRawData(key);
}

// Swaps each enabled allele-specific key for the form this mode writes. Asking for
// AS_RAW_MQRankSum outside GVCF mode therefore enables AS_MQRankSum. A key enabled in neither form
// stays off, because erase then returns 0.
void RankSumAnnotator::addHeaderLines(VCFHeader& header) {
  for (const AlleleSpecificKey& k : {kBaseQ, kMQ, kReadPos}) {
    if (gvcfMode) {
      if (infoKeys.erase(k.score) > 0) infoKeys.insert(k.raw);
    } else {
      if (infoKeys.erase(k.raw) > 0) infoKeys.insert(k.score);
    }
  }
  // Has to follow the swap, so that the base class works from the final key set.
  Annotator::addHeaderLines(header);
}

// Values come from one of three sources: scored reads, else the pileup, else the raw histograms
// already in the record. Scored reads fill both the value lists and the histograms, the pileup
// fills only the lists, and the record fills only the histograms. The code after the branches then
// writes whatever was gathered, whichever source it came from.
void RankSumAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  const bool joint = c.reads == nullptr && c.pileup == nullptr;
  // A site of varType 0 has no ALT side to compare. In joint calling the record may already carry
  // these keys from its inputs, so they are removed rather than left in place.
  if (c.varType == 0) {
    if (joint)
      for (const char* key : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                              "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum",
                              "ReadPosEndDist", "NBQ"})
        record.info.erase(key);
    return;
  }
  // informative: REF and the ALTs with bases; alleleMap: context allele ->
  // informative index, -1 for a dropped ALT.
  const std::size_t nAlleles = c.alts->size() + 1;
  std::vector<std::int32_t> alleleMap;
  const std::vector<std::int32_t> informative = keptAlleles(*c.alts, &alleleMap);
  auto combiner = [&](const AlleleSpecificKey& k) {
    // Either name enables the histogram, since the scores are computed from it too. With both off
    // the pointer stays null, and each later use checks for that.
    return isInfoEnabled(k.raw) || isInfoEnabled(k.score) ? std::make_unique<Histograms>(k.raw) : nullptr;
  };
  std::unique_ptr<Histograms> mqHist = combiner(kMQ), posHist = combiner(kReadPos), bqHist = combiner(kBaseQ);
  Sides baseQ, clipping, mq, readPos;
  std::int64_t readPosCount = 0, readPosSum = 0, nbqCount = 0, nbqSum = 0;
  auto count = [](Histograms* h, std::int32_t allele, std::int64_t value) {
    if (h != nullptr) ++h->maps[static_cast<std::size_t>(allele)][value];
  };
  // A read's base at the site, read offset p of len: its quality, its
  // distance from the nearer end (returned) and, for an ALT read, the
  // qualities around it.
  auto atSite = [&](bool isAlt, const std::uint8_t* q, int p, int len) {
    // Callers must pass 0 <= p < len, as p indexes the qualities directly. Offset 140 of a
    // 150-base read lies 9 from the nearer end.
    const std::int32_t d = readPosition(p, len);
    baseQ.add(isAlt, q[p]);
    readPos.add(isAlt, d);
    ++readPosCount;
    readPosSum += d;
    if (isAlt) {
      // The window includes the base itself and is cut at the read ends: offset 2 of a long read
      // takes offsets 0 to 7, eight qualities.
      for (int k = std::max(0, p - 5); k <= std::min(len - 1, p + 5); ++k) {
        nbqSum += q[k];
        ++nbqCount;
      }
    }
    return d;
  };

  if (c.reads != nullptr && c.readLikelihoods != nullptr) {
    // One map per informative allele with REF at 0, sized before any read is counted because count
    // indexes the maps directly.
    for (Histograms* h : {mqHist.get(), posHist.get(), bqHist.get()})
      if (h != nullptr) h->maps.resize(informative.size());
    std::vector<std::uint8_t> quals, kept;
    for (std::size_t r = 0; r < c.reads->size(); ++r) {
      const ReadClip& clip = (*c.reads)[r];
      Read& read = *clip.read;
      // In SAM, 255 means that the mapping quality is not available, so it cannot be ranked as a
      // number; reads of quality 0 are left out as well.
      if (read.mapq == 0 || read.mapq == 255) continue;
      double margin = 0;
      const int best = bestAlleleOfRead(*c.alts, c.readLikelihoods + r * nAlleles, margin);
      // A read that does not favour one allele clearly enough would blur the two sides, so it adds
      // to none of the values.
      if (best < 0 || !readCounts(margin)) continue;
      const bool isAlt = best != 0;
      const std::int32_t allele = alleleMap[best];
      // Read-level values describe the read as sequenced: a realigned read
      // holds only the bases of the region's window, so its length, ends and
      // the bases its clip leaves out would describe the window instead.
      std::int32_t cutAt = 0;
      Read& whole = wholeReadOf(read, cutAt);
      const int len = whole.len;
      const int keptLen = clip.eoff - clip.soff;
      // Qualities by offset in the whole read; over a mate overlap those the
      // mates agree on.
      const std::uint8_t* q = whole.getQuals();
      // The agreed qualities cover only the clipped part and are laid over a copy, which leaves
      // the read's own qualities unchanged. With cutAt 30, soff 5 and eoff 105, 100 values go to
      // offsets 35 to 134. The last test makes sure the whole read is at least 135 long.
      if (clip.mate != nullptr && clip.soff >= 0 && keptLen > 0 && cutAt + clip.eoff <= len) {
        quals.assign(q, q + len);
        kept.resize(static_cast<std::size_t>(keptLen));
        // Copies from the returned pointer, as that is where the call says the qualities are, not
        // necessarily in the buffer passed in.
        const std::uint8_t* k = clip.getQuals(kept.data());
        std::copy(k, k + keptLen, quals.begin() + cutAt + clip.soff);
        q = quals.data();
      }
      // The search runs in the realigned read's own coordinates, limited to the part that
      // overlapWindow leaves. P stays -1 when no block there covers the site.
      std::uint32_t start = read.pos, end = read.end;
      overlapWindow(read, start, end);
      int P = -1;
      if (start < end) {
        CigarBlockIter it;
        read.beginBlocks(it, start, end, Read::SNP | Read::DEL);
        while (read.nextBlock(it)) {
          if (it.refStart > c.position) break;
          if (c.position < it.refEnd) {
            // A deletion has no base at the site, so its query offset is used instead. In an
            // aligned block starting at reference 1000 and query 20, position 1007 gives offset
            // 27.
            P = it.type == Read::DEL ? it.queryStart
                                     : it.queryStart + static_cast<int>(c.position - it.refStart);
            break;
          }
        }
      }
      // The bound is checked against the realigned read before the shift; adding cutAt then turns
      // the offset into one in the whole read, which q and len refer to. Offset 27 with cutAt 30
      // becomes 57.
      if (P >= 0 && P < read.len) {
        P += cutAt;
        const std::int32_t d = atSite(isAlt, q, P, len);
        count(bqHist.get(), allele, q[P]);
        count(posHist.get(), allele, d);
      }
      // The value is the number of bases outside the clip: 150 sequenced with 100 kept gives 50.
      if (c.pileup == nullptr) clipping.add(isAlt, len - keptLen);
      // Mapping quality belongs to the whole read, so it counts even when no offset was found at
      // the site. The mapping quality lists can therefore be longer than the base quality ones.
      mq.add(isAlt, read.mapq);
      count(mqHist.get(), allele, read.mapq);
    }
  } else if (c.pileup != nullptr) {
    for (Read* read : *c.pileup) {
      // Ends the loop early, which needs the pileup sorted by start position.
      if (read->pos > c.position) break;
      if (!alignedAt(*read, c.position) || read->mapq == 0 || read->mapq == 255) continue;
      const int P = alignedOffsetAt(*read, c.position);
      if (P < 0) continue;
      const std::uint8_t* q = read->getQuals();
      // Bases of quality below 6 are ignored, and their reads then add no mapping quality either.
      if (q[P] < 6) continue;
      const char base = read->getBases()[P];
      bool isAlt = false;
      // Without likelihoods the base itself decides the side. It is REF if it equals the first
      // reference base and ALT if it equals any single-base, non-symbolic ALT; a read with another
      // base is dropped.
      if (!sameBase(base, c.ref->bases[0])) {
        for (const Allele& alt : *c.alts)
          if (alt.length == 1 && !isSymbolic(alt) && sameBase(base, alt.bases[0])) isAlt = true;
        if (!isAlt) continue;
      }
      atSite(isAlt, q, P, read->len);
      mq.add(isAlt, read->mapq);
    }
  } else {
    // With no reads at hand, the histograms are read back from the text stored in the record, and
    // a key that is missing or empty is passed over.
    for (Histograms* h : {mqHist.get(), posHist.get(), bqHist.get()}) {
      if (h == nullptr) continue;
      auto it = record.info.find(h->key());
      if (it == record.info.end() || it->second.empty()) continue;
      const std::string& text = it->second.front();
      // A histogram the combiner rejects gives no allele-specific values.
      if (!h->accumulate(informative, text.data(), text.size())) h->maps.clear();
    }
    // Must come after the histograms are read, as it deletes their source. In GVCF mode the loop
    // at the end writes them again in their new form.
    for (const char* key : {"AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "AS_RAW_BaseQRankSum"})
      record.info.erase(key);
  }

  auto z = [&](const Sides& v) { return rankSumOfCounts(&correctionSign, v.alt, v.ref); };
  setSiteValue(*this, record, "BaseQRankSum", "%.3f", z(baseQ));
  setSiteValue(*this, record, "ClippingRankSum", "%.3f", z(clipping));
  setSiteValue(*this, record, "MQRankSum", "%.3f", z(mq));
  setSiteValue(*this, record, "ReadPosRankSum", "%.3f", z(readPos));
  // The counts guard the divisions: without a read placed at the site there is no mean distance,
  // and without ALT reads there is no neighbouring quality.
  if (readPosCount > 0)
    setInfo(record, "ReadPosEndDist", "%.3f", static_cast<double>(readPosSum) / static_cast<double>(readPosCount));
  if (nbqCount > 0) setInfo(record, "NBQ", "%.3f", static_cast<double>(nbqSum) / static_cast<double>(nbqCount));

  const std::pair<const AlleleSpecificKey*, Histograms*> kinds[] = {
      {&kMQ, mqHist.get()}, {&kReadPos, posHist.get()}, {&kBaseQ, bqHist.get()}};
  for (const auto& [key, h] : kinds) {
    if (h == nullptr) continue;
    // GVCF output keeps the histogram as text, because z-scores of separate records could not be
    // merged into an exact one later. The key is the name that format returns.
    if (gvcfMode) {
      std::string name, value;
      if (h->format(name, value)) setInfo(record, name, "%s", value.c_str());
    } else if (!h->maps.empty()) {
      // Map 0 holds REF, the common reference side, so the loop starts at 1 and makes one call per
      // informative ALT, in their order.
      for (std::size_t n = 1; n < h->maps.size(); ++n)
        setAlleleValue(*this, record, key->score, "%.3f", histogramZ(&correctionSign, h->maps[n], h->maps[0]));
    }
  }
}

}  // namespace standard_annotation
