// VCFHeaderTest.cpp: reading and writing headers (long lines, quotes, sites-
// only files, CRLF), building and querying them, and merging the headers of
// several inputs.
#include "readdata/vcf/VCFHeader.h"

#include <gtest/gtest.h>

#include "readdata/vcf/VcfTestUtil.h"

using vcftest::StringStream;

namespace {

const char kDP[] = "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total depth, all reads\">";

// The header is not const because write() sorts the INFO entries by id in the header itself. An
// entry reference taken before this call may therefore stand for another entry afterwards.
std::string written(VCFHeader& h) {
  StringStream out("", true);
  EXPECT_TRUE(h.write(&out));
  return out.text;
}

}  // namespace

TEST(VCFHeaderTest, ReadsAndWritesBack) {
  std::string input = std::string("##fileformat=VCFv4.1\n") + kDP +
                      "\n##source=x\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
                      "1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n";
  StringStream in(input);
  VCFHeader h;
  EXPECT_TRUE(h.read(&in));
  EXPECT_EQ(h.lines, std::vector<std::string>{"source=x"});
  EXPECT_EQ(h.samples, (std::vector<std::string>{"S1", "S2"}));
  ASSERT_EQ(h.sections().at("INFO").size(), 1u);
  const VCFHeaderEntry& dp = h.sections().at("INFO")[0];
  EXPECT_EQ(dp.id, "DP");
  // The comma inside the quoted description does not cut it.
  EXPECT_EQ(dp.attrs, (std::vector<std::string>{"Number=1", "Type=Integer",
                                                "Description=\"Total depth, all reads\""}));
  // read() must stop right after the #CHROM line: a caller goes on to read records from the same
  // stream, so reading ahead would lose the first one.
  EXPECT_EQ(in.text.substr(in.pos), "1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n");
  EXPECT_EQ(written(h), std::string("##fileformat=VCFv4.2\n") + kDP +
                            "\n##source=x\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n");
}

TEST(VCFHeaderTest, OddLines) {
  std::string longValue(100000, 'x');
  std::string longLine = "##note=" + longValue;
  std::string manySamples;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("sample_with_a_long_name_" + std::to_string(i));
    manySamples += "\t" + names.back();
  }
  std::string input =
      "##fileformat=VCFv4.2\r\n"
      "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
      "##weird=<ID=X,no closing bracket\n"   // not structured: a meta line
      "##FILTER=<Description=\"no id\">\n"   // written back with ID= first
      "##file=x\n"                           // not the fileformat line
      "##bare\n" +
      longLine + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT" + manySamples + "\r\n";
  StringStream in(input);
  VCFHeader h;
  EXPECT_TRUE(h.read(&in));  // ends the stream without a data line
  EXPECT_EQ(h.samples, names);  // the last name without the CR
  EXPECT_EQ(h.sections().at("ALT")[0].id, "NON_REF");
  // Meta lines are kept in input order and without their leading ##, hence substr(2). The FILTER
  // line without an ID is not among them: it is structured and goes to the sections with an empty
  // id.
  EXPECT_EQ(h.lines, (std::vector<std::string>{"weird=<ID=X,no closing bracket", "file=x", "bare",
                                               longLine.substr(2)}));
  std::string out = written(h);
  EXPECT_NE(out.find("##FILTER=<ID=,Description=\"no id\">\n"), std::string::npos);
  EXPECT_NE(out.find("\n" + longLine + "\n"), std::string::npos);  // kept whole

  // A #CHROM line that ends the stream without a newline keeps its last name.
  StringStream cut("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB");
  EXPECT_TRUE(h.read(&cut));
  EXPECT_EQ(h.samples, (std::vector<std::string>{"A", "B"}));

  // Sites only: false, the definitions still read, no FORMAT written back.
  StringStream sites(std::string("##fileformat=VCFv4.2\n") + kDP +
                     "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n1\t1\t.\tA\t.\t.\t.\t.\n");
  EXPECT_FALSE(h.read(&sites));
  EXPECT_TRUE(h.samples.empty());
  EXPECT_EQ(h.sections().at("INFO").size(), 1u);
  // Nothing of the inputs read into h before shows up here, neither the meta lines nor the ALT and
  // FILTER entries: each read() replaces the whole header.
  EXPECT_EQ(written(h), std::string("##fileformat=VCFv4.2\n") + kDP +
                            "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  // No fileformat line: false.
  StringStream noFormat("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\n");
  EXPECT_FALSE(h.read(&noFormat));
}

