// RecordShapesRunTest.cpp: RNASplitReadsAtJunction runs over the
// record-shapes sets and over spliced reads of its own in both spellings:
// reads are cut only at their records' N elements, each piece keeping its
// record's spelling and aligning as the plain spelling's piece does; a read
// without such an N, without bases or without qualities is written as it
// came, and a piece of one keeps SEQ or QUAL "*".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

using Fields = std::vector<std::string>;

// The records of a BAM as text, a line of the ultra-long reads by its name,
// length and hash.
std::string records(const std::string& bam) {
  std::string text;
  for (const std::string& line : splitLines(commandOutput("samtools view '" + bam + "'")))
    text += line.size() < 2000 ? line + "\n"
                               : line.substr(0, line.find('\t')) + " <" + std::to_string(line.size()) +
                                     " characters, " + std::to_string(std::hash<std::string>()(line)) + ">\n";
  return text;
}

// The records of a BAM by name and flag ("dna_skip/0"), in file order.
std::map<std::string, std::vector<Fields>> byName(const std::string& bam) {
  std::map<std::string, std::vector<Fields>> out;
  for (const std::string& line : splitLines(commandOutput("samtools view '" + bam + "'"))) {
    Fields f = tabFields(line);
    out[f[0] + "/" + f[1]].push_back(std::move(f));
  }
  return out;
}

ToolResult splitReads(const TempDir& dir, const std::string& ref, const std::string& in, const std::string& out) {
  return runTool(KESTROVA_BINARY, {"--temp_dir", dir.path(), "-t", "2", "-r", ref, "-i", in, "--algo",
                                   "RNASplitReadsAtJunction", out});
}

struct Element {
  char op;
  long length;
};

std::vector<Element> parseCigar(const std::string& text) {
  std::vector<Element> out;
  long n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    else out.push_back({c, n}), n = 0;
  }
  return out;
}

// What a record places on the reference, whatever its spelling: the first
// base placed, its CIGAR read as the format defines it (no element of no
// length nor P, M for =/X, adjacent elements as one) without the clips and
// the deletions before the first or after the last match, and its bases with
// "=" as the reference's.
std::string alignment(const Fields& f, const std::string& ref) {
  std::vector<Element> read;
  for (Element e : parseCigar(f[5])) {
    if (e.length == 0 || e.op == 'P') continue;
    if (e.op == '=' || e.op == 'X') e.op = 'M';
    if (!read.empty() && read.back().op == e.op) read.back().length += e.length;
    else read.push_back(e);
  }
  long pos = std::stol(f[3]) - 1;
  std::string bases = f[9];
  long r = pos, q = 0;
  for (const Element& e : read) {
    for (long k = 0; e.op == 'M' && k < e.length && q + k < static_cast<long>(bases.size()); ++k)
      if (bases[q + k] == '=') bases[q + k] = ref[r + k];
    if (e.op == 'M' || e.op == 'D' || e.op == 'N') r += e.length;
    if (e.op == 'M' || e.op == 'I' || e.op == 'S') q += e.length;
  }
  auto clip = [](const Element& e) { return e.op == 'H' || e.op == 'S'; };
  while (!read.empty() && clip(read.front())) read.erase(read.begin());
  while (!read.empty() && clip(read.back())) read.pop_back();
  while (!read.empty() && (read.front().op == 'D' || read.front().op == 'N')) {
    pos += read.front().length;
    read.erase(read.begin());
  }
  while (!read.empty() && (read.back().op == 'D' || read.back().op == 'N')) read.pop_back();
  std::string cigar;
  for (const Element& e : read) cigar += std::to_string(e.length) + e.op;
  return std::to_string(pos + 1) + " " + cigar + " " + bases + " " + f[10];
}

// A random reference and reads in two spellings of each alignment (p_ plain,
// r_ spelled otherwise, names otherwise alike); the spliced ones share the
// intron [250, 1250), into which the unspliced ones run a few bases.
struct OwnReads {
  TempDir dir{"rnasplit_spelled"};
  std::string seq, ref, bam, out;
  ToolResult result;

  static char other(char b) { return b == 'A' ? 'C' : 'A'; }

