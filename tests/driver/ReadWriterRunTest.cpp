// ReadWriterRunTest.cpp: whole kestrova runs of the ReadWriter algorithm,
// checked with samtools and Picard: the output holds the input's records in
// order with a valid index and the expected header; 1 and 8 threads give the
// same bytes; intervals write each read once; complementary shards split the
// reads between them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunTool.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/record/BamRecord.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";
const std::string kOwnPg =
    "@PG\tID:kestrova-ReadWriter\tCL:%CL%\tPN:kestrova-ReadWriter\tPP:%PP%\tVN:kestrova-genomics-201808.07";

std::string sh(const std::string& command) {
  ToolResult r = runTool("/bin/sh", {"-c", command});
  if (r.status != 0) throw std::runtime_error("failed: " + command + "\n" + r.err);
  return r.out;
}

// Runs kestrova in `dir` (so that the output name in the @PG line is the same
// everywhere) and expects success.
void kestrova(const std::string& dir, std::vector<std::string> args) {
  std::string cmd = "cd '" + dir + "' && '" KESTROVA_BINARY "' --temp_dir '" + dir + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  ToolResult r = runTool("/bin/sh", {"-c", cmd});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string lines(const std::string& text, const char* prefix) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// A SAM header line's items after the record type and ID in name order, as
// output headers write them.
std::string canonicalLines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> items;
    for (std::size_t i = 0, tab; i <= line.size(); i = tab + 1) {
      tab = line.find('\t', i);
      if (tab == std::string::npos) tab = line.size();
      items.push_back(line.substr(i, tab - i));
    }
    auto rest = std::stable_partition(items.begin() + 1, items.end(),
                                      [](const std::string& item) { return item.rfind("ID:", 0) == 0; });
    std::sort(rest, items.end());
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "\t" : "") + items[i];
    out += "\n";
  }
  return out;
}

// Compressed size of the header blocks: the header ends at a block boundary,
// so blocks are counted (by their ISIZE trailers) until the header's bytes are.
std::size_t headerBlocksSize(const std::string& path) {
  BAMImpl bam(path);
  bam.openFile("r");
  bam.readHeader();
  const BamHeader* h = bam.header();
  std::size_t want = 12 + h->text_length;
  for (int i = 0; i < h->n_targets; ++i) want += 9 + std::strlen(h->target_names[i]);
  const std::string b = readFile(path);
  std::size_t at = 0, got = 0;
  while (got < want && at + 18 <= b.size()) {
    std::size_t size = (static_cast<uint8_t>(b[at + 16]) | static_cast<uint8_t>(b[at + 17]) << 8) + 1u;
    const auto* isize = reinterpret_cast<const uint8_t*>(b.data() + at + size - 4);
    got += isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<std::size_t>(isize[3]) << 24;
    at += size;
  }
  EXPECT_EQ(got, want) << path;
  return at;
}

// Every offset of `a`'s index shifted by `shift` bytes gives `b`'s index.
void expectShiftedIndex(const std::string& a, const std::string& b, int64_t shift) {
  BamIndex x(a), y(b);
  x.load(a);
  y.load(b);
  ASSERT_EQ(x.nRef, y.nRef);
  EXPECT_EQ(x.nNoCoor, y.nNoCoor);
  auto moved = [&](uint64_t v) { return v == 0 ? 0 : v + (static_cast<uint64_t>(shift) << 16); };
  for (int32_t t = 0; t < x.nRef; ++t) {
    ASSERT_EQ(x.bins(t).size(), y.bins(t).size());
    for (const auto& [bin, chunks] : x.bins(t)) {
      std::vector<BamIndex::Chunk> want(chunks.begin(), chunks.end());
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (bin == BamIndex::kPseudoBin && i == 1) continue;  // counts
        want[i] = {moved(want[i].first), moved(want[i].second)};
      }
      ASSERT_TRUE(y.bins(t).contains(bin)) << "contig " << t << " bin " << bin;
      const auto got = y.bins(t).chunks(bin);
      EXPECT_EQ(std::vector<BamIndex::Chunk>(got.begin(), got.end()), want) << "contig " << t << " bin " << bin;
    }
    const auto xl = x.linear(t), yl = y.linear(t);
    std::vector<uint64_t> lin(xl.begin(), xl.end());
    for (uint64_t& v : lin) v = moved(v);
    EXPECT_EQ(std::vector<uint64_t>(yl.begin(), yl.end()), lin);
  }
}

