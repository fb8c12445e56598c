// ScoreLines.cpp: the reads of a window that get a score record, and their
// score lines.
#include "algo/dedup/ScoreLines.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/dedup/ScoreInfo.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VcfLineRecordHelper.h"

namespace {

bool candidateLess(const ScoreCandidate& a, const ScoreCandidate& b) {
  if (a.fivePrimePos != b.fivePrimePos) return a.fivePrimePos < b.fivePrimePos;
  if (a.orientation != b.orientation) return a.orientation < b.orientation;
  if (a.mateContigIndex != b.mateContigIndex) return a.mateContigIndex < b.mateContigIndex;
  return a.readIndex < b.readIndex;
}

bool sameEnd(const ScoreCandidate& a, const ScoreCandidate& b) {
  return a.fivePrimePos == b.fivePrimePos && a.orientation == b.orientation &&
         a.mateContigIndex == b.mateContigIndex;
}

template <class Int>
void appendNumber(std::string& out, Int value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// "%s\t%u\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;%s\n", built in a string so that a
// long contig or read name never cuts the line.
void formatLine(const Read& read, const char* mateContig, const ScoreCandidate& c, std::string& out) {
  out.assign(mateContig);
  out += '\t';
  appendNumber(out, static_cast<std::uint32_t>(read.matePos) + 1u);
  out += "\t*\t*\t*\t*\t*\t";
  appendNumber(out, c.fivePrimePos);
  out += ';';
  appendNumber(out, static_cast<std::int32_t>(read.end));
  out += ';';
  appendNumber(out, readQualityScore(read));
  out += ';';
  appendNumber(out, static_cast<std::int32_t>(read.maskWord()));
  out += ';';
  appendNumber(out, c.readIndex);
  out += ';';
  out += read.name;
  out += '\n';
}

}  // namespace

void writeScoreLines(std::uint32_t writeStart, std::uint32_t writeEnd, const std::list<Read*>& reads,
                     const ScoreLineParams& params, VcfLineRecordHelper& lines) {
  if (reads.empty()) return;
  std::vector<ScoreCandidate> candidates;
  candidates.reserve(reads.size());
  std::int32_t index = 0;
  for (Read* read : reads) {
    std::int32_t orientation = ((read->flag & 0x10) ? 1 : 0) | ((read->flag & 0x20) ? 2 : 0);
    candidates.push_back({read, unclippedFivePrimePos(*read), mateContigIndexOf(*read), orientation, ++index});
  }
  std::sort(candidates.begin(), candidates.end(), candidateLess);

  const bool reduce = params.scoreInfoReduce != 0 && params.fixmate == 0;
  std::string line;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const ScoreCandidate& c = candidates[i];
    const Read& read = *c.read;
    if (read.maskWord() & params.readFlagMask) continue;
    if (!(read.flag & 0x1)) continue;
    // Mates on one contig (or with a contig missing) that start close
    // together are paired by the second pass from its own window.
    if (read.tid == read.mateTid || read.tid < 0 || read.mateTid < 0) {
      std::int64_t distance = std::llabs(std::int64_t{read.pos} - std::int64_t{read.matePos});
      if (distance < params.pairStartDistThr) continue;
    }
    if (read.pos < writeStart || read.pos >= writeEnd) continue;
    if (reduce && !(i > 0 && sameEnd(candidates[i - 1], c)) &&
        !(i + 1 < candidates.size() && sameEnd(candidates[i + 1], c)))
      continue;
    // A record is filed under its mate's contig: without one (a mate left
    // unplaced, seen in fixmate mode), or with a mate placed past its
    // contig's end (Read::malFormed), there is nowhere to file it.
    const char* mateContig = read.mateContigName();
    if (!mateContig || (read.status & Read::malFormed)) continue;
    formatLine(read, mateContig, c, line);
    lines.addLine(c.mateContigIndex, static_cast<std::int32_t>(static_cast<std::uint32_t>(read.matePos) + 1u),
                  line.c_str(), static_cast<std::int32_t>(line.size()));
  }
}
