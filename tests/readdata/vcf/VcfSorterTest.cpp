// VcfSorterTest.cpp: lines in any order from many files come out sorted in
// line order, the same with and without a pool, indexed, with no temporary
// file left; chunk and bucket files, recorded as temporary; the owner sees
// every failure.
#include "readdata/vcf/VcfSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/files/RunFiles.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunFolders.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

struct Line {
  std::size_t contig;
  std::int32_t position;
  std::string text;  // with its newline
};

std::vector<std::string> contigNames(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("ctg" + std::to_string((i * 7) % n));
  return names;
}

std::vector<Contig> contigsOf(const std::vector<std::string>& names) {
  std::vector<Contig> list;
  for (const std::string& n : names) list.push_back({n.c_str(), 0, 100000});
  return list;
}

std::string body(const std::string& text) {
  std::string out;
  for (const std::string& l : dataLines(text)) out += l + "\n";
  return out;
}

}  // namespace

// Out-of-order lines on 16 of 300 contigs from several files: the output follows
// the contig list, then positions, then the line text; one pool of eight
// threads and none give the same bytes; the index answers; nothing is left
// in the temporary directory.
TEST(VcfSorterTest, SortsIntoLineOrder) {
  TempDir dir;
  RunningPool pool(8);
  const std::vector<std::string> names = contigNames(300);
  const std::vector<Contig> contigs = contigsOf(names);
  Lcg rng(12);
  std::vector<Line> lines;
  std::vector<std::string> inputs;
  for (int f = 0; f < 4; ++f) {
    std::string text = "##fileformat=VCFv4.2\n##source=input" + std::to_string(f) +
                       "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int i = 0; i < 3000; ++i) {
      std::size_t c = rng.next(40) == 0 ? 100 + rng.next(4) * 50 : rng.next(12);
      auto pos = static_cast<std::int32_t>(1 + rng.next(i % 2 ? 500 : 90000));
      std::string line = names[c] + "\t" + std::to_string(pos) + "\t.\t" +
                         std::string(1 + rng.next(rng.next(30) == 0 ? 400 : 2), 'A') + "\tG\t" +
                         std::to_string(rng.next(9)) + "\t.\t.\n";
      lines.push_back({c, pos, line});
      text += line;
    }
    text += "other\t5\t.\tA\tG\t.\t.\t.\nno tab here\n";
    // The last input ends without a newline: the line still counts.
    if (f == 3) {
      std::string last = names[0] + "\t77\t.\tA\tG\t.\t.\t.";
      lines.push_back({0, 77, last + "\n"});
      text += last;
    }
    inputs.push_back(dir.file("in" + std::to_string(f) + ".vcf"));
    writeFile(inputs.back(), text);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.position != b.position) return a.position < b.position;
    return a.text < b.text;
  });
  std::string expected;
  for (const Line& l : lines) expected += l.text;

  const std::string scratch = dir.file("scratch");
  fs::create_directory(scratch);
  std::string reference;
  for (const char* ext : {".vcf.gz", ".vcf"}) {
    for (thread_coop* p : {static_cast<thread_coop*>(nullptr), pool.get()}) {
      SCOPED_TRACE(std::string(ext) + (p ? " pool" : ""));
      const std::string out = dir.file(std::string("sorted") + (p ? "_pool" : "") + ext);
      sortVcfFiles("SortTest", contigs, inputs, out.c_str(), scratch, nullptr, p);
      const std::string text = fileText(out);
      ASSERT_EQ(body(text), expected);
      EXPECT_NE(text.find("##source=input0\n"), std::string::npos);  // the first input's header
      EXPECT_EQ(filesLeftIn(scratch), std::vector<std::string>{});
      if (std::string(ext) == ".vcf.gz") {
        if (reference.empty()) reference = text;
        EXPECT_SAME_TEXT(text, reference);
        EXPECT_TRUE(fs::exists(out + ".tbi"));
        std::string err;
        runPeer("bcftools view -H " + out, dir.file("err"), err);
        EXPECT_EQ(err, "");
        EXPECT_SAME_TEXT(runCommand("tabix " + out + " " + names[3] + ":400-500").out,
                         runCommand("bgzip -dc " + out + " | awk '$1==\"" + names[3] +
                             "\" && $2<=500 && $2+length($4)>400'").out);
      } else {
        EXPECT_TRUE(fs::exists(out + ".idx"));
        Region r{names[5], 1000, 30000};
        EXPECT_EQ(indexedLines(out, r), scannedLines(text, r));
      }
    }
  }
}