std::vector<std::string> someRegions() {
  return {"chr1:1-1",         "chr1:100-5000", "chr1:59000-60000", "chr2:20000-20100",
          "chr2:1-40000",     "chr3:777-778",  "chr3:24000-25000", "chr4",
          "chr1:30000-30001", "*"};
}

// The output's records, index and header against the input and samtools.
void checkOutput(const std::string& out, const std::string& input, const std::string& commandLine) {
  SCOPED_TRACE(out);
  sh("samtools quickcheck -v '" + out + "'");
  EXPECT_SAME_TEXT(sh("samtools view '" + out + "'"), sh("samtools view '" + input + "'"));
  EXPECT_EQ(sh("samtools idxstats '" + out + "'"), sh("samtools idxstats '" + input + "'"));
  std::string regions;
  for (const std::string& r : someRegions()) regions += " '" + r + "'";
  sh("samtools index '" + out + "' '" + out + ".theirs.bai'");
  EXPECT_SAME_TEXT(sh("samtools view -X '" + out + "' '" + out + ".bai'" + regions),
                   sh("samtools view -X '" + out + "' '" + out + ".theirs.bai'" + regions));

  // The input's header but @HD (ours: 1.5, coordinate) and our @PG line.
  std::string inHeader = sh("samtools view --no-PG -H '" + input + "'");
  std::string outHeader = sh("samtools view --no-PG -H '" + out + "'");
  EXPECT_EQ(lines(outHeader, "@HD"), "@HD\tVN:1.5\tSO:coordinate\n");
  for (const char* type : {"@SQ", "@RG", "@CO"}) EXPECT_EQ(lines(outHeader, type), lines(inHeader, type)) << type;
  std::string pg = canonicalLines(lines(inHeader, "@PG"));
  std::string own = kOwnPg;
  own.replace(own.find("%CL%"), 4, commandLine);
  own.replace(own.find("%PP%"), 4, "samtools");
  EXPECT_EQ(lines(outHeader, "@PG"), pg + own + "\n");
}

}  // namespace

TEST(ReadWriterRunTest, CopiesSortedIndexedWithTheSameBytesForAnyThreadCount) {
  for (const char* name : {"short.bam", "long.bam"}) {
    SCOPED_TRACE(name);
    const std::string input = kData + name;
    TempDir one, eight;
    // Small shards, so that contigs are cut into several parts.
    kestrova(one.path(), {"-t", "1", "-r", kRef, "-i", input, "--traverse_param", "7000/1000", "--algo",
                          "ReadWriter", "out.bam"});
    kestrova(eight.path(), {"-t", "8", "-r", kRef, "-i", input, "--traverse_param", "7000/1000", "--algo",
                            "ReadWriter", "out.bam"});
    const std::string cl = std::string(KESTROVA_BINARY) + " --temp_dir " + eight.path() + " -t 8 -r " + kRef +
                           " -i " + input + " --traverse_param 7000/1000 --algo ReadWriter out.bam";
    checkOutput(eight.file("out.bam"), input, cl);

    // The header differs in its command line only; everything after it is
    // the same bytes, and the index the same up to the header's size.
    std::size_t h1 = headerBlocksSize(one.file("out.bam")), h8 = headerBlocksSize(eight.file("out.bam"));
    EXPECT_SAME_TEXT(readFile(one.file("out.bam")).substr(h1), readFile(eight.file("out.bam")).substr(h8));
    expectShiftedIndex(one.file("out.bam"), eight.file("out.bam"), static_cast<int64_t>(h8) - static_cast<int64_t>(h1));
    // No shard part is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(eight.path()), fs::directory_iterator()), 3);  // bam, bai, theirs

    // long.bam carries aux values Picard refuses (unsigned 32-bit ones), so
    // Picard judges the short-read copy only.
    if (std::string(name) != "short.bam") continue;
    ToolResult picard = runTool("/bin/sh", {"-c", "PicardCommandLine ValidateSamFile I='" + eight.file("out.bam") +
                                                      "' MODE=SUMMARY 2>&1"});
    EXPECT_EQ(picard.status, 0) << picard.out;
    EXPECT_NE(picard.out.find("No errors found"), std::string::npos) << picard.out;
  }
}

