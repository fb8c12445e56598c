// SvRecordWriter.cpp: SV VCF lines, FASTQ records and SV type names.
#include "algo/sv/detect/SvRecordWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "algo/sv/detect/QualScore.h"

namespace sv {

namespace {

// Everything here appends text to a string the caller owns, so the order of calls is the order of
// the output. Breakend and insertion lines share the helpers for QUAL, FILTER and GT:AD, while
// imprecise lines carry fixed values and no counts. The normal column follows the run's writer
// state, which has to agree with the header already written. Names built for FASTQ reads are split
// again when the aligner's output returns, which ties a read to its candidate. The type parsers
// turn option text into bit masks.
void append(std::string& out, std::int64_t v) { out += std::to_string(v); }

// Support can exceed depth: depth 10 with support 12 gives 0, as AD cannot hold -2.
std::int64_t refCount(std::int64_t depth, std::int64_t support) {
  return std::max<std::int64_t>(0, depth - support);
}

// QUAL, FILTER columns with their leading tabs.
void appendQualFilter(std::string& out, double score, double threshold) {
  out += '\t';
  append(out, qualOf(score));
  out += '\t';
  out += filterOf(score, threshold);
}

// Ends the line, so it must be the last piece appended to a record. The normal column needs two AD
// values to match FORMAT, hence "./.:.,.".
void appendAd(std::string& out, const SvWriterState& state, std::int64_t ref, std::int64_t alt) {
  out += "\tGT:AD\t./.:";
  append(out, ref);
  out += ',';
  append(out, alt);
  if (state.normalColumn) out += "\t./.:.,.";
  out += '\n';
}

// VCF 4.1 section 5.4: t[p[, t]p], ]p]t, [p[t.
std::string mateAlt(bool before, char bracket, std::string_view contig, std::int64_t pos,
                    std::string_view inserted, char ref) {
  // With contig chr2, position 500, inserted AC and ref G, bracket '[' and `before` false give
  // GAC[chr2:500[, while ']' and `before` true give ]chr2:500]ACG.
  std::string mate;
  mate += bracket;
  mate += contig;
  mate += ':';
  append(mate, pos);
  mate += bracket;
  std::string alt;
  if (before) {
    alt = mate;
    alt += inserted;
    alt += ref;
  } else {
    alt += ref;
    alt += inserted;
    alt += mate;
  }
  return alt;
}

void bndLine(std::string& out, const SvWriterState& state, std::string_view contig,
             std::int64_t pos, char ref, const std::string& alt, double score, double threshold,
             BreakpointCounts counts) {
  out += contig;
  out += '\t';
  append(out, pos);
  out += "\t.\t";
  out += ref;
  out += '\t';
  out += alt;
  appendQualFilter(out, score, threshold);
  out += "\tSVTYPE=BND;SOMATIC";
  appendAd(out, state, refCount(counts.depth, counts.support), counts.support);
}

}  // namespace

void writeBndPair(std::string& out, const SvWriterState& state, bool joinedBefore1,
                  bool joinedAfter2, std::string_view inserted1, std::string_view inserted2,
                  std::string_view contig1, double score, double threshold,
                  std::string_view contig2, std::int64_t pos1, std::int64_t pos2, char ref1,
                  char ref2, BreakpointCounts counts1, BreakpointCounts counts2) {
  // Each line's bracket describes the side kept at the other breakpoint, so the flags cross over.
  // With both flags false, chr1:100 (G) and chr2:500 (T) give G[chr2:500[ and ]chr1:100]T;
  // changing one bracket alone would make the two lines describe different junctions.
  const char b1 = joinedAfter2 ? ']' : '[';
  const char b2 = joinedBefore1 ? '[' : ']';
  bndLine(out, state, contig1, pos1, ref1,
          mateAlt(joinedBefore1, b1, contig2, pos2, inserted1, ref1), score, threshold, counts1);
  bndLine(out, state, contig2, pos2, ref2,
          mateAlt(!joinedAfter2, b2, contig1, pos1, inserted2, ref2), score, threshold, counts2);
}

void writeInsertion(std::string& out, const SvWriterState& state, std::string_view contig,
                    std::int64_t pos, char ref, BreakpointCounts counts1, double score,
                    double threshold, BreakpointCounts counts2, std::uint64_t& counter) {
  // Reference reads are found from the summed counts, not per breakpoint. Support 5 of depth 3
  // plus support 2 of depth 10 gives alt 7 and ref 13 - 7 = 6, whereas clamping each side first
  // would give 8.
  const std::int64_t alt = counts1.support + counts2.support;
  out += contig;
  out += '\t';
  append(out, pos);
  out += "\t.\t";
  out += ref;
  out += "\t<INS>";
  appendQualFilter(out, score, threshold);
  out += "\tSVTYPE=INS;SOMATIC";
  appendAd(out, state, refCount(counts1.depth + counts2.depth, alt), alt);
  ++counter;
}

void writeImpreciseSV(std::string& out, const SvWriterState& state, std::string_view type,
                      std::string_view contig, std::uint32_t x, std::uint32_t y,
                      std::uint64_t& counter, char ref) {
  const std::int64_t pos = std::min(x, y);
  // Widened before adding 1, so the largest 32-bit position does not wrap to 0. For x = 1500 and y
  // = 1000, POS is 1000, END 1501 and SVLEN 501.
  const std::int64_t end = std::int64_t(std::max(x, y)) + 1;
  out += contig;
  out += '\t';
  append(out, pos);
  out += "\t.\t";
  out += ref;
  out += "\t<";
  out += type;
  out += ">\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=";
  out += type;
  out += ";SVLEN=";
  append(out, end - pos);
  out += ";SOMATIC;CIEND=-100,100;END=";
  append(out, end);
  out += "\tGT\t./.";
  if (state.normalColumn) out += "\t./.";
  out += '\n';
  ++counter;
}

void writeFastqRecord(std::string& out, std::string_view name, std::string_view bases) {
  out += '@';
  out += name;
  out += '\n';
  out += bases;
  out += "\n+\n";
  out += bases;
  out += '\n';
}

std::string readName(std::string_view prefix, std::string_view middle, std::int64_t index) {
  std::string name(prefix);
  name += '_';
  name += middle;
  name += '_';
  append(name, index);
  return name;
}

// Reverses readName() as long as the prefix has no '_' and the index is not negative: DS_chrUn_1_7
// gives DS, chrUn_1 and 7. On false, `prefix` and `middle` may already have been overwritten, but
// `index` is untouched.
bool splitReadName(std::string_view name, std::string& prefix, std::string& middle,
                   std::int64_t& index) {
  const std::size_t first = name.find('_');
  const std::size_t last = name.rfind('_');
  if (first == std::string_view::npos || first == last) return false;
  prefix = name.substr(0, first);
  middle = name.substr(first + 1, last - first - 1);
  const std::string digits(name.substr(last + 1));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
        return std::isdigit(c);
      }))
    return false;
  // An index past any list's size names no candidate: kept out of range
  // rather than overflowing.
  index = digits.size() > 18 ? std::numeric_limits<std::int64_t>::max() : std::stoll(digits);
  return true;
}

