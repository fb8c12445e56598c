// RefSeqTableTest.cpp: loading a refGene-format table and finding the genes at a range.
#include "readdata/ref/RefSeqTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/ref/IntervalTestUtil.h"

namespace {

using intervaltest::TempFile;

// Loads gene tables from a fixture and from small temporary files, then checks the links between
// genes, transcripts and contigs, the range queries, and the exact text printed when a load is
// refused. The list parser is also called directly, since it throws where load returns false and
// writes to stderr. Ranges are zero-based and half-open throughout, and a trailing comma in a list
// has its own rule, which several tests pin down from different sides.
const std::string kFixture =
    std::string(KESTROVA_TEST_DATA) + "/readdata/ref/refseq/refGene_small.txt";

// Keeps order and repeats, so a gene listed twice shows up twice. Each pointer is dereferenced, so
// none may be null.
std::vector<std::string> names(const std::vector<RefSeqGene*>& genes) {
  std::vector<std::string> out;
  for (const RefSeqGene* g : genes) out.push_back(g->name);
  return out;
}

// The counts fit together: three transcripts of G1 and one of G2 make the four. An id is the
// gene's index in genesById, so a dropped gene must not use one up.
TEST(RefSeqTableTest, LoadKeepsCodingTranscriptsWithDenseGeneIds) {
  RefSeqTable table;
  ASSERT_TRUE(table.load(kFixture));
  EXPECT_EQ(table.transcriptCount(), 4);
  EXPECT_EQ(table.exonCount(), 8);
  ASSERT_EQ(table.genesById().size(), 2u);  // NC1 and G9 were dropped: no gaps
  EXPECT_EQ(table.genesById()[0]->name, "G1");
  EXPECT_EQ(table.genesById()[1]->name, "G2");
  EXPECT_EQ(table.byGene().at("G2").id, 1);
  // Has to be a reference: the last check compares its address with the transcript's gene link,
  // which a copy would fail.
  const RefSeqGene& g1 = table.byGene().at("G1");
  ASSERT_EQ(g1.transcripts.size(), 3u);
  EXPECT_EQ(g1.transcripts[1]->name, "NM_2");
  EXPECT_EQ(g1.transcripts[2]->contig, table.byContig().find("chr2")->first.c_str());

  const RefSeqTranscript& t1 = *g1.transcripts[0];
  EXPECT_EQ(t1.strand, -1);  // "+" is -1 by this table's convention
  EXPECT_EQ(table.byGene().at("G2").transcripts[0]->strand, 1);
  EXPECT_EQ(t1.exonStarts, (std::vector<std::int32_t>{100, 550}));  // trailing comma cut
  EXPECT_EQ(t1.exonEnds, (std::vector<std::int32_t>{200, 700}));
  EXPECT_EQ(t1.exonFrames, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(t1.cdsEndStat, kCdsComplete);
  EXPECT_EQ(g1.transcripts[1]->cdsEndStat, kCdsIncomplete);
  EXPECT_EQ(t1.gene, &g1);
}

// A gene is found through its exons, not its whole span. Without repeats it is listed once however
// many of its transcripts overlap; with repeats it is listed once for each, so 150-160 gives G1
// twice.
TEST(RefSeqTableTest, GenesOverlappingARange) {
  RefSeqTable table;
  ASSERT_TRUE(table.load(kFixture));
  struct Case {
    const char* contig;
    std::int32_t start;
    std::int32_t end;
    std::vector<std::string> genes;
    std::vector<std::string> withRepeats;
  };
  // G1's first transcript has exons [100, 200) and [550, 700). The query [200, 550) meets neither,
  // because an end is not part of its range, while [500, 600) reaches the second.
  const Case cases[] = {
      {"chr1", 500, 600, {"G1"}, {"G1"}},
      {"chr1", 200, 550, {}, {}},  // in the introns, touching exons on both sides
      {"chr1", 150, 160, {"G1"}, {"G1", "G1"}},
      {"chr1", 150, 1450, {"G1", "G2"}, {"G1", "G1", "G2"}},
      {"chr1", 1200, 1400, {}, {}},
      {"chr1", 1999, 5000, {"G2"}, {"G2"}},
      {"chr2", 0, 1, {"G1"}, {"G1"}},
      {"chr3", 0, 1000000, {}, {}},
  };
  // Starts with a stale null and is reused by every query: findTranscripts has to empty it first,
  // even when it finds nothing, or names() would dereference the null.
  std::vector<RefSeqGene*> out{nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contig) + ":" + std::to_string(c.start));
    // The return value says whether anything was found, so it must agree with the list being empty
    // or not.
    EXPECT_EQ(table.findTranscripts(c.contig, c.start, c.end, out, false), !c.genes.empty());
    EXPECT_EQ(names(out), c.genes);
    EXPECT_EQ(table.findTranscripts(c.contig, c.start, c.end, out, true), !c.genes.empty());
    EXPECT_EQ(names(out), c.withRepeats);
  }
}