TEST(ReadWriterRunTest, MergesTwoInputsAndTheirHeaders) {
  TempDir dir;
  const std::string input = kData + "short.bam";
  // The same reads split in two, with @SQ attributes and @PG chains of their own.
  std::string header = sh("samtools view --no-PG -H '" + input + "'");
  std::string h1, h2;
  for (const std::string& line : {lines(header, "@HD"), lines(header, "@SQ"), lines(header, "@RG"),
                                  lines(header, "@PG")}) {
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t end = line.find('\n', at);
      std::string l = line.substr(at, end - at);
      at = end + 1;
      if (l.rfind("@SQ", 0) == 0) {
        h1 += l + "\tUR:file:ref.fa\n";
        h2 += l + "\tAS:test\tUR:file:other.fa\n";
      } else {
        h1 += l + "\n";
        h2 += l + "\n";
      }
    }
  }
  h2 += "@PG\tID:md\tPN:markdup\tPP:samtools\tCL:markdup in.bam\n@CO\tsecond input\n";
  std::ofstream(dir.file("h1.sam")) << h1;
  std::ofstream(dir.file("h2.sam")) << h2;
  sh("cd '" + dir.path() + "' && samtools view --no-PG '" + input + "' | awk 'NR % 2 == 1' | cat h1.sam - | " +
     "samtools view --no-PG -b -o in1.bam - && samtools index in1.bam");
  sh("cd '" + dir.path() + "' && samtools view --no-PG '" + input + "' | awk 'NR % 2 == 0' | cat h2.sam - | " +
     "samtools view --no-PG -b -o in2.bam - && samtools index in2.bam");

  kestrova(dir.path(), {"-t", "4", "-r", kRef, "-i", "in1.bam", "-i", "in2.bam", "--algo", "ReadWriter", "out.bam"});
  const std::string out = dir.file("out.bam");
  sh("samtools quickcheck -v '" + out + "'");
  EXPECT_SAME_TEXT(sh("samtools view '" + out + "' | sort"), sh("samtools view '" + input + "' | sort"));
  EXPECT_EQ(sh("samtools idxstats '" + out + "'"), sh("samtools idxstats '" + input + "'"));
  std::string outHeader = sh("samtools view --no-PG -H '" + out + "'");
  EXPECT_EQ(lines(outHeader, "@SQ\tSN:chr2"), "@SQ\tSN:chr2\tLN:40000\tAS:test\tUR:file:ref.fa\n");
  EXPECT_EQ(lines(outHeader, "@CO"), "@CO\tsecond input\n");
  std::string pg = lines(outHeader, "@PG");
  const std::string cl = std::string(KESTROVA_BINARY) + " --temp_dir " + dir.path() + " -t 4 -r " + kRef +
                         " -i in1.bam -i in2.bam --algo ReadWriter out.bam";
  std::string ownMd = kOwnPg, ownSt = kOwnPg;
  ownMd.replace(ownMd.find("%CL%"), 4, cl).replace(ownMd.find("%PP%"), 4, "md");
  ownSt.replace(ownSt.find("%CL%"), 4, cl).replace(ownSt.find("%PP%"), 4, "samtools");
  ownSt.replace(ownSt.find("ID:kestrova-ReadWriter"), 22, "ID:kestrova-ReadWriter_1");
  EXPECT_NE(pg.find("@PG\tID:md\tCL:markdup in.bam\tPN:markdup\tPP:samtools\n"), std::string::npos) << pg;
  EXPECT_EQ(lines(pg, "@PG\tID:kestrova"), ownMd + "\n" + ownSt + "\n");
  EXPECT_EQ(lines(pg, "@PG\tID:bwa").size() > 0 && lines(pg, "@PG\tID:samtools").size() > 0, true) << pg;
  EXPECT_EQ(std::count(pg.begin(), pg.end(), '\n'), 5) << pg;  // bwa and samtools merged
}

