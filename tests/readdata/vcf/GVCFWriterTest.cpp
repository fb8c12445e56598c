// GVCFWriterTest.cpp: reference blocks joined across shard borders and
// across the partial outputs of a sharded run give the gVCF of one pass;
// the join rules at a border case by case; peers read the result.
#include "readdata/vcf/GVCFWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "readdata/vcf/GvcfTestEngine.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

const std::string kSample = "NA1";

// A shard of the genome: contig, [from, to).
struct Shard {
  std::size_t contig;
  std::int32_t from, to;
};

// Random borders; with `avoid`, never inside a variant's span.
std::vector<Shard> cutShards(const GvcfTruth& t, std::uint64_t seed, int meanLength, bool avoid) {
  Lcg rng(seed);
  std::vector<Shard> shards;
  for (std::size_t c = 0; c < t.ref.size(); ++c) {
    const std::int32_t length = static_cast<std::int32_t>(t.ref[c].bases.size());
    for (std::int32_t from = 0; from < length;) {
      std::int32_t to = std::min(length, from + 1 + static_cast<std::int32_t>(rng.next(2 * meanLength)));
      for (bool moved = avoid; moved;) {
        moved = false;
        for (const Site& s : t.sites)
          if (s.contig == c && s.pos < to && to < s.end()) {
            to = s.end();
            moved = true;
          }
      }
      shards.push_back({c, from, to});
      from = to;
    }
  }
  return shards;
}

std::vector<Shard> wholeContigs(const GvcfTruth& t) {
  std::vector<Shard> shards;
  for (std::size_t c = 0; c < t.ref.size(); ++c)
    shards.push_back({c, 0, static_cast<std::int32_t>(t.ref[c].bases.size())});
  return shards;
}

std::unique_ptr<GVCFWriter> openFinal(const GvcfTruth& t, const std::string& path, bool sharded,
                                      thread_coop* pool) {
  auto w = std::make_unique<GVCFWriter>("GvcfTest");
  w->param().fullIndex = sharded;
  w->param().coarse = true;
  w->open(path);
  if (pool) w->enableAsync(pool);
  w->index()->setContigs(contigList(t.ref));
  VCFHeader header = makeHeader(t.ref, {kSample});
  w->writeHeader(header);
  return w;
}

// Runs the shards through one engine into `final`, in order.
void runShards(VCFWriter& final, const GvcfTruth& t, const std::vector<Shard>& shards,
               const TempDir& dir, thread_coop* pool) {
  GvcfTestEngine engine(final, t, kSample, pool);
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const std::string tmp = dir.file("shard_" + std::to_string(i));
    auto result = engine.runShard(shards[i].contig, shards[i].from, shards[i].to, tmp);
    final.mergeTempFile(result.get(), tmp);
    fs::remove(tmp);
  }
}

std::string writeGvcf(const GvcfTruth& t, const std::string& path, const std::vector<Shard>& shards,
                      const TempDir& dir, thread_coop* pool) {
  auto w = openFinal(t, path, false, pool);
  runShards(*w, t, shards, dir, pool);
  w->close();
  return fileText(path);
}

// The shards dealt to `processes` consecutive partial outputs, then merged.
std::string writeThroughPartials(const GvcfTruth& t, const std::string& path,
                                 const std::vector<Shard>& shards, int processes,
                                 const TempDir& dir) {
  std::vector<std::string> parts;
  for (int p = 0; p < processes; ++p) {
    parts.push_back(dir.file("partial" + std::to_string(p) + ".g.vcf.gz"));
    auto w = openFinal(t, parts.back(), true, nullptr);
    std::size_t from = shards.size() * static_cast<std::size_t>(p) / processes;
    std::size_t to = shards.size() * static_cast<std::size_t>(p + 1) / processes;
    runShards(*w, t, std::vector<Shard>(shards.begin() + from, shards.begin() + to), dir, nullptr);
    w->close();
  }
  GVCFWriter w("GvcfTest");
  w.param().coarse = true;
  w.open(path);
  for (const std::string& p : parts) w.merge(p);
  w.close();
  return fileText(path);
}

const std::vector<RefContig>& reference() {
  static const std::vector<RefContig> ref =
      makeReference({{"chr1", 60000}, {"chr2", 25000}, {"chr3", 900}}, 21);
  return ref;
}

}  // namespace

