// VCFSplitWriterTest.cpp: a multi-sample call set split into a sites file
// and sample-group files comes back whole when rejoined on RECID; every
// piece is indexed; the split of single lines, column by column.
#include "readdata/vcf/VCFSplitWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "readdata/index/LinearChrIndex.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunningPool.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSamples{"S1", "S2", "S3", "S4"};

std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> cols;
  for (std::size_t at = 0, tab;; at = tab + 1) {
    tab = line.find('\t', at);
    // After the last tab, tab is npos and the count tab - at is huge; substr cuts it to the rest
    // of the line. The break comes before at would wrap to 0, so n tabs give n + 1 columns, and an
    // empty line gives one empty column.
    cols.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) break;
  }
  return cols;
}

// Takes the columns from up to but not including to; to must not exceed cols.size(), as the access
// is unchecked.
std::string join(const std::vector<std::string>& cols, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += (i > from ? "\t" : "") + cols[i];
  return s;
}

// Writes the call set in shards through `w` (a GVCFWriter or a split
// writer); a shard's blocks are those of a caller that wrote only records.
void writeShards(GVCFWriter& w, const std::vector<RefContig>& ref, const std::vector<Site>& sites,
                 const TempDir& dir, thread_coop* pool, std::uint64_t seed) {
  std::unique_ptr<VCFWriter> temp = w.clone();
  if (pool) temp->enableAsync(pool);
  // The seed fixes where the shards are cut, so two calls with the same seed, reference and sites
  // hand both writers the same shards.
  Lcg rng(seed);
  VCFRecord r;
  for (std::size_t c = 0; c < ref.size(); ++c) {
    const std::int32_t length = static_cast<std::int32_t>(ref[c].bases.size());
    for (std::int32_t from = 0; from < length;) {
      // The 1 added gives a shard at least one base even when the draw is 0, so from moves on and
      // the loop ends.
      std::int32_t to = std::min(length, from + 1 + static_cast<std::int32_t>(rng.next(9000)));
      temp->open(dir.file("tmp"));
      temp->startContig(ref[c].name);
      GVCFWriter::Result result;
      bool any = false;
      for (const Site& s : sites) {
        // A site belongs to the shard that holds its start, even when it ends past to, so none is
        // written twice.
        if (s.contig != c || s.pos < from || s.pos >= to) continue;
        fillRecord(r, ref, s, kSamples);
        r.write(temp->out(), kSamples);
        temp->cache().add(static_cast<std::uint32_t>(r.pos), static_cast<std::uint32_t>(r.end));
        if (!any) result.head.clear(s.pos);
        any = true;
        // Set anew for each site, so the last one in the shard decides. With a site from 100 to
        // 105 the tail starts at 105 and ends at 100, its end before its start.
        result.tail.clear(0);
        result.tail.start = s.end();
        result.tail.end = s.pos;
        result.tail.refBases = {'N'};
      }
      if (!any) {
        result.head.clear(to);
        result.tail.clear(to);
      }
      temp->endContig(result);
      temp->close();
      // The temporary file must be ended and closed by now, since the merge gets it by name, and
      // the same path is written again for the next shard.
      w.mergeTempFile(&result, dir.file("tmp"));
      from = to;
    }
  }
}

VCFHeader splitHeader(const std::vector<RefContig>& ref) {
  VCFHeader h = makeHeader(ref, kSamples);
  // The split puts RECID into INFO. bcftools warns about keys the header does not define, and its
  // error output is expected to be empty below.
  h.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
  return h;
}

}  // namespace