TEST(ReadWriterRunTest, IntervalsWriteEachReadOnceAndShardsSplitTheReads) {
  TempDir dir;
  const std::string input = kData + "short.bam";
  // Two intervals closer than a read's length: reads overlapping both come once.
  kestrova(dir.path(), {"-t", "3", "-r", kRef, "-i", input, "--interval", "chr1:1001-2000,chr1:2051-3000,chr3:100-900",
                        "--algo", "ReadWriter", "iv.bam"});
  sh("samtools quickcheck -v '" + dir.file("iv.bam") + "'");
  std::string got = sh("samtools view '" + dir.file("iv.bam") + "'");
  EXPECT_EQ(got, sh("samtools view -M '" + input + "' chr1:1001-2000 chr1:2051-3000 chr3:100-900"));
  EXPECT_GT(got.size(), 0u);

  // Two runs owning complementary parts of the genome hold every read once
  // between them, the second one's unplaced reads last.
  kestrova(dir.path(), {"-t", "4", "-r", kRef, "-i", input, "--traverse_param", "9000/1000", "--shard",
                        "chr1:1-30000", "--algo", "ReadWriter", "s1.bam"});
  kestrova(dir.path(), {"-t", "4", "-r", kRef, "-i", input, "--traverse_param", "9000/1000", "--shard",
                        "chr1:30001-60000,chr2,chr3,chr4,NO_COOR", "--algo", "ReadWriter", "s2.bam"});
  for (const char* part : {"s1.bam", "s2.bam"}) {
    sh("samtools quickcheck -v '" + dir.file(part) + "'");
    sh("samtools index '" + dir.file(part) + "' '" + dir.file(part) + ".theirs.bai'");
    std::string regions = " chr1:29900-30100 chr1:1-60000 chr2 '*'";
    EXPECT_SAME_TEXT(sh("samtools view -X '" + dir.file(part) + "' '" + dir.file(part) + ".bai'" + regions),
                     sh("samtools view -X '" + dir.file(part) + "' '" + dir.file(part) + ".theirs.bai'" + regions));
    std::string pg = lines(sh("samtools view --no-PG -H '" + dir.file(part) + "'"), "@PG\tID:kestrova");
    EXPECT_NE(pg.find(" --algo ReadWriter KESTROVA_SHARDED_BAM_OUTPUT\t"), std::string::npos) << pg;
    EXPECT_EQ(pg.find("--shard"), std::string::npos) << pg;
  }
  EXPECT_SAME_TEXT(sh("samtools view '" + dir.file("s1.bam") + "'; samtools view '" + dir.file("s2.bam") + "'"),
                   sh("samtools view '" + input + "'"));
}

// Runs that fail while writing: a file-size limit of 100 KB (with SIGXFSZ
// ignored, so a write past it fails with EFBIG) cuts a shard part, or, with
// small shards whose parts stay below it, only the final output. Each reports
// one error and leaves no part, index, job directory or unfinished output
// behind.
TEST(ReadWriterRunTest, FailedRunsLeaveNoPartsAndReportOnce) {
  struct Case {
    const char* shardSize;
    const char* threads;
    bool tempDir;
    const char* error;
  };
  const Case cases[] = {
      // A cut part is named as the output the user gave.
      {"1000000", "1", false, "Error: Failed to write to out.bam: File too large"},
      {"1000000", "4", false, "Error: Failed to write to out.bam: File too large"},
      {"1000000", "4", true, "Error: Failed to write to " },
      // Writing or closing, as the writer thread's timing has it.
      {"10000", "4", false, " file out.bam"},
      {"10000", "4", true, " file out.bam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("shards ") + c.shardSize + ", -t " + c.threads + (c.tempDir ? ", temp dir" : ""));
    TempDir dir;
    std::string cmd = std::string("trap '' XFSZ; ulimit -f 100 && cd '") + dir.path() + "' && exec '" KESTROVA_BINARY
                      "' -t " + c.threads + " --traverse_param " + c.shardSize + " -r '" + kRef + "' -i '" + kData +
                      "short.bam'";
    if (c.tempDir) cmd += " --temp_dir '" + dir.path() + "'";
    ToolResult r = runTool("/bin/sh", {"-c", cmd + " --algo ReadWriter out.bam"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".kestrova-unfinished-"), std::string::npos) << r.err;
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = r.err.find("Error: ", at)) != std::string::npos; ++at) ++errors;
    EXPECT_EQ(errors, 1u) << r.err;
    EXPECT_EQ(r.err.find("\n\n"), std::string::npos) << r.err;

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{});
  }
}

