// EvidenceLineTest.cpp: the evidence line checks: the lines TNsv writes parse to their fields, and
// a table of damaged data and mate lines, each refused naming the place and
// the value; whole partial files as a merge checks them.
#include "algo/sv/detect/EvidenceLine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testutil/TempDir.h"

namespace sv {
namespace {

// Lengths that bound the positions in both kinds of line. A 1-based POS on chrA may run from 1 to
// 250000, while the 0-based aprpos may run from 0 to 249999.
const ContigLengths kContigs = {{"chrA", 250000}, {"chrB", 150000}};

// A valid data line whose numbers depend on each other: end is POS + 1, and tmapq may be at most
// 255 for each of the rct reads, here 7 * 255 = 1785. A case that changes one of them may have to
// change the other too.
const std::string kData =
    "chrA\t61001\t*\t*\t*\t*\t*\tend=61002;rct=7;type=L;ref=GACCGAG;alt=TTTTATG;tmapq=420;rd=21";
// A valid mate line. CHROM and POS give the place of the mate, and the apr keys describe the read
// that wrote the line, at chrA:240000. Flag 145 is 0x1 + 0x10 + 0x80, a paired read on the reverse
// strand whose mate is not reversed, which is why OR=0 (reverse) and AR=0 (opposite strands) agree
// with it.
const std::string kMate =
    "chrB\t79622\tTs0017781\t*\t*\t145\t*\tAR=0;TN=1;OR=0;aprrname=chrA;aprpos=240000;aprmapq=60;aprend=240076";

// The line split as the reader splits it; `text` keeps the bytes.
struct Parsed {
  std::vector<char> text;
  // Refers to the bytes in `text`, so it must not be used after this Parsed is gone.
  VCFCache::Event event{};
  explicit Parsed(const std::string& line) : text(line.begin(), line.end()) {
    // The parser works on a C string in place, and a vector built from the line's characters has
    // no terminator of its own.
    text.push_back('\0');
    // EXPECT, not ASSERT: gtest's fatal assertions return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(VCFCache::Event::parse(&event, text.data()), 0) << line;
  }
};

// The message a parse throws, or "" when it takes the line.
std::string refusal(const std::string& line, bool mate) {
  // Splitting happens outside the try, so that only what the evidence parsers throw counts as a
  // refusal.
  Parsed p(line);
  try {
    if (mate)
      parseMateEvidence(p.event, "f.vcf.gz: the line", kContigs);
    else
      parseDataEvidence(p.event, "f.vcf.gz: the line", kContigs);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // An accepted line gives the empty string, which cannot pass the prefix check in the tables of
  // damaged lines.
  return "";
}

// Changes the first occurrence only, so `from` has to be long enough to hit the intended column or
// key. If it does not occur, the expectation fails and std::string::replace then throws
// out_of_range, so a mistyped case cannot pass unnoticed.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
  const std::size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return line.replace(at, from.size(), to);
}

TEST(EvidenceLineTest, WrittenLinesGiveTheirFields) {
  Parsed d(kData);
  EXPECT_EQ(evidencePlace("f.vcf.gz", d.event), "f.vcf.gz: the line at chrA:61001");
  const DataEvidence data = parseDataEvidence(d.event, "p", kContigs);
  EXPECT_EQ(data.type, 'L');
  EXPECT_EQ(data.ref, "GACCGAG");
  EXPECT_EQ(data.alt, "TTTTATG");
  EXPECT_EQ(data.rct, 7u);
  EXPECT_EQ(data.tmapq, 420u);
  EXPECT_EQ(data.rd, 21u);
  Parsed m(kMate);
  const MateEvidence mate = parseMateEvidence(m.event, "p", kContigs);
  // The flag travels in the QUAL column.
  EXPECT_EQ(mate.flag, 145);
  EXPECT_EQ(mate.kind, 0);
  EXPECT_EQ(mate.tumor, 1);
  EXPECT_EQ(mate.forward, 0);
  EXPECT_EQ(mate.ownContig, "chrA");
  // aprpos is taken over unchanged, with no shift between 0-based and 1-based.
  EXPECT_EQ(mate.start, 240000);
  EXPECT_EQ(mate.mapq, 60);
  EXPECT_EQ(mate.end, 240076);
  // Other kinds with flags to match: same strand, mate unmapped.
  EXPECT_EQ(refusal(replaced(replaced(kMate, "\t145\t", "\t65\t"), "AR=0;TN=1;OR=0", "AR=1;TN=1;OR=1"), true), "");
  // 137 is 0x1 + 0x8 + 0x80: the mate is unmapped (AR=2) and the read itself is forward (OR=1). In
  // the case before, 65 is 0x1 + 0x40, with neither read reversed, hence AR=1 and OR=1.
  EXPECT_EQ(refusal(replaced(replaced(kMate, "\t145\t", "\t137\t"), "AR=0;TN=1;OR=0", "AR=2;TN=1;OR=1"), true), "");
  // No supporting read and no mapping quality: the mean is left to the loader.
  EXPECT_EQ(refusal(replaced(kData, "rct=7;", "rct=0;"), false),
            "f.vcf.gz: the line: tmapq (the sum of the mapping qualities of rct reads) 420 is out of range "
            "(from 0 to 0)");
  // With rct=0 the upper bound of tmapq is 0 * 255 = 0, so zero is the one sum that passes.
  EXPECT_EQ(refusal(replaced(replaced(kData, "rct=7;", "rct=0;"), "tmapq=420", "tmapq=0"), false), "");
}

TEST(EvidenceLineTest, DamagedDataLinesAreRefused) {
  // `message` need only occur somewhere in the refusal, so a case may leave out the range that
  // follows the value.
  struct Case { std::string from, to, message; };
  // Each entry damages one thing in kData. 4294967296 is one more than 32 unsigned bits hold, and
  // so must be refused instead of wrapping to 0. In the five-star patterns the columns are ID,
  // REF, ALT, QUAL and FILTER in that order.
  const Case cases[] = {
      {"rct=7", "rct=abc", "rct \"abc\" is not a whole number"},
      {"rct=7", "rct=7x", "rct \"7x\" is not a whole number"},
      {"rct=7", "rct=-7", "rct -7 is out of range (from 0 to 4294967295)"},
      {"rct=7", "rct=4294967296", "rct 4294967296 is out of range"},
      {"tmapq=420", "tmapq=4200", "tmapq (the sum of the mapping qualities of rct reads) 4200 is out of range "
                                  "(from 0 to 1785)"},
      {"rd=21", "rd=", "rd \"\" is not a whole number"},
      {"type=L", "type=X", "type \"X\" is neither L nor R"},
      {"type=L", "type=LR", "type \"LR\" is neither L nor R"},
      {"ref=GACCGAG", "ref=GAC*GAG", "ref \"GAC*GAG\" holds a byte that is no base letter"},
      {"alt=TTTTATG", "alt=TTT3ATG", "alt \"TTT3ATG\" holds a byte that is no base letter"},
      {"end=61002", "end=61003", "end 61003 is out of range (from 61002 to 61002)"},
      {"rct=7;", "", "INFO key rct is missing"},
      {"rct=7;", "rct=7;rct=8;", "INFO key rct is given twice"},
      {"rct=7;", "rxt=7;", "INFO key \"rxt\" is not one of an evidence line"},
      {"type=L", "type", "INFO key type has no value"},
      {"chrA\t", "chrQ\t", "contig \"chrQ\" is not in the reference"},
      {"61001\t", "0\t", "POS 0 is out of range (from 1 to 250000, the length of chrA)"},
      {"61001\t", "250001\t", "POS 250001 is out of range (from 1 to 250000, the length of chrA)"},
      {"\t*\t*\t*\t*\t*\t", "\t*\t*\t*\t99\t*\t", "QUAL \"99\" is not \"*\", as evidence lines have it"},
      {"\t*\t*\t*\t*\t*\t", "\trs1\t*\t*\t*\t*\t", "ID \"rs1\" is not \"*\""},
      // A line with another run into it past INFO.
      {"rd=21", "rd=21\tchrA\t70000", "a column after INFO \"chrA\": evidence lines have eight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    std::string line = replaced(kData, c.from, c.to);
    // Moving POS would also break the rule that end is POS + 1, so end moves along and POS stays
    // the only damage: POS 250001 gets end=250002. std::stol stops at the tab that ends c.to.
    if (c.from == "61001\t") line = replaced(line, "end=61002", "end=" + std::to_string(std::stol(c.to) + 1));
    const std::string got = refusal(line, false);
    // rfind with position 0 matches only at the start, so this checks that the message opens with
    // the place passed in.
    EXPECT_EQ(got.rfind("f.vcf.gz: the line: ", 0), 0u) << got;
    EXPECT_NE(got.find(c.message), std::string::npos) << got;
  }
}

TEST(EvidenceLineTest, DamagedMateLinesAreRefused) {
  struct Case { std::string from, to, message; };
  // Flag 177 adds 0x20 to 145, putting both reads on the reverse strand against AR=0. 129 drops
  // 0x10, making the read forward against OR=0, and 149 adds 0x4, an unmapped read. The name with
  // the byte 0x01 is written as two literals because a hex escape would otherwise swallow the
  // digits after it. The name of 255 characters is one longer than SAM allows.
  const Case cases[] = {
      {"AR=0", "AR=abc", "AR \"abc\" is not a whole number"},
      {"AR=0", "AR=3", "AR 3 is out of range (from 0 to 2)"},
      {"TN=1", "TN=7", "TN 7 is out of range (from 0 to 1)"},
      {"OR=0", "OR=-1", "OR -1 is out of range (from 0 to 1)"},
      {"aprrname=chrA", "aprrname=chrQ", "aprrname \"chrQ\" is not in the reference"},
      {"aprpos=240000", "aprpos=24000x", "aprpos \"24000x\" is not a whole number"},
      {"aprpos=240000", "aprpos=250000", "aprpos 250000 is out of range (from 0 to 249999)"},
      {"aprmapq=60", "aprmapq=600", "aprmapq 600 is out of range (from 0 to 255)"},
      {"aprend=240076", "aprend=239999", "aprend 239999 is out of range (from 240000 to 2147483647)"},
      {"\t145\t", "\tabc\t", "flag (QUAL) \"abc\" is not a whole number"},
      {"\t145\t", "\t70000\t", "flag (QUAL) 70000 is out of range (from 0 to 65535)"},
      // The kind and the strand follow from the flag.
      {"\t145\t", "\t177\t", "flag 177 is not that of a mapped, paired read of kind AR=0 on strand OR=0"},
      {"\t145\t", "\t129\t", "flag 129 is not that of a mapped, paired read"},
      {"\t145\t", "\t149\t", "flag 149 is not that of a mapped, paired read"},
      {"AR=0;", "", "INFO key AR is missing"},
      {"TN=1;", "TN=1;TN=1;", "INFO key TN is given twice"},
      {"Ts0017781", "Ts00\x01" "17781", "read name \"Ts00\\x0117781\" holds a byte that is no printable character"},
      {"Ts0017781", std::string(255, 'n'), "read name"},
      {"\t*\t*\t145\t*\t", "\tA\t*\t145\t*\t", "REF \"A\" is not \"*\""},
      {"\t*\t*\t145\t*\t", "\t*\t*\t145\tPASS\t", "FILTER \"PASS\" is not \"*\""},
      {"chrB\t79622", "chrB\t150001", "POS 150001 is out of range (from 1 to 150000, the length of chrB)"},
      {"aprend=240076", "aprend=240076\tAR=0", "a column after INFO \"AR=0\": evidence lines have eight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const std::string got = refusal(replaced(kMate, c.from, c.to), true);
    EXPECT_EQ(got.rfind("f.vcf.gz: the line: ", 0), 0u) << got;
    EXPECT_NE(got.find(c.message), std::string::npos) << got;
  }
}

TEST(EvidenceLineTest, WholeFilesAreCheckedLineByLine) {
  TempDir dir("evidence_file");
  const std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // The order of this list is the sort order that the file has to follow.
  const std::vector<Contig> order = {{"chrA", 0, 250000}, {"chrB", 0, 150000}};
  // Its position, 5, is lower than the 61001 of kData, so the written file is in order only if
  // contigs are compared before positions.
  const std::string later = replaced(replaced(kData, "chrA\t61001", "chrB\t5"), "end=61002", "end=6");
  struct Case { const char* why; std::string text; std::string message; };
  // An empty message means that the file must pass. The cut line keeps 30 characters, which end
  // just after "end=61002", so the remaining INFO keys are gone; its case fixes the line number
  // but not which fault is named first.
  const Case cases[] = {
      {"a written file", header + kData + "\n" + later + "\n", ""},
      {"a last line without its newline", header + kData + "\n" + later, ""},
      {"lines out of contig order", header + later + "\n" + kData + "\n",
       "line 4: chrA:61001 comes after a line at chrB:5: the file is not sorted"},
      {"a header line after data", header + kData + "\n#x\n", "line 4: a header line after the data lines"},
      {"a damaged number", header + replaced(kData, "rd=21", "rd=2\x01") + "\n",
       "line 3: a control byte 0x01 at column"},
      {"a contig the list lacks", header + replaced(kData, "chrA", "chrC") + "\n",
       "line 3: contig \"chrC\" is not in the list"},
      {"a cut line", header + kData.substr(0, 30) + "\n", "line 3: "},
      {"an empty column after INFO", header + kData + "\t\n", "line 3: 9 columns: evidence lines have eight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = dir.write("part.vcf", c.text);
    // Stays empty when the check does not throw, which is what the passing cases compare against.
    std::string got;
    try {
      checkEvidenceFile(path, false, order, "the list");
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    if (c.message.empty()) {
      EXPECT_EQ(got, "");
    } else {
      // A whole-file refusal opens with the path and the line number, unlike the single-line
      // parsers, which open with the place their caller gives.
      EXPECT_EQ(got.rfind(path + " line ", 0), 0u) << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
  // A file that does not exist must throw, and not count as one without lines.
  EXPECT_THROW(checkEvidenceFile(dir.file("none.vcf"), false, order, "the list"), std::runtime_error);
  const std::string mates = dir.write("mates.vcf", header + kMate + "\n");
  EXPECT_NO_THROW(checkEvidenceFile(mates, true, order, "the list"));
  // The second argument selects the kind of line. The same file passes as mate lines but not as
  // data lines, where QUAL has to be "*" and keys such as AR are unknown.
  EXPECT_THROW(checkEvidenceFile(mates, false, order, "the list"), std::runtime_error);
}

}  // namespace
}  // namespace sv