// The main file and the group files rejoined on RECID give the lines the
// same shards give without a split; each piece's index answers regions.
TEST(VCFSplitWriterTest, RejoinedOnRecidGivesTheUnsplitRecords) {
  TempDir dir;
  RunningPool pool(3);
  const std::vector<RefContig> ref = makeReference({{"chr1", 50000}, {"chr2", 20000}}, 4);
  const std::vector<Site> sites = makeSites(ref, 12, 40);

  const std::string unsplit = dir.file("unsplit.vcf.gz");
  {
    GVCFWriter w("SplitTest");
    w.open(unsplit);
    w.index()->setContigs(contigList(ref));
    VCFHeader h = splitHeader(ref);
    w.writeHeader(h);
    writeShards(w, ref, sites, dir, nullptr, 3);
    w.close();
  }
  const std::vector<std::string> expected = dataLines(fileText(unsplit));
  ASSERT_GT(expected.size(), 1000u);

  // Group A: samples 0 and 2; B: 1; C: 3 (map order: byte order of paths).
  const std::map<std::string, std::vector<int>> groups{
      {dir.file("A.vcf"), {0, 2}}, {dir.file("B.vcf"), {1}}, {dir.file("C.vcf.gz"), {3}}};
  const std::string main = dir.file("main.vcf");
  {
    VCFSplitWriter w("SplitTest");
    w.open(main, groups);
    w.enableAsync(pool.get());
    w.index()->setContigs(contigList(ref));
    VCFHeader h = splitHeader(ref);
    w.writeHeader(h);
    writeShards(w, ref, sites, dir, pool.get(), 3);
    w.close();
  }
  const std::string mainText = fileText(main);
  EXPECT_NE(mainText.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos);
  const std::vector<std::string> mainLines = dataLines(mainText);
  ASSERT_EQ(mainLines.size(), expected.size());

  // RECID -> the group's line.
  std::vector<std::map<std::string, std::vector<std::string>>> byRecid;
  // Filled in the same order as byRecid, so index g means the same group in both.
  std::vector<std::vector<int>> members;
  for (const auto& [path, samples] : groups) {
    std::string text = fileText(path);
    std::string columnsLine = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int s : samples) columnsLine += "\t" + kSamples[s];
    EXPECT_NE(text.find("\n" + columnsLine + "\n"), std::string::npos) << path;
    auto& lines = byRecid.emplace_back();
    for (const std::string& line : dataLines(text)) {
      std::vector<std::string> cols = columns(line);
      ASSERT_EQ(cols.size(), 9 + samples.size()) << line;
      // Columns 2 to 6, ID to FILTER, are blanked in the group files; only CHROM, POS and RECID
      // tie a line to its record.
      EXPECT_EQ(join(cols, 2, 7), ".\t.\t.\t.\t.");
      lines[cols[7]] = cols;
    }
    // The lines are keyed by RECID, so a number given twice would leave fewer keys than records.
    EXPECT_EQ(lines.size(), expected.size()) << path;
    members.push_back(samples);
  }
  for (std::size_t i = 0; i < mainLines.size(); ++i) {
    std::vector<std::string> m = columns(mainLines[i]);
    ASSERT_EQ(m.size(), 8u);
    // RECID counts from 0 over the whole output, across shards and contigs, so it equals the
    // line's place in the main file.
    std::string recid = "RECID=" + std::to_string(i);
    // Undoes what the split did to INFO: RECID=12 alone stood for a dot, and from RECID=12;AC=1
    // the first 9 characters, semicolon included, are cut to leave AC=1.
    std::string info = m[7] == recid ? "." : m[7].substr(recid.size() + 1);
    ASSERT_EQ(m[7].substr(0, recid.size()), recid);
    std::vector<std::string> line(m.begin(), m.begin() + 7);
    line.push_back(info);
    std::vector<std::string> samples(kSamples.size());
    for (std::size_t g = 0; g < byRecid.size(); ++g) {
      const std::vector<std::string>& cols = byRecid[g].at(recid);
      EXPECT_EQ(join(cols, 0, 2), join(m, 0, 2));
      if (g == 0) line.push_back(cols[8]);
      // Puts the values back in the original sample order: group A holds samples 0 and 2, so its
      // column 10 (k = 1) goes to samples[2].
      for (std::size_t k = 0; k < members[g].size(); ++k) samples[members[g][k]] = cols[9 + k];
    }
    line.insert(line.end(), samples.begin(), samples.end());
    ASSERT_EQ(join(line, 0, line.size()), expected[i]);
  }

  std::string err;
  for (const std::string& path : {main, dir.file("A.vcf"), dir.file("C.vcf.gz")}) {
    runPeer("bcftools view -H " + path, dir.file("err"), err);
    EXPECT_EQ(err, "") << path;
  }

  // Every piece indexes each record over its whole span.
  for (const Region& r : makeRegions(ref, sites, 17)) {
    std::vector<std::string> hits = indexedLines(main, r);
    ASSERT_EQ(hits, scannedLines(mainText, r)) << r.text();
    std::set<std::string> wanted;
    for (const std::string& h : hits) wanted.insert(columns(h)[7].substr(0, columns(h)[7].find(';')));
    for (const auto& [path, samples] : groups) {
      std::set<std::string> got;
      // The group lines carry neither REF nor END, so their span cannot be told from their text.
      // The check is one-sided: each record found in the main file must be found here, and further
      // hits are allowed.
      for (const std::string& h : indexedLines(path, r, false)) got.insert(columns(h)[7]);
      for (const std::string& id : wanted) EXPECT_EQ(got.count(id), 1u) << path << " " << r.text() << " " << id;
    }
  }
}