TEST(RefSeqTableTest, BadLinesFailTheLoad) {
  const std::string good = "1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n";
  struct Case {
    std::string line;
    std::string message;  // after the path is substituted for %s
  };
  // The lower bound in a message can come from an earlier field: txStart 20 makes the range of
  // txEnd start at 20, and cdsStart 2 does the same for cdsEnd. With exonCount 3, the ends "4,10"
  // hold only two values and the counts differ. The NUL case passes its length, 58, because a
  // plain literal would stop at the NUL; 52 bytes come before it, hence column 53.
  const Case cases[] = {
      {"1\tNM\tchr1\t+\t0\t10\n", "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcomplete\tcmpl\t0,1,\n",
       "Unknown cds stat descr at line \"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcomplete\tcmpl\t0,1,\" in RefSeq file %s\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\t\tcmpl\t0,1,\n",
       "Unknown cds stat descr at line \"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\t\tcmpl\t0,1,\" in RefSeq file %s\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t3\t0,5,\t4,10\t0\tG\tcmpl\tcmpl\t0,1,2\n",
       "Exon starts or ends or frames count does not match exonCount at line \"1\tNM\tchr1\t+\t0\t10\t2\t8\t3\t0,5,\t4,10\t0\tG\tcmpl\tcmpl\t0,1,2\" in RefSeq file %s\n"},
      // A negative count cannot size the lists: refused, not a crash.
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t-1\t0,\t4,\t0\tG\tcmpl\tcmpl\t0,\n",
       "RefSeq file %s line 2: exonCount -1 is out of range (from 0 to 2147483647)\n"},
      // More values than exonCount, which cutting the list to the count hid.
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t1\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "Exon starts or ends or frames count does not match exonCount at line \"1\tNM\tchr1\t+\t0\t10\t2\t8\t1\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\" in RefSeq file %s\n"},
      // Numbers are whole decimal fields in their range: these read as 0, as 12
      // or as a bound before.
      {"1\tNM\tchr1\t+\tabc\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: txStart \"abc\" is not a whole number\n"},
      {"1\tNM\tchr1\t+\t0\t12abc\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: txEnd \"12abc\" is not a whole number\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t99999999999\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: cdsEnd 99999999999 is out of range (from 2 to 2147483647)\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,-5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: an exonStarts value -5 is out of range (from 0 to 2147483647)\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: an exonEnds value \"\" is not a whole number\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,3,\n",
       "RefSeq file %s line 2: an exonFrames value 3 is out of range (from -1 to 2)\n"},
      {"x\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: the bin \"x\" is not a whole number\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t 0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: the score \" 0\" is not a whole number\n"},
      // Inverted ranges: the transcript, its coding region, an exon.
      {"1\tNM\tchr1\t+\t20\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: txEnd 10 is out of range (from 20 to 2147483647)\n"},
      {"1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,3,\t0\tG\tcmpl\tcmpl\t0,1,\n",
       "RefSeq file %s line 2: exon 2 starts at 5, past its end 3\n"},
      // A NUL ended the line as text: the fields after it were never seen.
      {std::string("1\tNM\tchr1\t+\t0\t10\t2\t8\t2\t0,5,\t4,10,\t0\tG\tcmpl\tcmpl\t0,1,\0junk\n", 58),
       "RefSeq file %s line 2: a NUL byte at column 53\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFile file("refGene.txt", good + c.line);
    std::string expected = c.message;
    // The directory is new for each case, so the path is known only now. Each message needs its
    // %s: without one, find returns npos and replace throws.
    expected.replace(expected.find("%s"), 2, file.path());
    RefSeqTable table;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table.load(file.path()));
    // The whole output is compared, so a second message or a missing newline fails too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(table.transcriptCount(), 0);  // counted only at a successful end
  }

  // A file that cannot be opened is reported with the system's reason, and no line number.
  RefSeqTable table;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.load("/nonexistent/refGene.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to open RefSeq file /nonexistent/refGene.txt, No such file or directory\n");
}

TEST(RefSeqTableTest, ThreeExonsFromATrailingComma) {
  // "100,200," with exonCount 3 reads as {100, 200, 0}: accepted when the other lists
  // also hold three values.
  TempFile file("refGene.txt",
                "1\tNM\tchr1\t+\t0\t300\t10\t290\t3\t100,200,\t150,250,260\t0\tG\tcmpl\tcmpl\t0,0,0\n");
  RefSeqTable table;
  ASSERT_TRUE(table.load(file.path()));
  const RefSeqTranscript& t = *table.byGene().at("G").transcripts[0];
  EXPECT_EQ(t.exonStarts, (std::vector<std::int32_t>{100, 200, 0}));
  // Only the third exon can match here, since the others are [100, 150) and [200, 250).
  EXPECT_TRUE(t.overlaps(0, 1));  // the third exon [0, 260)
}

TEST(RefSeqTableTest, ParseIntListKeepsTheLastPiece) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> values;
  };
  // The text after the last comma is always a piece, and reads as 0 when empty. So "100,200,"
  // gives three values and even an empty text gives one.
  const Case cases[] = {{"100,200,", {100, 200, 0}}, {"", {0}}, {"7", {7}}, {"-1,5", {-1, 5}}};
  for (const Case& c : cases) {
    // The parser takes a mutable buffer, so the literal is copied first.
    std::string text = c.text;
    std::vector<std::int32_t> out;
    // The full int range keeps the bounds out of play, leaving only the splitting under test.
    parseIntList(text.data(), out, INT32_MIN, INT32_MAX, "here", "a value");
    EXPECT_EQ(out, c.values) << c.text;
  }
  // Past the range, an empty piece before the last, or text after the digits: a
  // piece read as its bound, as 0 or as its leading digits hid the damage.
  const std::pair<const char*, const char*> refused[] = {
      {"99999999999,5", "here: a value 99999999999 is out of range (from -1 to 2)"},
      {"1,,2", "here: a value \"\" is not a whole number"},
      {"1,2x", "here: a value \"2x\" is not a whole number"},
      {"1,0x10", "here: a value \"0x10\" is not a whole number"},
  };
  for (const auto& [text, message] : refused) {
    std::string copy = text;
    std::vector<std::int32_t> out;
    try {
      // The last two arguments open the message, as in "here: a value ..."; load's own messages
      // have the same shape, with file and line in front. In "1,2x" the 2 would fit the range -1
      // to 2, so it is the trailing x that refuses it.
      parseIntList(copy.data(), out, -1, 2, "here", "a value");
      // Reached only when nothing was thrown; without it, a piece wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << text << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