// An output that is a device (here a node of the null device) gets no index
// beside it, in either format.
TEST(ReadWriterRunTest, DeviceOutputGetsNoIndexBesideIt) {
  TempDir dir;
  const std::string null = dir.file("null");
  if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "making device nodes needs root";
  for (const char* format : {"bam", "cram"}) {
    SCOPED_TRACE(format);
    ToolResult r = runTool(KESTROVA_BINARY, {"-t", "4", "-r", kRef, "-i", kData + "short.bam", "--temp_dir",
                                             dir.path(), "--algo", "ReadWriter", "--output_format", format, null});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file(null));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"null"});
  }
}

// An output that cannot be opened is named itself, not a part of it, at start-up.
TEST(ReadWriterRunTest, OutputThatCannotBeOpenedIsNamed) {
  TempDir dir;
  const std::string out = dir.file("missing/out.bam");
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", kRef, "-i", kData + "short.bam", "--algo", "ReadWriter", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ReadWriter: cannot create output file " + out + ": No such file or directory\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("_-1"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A CRAM input gives the very bytes (BAM and index) that its BAM form gives:
// the CRAM of short.bam, and the BAM samtools decodes from it (MD/NM made
// from the reference), each run as "in" from the same folder, so that the
// command lines match too. Small shards make the CRAM handle seek through
// its .crai.
TEST(ReadWriterRunTest, CramInputGivesTheSameBamAsItsBamForm) {
  const std::string cram = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/short.cram";
  TempDir dir;
  auto run = [&](const char* threads, const std::string& keep) {
    kestrova(dir.path(), {"-t", threads, "-r", kRef, "-i", "in", "--traverse_param", "7000/1000", "--algo",
                          "ReadWriter", "out.bam"});
    fs::rename(dir.file("out.bam"), dir.file(keep));
    fs::rename(dir.file("out.bam.bai"), dir.file(keep + ".bai"));
  };
  sh("cd '" + dir.path() + "' && cp '" + cram + "' in && cp '" + cram + ".crai' in.crai");
  run("8", "cram8.bam");
  run("1", "cram1.bam");
  sh("cd '" + dir.path() + "' && rm in in.crai && samtools view --no-PG -b -T '" + kRef + "' -o in '" + cram +
     "' && samtools index -b in in.bai");
  run("8", "bam8.bam");
  run("1", "bam1.bam");
  for (const char* threads : {"8", "1"}) {
    SCOPED_TRACE(threads);
    std::string ours = dir.file(std::string("cram") + threads + ".bam");
    std::string theirs = dir.file(std::string("bam") + threads + ".bam");
    EXPECT_SAME_TEXT(readFile(ours), readFile(theirs));
    EXPECT_SAME_TEXT(readFile(ours + ".bai"), readFile(theirs + ".bai"));
  }
  EXPECT_EQ(sh("samtools view '" + dir.file("cram8.bam") + "' | wc -l"), "5120\n");
}

// Files of reads without a contig alone, as each writer writes and indexes
// them, are read as samtools reads them: htsjdk's CRAM with its .cram.bai
// (no contig data; every run failed "Failed to rewind cram file ...: cram read
// error") or a samtools .crai, htsjdk's BAM and .bai, samtools' CRAM and BAM
// with their indexes, and the CRAM (with its .crai or its .bai alone) and BAM
// that ReadWriter writes of them.
TEST(ReadWriterRunTest, FilesOfReadsWithoutAContigAloneAreReadAsSamtoolsReadsThem) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/";
  const std::string ref = data + "htsjdk.fa";
  TempDir dir;
  auto records = [&](const std::string& file) {
    return sh("samtools view --no-PG -T '" + ref + "' '" + file + "'");
  };
  auto stage = [&](const std::string& from, const std::string& name, const std::vector<std::string>& indexes) {
    fs::create_directories(dir.file(name));
    const std::string to = dir.file(name + "/" + fs::path(from).filename().string());
    fs::copy_file(from, to);
    for (const std::string& suffix : indexes) fs::copy_file(from + suffix, to + suffix);
    return to;
  };
  const std::string expected = records(data + "unplaced_samtools.bam");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 5);
  kestrova(dir.path(), {"-r", ref, "-i", data + "unplaced_samtools.bam", "--algo", "ReadWriter", "ours.cram",
                        "--algo", "ReadWriter", "ours.bam"});
  std::vector<std::string> inputs = {
      stage(data + "unplaced_htsjdk.cram", "htsjdk_bai", {".bai"}),
      stage(data + "unplaced_htsjdk.bam", "htsjdk_bam", {}),
      stage(data + "unplaced_samtools.cram", "samtools_cram", {".crai"}),
      stage(data + "unplaced_samtools.bam", "samtools_bam", {".bai"}),
      stage(dir.file("ours.cram"), "ours_crai", {".crai"}),
      stage(dir.file("ours.cram"), "ours_bai", {".bai"}),
      stage(dir.file("ours.bam"), "ours_bam", {".bai"}),
  };
  fs::copy_file(data + "unplaced_htsjdk.bai", dir.file("htsjdk_bam/unplaced_htsjdk.bai"));
  inputs.push_back(stage(data + "unplaced_htsjdk.cram", "htsjdk_crai", {}));
  sh("samtools index '" + inputs.back() + "'");
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_SAME_TEXT(records(input), expected);
    kestrova(dir.path(), {"-t", "2", "-r", ref, "-i", input, "--algo", "ReadWriter", "copy.bam"});
    EXPECT_SAME_TEXT(records(dir.file("copy.bam")), expected);
  }
}