// Chunk and bucket files: named after the output, in the run's folder beside
// it without a temporary directory; a new chunk after chunk-size lines;
// buckets without lines write nothing; without a header the contigs make one.
TEST(VcfSorterTest, ChunksBucketsAndTheDefaultHeader) {
  TempDir dir;
  const std::vector<std::string> names{"c0", "c1", "c2", "c3", "c4"};
  const std::vector<Contig> contigs = contigsOf(names);
  const std::string out = dir.file("out.vcf");
  VcfSorter sorter("SortTest", contigs, out, 3, 3);  // buckets {c0, c1}, {c2, c3}, {c4}
  std::string text;
  for (int i = 7; i >= 1; --i) text += "c1\t" + std::to_string(i * 10) + "\t.\tA\tG\t.\t.\t.\n";
  text += "c4\t5\t.\tA\tG\t.\t.\t.\n";
  vcftest::StringStream in(text);
  sorter.add(in);
  // In the run's folder, each under a name of its own: "_" and six random
  // characters last.
  std::vector<std::string> chunks;
  for (const std::string& file : filesLeftIn(dir.path())) {
    EXPECT_TRUE(inRunFolderOf(dir.file(file), dir.path())) << file;
    const std::string name = fs::path(file).filename().string();
    EXPECT_EQ(name.size() > 7 ? name[name.size() - 7] : ' ', '_') << name;
    chunks.push_back(name.substr(0, name.size() - 7));
  }
  EXPECT_EQ(chunks,
            (std::vector<std::string>{"out.vcf_tmp_0_0", "out.vcf_tmp_0_1", "out.vcf_tmp_0_2", "out.vcf_tmp_2_0"}));
  sorter.finish();
  EXPECT_EQ(filesLeftIn(dir.path()), (std::vector<std::string>{"out.vcf", "out.vcf.idx"}));
  const std::string result = fileText(out);
  EXPECT_NE(result.find("##contig=<ID=c0,length=100000,assembly=unknown>\n##contig=<ID=c1,"), std::string::npos);
  std::string expected;
  for (int i = 1; i <= 7; ++i) expected += "c1\t" + std::to_string(i * 10) + "\t.\tA\tG\t.\t.\t.\n";
  EXPECT_EQ(body(result), expected + "c4\t5\t.\tA\tG\t.\t.\t.\n");
}

