// VCFWriterTest.cpp: VCF outputs written in one pass and from per-shard
// temporary files give the same text and indexes; peers read them; partial
// outputs are appended; the index kind follows the name; failures name
// their file.
#include "readdata/vcf/VCFWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSamples{"S1", "S2"};

struct CallSet {
  std::vector<RefContig> ref;
  std::vector<Site> sites;
};

// Three contigs, one of them without a site.
const CallSet& callSet(const TempDir& dir) {
  static CallSet set;
  if (set.ref.empty()) {
    set.ref = makeReference({{"chr1", 120000}, {"chr2", 40000}, {"chrM", 300}}, 3);
    set.sites = makeSites(set.ref, 11, 60);
    set.sites.erase(std::remove_if(set.sites.begin(), set.sites.end(),
                                   [](const Site& s) { return s.contig == 2; }),
                    set.sites.end());
  }
  (void)dir;
  return set;
}

// Opens a final writer with the call set's header and contigs.
std::unique_ptr<VCFWriter> openFinal(const CallSet& set, const std::string& path,
                                     thread_coop* pool, bool sharded = false) {
  auto w = std::make_unique<VCFWriter>("VcfTest");
  w->param().fullIndex = sharded;
  w->open(path);
  if (pool) w->enableAsync(pool);
  w->index()->setContigs(contigList(set.ref));
  VCFHeader header = makeHeader(set.ref, kSamples);
  w->writeHeader(header);
  return w;
}

void writeSites(VCFWriter& w, const CallSet& set, std::size_t contig, std::int32_t from,
                std::int32_t to) {
  VCFRecord r;
  for (const Site& s : set.sites) {
    if (s.contig != contig || s.pos < from || s.pos >= to) continue;
    fillRecord(r, set.ref, s, kSamples);
    r.write(w.out(), kSamples);
    w.cache().add(static_cast<std::uint32_t>(r.pos), static_cast<std::uint32_t>(r.end));
  }
}

void writeOnePass(const CallSet& set, const std::string& path, thread_coop* pool) {
  auto w = openFinal(set, path, pool);
  for (std::size_t c = 0; c < set.ref.size(); ++c) {
    w->startContig(set.ref[c].name);
    writeSites(*w, set, c, 0, INT32_MAX);
    VCFWriter::Result done;
    w->endContig(done);
    if (done.ci->featureCount() > 0) w->index()->addContigIndex(std::move(done.ci));
  }
  w->close();
}

// One shard of a contig: its records are those that start in [from, to).
struct Piece {
  std::size_t contig;
  std::int32_t from, to;
};

// Every contig cut at random borders.
std::vector<Piece> cutAtRandom(const CallSet& set, Lcg& rng) {
  std::vector<Piece> pieces;
  for (std::size_t c = 0; c < set.ref.size(); ++c) {
    const std::int32_t length = static_cast<std::int32_t>(set.ref[c].bases.size());
    for (std::int32_t from = 0; from < length;) {
      const std::int32_t to = std::min(length, from + 1 + static_cast<std::int32_t>(rng.next(12000)));
      pieces.push_back({c, from, to});
      from = to;
    }
  }
  return pieces;
}

// Every contig cut at random borders; a shard's records are written by a
// clone to a temporary file and appended.
void writeSharded(const CallSet& set, const std::string& path, const TempDir& dir,
                  thread_coop* pool, std::uint64_t seed, VCFWriter* final = nullptr) {
  std::unique_ptr<VCFWriter> owned;
  if (!final) {
    owned = openFinal(set, path, pool);
    final = owned.get();
  }
  std::unique_ptr<VCFWriter> temp = final->clone();
  if (pool) temp->enableAsync(pool);
  Lcg rng(seed);
  int shard = 0;
  for (const Piece& p : cutAtRandom(set, rng)) {
    std::string tmp = dir.file("part_" + std::to_string(shard++));
    temp->open(tmp);
    temp->startContig(set.ref[p.contig].name);
    writeSites(*temp, set, p.contig, p.from, p.to);
    VCFWriter::Result result;
    temp->endContig(result);
    temp->close();
    EXPECT_FALSE(fs::exists(tmp + ".tbi") || fs::exists(tmp + ".idx"));
    final->mergeTempFile(&result, tmp);
    fs::remove(tmp);
  }
  if (owned) owned->close();
}