namespace {

// Whole-file ReadWriter runs over `input` (in `dir`), in one shard a contig
// and in shards of 7 kb, write what samtools reads of the whole file, which
// holds `reads` records (a CRAM's MD and NM decoded, as a run does).
void expectWholeFileRunsReadAll(const std::string& dir, const std::string& input, long reads) {
  const std::string path = dir + "/" + input;
  const std::string expected = sh("samtools view --no-PG -T '" + kRef + "' '" + path + "'");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), reads);
  for (const char* shards : {"100000", "7000/1000"}) {
    kestrova(dir, {"-t", "3", "-r", kRef, "-i", input, "--traverse_param", shards, "--algo", "ReadWriter", "out.bam"});
    EXPECT_SAME_TEXT(sh("samtools view --no-PG '" + dir + "/out.bam'"), expected);
  }
}

}  // namespace

// An index that lost a line of a .crai (a contig's first slice, the reads
// without a contig), a bin of a .bai or of a CRAM's .bai (a contig's first, a
// window's) loses no read of a whole-file run (1,800 of 2,000, or 800 of
// 2,000, were written at exit 0), whatever the shards, as samtools reads the
// whole file.
TEST(ReadWriterRunTest, AnIndexThatLostLinesOrBinsLosesNoReadOfAWholeFileRun) {
  const std::string data = std::string(KESTROVA_TEST_DATA) + "/readdata/";
  TempDir dir;
  auto check = [&](const std::string& input, const char* what) {
    SCOPED_TRACE(what);
    expectWholeFileRunsReadAll(dir.path(), input, 5120);
  };
  // A .bai (of a BAM, or of a CRAM beside it) without bins of a contig: its
  // first one, or the one of a 16 kb window.
  using bamtest::dropBins;

  const std::string cram = data + "cram/short.cram";
  fs::copy_file(cram, dir.file("in.cram"));
  // Line 11 is chr2's first slice, 22 the reads without a contig.
  for (const char* lost : {"1d", "11d", "22d", "11,12d;22d"}) {
    sh("gzip -dc '" + cram + ".crai' | sed '" + lost + "' > '" + dir.file("in.cram.crai") + "'");
    check("in.cram", lost);
  }
  // short.bam's chr1 has bins 585 and 4683, chr2 585 and 4682.
  fs::copy_file(data + "bam/short.bam", dir.file("in.bam"));
  for (auto [tid, bins] : std::vector<std::pair<int32_t, std::vector<uint32_t>>>{{0, {585}}, {0, {4683}}, {1, {585}}}) {
    fs::copy_file(data + "bam/short.bam.bai", dir.file("in.bam.bai"), fs::copy_options::overwrite_existing);
    dropBins(dir.file("in.bam"), tid, bins);
    check("in.bam", ("a .bai without bin " + std::to_string(bins[0]) + " of contig " + std::to_string(tid)).c_str());
  }
  // ReadWriter's CRAM of small slices and its .bai: each contig's first bin.
  fs::copy_file(data + "bam/short.bam.bai", dir.file("in.bam.bai"), fs::copy_options::overwrite_existing);
  kestrova(dir.path(), {"-r", kRef, "-i", "in.bam", "--algo", "ReadWriter", "--cram_write_options",
                        "reads_per_slice=300", "ours.cram"});
  fs::remove(dir.file("ours.cram.crai"));
  for (int32_t tid : {0, 1, 2}) {
    BamIndex index(dir.file("ours.cram"));
    index.load(dir.file("ours.cram"));
    uint32_t first = 0;
    uint64_t firstBegin = ~uint64_t{0};
    for (const BamIndex::Bin bin : index.bins(tid))
      if (bin.number != BamIndex::kPseudoBin && !bin.chunks.empty() && bin.chunks.front().first < firstBegin) {
        firstBegin = bin.chunks.front().first;
        first = bin.number;
      }
    fs::copy_file(dir.file("ours.cram.bai"), dir.file("kept.bai"), fs::copy_options::overwrite_existing);
    dropBins(dir.file("ours.cram"), tid, {first});
    check("ours.cram", ("a CRAM's .bai without its first bin of contig " + std::to_string(tid)).c_str());
    fs::copy_file(dir.file("kept.bai"), dir.file("ours.cram.bai"), fs::copy_options::overwrite_existing);
  }
}