// Blocks that cross shard borders are joined back: any borders, with and
// without a pool, plain and compressed, give the text of one pass.
TEST(GVCFWriterTest, ShardsGiveTheGvcfOfOnePass) {
  TempDir dir;
  RunningPool pool(4);
  const GvcfTruth truth = makeGvcfTruth(reference(), 7, false, false);
  const std::string one = writeGvcf(truth, dir.file("one.g.vcf.gz"), wholeContigs(truth), dir, nullptr);
  ASSERT_GT(dataLines(one).size(), 1000u);
  EXPECT_EQ(one.find("#FGQB"), std::string::npos);
  struct Variant {
    int meanLength;
    const char* ext;
    thread_coop* pool;
  };
  int seed = 0;
  for (const Variant& v : {Variant{300, ".g.vcf", nullptr}, Variant{300, ".g.vcf.gz", nullptr},
                           Variant{300, ".g.vcf.gz", pool.get()}, Variant{4000, ".g.vcf", nullptr},
                           Variant{4000, ".g.vcf.gz", pool.get()}}) {
    SCOPED_TRACE(std::to_string(v.meanLength) + v.ext + (v.pool ? " pool" : ""));
    auto shards = cutShards(truth, ++seed, v.meanLength, true);
    std::string path = dir.file("sharded" + std::to_string(seed) + v.ext);
    ASSERT_SAME_TEXT(writeGvcf(truth, path, shards, dir, v.pool), one);
  }
}

// Records that reach across a border: the next shard's blocks over the
// record's span are trimmed away (blocks whose PLs are those of their band,
// so that trimming leaves the minima as one pass has them).
TEST(GVCFWriterTest, RecordsAcrossShardBorders) {
  TempDir dir;
  const GvcfTruth truth = makeGvcfTruth(reference(), 8, true, true);
  const std::string one = writeGvcf(truth, dir.file("one.g.vcf.gz"), wholeContigs(truth), dir, nullptr);
  int crossing = 0;
  for (std::uint64_t seed : {31, 32, 33}) {
    auto shards = cutShards(truth, seed, 400, false);
    for (const Shard& s : shards)
      for (const Site& v : truth.sites)
        crossing += v.contig == s.contig && v.pos < s.to && s.to < v.end();
    ASSERT_SAME_TEXT(writeGvcf(truth, dir.file("x" + std::to_string(seed) + ".g.vcf.gz"), shards, dir, nullptr), one);
  }
  EXPECT_GT(crossing, 20);
}

// Partial outputs carry their unfinished border blocks in "#FGQB" lines;
// merging them in order gives the gVCF of one pass.
TEST(GVCFWriterTest, PartialOutputsJoinLikeOnePass) {
  TempDir dir;
  for (bool crossing : {false, true}) {
    SCOPED_TRACE(crossing ? "records across borders" : "borders between records");
    const GvcfTruth truth = makeGvcfTruth(reference(), crossing ? 9 : 10, crossing, crossing);
    const std::string one = writeGvcf(truth, dir.file("one.g.vcf.gz"), wholeContigs(truth), dir, nullptr);
    int seed = 40;
    for (int processes : {2, 3, 7}) {
      for (int meanLength : {300, 5000}) {
        SCOPED_TRACE(std::to_string(processes) + " processes, shards of " + std::to_string(meanLength));
        auto shards = cutShards(truth, ++seed, meanLength, !crossing);
        ASSERT_SAME_TEXT(writeThroughPartials(truth, dir.file("merged.g.vcf.gz"), shards, processes, dir), one);
      }
    }
    // A partial output ends with the pending block of its last contig.
    const std::string part = fileText(dir.file("partial0.g.vcf.gz"));
    ASSERT_GT(part.size(), 7u);
    EXPECT_EQ(part.substr(part.rfind('\n', part.size() - 2) + 1, 6), "#FGQB\t");
  }
}