// Single records through the split: INFO ".", END read from a long INFO,
// group columns and their line ends, header-like lines, an empty range.
TEST(VCFSplitWriterTest, ColumnsOfOneRecord) {
  TempDir dir;
  const std::string longInfo = "X=" + std::string(100000, 'x') + ";END=50000;Y=1";
  const std::vector<std::string> input{
      "c\t1000\t.\tA\tG\t30.00\tPASS\t.\tGT:DP\t0/1:3\t1/1:4\t0/0:5",
      "##inside=1",
      "c\t1000\t.\tA\t<DEL>\t.\t.\t" + longInfo + "\tGT\t0/1\t./.\t1/1",
  };
  const std::map<std::string, std::vector<int>> groups{{dir.file("A.vcf"), {0, 2}},
                                                       {dir.file("B.vcf"), {1}}};
  VCFSplitWriter w("SplitTest");
  w.open(dir.file("main.vcf"), groups);
  VCFHeader h;
  h.samples = {"s0", "s1", "s2"};
  w.writeHeader(h);
  std::unique_ptr<VCFWriter> temp = w.clone();
  temp->open(dir.file("tmp"));
  temp->startContig("c");
  for (const std::string& line : input) {
    std::string text = line + "\n";
    ASSERT_EQ(temp->out()->write(text.data(), text.size()), ssize_t(text.size()));
    // Both records are announced as 999 to 1000, also the deletion that runs to 50000, so its span
    // in the index can only come from END in the text. The line that starts with # is no record
    // and is not announced.
    if (line[0] != '#') temp->cache().add(999, 1000);
  }
  GVCFWriter::Result result;
  result.head.clear(999);
  temp->endContig(result);
  temp->close();
  w.mergeTempFile(&result, dir.file("tmp"));
  // A range that starts at its end writes nothing.
  GVCFWriter::Result none;
  temp->open(dir.file("tmp2"));
  temp->startContig("c");
  temp->endContig(none);
  temp->close();
  w.mergeTempFile(&none, dir.file("tmp2"));
  w.close();

  // The line ##inside=1 between the records takes no RECID: the deletion is number 1.
  EXPECT_EQ(dataLines(fileText(dir.file("main.vcf"))),
            (std::vector<std::string>{"c\t1000\t.\tA\tG\t30.00\tPASS\tRECID=0",
                                      "c\t1000\t.\tA\t<DEL>\t.\t.\tRECID=1;" + longInfo}));
  EXPECT_NE(fileText(dir.file("main.vcf")).find("\n##inside=1\n"), std::string::npos);
  EXPECT_EQ(dataLines(fileText(dir.file("A.vcf"))),
            (std::vector<std::string>{"c\t1000\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t0/1:3\t0/0:5",
                                      "c\t1000\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/1\t1/1"}));
  EXPECT_EQ(dataLines(fileText(dir.file("B.vcf"))),
            (std::vector<std::string>{"c\t1000\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t1/1:4",
                                      "c\t1000\t.\t.\t.\t.\t.\tRECID=1\tGT\t./."}));
  // The deletion is indexed to its END in all three outputs, though the
  // group files do not repeat it: the longest record of each .idx is it.
  for (const char* name : {"main.vcf", "A.vcf", "B.vcf"}) {
    LinearIndex index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(dir.file(name)));
    auto* c = dynamic_cast<LinearChrIndex*>(index.getContigIndex("c"));
    ASSERT_NE(c, nullptr) << name;
    // From the 0-based start 999 to END 50000 that is 49001 bases.
    EXPECT_EQ(c->longestFeature(), 50000 - 999) << name;
    EXPECT_EQ(c->featureCount(), 2) << name;
  }
}

TEST(VCFSplitWriterTest, CorruptedTemporaryFileStopsTheSplit) {
  TempDir dir;
  VCFSplitWriter w("SplitTest");
  w.open(dir.file("main.vcf"), {{dir.file("A.vcf"), {0}}});
  VCFHeader h;
  w.writeHeader(h);
  std::unique_ptr<VCFWriter> temp = w.clone();
  temp->open(dir.file("tmp"));
  temp->startContig("c");
  // The POS column is no number. The temporary writer takes the raw bytes as they are, so the
  // error shows only when the merge splits the line.
  const std::string bad = "c\tx12\t.\tA\tG\t.\t.\t.\tGT\t0/1\n";
  ASSERT_EQ(temp->out()->write(bad.data(), bad.size()), ssize_t(bad.size()));
  temp->cache().add(11, 12);
  GVCFWriter::Result result;
  result.head.clear(11);
  temp->endContig(result);
  temp->close();
  try {
    w.mergeTempFile(&result, dir.file("tmp"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The name given to the constructor is part of the message, which tells the user which program
    // stopped.
    EXPECT_NE(std::string(e.what()).find("SplitTest: Error splitting output"), std::string::npos)
        << e.what();
  }
}