// As writeSharded, with runs of one to four shards (across contigs too) as
// one batch: one part kept open from shard to shard, a shard without records
// starting no contig in it, every result but the last handed over continued.
void writeBatched(const CallSet& set, const std::string& path, const TempDir& dir, thread_coop* pool,
                  std::uint64_t seed) {
  std::unique_ptr<VCFWriter> final = openFinal(set, path, pool);
  std::unique_ptr<VCFWriter> temp = final->clone();
  if (pool) temp->enableAsync(pool);
  Lcg rng(seed);
  const std::vector<Piece> pieces = cutAtRandom(set, rng);
  std::string part;
  int parts = 0, left = 0;
  for (const Piece& p : pieces) {
    if (left == 0) left = 1 + static_cast<int>(rng.next(4));
    const bool last = --left == 0 || &p == &pieces.back();
    const std::string& name = set.ref[p.contig].name;
    const bool hasSites = std::any_of(set.sites.begin(), set.sites.end(), [&](const Site& s) {
      return s.contig == p.contig && s.pos >= p.from && s.pos < p.to;
    });
    if (hasSites) {
      if (part.empty()) {
        part = dir.file("batch_" + std::to_string(parts++));
        temp->openPart(part, name);
      } else if (!temp->contigIndex()) {
        temp->resumePart(name);
      }
      writeSites(*temp, set, p.contig, p.from, p.to);
    }
    VCFWriter::Result result;
    temp->endPart(result, !part.empty(), name, !last);
    EXPECT_EQ(result.continued, !last && !part.empty());
    final->mergeTempFile(&result, last ? part : "");
    if (last && !part.empty()) {
      fs::remove(part);
      part.clear();
    }
    if (last) left = 0;
  }
  final->close();
}

std::string run(const std::string& command) {
  CommandResult r = runCommand(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.out;
}

// bcftools and vcftools read the file without a word of warning, and every
// REF matches the reference.
void expectPeersAccept(const std::string& path, const std::string& refPath, std::size_t records,
                       const TempDir& dir) {
  std::string err;
  std::string body = runPeer("bcftools view -H " + path, dir.file("err"), err);
  EXPECT_EQ(err, "") << path;
  EXPECT_EQ(dataLines(body).size(), records);
  runPeer("bcftools norm -c e -f " + refPath + " -o /dev/null " + path, dir.file("err"), err);
  EXPECT_EQ(err.find("REF_MISMATCH"), std::string::npos) << err;
  const char* input = path.size() > 3 && path.substr(path.size() - 3) == ".gz" ? "--gzvcf" : "--vcf";
  runPeer(std::string("vcftools ") + input + " " + path + " --out " + dir.file("vcftools"),
          dir.file("err"), err);
  EXPECT_NE(err.find("kept " + std::to_string(records) + " out of a possible " +
                     std::to_string(records) + " Sites"),
            std::string::npos)
      << err;
}

}  // namespace

// One pass, per-shard temporary files at random borders and batches of
// shards sharing a part give one text and indexes that answer every region
// like a scan, synchronously and with blocks compressed on a pool; bcftools,
// vcftools and tabix agree.
class VCFWriterOutputTest : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Kinds, VCFWriterOutputTest, testing::Values(".vcf", ".vcf.gz"),
                         [](const auto& info) {
                           return std::string(info.param) == ".vcf" ? "Plain" : "Bgzf";
                         });