TEST(VCFHeaderTest, BuildingAndQueries) {
  VCFHeader h;
  h.addInfo("DP", "1", "Integer", "\"Depth\"");
  h.addInfo("AF", "A", "Float", "\"Frequency\"");
  h.addInfo("AC", "A", "Integer", "\"Count\"");
  h.addEntry("FILTER", "q10", "Description", "\"Low\"", nullptr);
  h.addEntry("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  h.addFormat("GT");
  h.addFormat("XX");  // not a standard one: nothing
  h.addFormat("DP", "1", "Integer", "\"Read depth\"");
  // Keys and values come in pairs up to the nullptr, which must be there to end the list. Dangling
  // has no value and is dropped; the pairs before it replace the whole DP entry added above.
  h.addEntry("FORMAT", "DP", "Number", "1", "Type", "Integer", "Description", "\"Replaced\"",
             "Dangling", nullptr);
  std::string value(400, 'v');
  h.addLine("source", "a");
  h.addLine("source", "b");
  h.addLine("sourceX", "c");
  h.addLine("long", value);  // no 255-character cut
  h.lines.push_back("source");
  h.addSample("S");
  std::string out = written(h);
  // Sections come in the order of their names, then the plain lines as added. Within FORMAT and
  // INFO the ids are sorted, so DP comes before GT though added later, while FILTER keeps its
  // order: q10 stays before LowQual.
  EXPECT_EQ(out,
            "##fileformat=VCFv4.2\n"
            "##FILTER=<ID=q10,Description=\"Low\">\n"
            "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Replaced\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Count\">\n"
            "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Frequency\">\n"
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
            "##source=a\n##source=b\n##sourceX=c\n##long=" + value + "\n##source\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");

  int i = 0;
  EXPECT_STREQ(h.findLine("source", i), "a");
  EXPECT_STREQ(h.findLine("source", i), "b");
  EXPECT_EQ(h.findLine("source", i), nullptr);
  EXPECT_EQ(i, 5);
  i = 0;
  EXPECT_STREQ(h.findLine(nullptr, i), "source=a");
  i = 0;
  EXPECT_EQ(h.findEntry("FILTER", "LowQual", i)->id, "LowQual");
  EXPECT_EQ(i, 2);
  i = 7;
  // A section that does not exist leaves the index alone, unlike a failed findLine, which moves it
  // to the end.
  EXPECT_EQ(h.findEntry("ABSENT", nullptr, i), nullptr);
  EXPECT_EQ(i, 7);

  const char *number, *type, *description;
  EXPECT_EQ(h.getInfo("AF", &number, &type, &description), 1);
  EXPECT_STREQ(number, "A");
  EXPECT_STREQ(type, "Float");
  EXPECT_STREQ(description, "\"Frequency\"");
  EXPECT_EQ(h.getInfo("QD", &number, &type, &description), 0);
  // A miss sets the pointer to null, so the A of the call before cannot be taken for an answer.
  EXPECT_EQ(number, nullptr);
  h.addEntry("INFO", "NT", "Number", "1", nullptr);
  EXPECT_EQ(h.getInfo("NT", &number, &type, &description), 1);
  // An entry that exists but lacks an attribute still returns 1, so a caller has to check each
  // pointer for null as well.
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(h.getFormat("GT", &number, &type, &description), 1);
  EXPECT_STREQ(type, "String");

  h.removeLine("source");
  EXPECT_EQ(h.lines, (std::vector<std::string>{"sourceX=c", "long=" + value, "source"}));
  h.removeInfo("AF");
  h.removeInfo("absent");
  EXPECT_EQ(h.sections().at("INFO").size(), 3u);
  h.removeFormat("GT");
  h.removeFormat("DP");
  // Removing the last entry removes the section too, so no empty list is left behind in
  // sections().
  EXPECT_EQ(h.sections().count("FORMAT"), 0u);
  h.removeEntry("FILTER", nullptr);
  EXPECT_EQ(h.sections().count("FILTER"), 0u);
}

TEST(VCFHeaderTest, ContigGroups) {
  VCFHeader h;
  h.addEntry("contig", "chr1", "length", "100", "assembly", "b37", nullptr);
  h.addEntry("contig", "chr2", "length", "50", nullptr);
  h.addEntry("contig", "chrU", nullptr);
  auto groups = h.getContigs();
  // chr2 and chrU name no assembly and still end up under b37 instead of in a group of their own.
  ASSERT_EQ(groups.size(), 1u);
  const auto& b37 = groups["b37"];
  ASSERT_EQ(b37.size(), 3u);
  EXPECT_STREQ(b37[0].name, "chr1");
  EXPECT_EQ(b37[0].end, 100u);
  EXPECT_EQ(b37[1].end, 50u);
  EXPECT_EQ(b37[2].end, VCFHeader::kUnknownLength);
}

TEST(VCFHeaderMergeTest, SamplesLinesAndDefinitions) {
  VCFHeader a, b;
  a.addSample("N1");
  a.addInfo("DP", "1", "Integer", "\"Mine\"");
  a.addEntry("contig", "chr1", "length", "10", nullptr);
  a.addEntry("contig", "chr2", "length", "10", nullptr);
  a.addLine("source", "a");
  b.addSample("T1");
  b.addSample("T2");
  b.addInfo("DP", "1", "Integer", "\"Theirs\"");
  b.addInfo("AB", "1", "Float", "\"New\"");
  b.addEntry("contig", "chr2", "length", "99", nullptr);
  b.addLine("source", "a");
  b.addLine("source", "b");
  std::vector<std::int32_t> index;
  // True although chr2 has length 99 in b and 10 in a: a differing length is no failure as long as
  // a has the contig. The chr3 merged further down is unknown to a and gives false.
  EXPECT_TRUE(a.merge(b, index));
  EXPECT_EQ(a.samples, (std::vector<std::string>{"N1", "T1", "T2"}));
  // For each sample of b, in order, its column in a after the merge: N1 holds 0, so T1 and T2 are
  // 1 and 2.
  EXPECT_EQ(index, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(a.lines, (std::vector<std::string>{"source=a", "source=b"}));
  EXPECT_EQ(a.sections().at("INFO")[0].attrs[2], "Description=\"Mine\"");
  EXPECT_EQ(a.sections().at("INFO")[1].id, "AB");
  EXPECT_EQ(a.sections().at("contig").size(), 2u);

  VCFHeader c;
  c.addEntry("contig", "chr3", nullptr);
  EXPECT_FALSE(a.merge(c, index));
}

TEST(VCFHeaderMergeTest, RepeatedSampleNamesGetNamesOfTheirOwn) {
  struct Case {
    std::vector<std::string> in, out;
    bool repeated;
  };
  const Case cases[] = {
      {{"S", "S", "S"}, {"S", "S:1", "S:2"}, true},
      {{"S", "T"}, {"S", "T"}, false},
      {{"S", "S:1", "S"}, {"S", "S:1", "S:2"}, true},
      // The second S must not take S:1, which the third column holds.
      {{"S", "S", "S:1"}, {"S", "S:2", "S:1"}, true},
      {{"S", "S:1", "S:2", "S", "S"}, {"S", "S:1", "S:2", "S:3", "S:4"}, true},
      {{"A", "A", "A:1", "A:1"}, {"A", "A:2", "A:1", "A:1:1"}, true},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    VCFHeader h;
    h.samples = c.in;
    // The first column with a name keeps it; a later one gets a colon and the lowest number that
    // gives a name no column has. For A, A, A:1, A:1 the second A finds A:1 held and becomes A:2,
    // and the second A:1 becomes A:1:1. The result says whether a name was repeated.
    EXPECT_EQ(h.uniquifySamples(), c.repeated);
    EXPECT_EQ(h.samples, c.out);
  }
}
