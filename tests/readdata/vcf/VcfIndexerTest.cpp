// VcfIndexerTest.cpp: indexes made in place and while copying (plain or
// BGZF, with or without a pool, from standard input) answer like tabix's;
// unsorted, short, truncated and unreadable inputs are refused by name.
#include "readdata/vcf/VcfIndexer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSamples{"S1"};

// A sorted VCF text of several contigs with long deletions.
std::string writeSource(const std::string& path, const std::vector<RefContig>& ref,
                        const std::vector<Site>& sites) {
  VCFWriter w("IndexTest");
  w.open(path);
  w.index()->setContigs(contigList(ref));
  VCFHeader h = makeHeader(ref, kSamples);
  w.writeHeader(h);
  VCFRecord r;
  for (std::size_t c = 0; c < ref.size(); ++c) {
    w.startContig(ref[c].name);
    for (const Site& s : sites) {
      if (s.contig != c) continue;
      fillRecord(r, ref, s, kSamples);
      r.write(w.out(), kSamples);
      w.cache().add(static_cast<std::uint32_t>(r.pos), static_cast<std::uint32_t>(r.end));
    }
    VCFWriter::Result done;
    w.endContig(done);
  }
  w.close();
  fs::remove(path + ".idx");
  return fileText(path);
}

std::string run(const std::string& command) {
  CommandResult r = runCommand(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.out;
}

std::string regionArgs(const std::vector<Region>& regions) {
  std::string args;
  for (const Region& r : regions) args += " " + r.text();
  return args;
}

std::string failure(const VcfIndexContext& context, const std::string& input, const char* output) {
  return vcftest::failure([&] { indexVcfFile(context, input.c_str(), output); });
}

}  // namespace

TEST(VcfIndexerTest, IndexesAnswerLikeTabix) {
  TempDir dir;
  RunningPool pool(3);
  const std::vector<RefContig> ref = makeReference({{"chr1", 200000}, {"chr2", 50000}, {"chr3", 9000}}, 6);
  const std::vector<Site> sites = makeSites(ref, 13, 70);
  const std::string src = dir.file("src.vcf");
  const std::string text = writeSource(src, ref, sites);
  const std::vector<Region> regions = makeRegions(ref, sites, 21);
  const std::string args = regionArgs(regions);

  // tabix's own index on a BGZF copy is the reference answer.
  const std::string peer = dir.file("peer.vcf.gz");
  run("bgzip -c " + src + " > " + peer + " && tabix -p vcf " + peer);
  const std::string expected = run("tabix " + peer + args);
  ASSERT_GT(expected.size(), 10000u);
  // And its per-contig record counts, as bcftools reads them.
  const std::string counts = run("bcftools index -s " + peer);

  // Copies to BGZF, with and without a pool, give the same text and an
  // index that answers the same.
  for (thread_coop* p : {static_cast<thread_coop*>(nullptr), pool.get()}) {
    const std::string copy = dir.file(p ? "pool.vcf.gz" : "copy.vcf.gz");
    indexVcfFile({"IndexTest", p}, src.c_str(), copy.c_str());
    EXPECT_SAME_TEXT(fileText(copy), text);
    EXPECT_SAME_TEXT(run("tabix " + copy + args), expected) << copy;
    EXPECT_EQ(run("bcftools index -s " + copy), counts) << copy;
  }
  // In place on a BGZF file: virtual offsets.
  const std::string inPlace = dir.file("inplace.vcf.gz");
  fs::copy_file(peer, inPlace);
  indexVcfFile({"IndexTest"}, inPlace.c_str(), nullptr);
  EXPECT_SAME_TEXT(run("tabix " + inPlace + args), expected);
  EXPECT_EQ(run("bcftools index -s " + inPlace), counts);
  // In place on plain text, and a BGZF input copied to plain text: .idx.
  const std::string plain = dir.file("plain.vcf");
  fs::copy_file(src, plain);
  indexVcfFile({"IndexTest"}, plain.c_str(), nullptr);
  const std::string unpacked = dir.file("unpacked.vcf");
  indexVcfFile({"IndexTest"}, peer.c_str(), unpacked.c_str());
  EXPECT_SAME_TEXT(fileText(unpacked), text);
  for (const std::string& path : {plain, unpacked}) {
    EXPECT_TRUE(fs::exists(path + ".idx"));
    for (const Region& r : regions) ASSERT_EQ(indexedLines(path, r), scannedLines(text, r)) << path << " " << r.text();
  }
  // From standard input.
  const std::string piped = dir.file("piped.vcf.gz");
  int saved = ::dup(0);
  int fd = ::open(src.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 0);
  ::close(fd);
  indexVcfFile({"IndexTest"}, "-", piped.c_str());
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_SAME_TEXT(run("tabix " + piped + args), expected);
  EXPECT_EQ(run("bcftools index -s " + piped), counts);

  // A file tabix itself was made for: htslib's test input, in place.
  if (haveSharedTestData()) {
    const std::string third = dir.file("test_nist.vcf.gz");
    fs::copy_file(sharedTestData("nucleus/nucleus/testdata/test_nist.b37_chr20_100kbp_at_10mb.vcf.gz"), third);
    indexVcfFile({"IndexTest"}, third.c_str(), nullptr);
    const std::string theirs = sharedTestData("nucleus/nucleus/testdata/test_nist.b37_chr20_100kbp_at_10mb.vcf.gz");
    const std::string spans = " chr20:10000000-10010000 chr20:10030000-10031000 chr20:10050001-10100000 chr20:1-2";
    EXPECT_SAME_TEXT(run("tabix " + third + spans), run("tabix " + theirs + spans));
  }
}