TEST_P(VCFWriterOutputTest, ShardsGiveTheTextOfOnePass) {
  TempDir dir;
  const CallSet& set = callSet(dir);
  writeReference(dir.file("ref.fa"), set.ref);
  const bool gz = std::string(GetParam()) == ".vcf.gz";
  const std::string one = dir.file(std::string("one") + GetParam());
  writeOnePass(set, one, nullptr);
  EXPECT_TRUE(fs::exists(one + (gz ? ".tbi" : ".idx")));
  EXPECT_FALSE(fs::exists(one + (gz ? ".idx" : ".tbi")));
  const std::string text = fileText(one);
  ASSERT_EQ(dataLines(text).size(), set.sites.size());
  if (gz) {
    EXPECT_EQ(run("bgzip -t " + one + " && echo ok"), "ok\n");
  }

  RunningPool pool(4);
  struct Variant {
    const char* name;
    thread_coop* pool;
    std::uint64_t seed;
  };
  for (const Variant& v : {Variant{"onePassPool", pool.get(), 0}, Variant{"shards", nullptr, 5},
                           Variant{"shardsPool", pool.get(), 6}, Variant{"batches", nullptr, 7},
                           Variant{"batchesPool", pool.get(), 8}}) {
    SCOPED_TRACE(v.name);
    const std::string out = dir.file(std::string(v.name) + GetParam());
    if (v.seed == 0)
      writeOnePass(set, out, v.pool);
    else if (v.seed >= 7)
      writeBatched(set, out, dir, v.pool, v.seed);
    else
      writeSharded(set, out, dir, v.pool, v.seed);
    EXPECT_SAME_TEXT(fileText(out), text);
    for (const Region& r : makeRegions(set.ref, set.sites, v.seed + 1))
      ASSERT_EQ(indexedLines(out, r), scannedLines(text, r)) << r.text();
  }
  expectPeersAccept(one, dir.file("ref.fa"), set.sites.size(), dir);
  if (!gz) return;

  // tabix through our index answers as through the one tabix makes.
  const std::string peer = dir.file("peer.vcf.gz");
  fs::copy_file(one, peer);
  run("tabix -p vcf " + peer);
  std::string regions;
  for (const Region& r : makeRegions(set.ref, set.sites, 99)) regions += " " + r.text();
  const std::string expected = run("tabix " + peer + regions);
  EXPECT_GT(expected.size(), 10000u);
  for (const char* name : {"one", "shards", "shardsPool", "batches", "batchesPool"})
    EXPECT_SAME_TEXT(run("tabix " + dir.file(std::string(name) + ".vcf.gz") + regions), expected) << name;
}

// An index that answers the same also comes from a pool that resolves the
// offsets of records ending exactly at block ends.
TEST(VCFWriterTest, PoolGivesTheSameIndexAtBlockEnds) {
  TempDir dir;
  RunningPool pool(3);
  // 60-byte lines, and a header padded to a multiple of 60: every 65280-byte
  // block ends exactly at the end of a record.
  std::string header = "##fileformat=VCFv4.2\n##contig=<ID=c,length=20000000>\n";
  header += "##" + std::string(60 - (header.size() + 3 + 39) % 60, 'p') + "\n";
  header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  ASSERT_EQ(header.size() % 60, 0u);
  std::vector<std::string> files;
  for (thread_coop* p : {static_cast<thread_coop*>(nullptr), pool.get()}) {
    const std::string path = dir.file(p ? "pool.vcf.gz" : "sync.vcf.gz");
    VCFWriter w("VcfTest");
    w.open(path);
    if (p) w.enableAsync(p);
    ASSERT_EQ(w.out()->write(header.data(), header.size()), ssize_t(header.size()));
    w.startContig("c");
    for (int i = 0; i < 5000; ++i) {
      char line[61];
      std::snprintf(line, sizeof line, "c\t%d\t.\tA\tC\t.\t.\tX=%036d\n", 10000000 + i * 7, i);
      ASSERT_EQ(w.out()->write(line, 60), 60);
      w.cache().add(static_cast<std::uint32_t>(9999999 + i * 7),
                    static_cast<std::uint32_t>(10000000 + i * 7));
    }
    VCFWriter::Result done;
    w.endContig(done);
    w.index()->addContigIndex(std::move(done.ci));
    w.close();
    files.push_back(readFile(path + ".tbi"));
    EXPECT_EQ(run("tabix " + path + " c:10030000-10030010 | cut -f2"), "10030002\n10030009\n");
  }
  EXPECT_EQ(files[0], files[1]);
}