// A compressed output's bucket of one chunk skips the merge: it gives the
// bytes (output and index) that merging its lines from several chunks gives,
// and refuses a line the merge would (too few columns) with the merge's error,
// leaving no file behind.
TEST(VcfSorterTest, OneChunkBucketWritesWhatAMergeWrites) {
  TempDir dir;
  const std::vector<std::string> names{"c0", "c1", "c2"};
  const std::vector<Contig> contigs = contigsOf(names);
  std::string text;
  for (int i = 9; i >= 1; --i) {
    text += names[static_cast<std::size_t>(i % 3)] + "\t" + std::to_string(i * 37 % 100 + 1) + "\t.\tA\tG\t.\t.\t.\n";
    text += "c1\t" + std::to_string(i * 11) + "\t.\tA\tG\t.\t.\tEND=" + std::to_string(i * 11 + 500) + "\n";
  }
  text += "c0\t5\t.\tA\tG\t.\t.\t.\nc0\t5\t.\tA\tG\t.\t.\t.\n";  // a line twice
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string merged[2], index[2];
  for (int k = 0; k < 2; ++k) {
    const std::int32_t chunkSize = k == 0 ? 2 : 1000;  // several chunks a bucket, then one
    const std::string out = dir.file("out" + std::to_string(chunkSize) + ".vcf.gz");
    VcfSorter sorter("SortTest", contigs, out, chunkSize, 2);
    vcftest::StringStream in(text);
    sorter.add(in);
    sorter.finish();
    merged[k] = bytes(out);
    index[k] = bytes(out + ".tbi");
    EXPECT_EQ(dataLines(fileText(out)).size(), 20u);
  }
  EXPECT_EQ(merged[0], merged[1]);
  EXPECT_EQ(index[0], index[1]);
  for (std::int32_t chunkSize : {2, 1000}) {
    SCOPED_TRACE(chunkSize);
    TempDir bad;
    VcfSorter sorter("SortTest", contigs, bad.file("bad.vcf.gz"), chunkSize, 2);
    vcftest::StringStream in("c0\t5\tx\nc0\t7\t.\tA\tG\t.\t.\t.\nc0\t9\t.\tA\tG\t.\t.\t.\n");
    sorter.add(in);
    // The chunk is named: hidden, after the output, with a random part.
    const std::string message = failure([&] { sorter.finish(); });
    EXPECT_EQ(message.rfind("Error: SortTest: " + bad.path() + "/.kestrova-unfinished-", 0), 0u) << message;
    EXPECT_NE(message.find("/bad.vcf.gz_tmp_0_0_"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(" is corrupted")) << message;
    EXPECT_EQ(filesLeftIn(bad.path()), std::vector<std::string>{});
  }
}

// The owner sees failures; a sorter dropped without finish writes nothing,
// removes its chunks and says so.
TEST(VcfSorterTest, FailuresReachTheOwner) {
  TempDir dir;
  const std::vector<std::string> names{"c0"};
  const std::vector<Contig> contigs = contigsOf(names);
  const std::string line = "c0\t5\t.\tA\tG\t.\t.\t.\n";
  {
    VcfSorter dropped("SortTest", contigs, dir.file("never.vcf"), 10, 4);
    vcftest::StringStream in(line);
    dropped.add(in);
    testing::internal::CaptureStderr();
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("never.vcf"), std::string::npos);
  EXPECT_EQ(filesLeftIn(dir.path()), std::vector<std::string>{});

  // A temporary directory where no chunk can be made.
  VcfSorter noTemp("SortTest", contigs, dir.file("out.vcf"), 10, 4);
  noTemp.tempDir = dir.file("missing");
  vcftest::StringStream in(line);
  EXPECT_NE(failure([&] { noTemp.add(in); }).find("SortTest: Cannot not open file"), std::string::npos);

  // An output that cannot be written: finish throws, nothing is left.
  VcfSorter badOut("SortTest", contigs, dir.file("missing/out.vcf"), 10, 4);
  badOut.tempDir = dir.path();
  vcftest::StringStream again(line);
  badOut.add(again);
  EXPECT_NE(failure([&] { badOut.finish(); }).find("Failed to open output file " + dir.file("missing/out.vcf")),
            std::string::npos);
  EXPECT_EQ(filesLeftIn(dir.path()), std::vector<std::string>{});
  EXPECT_NE(failure([&] {
              sortVcfFiles("SortTest", contigs, {dir.file("absent.vcf")}, dir.file("x.vcf").c_str(), "", nullptr,
                           nullptr);
            }).find("Failed to open file " + dir.file("absent.vcf")),
            std::string::npos);
}

// Chunk files are the run's own: a run that fails or is stopped while they
// exist removes them. (The end of a failing run is for a process about to
// end, so it runs in a child.)
TEST(VcfSorterTest, ChunksGoWithAFailingRunsCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::vector<std::string> names{"c0", "c1"};
  const std::vector<Contig> contigs = contigsOf(names);
  EXPECT_EXIT(
      {
        VcfSorter sorter("SortTest", contigs, dir.file("out.vcf"), 2, 2);
        sorter.tempDir = dir.path();
        vcftest::StringStream in("c1\t30\t.\tA\tG\t.\t.\t.\nc0\t20\t.\tA\tG\t.\t.\t.\nc0\t10\t.\tA\tG\t.\t.\t.\n");
        sorter.add(in);
        const bool made = filesLeftIn(dir.path()).size() == 2;
        RunFiles::abandon();
        std::_Exit(made && fs::is_empty(dir.path()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