TEST(VcfIndexerTest, EdgesOfTheInput) {
  TempDir dir;
  const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=c,length=1000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // An empty input copied: an empty output and an index without contigs;
  // a header-only one likewise.
  writeFile(dir.file("empty.vcf"), "");
  indexVcfFile({"IndexTest"}, dir.file("empty.vcf").c_str(), dir.file("empty.out.vcf.gz").c_str());
  EXPECT_EQ(fileText(dir.file("empty.out.vcf.gz")), "");
  EXPECT_EQ(run("tabix -l " + dir.file("empty.out.vcf.gz")), "");
  writeFile(dir.file("head.vcf"), head);
  indexVcfFile({"IndexTest"}, dir.file("head.vcf").c_str(), nullptr);
  std::unique_ptr<GenomeIndex> index = GenomeIndex::create(dir.file("head.vcf"), GenomeIndex::Param{});
  ASSERT_TRUE(index->load(dir.file("head.vcf")));
  EXPECT_EQ(index->featureCount(), 0u);
  // An END reaches further than REF.
  writeFile(dir.file("end.vcf"), head + "c\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=500\n");
  indexVcfFile({"IndexTest"}, dir.file("end.vcf").c_str(), dir.file("end.vcf.gz").c_str());
  EXPECT_EQ(run("tabix " + dir.file("end.vcf.gz") + " c:450-460 | cut -f2"), "100\n");

  struct Case {
    const char* name;
    std::string body;
    std::string message;  // after the input's path
  };
  const Case cases[] = {
      {"contigs", head + "chr1\t5\t.\tA\tG\t.\t.\t.\nchr2\t5\t.\tA\tG\t.\t.\t.\nchr1\t7\t.\tA\tG\t.\t.\t.\n",
       " is not sorted at line 6 (chr1:7)"},
      {"positions", head + "c\t100\t.\tA\tG\t.\t.\t.\nc\t99\t.\tA\tG\t.\t.\t.\n", " is not sorted at line 5 (c:99)"},
      {"truncated", head + "c\t100\t.\tA\tG\t.\t.\t.\nc\t200\t.\tA\tG", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file(std::string(c.name) + ".vcf");
    writeFile(in, c.body);
    const std::string out = dir.file(std::string(c.name) + ".out.vcf.gz");
    std::string error = failure({"IndexTest"}, in, out.c_str());
    if (c.message.empty())
      EXPECT_NE(error.find("IndexTest: Truncated file " + in), std::string::npos) << error;
    else
      EXPECT_NE(error.find("IndexTest: Input file " + in + c.message), std::string::npos) << error;
    // No copy is left that could pass for a complete file, and no index.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".tbi"));
    EXPECT_NE(failure({"IndexTest"}, in, nullptr), "no error");
    EXPECT_FALSE(fs::exists(in + ".idx"));
  }
  writeFile(dir.file("short.vcf"), head + "c\t5\t.\n");
  EXPECT_NE(failure({"IndexTest"}, dir.file("short.vcf"), nullptr).find("IndexTest: Too few fields at line 4"),
            std::string::npos);
  EXPECT_NE(failure({"IndexTest"}, dir.file("absent.vcf"), nullptr)
                .find("IndexTest: Failed to open file " + dir.file("absent.vcf")),
            std::string::npos);
  EXPECT_NE(failure({"IndexTest"}, dir.file("head.vcf"), dir.file("missing/out.vcf.gz").c_str())
                .find("IndexTest: Failed to create file " + dir.file("missing/out.vcf.gz")),
            std::string::npos);
  EXPECT_THROW(indexVcfFile({"IndexTest"}, "-", nullptr), std::invalid_argument);
  EXPECT_THROW(indexVcfFile({"IndexTest"}, dir.file("head.vcf").c_str(), "-"), std::invalid_argument);
}