// Partial outputs of a sharded run (contigs without records stay in their
// index) appended in order give the text of one pass; the first file with
// records, or with none when all are empty, supplies the header.
TEST(VCFWriterTest, PartialFilesAppendToOnePass) {
  TempDir dir;
  const CallSet& set = callSet(dir);
  const std::string one = dir.file("one.vcf.gz");
  writeOnePass(set, one, nullptr);

  // Three processes: the first has no record at all, the second ends
  // inside chr1, the third holds the rest.
  std::vector<std::string> parts;
  const std::int32_t cut = 70001;
  for (int p = 0; p < 3; ++p) {
    parts.push_back(dir.file("partial" + std::to_string(p) + ".vcf.gz"));
    auto w = openFinal(set, parts.back(), nullptr, true);
    VCFRecord r;
    std::unique_ptr<VCFWriter> temp = w->clone();
    auto shard = [&](std::size_t contig, std::int32_t from, std::int32_t to) {
      temp->open(dir.file("tmp"));
      temp->startContig(set.ref[contig].name);
      writeSites(*temp, set, contig, from, to);
      VCFWriter::Result result;
      temp->endContig(result);
      temp->close();
      w->mergeTempFile(&result, dir.file("tmp"));
    };
    if (p == 0) shard(0, 0, 0);
    if (p == 1) shard(0, 0, cut);
    if (p == 2) {
      shard(0, cut, INT32_MAX);
      shard(1, 0, INT32_MAX);
      shard(2, 0, INT32_MAX);
    }
    w->close();
  }
  // Empty contigs are indexed in a partial output.
  EXPECT_NE(run("tabix -l " + parts[2]).find("chrM"), std::string::npos);

  const std::string merged = dir.file("merged.vcf.gz");
  VCFWriter w("VcfTest");
  w.open(merged);
  for (const std::string& p : parts) w.merge(p);
  w.close();
  EXPECT_SAME_TEXT(fileText(merged), fileText(one));
  for (const Region& r : makeRegions(set.ref, set.sites, 8))
    ASSERT_EQ(indexedLines(merged, r), indexedLines(one, r)) << r.text();

  // Only empty partial files: the output still has its header.
  const std::string empty = dir.file("empty.vcf.gz");
  VCFWriter e("VcfTest");
  e.open(empty);
  e.merge(parts[0]);
  e.merge(parts[0]);
  e.close();
  const std::string head = fileText(parts[0]);
  EXPECT_SAME_TEXT(fileText(empty), head);
  EXPECT_NE(head.find("#CHROM\tPOS"), std::string::npos);
  std::string err;
  runPeer("bcftools view " + empty, dir.file("err"), err);
  EXPECT_EQ(err, "");

  // A file appended out of genome order is refused.
  VCFWriter bad("VcfTest");
  bad.open(dir.file("bad.vcf.gz"));
  bad.merge(parts[2]);
  EXPECT_THROW(
      {
        try {
          bad.merge(parts[1]);
        } catch (const std::runtime_error& e) {
          EXPECT_NE(std::string(e.what()).find("partial1.vcf.gz out of order"), std::string::npos)
              << e.what();
          throw;
        }
      },
      std::runtime_error);
}

