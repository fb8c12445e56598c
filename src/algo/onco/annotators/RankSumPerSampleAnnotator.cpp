// RankSumPerSampleAnnotator.cpp: per-sample rank sums of the called-ALT reads
// against the REF reads, the mean end distance and the mean quality around
// the site in ALT reads.
#include "algo/onco/annotators/RankSumPerSampleAnnotator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "algo/onco/annotators/TumorNormalReads.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco_annotation {
namespace {

// The continuity correction always moves the statistic up by half a rank.
const int kContinuity = -1;

// Per side (REF, ALT): the four lists the rank sums compare.
struct SideLists {
  std::vector<double> baseQual, clipped, mapQual, readPos;
};

// The query offset of the read's base at p inside its short-fragment window:
// the base before a deletion that holds p; -1 when the window has none.
int queryOffsetAt(const Read& read, Locus p) {
  Locus start = 0, end = std::numeric_limits<Locus>::max();
  overlapWindow(read, start, end);
  if (start >= end) return -1;
  CigarBlockIter it;
  read.beginBlocks(it, start, end, Read::SNP | Read::DEL);
  while (read.nextBlock(it)) {
    if (it.refStart > p) return -1;
    if (p < it.refEnd) {
      if (it.type == Read::DEL) return it.queryStart - 1;
      return it.queryStart + static_cast<int>(p - it.refStart);
    }
  }
  return -1;
}

}  // namespace

const AnnotationDescriptor RankSumPerSampleAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {AnnotationDescriptor::kFormat, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {AnnotationDescriptor::kFormat, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {AnnotationDescriptor::kFormat, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {AnnotationDescriptor::kFormat, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {AnnotationDescriptor::kFormat, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

RankSumPerSampleAnnotator::~RankSumPerSampleAnnotator() = default;

std::unique_ptr<Annotator::RawData> RankSumPerSampleAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

void RankSumPerSampleAnnotator::annotate(VCFRecord& record, const AnnotationContext& context) const {
  const AnnotationContextZIdeda& c = asZIdeda(context);
  if (c.reads == nullptr) return;
  const Locus p = c.position;
  for (std::size_t col = 0; col < c.samples->size(); ++col) {
    const std::int32_t sample = (*c.inputIndexOfSample)[col];
    const bool normal = sample == c.normalSample;
    SideLists lists[2];
    std::int64_t endSum = 0, nbqSum = 0;
    std::int32_t endCount = 0, nbqCount = 0;
    for (std::size_t i = 0; i < c.reads->size(); ++i) {
      if (!takesPart(c, i, sample)) continue;
      const ReadClip& clip = (*c.reads)[i];
      Read& read = *clip.read;
      if (!passesMapQual(read, normal)) continue;
      const int side = supportedSide(c, i);
      if (side < 0) continue;
      SideLists& l = lists[side];
      // Read-level values describe the read as sequenced: a realigned read
      // holds only the bases of the region's window, so its length, ends and
      // the bases its clip leaves out would describe the window instead.
      std::int32_t cutAt = 0;
      Read& whole = wholeReadOf(read, cutAt);
      const int len = whole.len;
      int q = queryOffsetAt(read, p);
      if (q >= 0 && q < read.len) {
        q += cutAt;
        const std::uint8_t* quals = whole.getQuals();
        l.baseQual.push_back(quals[q]);
        l.mapQual.push_back(read.mapq);
        const int d = q < len / 2 ? q : len - 1 - q;
        l.readPos.push_back(d);
        endSum += d;
        ++endCount;
        if (side == 1) {
          for (int j = std::max(0, q - 5); j <= std::min(len - 1, q + 5); ++j) {
            nbqSum += quals[j];
            ++nbqCount;
          }
        }
      }
      l.clipped.push_back(len - (clip.eoff - clip.soff));
    }
    const std::string& name = (*c.samples)[col];
    const struct {
      const char* key;
      std::vector<double> SideLists::*list;
    } tests[] = {{"BaseQRankSumPS", &SideLists::baseQual},
                 {"ClippingRankSumPS", &SideLists::clipped},
                 {"MQRankSumPS", &SideLists::mapQual},
                 {"ReadPosRankSumPS", &SideLists::readPos}};
    for (const auto& t : tests) {
      const double z = rankSumZScoreFromLists(&kContinuity, lists[1].*t.list, lists[0].*t.list);
      if (!std::isnan(z)) record.addFormat(name, t.key, "%.3f", z);
    }
    if (endCount > 0) record.addFormat(name, "ReadPosEndDistPS", "%.3f", static_cast<double>(endSum) / endCount);
    if (nbqCount > 0) record.addFormat(name, "NBQPS", "%.3f", static_cast<double>(nbqSum) / nbqCount);
  }
}

}  // namespace onco_annotation