  OwnReads() {
    unsigned seed = 5;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      seq.push_back("ACGT"[(seed >> 16) & 3]);
    }
    std::string fa = ">chr1\n";
    for (std::size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
    ref = dir.write("ref.fa", fa);
    commandOutput("samtools faidx '" + ref + "'");
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:3000\n@RG\tID:rg\tSM:s\n";
    auto add = [&](const std::string& name, int pos, const std::string& cigar, const std::string& bases,
                   const std::string& quals) {
      sam += name + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + bases + "\t" + quals +
             "\tRG:Z:rg\n";
    };
    auto both = [&](const std::string& name, int pos, const std::string& cigar, const std::string& bases, int rpos,
                    const std::string& rcigar, const std::string& rbases) {
      add("p_" + name, pos, cigar, bases, std::string(bases.size(), 'I'));
      add("r_" + name, rpos, rcigar, rbases.empty() ? bases : rbases, std::string(bases.size(), 'I'));
    };
    auto at = [&](int from, int to) {
      return seq.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    std::string s = at(200, 250) + at(1250, 1300);
    s[20] = other(s[20]);
    both("eqx", 200, "50M1000N50M", s, 200, "20=1X29=1000N50=", "");
    both("pieces", 400, "60M800N40M", at(400, 460) + at(1260, 1300), 400, "30M0D30M800N20M2P20M", "");
    s = at(600, 645) + at(1345, 1400);
    s[10] = other(s[10]);
    std::string equal(s.size(), '=');
    equal[10] = s[10];
    both("eqbases", 600, "45M700N55M", s, 600, "45M700N55M", equal);
    both("edges", 800, "45M600N55M", at(800, 845) + at(1445, 1500), 795, "5D45M600N55M4D", "");
    // Overhangs into the intron: 2 bases like the reference, kept; 2 bases
    // unlike it at the end and at the start, clipped.
    both("over_equal", 195, "57M", at(195, 252), 195, "57M", std::string(57, '='));
    s = at(230, 252);
    s[20] = other(s[20]);
    s[21] = other(s[21]);
    both("over_end", 230, "22M", s, 230, "22M10D", "");
    s = at(1248, 1278);
    s[0] = other(s[0]);
    s[1] = other(s[1]);
    both("over_start", 1248, "30M", s, 1243, "5D30M", "");
    add("noqual", 1000, "50M300N50M", at(1000, 1050) + at(1350, 1400), "*");
    add("nobases", 1200, "40M300N60M", "*", "*");
    const std::string samPath = dir.write("in.sam", sam);
    bam = dir.file("in.bam");
    commandOutput("samtools sort -o '" + bam + "' '" + samPath + "' 2>/dev/null && samtools index '" + bam + "'");
    out = dir.file("out.bam");
    result = splitReads(dir, ref, bam, out);
  }
};

const OwnReads& ownReads() {
  static const OwnReads reads;
  EXPECT_EQ(reads.result.status, 0) << reads.result.err;
  return reads;
}

}  // namespace

// None of these sets holds an N in a record: every record is written as it
// came, the respelled ones' deletions at a read's ends (read as N) and the
// ultra-long read without bases too, which before was dropped at exit 0.
TEST(RNASplitShapesRunTest, RecordsWithoutJunctionsAreWrittenAsTheyCame) {
  TempDir dir("rnasplit_shapes");
  for (const std::string set : {"plain", "respelled", "baseless"}) {
    SCOPED_TRACE(set);
    const std::string out = dir.file(set + ".bam");
    const ToolResult r = splitReads(dir, shapes::ref(), shapes::bam(set), out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(records(out), records(shapes::bam(set)));
  }
}

// counted.bam's DNA read with an N is cut at it, and the reads overhanging
// that intron with bases unlike the reference's are clipped back to it; the
// rest is written as it came: the placeholder whose CG tag does not fit it
// (100S50N, no base placed) too, which before was written as 100M.
TEST(RNASplitShapesRunTest, RecordsOfUnusualShapesAreCutOnlyAtTheirN) {
  TempDir dir("rnasplit_counted");
  const std::string out = dir.file("counted.bam");
  const ToolResult r = splitReads(dir, shapes::ref(), shapes::bam("counted"), out);
  ASSERT_EQ(r.status, 0) << r.err;
  auto in = byName(shapes::bam("counted")), got = byName(out);
  const Fields skip = in.at("dna_skip/0").at(0);
  ASSERT_EQ(skip[5], "30M200N70M");
  std::string pieces;
  for (const Fields& f : got.at("dna_skip/0")) pieces += f[3] + " " + f[5] + " " + f[9] + "\n";
  EXPECT_SAME_TEXT(pieces, std::to_string(std::stol(skip[3])) + " 30M270H " + skip[9].substr(0, 30) + "\n" +
                               std::to_string(std::stol(skip[3]) + 230) + " 230H70M " + skip[9].substr(30) + "\n");
  const long intronStart = std::stol(skip[3]) - 1 + 30, intronEnd = intronStart + 200;
  int clipped = 0;
  std::string differing;
  for (const auto& [name, records] : in) {
    if (name == "dna_skip/0") continue;
    auto found = got.find(name);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Fields& f = records[i];
      const Fields* o = found == got.end() || i >= found->second.size() ? nullptr : &found->second[i];
      if (o && *o == f) continue;
      // Clipped: a hard clip in place of the bases inside the intron.
      const long start = std::stol(f[3]) - 1, end = start + 100;
      if (o && f[5] == "100M" && (*o)[5].find('H') != std::string::npos &&
          ((start < intronStart && intronStart < end) || (start < intronEnd && intronEnd < end))) {
        ++clipped;
        continue;
      }
      differing += name + " " + f[3] + " " + f[5] + " -> " + (o ? (*o)[3] + " " + (*o)[5] : "lost") + "\n";
    }
  }
  EXPECT_SAME_TEXT(differing, "");
  EXPECT_EQ(clipped, 2);
  EXPECT_EQ(got.at("cg_mismatch/0").at(0), in.at("cg_mismatch/0").at(0));
}

