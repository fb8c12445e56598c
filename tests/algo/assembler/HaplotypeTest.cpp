// HaplotypeTest.cpp: haplotype orders, the result set, the events of a
// haplotype that does not fit its reference, and CIGAR utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"

namespace {

// Checks haplotype handling and CIGAR arithmetic on small cases whose answers can be worked out by
// hand. The haplotype tests build their objects through one helper that copies the bases and
// places the haplotype at chr1:10, so its span follows from the sequence length alone. The CIGAR
// tests mostly parse a text CIGAR, run the function under test and compare the result as text, so
// a failure there can also come from the parser or the printer.
std::unique_ptr<Haplotype> hap(const std::string& bases, double score = 0, bool isRef = false,
                               const char* cigar = "") {
  auto h = std::make_unique<Haplotype>();
  h->adoptBases(copyBases(bases.data(), bases.size()), bases.size());
  h->score = score;
  h->isRef = isRef;
  h->cigar = parseCigar(cigar);
  h->loc = {10, 10 + static_cast<int32_t>(bases.size()), "chr1"};
  return h;
}

std::string text(const std::vector<uint32_t>& c) { return cigarElementsToString(c); }

}  // namespace

// A haplotype whose span or CIGAR does not fit the reference haplotype is
// refused with a message that says which spans or which CIGAR, for the run's
// error report.
TEST(HaplotypeTest, EventsThatDoNotFitTheReferenceAreRefusedWithTheirSpans) {
  auto ref = hap("ACGTACGT", 0, true, "8M");  // chr1:10-18
  struct Case {
    const char* bases;
    const char* cigar;
    int32_t start;
    const char* message;
  };
  // The first two spans stick out at one side each. 6M asks for 6 bases where the haplotype has 4,
  // while 2M8D2M uses exactly its 4 bases but needs 2 + 8 + 2 = 12 reference bases out of 8.
  const Case cases[] = {
      {"ACGT", "4M", 16, "haplotype span chr1:16-20 lies outside the reference haplotype's chr1:10-18"},
      {"ACGT", "4M", 8, "haplotype span chr1:8-12 lies outside the reference haplotype's chr1:10-18"},
      {"ACGT", "6M", 10, "haplotype CIGAR 6M runs past its bases or the reference haplotype's"},
      {"ACGT", "2M8D2M", 10, "haplotype CIGAR 2M8D2M runs past its bases or the reference haplotype's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto h = hap(c.bases, 0, false, c.cigar);
    // The helper puts everything at 10, so the span is moved afterwards. Its stop follows the
    // number of bases, not the CIGAR, which keeps the two CIGAR cases inside the reference span.
    h->loc.start = c.start;
    h->loc.stop = c.start + static_cast<int32_t>(h->len);
    std::vector<Event> events;
    try {
      h->getEvents(*ref, events);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(HaplotypeTest, ResultSetKeepsFirstOfEqualBases) {
  AssemblyResultSet set;
  // b repeats a's bases with another score and CIGAR, so the checks below can tell a refused
  // haplotype from one that overwrote the first.
  auto a = hap("ACGT", 1, false, "4M"), b = hap("ACGT", 9, false, "2M1I1M"), ref = hap("ACGA", 0, true);
  auto ref2 = hap("ACCA", 0, true);
  EXPECT_TRUE(set.add(a.get()));
  EXPECT_FALSE(set.add(a.get()));
  EXPECT_FALSE(set.add(b.get()));
  EXPECT_EQ(set.haplotypes[0]->score, 1);
  EXPECT_EQ(text(set.haplotypes[0]->cigar), "4M");
  EXPECT_TRUE(set.add(ref.get()));
  EXPECT_EQ(set.refHaplotype, set.haplotypes[1].get());
  EXPECT_TRUE(set.add(ref2.get()));
  // A second reference haplotype is stored like any other but does not take over refHaplotype.
  EXPECT_EQ(set.refHaplotype, set.haplotypes[1].get());
  EXPECT_EQ(set.getHaplotypeCount(), 3);
  EXPECT_NE(set.haplotypes[0]->bases, a->bases);  // a copy the set owns
  EXPECT_EQ(set.haplotypes[0]->loc.contig, a->loc.contig);
  EXPECT_THROW(set.add(nullptr), std::runtime_error);
  std::ostringstream out;
  set.print(out);
  EXPECT_EQ(out.str(), "Ref haplotype coords chr1:10-14\nHaplotype count 3\n");
  // Bases are compared up to a NUL.
  std::string x("AC\0G", 4), y("AC\0T", 4);
  AssemblyResultSet nul;
  EXPECT_TRUE(nul.add(hap(x).get()));
  EXPECT_FALSE(nul.add(hap(y).get()));
}

TEST(HaplotypeTest, SortOrder) {
  auto ref = hap("TTTT", 0, true), hi = hap("GGGGG", 2.0000001), lo = hap("AA", 1), a = hap("CA", 2), b = hap("AC", 2);
  auto ref2 = hap("AAAA", 0, true);
  std::vector<const Haplotype*> v{lo.get(), a.get(), ref.get(), hi.get(), b.get(), ref2.get()};
  // The input has a before b and ref before ref2, the reverse of the wanted order. A stable sort
  // would leave them so if the comparison called them equal.
  std::stable_sort(v.begin(), v.end(), compareHaplotypes);
  // Scores compare in truncated millionths: 2.0000001 equals 2, so length decides.
  const std::vector<const Haplotype*> want{ref2.get(), ref.get(), b.get(), a.get(), hi.get(), lo.get()};
  // References lead despite their score of 0, ordered by bases. Among the scores of 2 the shorter
  // AC and CA precede GGGGG, and lo comes last because score outranks length.
  EXPECT_EQ(v, want);
  EXPECT_FALSE(compareHaplotypes(ref.get(), ref.get()));
}

TEST(CigarUtilsTest, ParseAndPrint) {
  // One bad part empties the whole result: 3M4 loses its valid 3M too, and the last length does
  // not fit in 32 bits.
  for (const char* bad : {"", "0M", "-5M", "5", "5Q", "M", "3M4", "999999999999M"})
    EXPECT_TRUE(parseCigar(bad).empty()) << bad;
  EXPECT_EQ(parseCigar("10M5I10M").size(), 3u);
  EXPECT_EQ(text(parseCigar("10M10M")), "20M");
  EXPECT_EQ(text(parseCigar("3M2M1I")), "5M1I");
  EXPECT_EQ(text(parseCigar("10M1D5M")), "10M1D5M");
  EXPECT_EQ(text(parseCigar("1=2X3N4S5H6P7B")), "1=2X3N4S5H6P7B");
}

TEST(CigarUtilsTest, Trim) {
  struct Case {
    const char* cigar;
    // Both ends are read positions and inclusive: 5..19 of 10M5I10M keeps 15 bases, 5 from each
    // element.
    int start, end;
    const char* want;
  };
  // Deletions use no read base, so one that touches either edge of the range stays: 5M3D5M keeps
  // its 3D for 0..4 and for 5..9.
  const Case cases[] = {{"10M5I10M", 5, 19, "5M5I5M"}, {"10M5I10M", 12, 30, "3I10M"}, {"5M3D5M", 0, 4, "5M3D"},
                        {"5M3D5M", 5, 9, "3D5M"},      {"3S10M", 5, 12, "8M"},       {"5M2D3D", 0, 4, "5M5D"},
                        {"4M2N4M", 0, 2, "3M"}};
  for (const Case& c : cases) {
    auto cigar = parseCigar(c.cigar);
    trimCigar(cigar, c.start, c.end);
    EXPECT_EQ(text(cigar), c.want) << c.cigar << " " << c.start << ".." << c.end;
  }
  auto cigar = parseCigar("4M2N4M");
  EXPECT_THROW(trimCigar(cigar, 0, 7), std::runtime_error);
  EXPECT_EQ(text(cigar), "4M2N4M");
}

TEST(CigarUtilsTest, ProjectToReference) {
  struct Case {
    const char* read;
    const char* hap;
    int offset;
    const char* want;
    int start;
  };
  // In 2M3D2M on 2M1I4M the read deletes three haplotype bases, but the first of them is an
  // insertion against the reference, so only 2D remain. For 4M on 2M1D2M at 1, the last base lies
  // past the haplotype's end and counts as M.
  const Case cases[] = {
      {"10M", "5M2D10M", 0, "5M2D5M", 0},
      {"10M", "5M2D10M", 5, "10M", 7},  // the deletion before the read moves its start
      {"4M", "2M3I5M", 0, "2M2I", 0},
      {"2M1D2M", "10M", 3, "2M1D2M", 3},
      {"3M", "5M", 7, "3M", 7},  // past the haplotype's end: the read CIGAR as it is
      {"2S3=2X", "10M", 1, "2S5M", 1},
      {"4M", "2M1D2M", 1, "1M1D3M", 1},
      {"2M3D2M", "2M1I4M", 0, "2M2D2M", 0},
      {"6M", "2M", 0, "6M", 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    const int32_t start = projectCigarToReference(parseCigar(c.read), parseCigar(c.hap), out, c.offset);
    EXPECT_EQ(text(out), c.want) << c.read << " on " << c.hap << " at " << c.offset;
    EXPECT_EQ(start, c.start) << c.read << " on " << c.hap << " at " << c.offset;
  }
}

TEST(CigarUtilsTest, LeftAlign) {
  struct Case {
    const char* ref;
    const char* read;
    const char* cigar;
    const char* want;
  };
  // An indel moves base by base, not by whole repeat units: the trailing 2D on GCAAAGCGCG moves
  // from 8 to 5 and stops there, because the A in front of it differs from its last deleted base,
  // C.
  const Case cases[] = {
      {"ACAC", "ACACAC", "2M2I2M", "2I4M"},
      {"TTTG", "TTG", "2M1D1M", "1D3M"},
      {"ACGTAAAC", "ACGTAAC", "6M1D1M", "4M1D3M"},
      {"ACGT", "ACGGGT", "3M2I1M", "2M2I2M"},
      {"GCAAAGCGCG", "GCAAAGCG", "8M2D", "5M2D3M"},
      {"ACGTACTT", "ACGTAGTT", "8M", "8M"},
      {"GGAAAAT", "GGAAAAAAT", "5M2I2M", "2M2I5M"},
      {"ACACAC", "ACAC", "4M2D", "2D4M"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> in = parseCigar(c.cigar), out;
    leftAlignCigarSequentially(in, c.ref, std::strlen(c.ref), c.read, std::strlen(c.read), 0, 0, out, false);
    EXPECT_EQ(text(out), c.want) << c.cigar;
    // The input vector is also the output here, so this call must follow the one above, which
    // needs it intact.
    leftAlignCigarSequentially(in, c.ref, std::strlen(c.ref), c.read, std::strlen(c.read), 0, 0, in, false);
    EXPECT_EQ(text(in), c.want) << c.cigar << " in place";
  }
  // A block with anything but one M before the indel stays put.
  std::vector<uint32_t> clipped = parseCigar("5S5M1I5M"), out;
  const std::string read = "AAAAAAAAAAAAAAAA", ref = "AAAAAAAAAA";
  leftAlignCigarSequentially(clipped, ref.data(), ref.size(), read.data(), read.size(), 0, 0, out, false);
  EXPECT_EQ(text(out), "5S5M1I5M");
  // With the reference check an insertion moves only over equal reference bases.
  std::vector<uint32_t> ins = parseCigar("4M1I1M");
  // The insertion passes the A at reference index 3 and stops at the C at index 2. Without the
  // check only the read's bases count, so it reaches the front.
  leftAlignCigarSequentially(ins, "AACA", 4, "AAAAAA", 6, 0, 0, out, true);
  EXPECT_EQ(text(out), "3M1I2M");
  leftAlignCigarSequentially(ins, "AACA", 4, "AAAAAA", 6, 0, 0, out, false);
  EXPECT_EQ(text(out), "1I5M");
  // A CIGAR longer than its sequences is never read past their ends.
  std::vector<uint32_t> longer = parseCigar("40M2D4M");
  leftAlignCigarSequentially(longer, "ACGT", 4, "ACGT", 4, 0, 0, out, false);
  EXPECT_EQ(text(out), "40M2D4M");
}