// A CRAM of containers of several references, as Picard writes a small file
// (multiref_htsjdk.cram: chr1's container, then chr2 and chr3 in one, chr3
// and the reads without a contig in the next), or samtools with a slice
// shared at each contig's end: a whole-file run reads every read whatever
// line or bin of a shared slice its index lost, where it wrote 1,850 or
// 1,350 of 2,100 reads at exit 0 (Picard's .cram.bai without chr2's or
// chr3's bins), or 2,050 (a .crai without the line of the reads without a
// contig in a shared slice).
TEST(ReadWriterRunTest, AWholeFileRunOfSharedContainersReadsEveryReadWhateverTheIndexLost) {
  const std::string cram = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/multiref_htsjdk.cram";
  TempDir dir;
  auto check = [&](const std::string& input, const std::string& what) {
    SCOPED_TRACE(what);
    expectWholeFileRunsReadAll(dir.path(), input, 2100);
  };
  // Picard's .cram.bai without each contig's bins: chr1's 585, chr2's 585
  // (its only slice, shared with chr3), chr3's 585 and 4682 (both shared).
  fs::copy_file(cram, dir.file("in.cram"));
  for (auto [tid, bins] : std::vector<std::pair<int32_t, std::vector<uint32_t>>>{
           {0, {585}}, {1, {585}}, {2, {585, 4682}}, {2, {4682}}}) {
    fs::copy_file(cram + ".bai", dir.file("in.cram.bai"), fs::copy_options::overwrite_existing);
    bamtest::dropBins(dir.file("in.cram"), tid, bins);
    std::string lost;
    for (uint32_t bin : bins) lost += " " + std::to_string(bin);
    check("in.cram", "Picard's .cram.bai without bins" + lost + " of contig " + std::to_string(tid));
  }
  fs::remove(dir.file("in.cram.bai"));
  // A .crai without a line of a shared slice: samtools' and htsjdk's of
  // Picard's file (lines 2 and 3 are chr2's and chr3's in the second
  // container, 4 and 5 chr3's and the unplaced reads' in the third), and
  // samtools' of a samtools CRAM whose slices of 300 reads hold a contig's
  // end and the next one's start.
  const std::string samtoolsCrai = dir.file("samtools.crai");
  sh("samtools index '" + dir.file("in.cram") + "' '" + samtoolsCrai + "'");
  sh("samtools view --no-PG -C -T '" + kRef + "' --output-fmt-option seqs_per_slice=300 --output-fmt-option "
     "multi_seq_per_slice=1 -o '" + dir.file("mixed.cram") + "' '" + cram + "' && samtools index '" +
     dir.file("mixed.cram") + "' '" + dir.file("mixed.crai") + "'");
  // mixed.cram's lines 4 and 5 share a slice (chr1 and chr2), 6 and 7
  // (chr2 and chr3), 9 and 10 (chr3 and the unplaced reads).
  ASSERT_EQ(sh("gzip -dc '" + dir.file("mixed.crai") + "' | cut -f4 | uniq | wc -l"), "7\n");
  struct Case {
    std::string input, crai;
    const char* lost;
  };
  const std::string htsjdkCrai = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/multiref_htsjdk.crai";
  for (const Case& c : std::vector<Case>{{"in.cram", samtoolsCrai, "2d"},
                                         {"in.cram", samtoolsCrai, "3d"},
                                         {"in.cram", samtoolsCrai, "5d"},
                                         {"in.cram", htsjdkCrai, "2d"},
                                         {"in.cram", htsjdkCrai, "4d"},
                                         {"in.cram", htsjdkCrai, "5d"},
                                         {"mixed.cram", dir.file("mixed.crai"), "5d"},
                                         {"mixed.cram", dir.file("mixed.crai"), "7d"},
                                         {"mixed.cram", dir.file("mixed.crai"), "10d"}}) {
    sh("gzip -dc '" + c.crai + "' | sed '" + c.lost + "' > '" + dir.file(c.input + ".crai") + "'");
    check(c.input, c.crai + " without line " + c.lost);
  }
}

