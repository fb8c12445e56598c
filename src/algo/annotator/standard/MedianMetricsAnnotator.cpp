// MedianMetricsAnnotator.cpp: per-sample medians of the supporting reads.
#include "algo/annotator/standard/MedianMetricsAnnotator.h"

#include <algorithm>
#include <cstdlib>

#include "algo/annotator/RawData.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/standard/AnnotationHelpers.h"
#include "readdata/reads/ReadClip.h"

namespace standard_annotation {

namespace {

constexpr std::uint32_t kAllKinds = Read::SNP | Read::INS | Read::DEL | Read::SOFTCLIP;

// The read offset of reference position p: in an aligned block, the base
// there; before the aligned part, inside a long enough leading soft clip.
// -1 when there is none, and when p falls in a deletion of the read (the read
// has no base there to judge).
int siteOffset(const Read& read, std::uint32_t p) {
  const std::uint32_t from = std::min<std::uint32_t>(p, read.end - 1);
  const std::uint32_t to = std::max<std::uint32_t>(p + 1, read.pos + 1);
  CigarBlockIter it;
  read.beginBlocks(it, from, to, Read::SNP | Read::DEL | Read::SOFTCLIP);
  bool aligned = false;
  while (read.nextBlock(it)) {
    if (it.type == Read::SOFTCLIP) {
      const std::int64_t clipLen = it.queryEnd - it.queryStart;
      if (!aligned) {
        const std::int64_t distance = static_cast<std::int64_t>(it.refStart) - p;
        if (distance > clipLen) return -1;
        return static_cast<int>(it.queryEnd - distance);
      }
      // After the aligned part: only offsets inside the clip.
      const std::int64_t distance = static_cast<std::int64_t>(p) - it.refEnd;
      if (distance < 0 || distance >= clipLen) return -1;
      return static_cast<int>(it.queryStart + distance);
    }
    aligned = true;
    if (it.refEnd <= p) continue;
    if (it.refStart > p) return -1;
    return it.type == Read::DEL ? -1 : it.queryStart + static_cast<int>(p - it.refStart);
  }
  return -1;
}

// The distance of offset o from the nearer end of the read, counted along the
// reference (deletions add their length, insertions and soft clips none).
std::int32_t endDistance(const Read& read, int o) {
  CigarBlockIter it;
  read.beginBlocks(it, read.pos, read.end, kAllKinds);
  std::int64_t b = 0, consumed = 0, total = 0;
  bool walking = true;
  while (read.nextBlock(it)) {
    const std::int64_t qlen = it.queryEnd - it.queryStart;
    if (it.type == Read::SNP || it.type == Read::SOFTCLIP) total += qlen;
    if (!walking) continue;
    if (it.type == Read::SNP) {
      if (consumed + qlen > o) {
        b += o - consumed;
        walking = false;
      } else {
        b += qlen;
        consumed += qlen;
      }
    } else if (it.type == Read::DEL) {
      b += it.refEnd - it.refStart;
    } else {
      consumed += qlen;
      if (consumed >= o) walking = false;
    }
  }
  return static_cast<std::int32_t>(std::min(b, total - b - 1));
}

}  // namespace

const AnnotationDescriptor MedianMetricsAnnotator::kKeys[] = {
    {AnnotationDescriptor::kFormat, "MBQ", "A", "Integer", "\"median base quality\""},
    {AnnotationDescriptor::kFormat, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {AnnotationDescriptor::kFormat, "MFRL", "R", "Integer", "\"median fragment length\""},
    {AnnotationDescriptor::kFormat, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<Annotator::RawData> MedianMetricsAnnotator::newRawData(const std::string& key) {
  return newMedianRawData(key);
}

std::int32_t medianOf(std::vector<std::int32_t>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return static_cast<std::int32_t>((static_cast<std::int64_t>(v[n / 2 - 1]) + v[n / 2] + 1) / 2);
}

void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  if (c.reads == nullptr || c.readLikelihoods == nullptr) return;
  const std::size_t nAlleles = c.alts->size() + 1;
  const std::size_t nSamples = c.samples->size();
  const std::vector<std::int32_t> informative = keptAlleles(*c.alts);
  // Per sample and allele (context numbering).
  using Lists = std::vector<std::vector<std::int32_t>>;
  std::vector<Lists> fragment(nSamples, Lists(nAlleles)), baseQual(nSamples, Lists(nAlleles)),
      endDist(nSamples, Lists(nAlleles)), mapQual(nSamples, Lists(nAlleles));
  const std::uint32_t p = c.position;
  for (std::size_t r = 0; r < c.reads->size(); ++r) {
    const double* row = c.readLikelihoods + r * nAlleles;
    Read& read = *(*c.reads)[r].read;
    const int s = c.sampleOfRead(read);
    if (s < 0 || read.mapq == 0 || read.mapq == 255) continue;
    double margin = 0;
    const int best = bestCalledAlleleOfRead(*c.alts, row, margin);
    if (best < 0 || !readCounts(margin)) continue;
    fragment[s][best].push_back(static_cast<std::int32_t>(
        std::min<std::int64_t>(std::llabs(static_cast<long long>(read.insertSize)), INT32_MAX)));
    if (best == 0) continue;
    mapQual[s][best].push_back(read.mapq);
    if (read.end <= p) continue;
    const int o = siteOffset(read, p);
    if (o < 0 || o >= read.len) continue;
    baseQual[s][best].push_back(read.getQuals()[o]);
    // A realigned read holds only the bases of the region's window: the end
    // distance is that of the same base in the read as sequenced, along the
    // read's own alignment, or it describes the window.
    std::int32_t cutAt = 0;
    const Read& whole = wholeReadOf(read, cutAt);
    endDist[s][best].push_back(endDistance(whole, o + cutAt));
  }
  for (std::size_t s = 0; s < nSamples; ++s) {
    const std::string& name = (*c.samples)[s];
    for (int a : informative) {
      setFormat(record, name, "MFRL", medianOf(fragment[s][a]));
      if (a == 0) continue;
      setFormat(record, name, "MBQ", medianOf(baseQual[s][a]));
      setFormat(record, name, "MPOS", medianOf(endDist[s][a]));
      setFormat(record, name, "MMQ", medianOf(mapQual[s][a]));
    }
  }
}

}  // namespace standard_annotation