// bcftools reads the gVCF without a warning, its REFs match the reference,
// gvcf2vcf expands it to every position of every contig exactly once, and
// tabix answers regions that start inside blocks as through its own index.
TEST(GVCFWriterTest, PeersReadTheGvcf) {
  TempDir dir;
  const GvcfTruth truth = makeGvcfTruth(reference(), 7, false, true);
  writeReference(dir.file("ref.fa"), truth.ref);
  const std::string path = dir.file("out.g.vcf.gz");
  writeGvcf(truth, path, cutShards(truth, 5, 800, false), dir, nullptr);
  std::string err;
  runPeer("bcftools view -H " + path, dir.file("err"), err);
  EXPECT_EQ(err, "");
  runPeer("bcftools norm -c e -f " + dir.file("ref.fa") + " -o /dev/null " + path, dir.file("err"), err);
  EXPECT_EQ(err.find("REF_MISMATCH"), std::string::npos) << err;

  // Each expanded record covers [POS, POS + len(REF)); together they tile
  // every contig.
  std::string expanded =
      runPeer("bcftools convert --gvcf2vcf -f " + dir.file("ref.fa") + " " + path +
                  " | bcftools query -f '%CHROM\\t%POS\\t%REF\\n'",
              dir.file("err"), err);
  std::map<std::string, std::int64_t> next;
  bool tiled = true;
  std::size_t at = 0;
  while (at < expanded.size()) {
    std::size_t nl = expanded.find('\n', at);
    std::string line = expanded.substr(at, nl - at);
    at = nl + 1;
    std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    std::string contig = line.substr(0, t1);
    std::int64_t pos = std::stoll(line.substr(t1 + 1, t2 - t1 - 1));
    std::int64_t& want = next.emplace(contig, 1).first->second;
    if (pos != want && tiled) {
      ADD_FAILURE() << contig << ":" << pos << " where " << want << " was expected";
      tiled = false;
    }
    want = pos + static_cast<std::int64_t>(line.size() - t2 - 1);
  }
  for (const RefContig& c : truth.ref)
    EXPECT_EQ(next[c.name], static_cast<std::int64_t>(c.bases.size()) + 1) << c.name;

  const std::string peer = dir.file("peer.g.vcf.gz");
  fs::copy_file(path, peer);
  EXPECT_EQ(runCommand("tabix -p vcf " + peer).status, 0);
  Lcg rng(3);
  std::string regions;
  for (int i = 0; i < 60; ++i) {
    std::size_t c = rng.next(static_cast<std::uint32_t>(truth.ref.size()));
    std::uint32_t start = 1 + rng.next(static_cast<std::uint32_t>(truth.ref[c].bases.size()));
    regions += " " + truth.ref[c].name + ":" + std::to_string(start) + "-" +
               std::to_string(start + rng.next(i % 2 ? 20 : 3000));
  }
  std::string mine = runCommand("tabix " + path + regions).out;
  EXPECT_GT(mine.size(), 1000u);
  EXPECT_SAME_TEXT(mine, runCommand("tabix " + peer + regions).out);
}