// An input whose header says SO:coordinate but whose records go back fails the
// run (at any thread count), naming the file, the read and its place: the
// reads that went back used to be dropped without a word. The third-party
// file is the 0900 CRAM of the CRAM conformance set given a sorted header.
TEST(ReadWriterRunTest, InputRecordsGoingBackFailTheRun) {
  const std::string fixtures = std::string(KESTROVA_TEST_DATA) + "/driver/";
  const std::string tail = " is not sorted by coordinate although its header says so (@HD SO:coordinate): ";
  TempDir dir;
  struct Case {
    std::string ref, input, message;
  };
  std::vector<Case> cases = {
      {kRef, fixtures + "backwards.bam",
       "Error: BAM file " + fixtures + "backwards.bam" + tail +
           "read b at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
      {kRef, fixtures + "backwards.cram",
       "Error: CRAM file " + fixtures + "backwards.cram" + tail +
           "read b at chr1:1000 comes after a read at chr1:1200; sort it with samtools sort\n"},
  };
  if (haveSharedTestData()) {
    const std::string conformance = sharedTestData("hts-specs/test/cram/");
    const std::string cram = dir.file("hd_0900_comp_raw.cram");
    const std::string original = conformance + "3.0/passed/0900_comp_raw.cram";
    sh("cd '" + dir.path() + "' && (printf '@HD\\tVN:1.6\\tSO:coordinate\\n' && samtools view -H --no-PG '" +
       original + "') > hd.sam && samtools reheader --no-PG hd.sam '" + original + "' > '" + cram +
       "' && samtools index '" + cram + "'");
    cases.push_back({conformance + "ce.fa", cram,
                     "Error: CRAM file " + cram + tail +
                         "read r2 at CHROMOSOME_I:1000 comes after a read at CHROMOSOME_I:1200; sort it with "
                         "samtools sort\n"});
  }
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(c.input + " -t " + threads);
      ToolResult r = runTool(KESTROVA_BINARY,
                             {"-t", threads, "-r", c.ref, "-i", c.input, "--algo", "ReadWriter", dir.file("out.bam")});
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      std::error_code ignored;
      fs::remove(dir.file("out.bam"), ignored);
      fs::remove(dir.file("out.bam.bai"), ignored);
    }
  }
}