int parseSvType(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "INV") return kSvInv;
  if (upper == "DEL") return kSvDel;
  if (upper == "DUP") return kSvDup;
  if (upper == "FUS") return kSvFus;
  if (upper == "ALL") return kSvAll;
  std::fprintf(stderr, "Error: unrecognized SV Type: %s\n", upper.c_str());
  return 0;
}

int parseSvTypeMask(std::string_view text) {
  // Both masks are built in one pass and the choice is made at the end, so the order of names does
  // not matter: "ALL,-DUP" and "-DUP,ALL" both give -1 & ~4 = -5. Without ALL, removals have no
  // effect, and "DEL,INV" gives 1 | 2 = 3.
  int unionMask = 0, allMask = kSvAll;
  bool sawAll = false;
  std::size_t from = 0;
  // The `<=` lets a trailing comma or an empty text yield one empty token, which parseSvType()
  // reports and which adds no bits.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view token = text.substr(from, comma - from);
    const bool remove = !token.empty() && token.front() == '-';
    if (remove) token.remove_prefix(1);
    const int bits = parseSvType(token);
    if (bits == kSvAll) sawAll = true;
    if (remove)
      allMask &= ~bits;
    else
      unionMask |= bits;
    from = comma + 1;
  }
  return sawAll ? allMask : unionMask;
}

}  // namespace sv