namespace {

// One shard for the border cases: its temporary file's lines and the blocks
// it holds back.
struct BorderShard {
  std::vector<std::string> lines;  // "POS(1-based) REF [END]": records of contig c
  GQBlock head, tail;
};

GQBlock block(std::int32_t low, std::int32_t start, std::int32_t end, char base = 'A') {
  GQBlock b;
  b.gqLow = low;
  b.gqHigh = low + 10;
  b.start = start;
  b.end = end;
  for (std::int32_t p = start; p < end; ++p) {
    b.GQs.push_back(low + 1);
    b.DPs.push_back(p % 50);
    b.refBases.push_back(p == start ? base : 'C');
  }
  b.minPL = {0, low + 1, low + 9};
  return b;
}

GQBlock emptyAt(std::int32_t x) {
  GQBlock b;
  b.clear(x);
  return b;
}

// A variant line at 1-based `pos` with a REF of `refLength` bases.
std::string variant(std::int32_t pos, int refLength) {
  return "c\t" + std::to_string(pos) + "\t.\t" + std::string(static_cast<std::size_t>(refLength), 'T') +
         "\tA\t50.00\t.\t.\tGT\t0/1";
}

// The data lines of the gVCF that `shards` give, each cut to POS, REF's
// length and INFO ("100 1 END=150").
std::vector<std::string> borderOutput(const std::vector<BorderShard>& shards, const TempDir& dir,
                                      bool sharded = false) {
  const std::string path = dir.file(sharded ? "border.partial.g.vcf" : "border.g.vcf");
  GVCFWriter w("GvcfTest");
  w.param().fullIndex = sharded;
  w.open(path);
  VCFHeader h;
  h.samples = {kSample};
  w.writeHeader(h);
  std::unique_ptr<VCFWriter> temp = w.clone();
  for (const BorderShard& s : shards) {
    temp->open(dir.file("tmp"));
    temp->startContig("c");
    for (const std::string& line : s.lines) {
      std::string text = line + "\n";
      EXPECT_EQ(temp->out()->write(text.data(), text.size()), ssize_t(text.size()));
      std::uint32_t start = static_cast<std::uint32_t>(std::stoul(line.substr(2))) - 1;
      std::size_t ref = line.find('\t', line.find('\t', 2) + 1) + 1;
      std::uint32_t end = start + static_cast<std::uint32_t>(line.find('\t', ref) - ref);
      std::size_t at = line.find("END=");
      if (at != std::string::npos) end = static_cast<std::uint32_t>(std::stoul(line.substr(at + 4)));
      temp->cache().add(start, end);
    }
    GVCFWriter::Result r;
    r.head = s.head;
    r.tail = s.tail;
    temp->endContig(r);
    temp->close();
    w.mergeTempFile(&r, dir.file("tmp"));
  }
  w.close();
  std::vector<std::string> out;
  std::string text = fileText(path);
  for (std::size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    if (line[0] == '#' && line.compare(0, 6, "#FGQB\t") != 0) continue;
    std::vector<std::string> cols;
    for (std::size_t at = 0, tab;; at = tab + 1) {
      tab = line.find('\t', at);
      cols.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
    }
    if (cols[0] == "#FGQB")
      out.push_back(line.substr(0, line.find('\t', line.find('\t', 6) + 1)));
    else
      out.push_back(cols[1] + " " + std::to_string(cols[3].size()) + " " + cols[7]);
  }
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// The joins and trims at one shard border, case by case.
TEST(GVCFWriterTest, BorderCases) {
  TempDir dir;
  // One band from each shard's start to its end: one block over both.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{}, emptyAt(200), block(20, 200, 300)}},
                         dir),
            (Lines{"101 1 END=300"}));
  // Another band overlapping: the head is trimmed to begin at 200.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{}, block(30, 150, 260), emptyAt(260)}},
                         dir),
            (Lines{"101 1 END=200", "201 1 END=260"}));
  // A head that ends inside the pending block cuts it there.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{}, block(30, 100, 150), emptyAt(150)}},
                         dir),
            (Lines{"101 1 END=150"}));
  // A first record inside the pending block cuts it; the records follow.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{variant(181, 1), variant(190, 1)}, emptyAt(180), markAfter(189, 190, 'G')}},
                         dir),
            (Lines{"101 1 END=180", "181 1 .", "190 1 ."}));
  // A record that starts before the pending block (the shard's head is empty
  // at it) and ends inside the block is dropped; one that ends beyond it
  // extends the block.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{variant(96, 10), variant(250, 1)}, emptyAt(95), markAfter(249, 250, 'G')}},
                         dir),
            (Lines{"101 1 END=200", "250 1 ."}));
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)},
                          {{variant(96, 115), variant(250, 1)}, emptyAt(95), markAfter(249, 250, 'G')}},
                         dir),
            (Lines{"101 1 END=210", "250 1 ."}));
  // A deletion over [95, 105) leaves a mark that trims the next head.
  EXPECT_EQ(borderOutput({{{variant(96, 10)}, emptyAt(95), markAfter(95, 105, 'G')},
                          {{}, block(20, 100, 120, 'T'), emptyAt(120)}},
                         dir),
            (Lines{"96 10 .", "106 1 END=120"}));
  // A partial output keeps its last pending block in a trailing "#FGQB" line,
  // and what leads a contig's records in a leading one.
  EXPECT_EQ(borderOutput({{{}, emptyAt(100), block(20, 100, 200)}}, dir, true),
            (Lines{"#FGQB\t100\t20"}));
  EXPECT_EQ(borderOutput({{{variant(96, 10)}, emptyAt(95), markAfter(95, 105, 'G')}}, dir, true),
            (Lines{"#FGQB\t0\t-1", "96 10 .", "#FGQB\t-10\t-1"}));
}

TEST(GVCFWriterTest, DamagedPartialFilesAreRefused) {
  TempDir dir;
  auto failure = [&](const std::string& name, const std::string& body) -> std::string {
    const std::string path = dir.file(name);
    {
      // An index over the body's one record.
      VCFWriter w("GvcfTest");
      w.param().fullIndex = true;
      w.open(path);
      VCFHeader h;
      w.writeHeader(h);
      std::size_t data = body.find("\nc\t");
      std::string lead = body.substr(0, data + 1), rest = body.substr(data + 1);
      EXPECT_EQ(w.out()->write(lead.data(), lead.size()), ssize_t(lead.size()));
      w.startContig("c");
      EXPECT_EQ(w.out()->write(rest.data(), rest.size()), ssize_t(rest.size()));
      w.cache().add(9, 20);
      VCFWriter::Result r;
      w.endContig(r);
      w.index()->addContigIndex(std::move(r.ci));
      w.close();
    }
    GVCFWriter merged("GvcfTest");
    merged.open(dir.file("out_" + name));
    try {
      merged.merge(path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  };
  std::string good = "c\t10\t.\tA\t<NON_REF>\t.\t.\tEND=20\tGT:DP:GQ\t0/0:5:30\n";
  EXPECT_NE(failure("bad_line.g.vcf", "#FGQB\t3\tx\n" + good).find("Invalid FGQB line format in file"),
            std::string::npos);
  EXPECT_EQ(failure("fine.g.vcf", "#FGQB\t3\t20\t30\tc\t7\tA2\t5x3\t21x3\t0,21,30\n" + good), "no error");
}