// A partial file's records are copied as byte ranges of its index: each is
// read first, so that a damaged one (which tabix indexes all the same) is
// refused naming the file instead of reaching the output at exit 0.
TEST(VCFWriterTest, DamagedRecordsOfAPartialFileAreRefused) {
  TempDir dir;
  const std::string header =
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
  const std::string records = "chr1\t10\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\nchr1\t20\t.\tG\tT\t50\tPASS\t.\tGT\t1/1\n";
  struct Case {
    const char* why;
    std::string from, to;
    const char* message;
  };
  const Case cases[] = {
      {"undamaged", "", "", ""},
      {"a POS that is no number", "chr1\t20\t", "chr1\t20x\t", "POS '20x' is not a valid position"},
      {"a sample column lost", "\tGT\t1/1", "\tGT", "fewer than the 10"},
      {"a REF that is no bases", "\tG\tT\t", "\tG1\tT\t", "REF"},
      {"a line run into the next", "0/1\nchr1", "0/1chr1", "Malformed record"},
      {"a number the header types that is text", "\t.\tGT\t1/1", "\tDP=abc\tGT\t1/1", "DP"},
      // Bytes the readers of a whole file refuse, wherever they stand.
      {"a NUL in a FORMAT key", "\tGT\t1/1", std::string("\tG\0T\t1/1", 8), "a NUL byte at column 26"},
      {"a control byte in an INFO value", "\tPASS\t.\tGT\t0/1", "\tPASS\tX=\x01\tGT\t0/1",
       "a control byte 0x01 at column 25"},
      {"an empty line between records", "0/1\nchr1", "0/1\n\nchr1", "1 column, fewer than the 8 fixed ones"},
      {"a last record without its newline", "1/1\n", "1/1", "Truncated vcf file"},
      // Tabix leaves out a line whose POS it cannot read: here the only one,
      // so that its index lists nothing.
      {"the only record one its index leaves out", records, "chr1\t.\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n",
       "POS '.' is not a valid position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = header + records;
    if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
    const std::string part = dir.write("part.vcf", text);
    run("bgzip -f " + part + " && tabix -f -p vcf " + part + ".gz 2>/dev/null");
    VCFWriter w("VcfTest");
    const std::string out = dir.file("out.vcf.gz");
    w.open(out);
    std::string got;
    try {
      w.merge(part + ".gz");
      w.close();
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    if (*c.message == '\0') {
      EXPECT_EQ(got, "");
      EXPECT_EQ(run("gzip -dc " + out + " | grep -vc '^#'"), "2\n");
    } else {
      EXPECT_NE(got.find(part + ".gz"), std::string::npos) << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
}

// A record a .tbi cannot hold, refused while its block was compressed on the
// pool, reaches the owner as an error instead of ending the process.
TEST(VCFWriterTest, RefusedIndexEntryReachesTheOwner) {
  TempDir dir;
  RunningPool pool(2);
  VCFWriter w("VcfTest");
  w.open(dir.file("far.vcf.gz"));
  w.enableAsync(pool.get());
  w.startContig("c");
  const std::string line = "c\t600000000\t.\tA\tG\t.\t.\t.\n";
  ASSERT_EQ(w.out()->write(line.data(), line.size()), ssize_t(line.size()));
  w.cache().add(599999999, 600000000);
  VCFWriter::Result done;
  try {
    w.endContig(done);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("600000000"), std::string::npos) << e.what();
  }
}

TEST(VCFWriterTest, IndexKindFollowsTheNameOrAnIndexBesideIt) {
  TempDir dir;
  const CallSet& set = callSet(dir);
  writeFile(dir.file("x.vcf.gz.idx"), "");
  writeFile(dir.file("y.vcf.tbi"), "");
  for (const char* name : {"x.vcf.gz", "y.vcf"}) {
    VCFWriter w("VcfTest");
    w.open(dir.file(name));
    w.index()->setContigs(contigList(set.ref));
    w.startContig("chr1");
    writeSites(w, set, 0, 0, 1000);
    VCFWriter::Result done;
    w.endContig(done);
    w.index()->addContigIndex(std::move(done.ci));
    w.close();
  }
  EXPECT_GT(fs::file_size(dir.file("x.vcf.gz.idx")), 0u);
  EXPECT_GT(fs::file_size(dir.file("y.vcf.tbi")), 0u);
  EXPECT_EQ(readFile(dir.file("x.vcf.gz.idx")).substr(0, 4), "TIDX");
}

TEST(VCFWriterTest, FailuresNameTheirFile) {
  TempDir dir;
  auto message = [](auto&& action) -> std::string {
    try {
      action();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  VCFWriter w("VcfTest");
  EXPECT_NE(message([&] { w.open(dir.file("missing/out.vcf")); })
                .find("VcfTest: Failed to open output file " + dir.file("missing/out.vcf") +
                      ": No such file or directory\n"),
            std::string::npos);
  w.close();  // never opened: nothing

  w.open(dir.file("out.vcf.gz"));
  VCFWriter::Result none;
  EXPECT_NE(message([&] { w.mergeTempFile(&none, dir.file("gone")); })
                .find("Failed to open temp file " + dir.file("gone")),
            std::string::npos);
  writeFile(dir.file("noindex.vcf.gz"), "");
  EXPECT_NE(message([&] { w.merge(dir.file("noindex.vcf.gz")); })
                .find("Failed to load index for file " + dir.file("noindex.vcf.gz")),
            std::string::npos);
  w.close();

  // A header that cannot be written.
  VCFWriter full("VcfTest");
  full.open("/dev/full");
  VCFHeader h;
  h.addLine("x", std::string(1 << 17, 'x'));
  EXPECT_NE(message([&] { full.writeHeader(h); }).find("Failed to write vcf header to file /dev/full"),
            std::string::npos);
}