// Before, the "=" bases were compared with the reference as "=" (the read
// running 2 bases into the intron like the reference was clipped, and so
// was a piece), a deletion at a read's end counted as reference in its
// overhang (clipped from the wrong base, or not clipped).
TEST(RNASplitShapesRunTest, SplicedReadsSpelledOtherwiseAreCutAsPlainOnes) {
  const OwnReads& own = ownReads();
  const auto got = byName(own.out);
  for (const std::string name :
       {"eqx", "pieces", "eqbases", "edges", "over_equal", "over_end", "over_start"}) {
    SCOPED_TRACE(name);
    auto pieces = [&](const std::string& read) {
      std::vector<std::string> lines;
      for (const Fields& f : got.at(read + "/0")) lines.push_back(alignment(f, own.seq));
      std::sort(lines.begin(), lines.end());
      std::string text;
      for (const std::string& l : lines) text += l + "\n";
      return text;
    };
    EXPECT_SAME_TEXT(pieces("r_" + name), pieces("p_" + name));
  }
  EXPECT_EQ(got.at("p_over_end/0").at(0)[5], "20M2H");
  EXPECT_EQ(got.at("p_over_start/0").at(0)[5], "2H28M");
  EXPECT_EQ(got.at("p_over_equal/0").at(0)[5], "57M");
  // Each piece keeps its record's spelling of its part.
  std::string spelled;
  for (const Fields& f : got.at("r_eqx/0")) spelled += f[5] + "\n";
  EXPECT_SAME_TEXT(spelled, "20=1X29=1050H\n1050H50=\n");
  const std::string stored = byName(own.bam).at("r_eqbases/0").at(0)[9];
  std::string bases;
  for (const Fields& f : got.at("r_eqbases/0")) bases += f[9] + "\n";
  EXPECT_SAME_TEXT(bases, stored.substr(0, 45) + "\n" + stored.substr(45) + "\n");
}

// The pieces of a read without qualities keep QUAL "*", those of a read
// without bases SEQ "*" too. Before, a read without bases gave pieces of
// bases and qualities read past its record's end.
TEST(RNASplitShapesRunTest, PiecesOfReadsWithoutBasesOrQualitiesKeepThemAbsent) {
  const OwnReads& own = ownReads();
  const auto got = byName(own.out);
  const std::string seq = byName(own.bam).at("noqual/0").at(0)[9];
  std::string text;
  for (const Fields& f : got.at("noqual/0")) text += f[3] + " " + f[5] + " " + f[9] + " " + f[10] + "\n";
  EXPECT_SAME_TEXT(text, "1001 50M350H " + seq.substr(0, 50) + " *\n1351 350H50M " + seq.substr(50) + " *\n");
  text.clear();
  for (const Fields& f : got.at("nobases/0")) text += f[3] + " " + f[5] + " " + f[9] + " " + f[10] + "\n";
  EXPECT_SAME_TEXT(text, "1201 40M360H * *\n1541 340H60M * *\n");
}
