// ReadCacheTest.cpp: windows of reads over real BAM files against samtools: one
// input, three inputs merged like samtools merge, random window moves, the
// unplaced reads, filters and modifiers on the way in, and mate renumbering.
#include "readdata/cache/ReadCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/MapQualFilter.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "testutil/TempDir.h"

using namespace bamtest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kReadsData = std::string(KESTROVA_TEST_DATA) + "/readdata/reads/";
const std::string kParts = kReadsData + "readcache/";

struct Run {
  std::vector<std::unique_ptr<BAMHandle>> handles;
  std::vector<BAMHandle*> inputs;
  std::unique_ptr<ReadCache> cache;
};

std::unique_ptr<Run> openRun(const std::vector<std::string>& paths,
                             const std::vector<const ReadHeaderModifier*>& modifiers = {}) {
  auto run = std::make_unique<Run>();
  for (const std::string& path : paths) {
    run->handles.push_back(BAMHandle::open(path, nullptr, true));
    run->inputs.push_back(run->handles.back().get());
  }
  run->cache = std::make_unique<ReadCache>(run->inputs, modifiers);
  return run;
}

// "name flag pos" of a read (1-based position as samtools prints it).
std::string key(const Read* r) {
  return std::string(r->name) + " " + std::to_string(r->flag) + " " + std::to_string(r->pos + 1);
}

std::vector<std::string> samtoolsKeys(const std::string& command) {
  std::vector<std::string> keys;
  for (const std::string& line : commandLines(command + " | cut -f 1,2,4 | tr '\\t' ' '"))
    keys.push_back(line);
  return keys;
}

// Every read of every contig that starts inside its window, windows of `step`
// bases; mask as in getReads.
std::vector<std::string> walkContigs(ReadCache& cache, std::uint32_t mask, Locus step = 1000) {
  std::vector<std::string> keys;
  for (const Contig& contig : cache.headerSet().contigs()) {
    EXPECT_EQ(cache.setContig(contig.name), &contig);
    for (Locus start = 0; start < contig.end; start += step) {
      cache.advance(start, start + step);
      ReadList reads;
      cache.getReads(start, start + step, mask, reads);
      for (const Read* r : reads)
        if (r->pos >= start)
          keys.push_back(key(r));
    }
  }
  return keys;
}

}  // namespace

TEST(ReadCacheTest, OneInputGivesWhatSamtoolsGives) {
  auto run = openRun({kData + "short.bam"});
  ReadCache& cache = *run->cache;
  EXPECT_EQ(cache.countReads(), 5120);  // the idxstats total
  EXPECT_EQ(walkContigs(cache, 0x704), samtoolsKeys("samtools view -F 0x704 " + kData + "short.bam"));

  // The reads of a window carry the merged contig and the read group.
  ASSERT_NE(cache.setContig("chr2"), nullptr);
  cache.advance(5000, 6000);
  ReadList reads;
  ASSERT_GT(cache.getReads(5000, 6000, 0, reads), 0);
  EXPECT_STREQ(reads.front()->contigName(), "chr2");
  EXPECT_EQ(reads.front()->readGroup->id, "grp1");
  EXPECT_STREQ(reads.front()->readGroup->sample, "sample1");
  // Outside the window nothing is handed out and the list is left alone.
  EXPECT_EQ(cache.getReads(0, 5000, 0, reads), 0);
  EXPECT_EQ(cache.getReads(9000, 9100, 0, reads), 0);
  EXPECT_EQ(cache.setContig("NO_COOR"), nullptr);
}

TEST(ReadCacheTest, ThreeInputsMergeLikeSamtoolsMerge) {
  std::vector<std::string> parts = {kParts + "part0.bam", kParts + "part1.bam", kParts + "part2.bam"};
  auto run = openRun(parts);
  EXPECT_EQ(run->cache->countReads(), 5120);
  EXPECT_EQ(run->cache->headerSet().readGroups().size(), 2u);
  std::string merged = "samtools merge -o - " + parts[0] + " " + parts[1] + " " + parts[2];
  std::vector<std::string> expected = samtoolsKeys(merged + " | samtools view -F 0x704 -");
  // The same through a worker's copy, which reads with its own handles.
  std::unique_ptr<ReadCache> copy = run->cache->clone(nullptr);
  EXPECT_EQ(walkContigs(*copy, 0x704), expected);
  EXPECT_EQ(walkContigs(*run->cache, 0x704), expected);

  // The unplaced reads, in batches, in merge order.
  std::vector<std::string> unplaced;
  EXPECT_EQ(copy->setContig(nullptr), nullptr);
  int n;
  while ((n = copy->fillUnmapped(50)) > 0) {
    EXPECT_LE(n, 50);
    ReadList batch;
    EXPECT_EQ(copy->takeAllReads(0, batch), n);
    for (const Read* r : batch) unplaced.push_back(key(r));
  }
  EXPECT_EQ(unplaced, samtoolsKeys(merged + " | samtools view - | awk '$3==\"*\"'"));
  EXPECT_EQ(copy->fillUnmapped(0), 0);
}

TEST(ReadCacheTest, RandomWindowMovesMatchRegionQueries) {
  // Every placed record with its contig and the span it covers (at least one base).
  struct Span { std::string contig, key; Locus start, end; };
  std::vector<Span> spans;
  for (const std::string& line : commandLines("samtools view " + kData + "short.bam | cut -f 1-4,6")) {
    std::vector<std::string> f;
    std::size_t p = 0, q;
    while ((q = line.find('\t', p)) != std::string::npos) { f.push_back(line.substr(p, q - p)); p = q + 1; }
    f.push_back(line.substr(p));
    if (f[2] == "*") continue;
    Locus start = static_cast<Locus>(std::stoul(f[3]) - 1), length = 0;
    std::vector<uint32_t> cigar = f[4] == "*" ? std::vector<uint32_t>{} : parseCigar(f[4]);
    for (uint32_t op : cigar) if (cigarConsumesRef(op & 15)) length += op >> 4;
    spans.push_back({f[2], f[0] + " " + f[1] + " " + f[3], start, start + std::max<Locus>(length, 1)});
  }
  auto run = openRun({kData + "short.bam"});
  ReadCache& cache = *run->cache;
  std::mt19937 random(11);
  const std::vector<const char*> contigs = {"chr1", "chr2", "chr3"};
  const char* contig = nullptr;
  Locus start = 0;
  for (int step = 0; step < 300; ++step) {
    // Mostly steps forward along one contig (reading on), sometimes far ahead,
    // backward or onto another contig.
    int move = static_cast<int>(random() % 8);
    if (!contig || move == 0) {
      contig = contigs[random() % 3];
      cache.setContig(contig);
    }
    if (move <= 1)
      start = static_cast<Locus>(random() % 24000);
    else
      start += static_cast<Locus>(random() % 1200);
    Locus end = start + 1 + static_cast<Locus>(random() % 1500);
    SCOPED_TRACE(std::string(contig) + ":" + std::to_string(start) + "-" + std::to_string(end));
    cache.advance(start, end);
    ReadList reads;
    cache.getReads(start, end, 0, reads);
    std::vector<std::string> keys, expected;
    for (const Read* r : reads) keys.push_back(key(r));
    for (const Span& s : spans)
      if (s.contig == contig && s.start < end && s.end > start) expected.push_back(s.key);
    ASSERT_EQ(keys, expected);
  }
}

TEST(ReadCacheTest, ConsecutiveWindowsReadOnWithoutSeeking) {
  auto run = openRun({kData + "short.bam"});
  ReadCache& cache = *run->cache;
  BAMHandle::Stats& stats = run->handles[0]->stats();
  cache.setContig("chr1");
  cache.advance(0, 1000);
  std::int64_t seeks = stats.chunkSeeks;
  std::int64_t taken = cache.readCounter();
  cache.advance(1000, 2000);  // 1000 < 1000 + 8192: reads on
  cache.advance(1500, 1800);  // already read: nothing
  EXPECT_EQ(stats.chunkSeeks, seeks);
  cache.advance(30000, 31000);  // far ahead: through the index
  EXPECT_GT(stats.chunkSeeks, seeks);
  EXPECT_GT(cache.readCounter(), taken);
  // The same contig again keeps the window; a backward move starts over.
  cache.setContig("chr1");
  ReadList reads;
  EXPECT_GT(cache.getReads(30000, 31000, 0, reads), 0);
  cache.advance(100, 200);
  reads.clear();
  cache.getReads(100, 200, 0, reads);
  EXPECT_EQ(reads.size(), samtoolsKeys("samtools view " + kData + "short.bam chr1:101-200").size());
}

TEST(ReadCacheTest, TuningSettingsAreWholeNumbersOrRefusedByName) {
  // The settings are read once per process: each case runs in a fresh one,
  // which tells how far a first fill of [0, 1000) reached and whether a next
  // window at 3000 was sought through the index, or how the cache was refused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;  // null: neither set
    const char* value;
    int status;  // 0 taken, 2 refused
    const char* said;
  };
  const Case cases[] = {
      {nullptr, "", 0, "window 1000, sought 0"},
      {"MIN_FILL_SIZE", "5000", 0, "window 5000, sought 0"},
      {"MIN_SKIP_DIST", "0", 0, "window 1000, sought 1"},
      {"MIN_SKIP_DIST", "2147483647", 0, "window 1000, sought 0"},
      // Text after the digits, set but empty, hexadecimal, a sign, a space
      // before: no number is made of a part of them.
      {"MIN_FILL_SIZE", "5k", 2, "the environment: MIN_FILL_SIZE \"5k\" is not a whole number"},
      {"MIN_FILL_SIZE", "", 2, "the environment: MIN_FILL_SIZE \"\" is not a whole number"},
      {"MIN_FILL_SIZE", "0x100", 2, "the environment: MIN_FILL_SIZE \"0x100\" is not a whole number"},
      {"MIN_SKIP_DIST", "+8192", 2, "the environment: MIN_SKIP_DIST \"\\+8192\" is not a whole number"},
      {"MIN_SKIP_DIST", " 8192", 2, "the environment: MIN_SKIP_DIST \" 8192\" is not a whole number"},
      // Out of range: a window end plus it would wrap, or it wrapped before.
      {"MIN_SKIP_DIST", "-1", 2, "the environment: MIN_SKIP_DIST -1 is out of range"},
      {"MIN_FILL_SIZE", "2147483648", 2, "the environment: MIN_FILL_SIZE 2147483648 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? std::string(c.name) + "=" + c.value : std::string("unset"));
    EXPECT_EXIT(
        {
          unsetenv("MIN_FILL_SIZE");
          unsetenv("MIN_SKIP_DIST");
          if (c.name)
            setenv(c.name, c.value, 1);
          try {
            auto run = openRun({kData + "short.bam"});
            ReadCache& cache = *run->cache;
            cache.setContig("chr1");
            cache.advance(0, 1000);
            const Locus reached = cache.windowEnd();
            const std::int64_t seeks = run->handles[0]->stats().chunkSeeks;
            cache.advance(3000, 4000);
            std::fprintf(stderr, "window %u, sought %d\n", reached,
                         run->handles[0]->stats().chunkSeeks > seeks ? 1 : 0);
            std::_Exit(0);
          } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::_Exit(2);
          }
        },
        testing::ExitedWithCode(c.status), c.said);
  }
}

TEST(ReadCacheTest, FiltersAndModifiersActOnTheWayIn) {
  ReadGroupModifier rename("grp1=ID:renamed\\tSM:sampleX", 1);
  auto run = openRun({kParts + "part0.bam", kParts + "part1.bam"}, {&rename});
  MapQualFilter mapq;
  run->cache->setFilters({&rename, &mapq});
  std::vector<std::string> kept = walkContigs(*run->cache, 0x704, 5000);
  std::vector<std::string> expected = samtoolsKeys("samtools merge -o - " + kParts + "part0.bam " + kParts +
                                                   "part1.bam | samtools view -F 0x704 -q 10 -");
  EXPECT_EQ(kept, expected);

  const InputHeaderSet& set = run->cache->headerSet();
  EXPECT_EQ(set.readGroupLines(), (std::vector<std::string>{"@RG\tID:grp1\tSM:sample1\tPL:ILLUMINA",
                                                            "@RG\tID:renamed\tSM:sampleX"}));
  // Reads of the second input now carry the new read group, the others the old.
  ReadCache& cache = *run->cache;
  cache.setContig("chr1");
  cache.advance(0, 60000);
  ReadList reads;
  cache.getReads(0, 60000, 0, reads);
  int renamed = 0;
  for (Read* r : reads) {
    EXPECT_EQ(r->readGroup->id, r->inputIndex == 1 ? "renamed" : "grp1");
    if (r->inputIndex == 1) {
      bam1_t* b = &static_cast<BAMRead*>(r)->record;
      EXPECT_STREQ(auxToString(findAuxTag(b, "RG")), "renamed");
      ++renamed;
    }
  }
  EXPECT_GT(renamed, 100);
}

TEST(ReadCacheTest, MergeOrderAndMateRenumbering) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  auto makeBam = [&](const std::string& name, const std::string& sam) {
    std::ofstream(dir + "/" + name + ".sam") << sam;
    std::string cmd = "samtools view -b -o " + dir + "/" + name + ".bam " + dir + "/" + name +
                      ".sam && samtools index " + dir + "/" + name + ".bam";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  const std::string hd = "@HD\tVN:1.6\tSO:coordinate\n";
  makeBam("a", hd + "@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:1000\n@SQ\tSN:c3\tLN:1000\n@RG\tID:g\tSM:s\n"
               "a1\t1\tc3\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n"
               "z\t16\tc3\t40\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n"
               "same\t0\tc3\t50\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n");
  // Only c2 and c3: its tids 0 and 1 are the merged 1 and 2.
  makeBam("b", hd + "@SQ\tSN:c2\tLN:1000\n@SQ\tSN:c3\tLN:1000\n@RG\tID:g\tSM:s\n"
               "b1\t1\tc3\t20\t60\t4M\tc2\t50\t0\tACGT\tIIII\tRG:Z:g\n"
               "b2\t1\tc3\t30\t60\t4M\t=\t70\t0\tACGT\tIIII\tRG:Z:g\n"
               "y\t0\tc3\t40\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n"
               "same\t0\tc3\t50\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n");
  auto run = openRun({dir + "/a.bam", dir + "/b.bam"});
  ReadCache& cache = *run->cache;
  cache.setContig("c3");
  cache.advance(0, 1000);
  ReadList reads;
  ASSERT_EQ(cache.getReads(0, 1000, 0, reads), 7);
  // At one position the forward read comes first whatever its name or input;
  // of two equal records the first input's.
  std::vector<std::string> order;
  for (const Read* r : reads) order.push_back(std::string(r->name) + "/" + std::to_string(r->inputIndex));
  EXPECT_EQ(order, (std::vector<std::string>{"a1/0", "b1/1", "b2/1", "y/1", "z/0", "same/0", "same/1"}));
  std::vector<std::pair<int, int>> tids;
  for (const Read* r : reads) tids.emplace_back(r->tid, r->mateTid);
  tids.resize(3);
  EXPECT_EQ(tids, (std::vector<std::pair<int, int>>{{2, -1}, {2, 1}, {2, 2}}));
  EXPECT_STREQ((*std::next(reads.begin(), 2))->mateContigName(), "c3");
}

TEST(ReadCacheTest, ReusedReadsAndListsCarryOnlyTheirOwnRecord) {
  // Reads of changing length, read group and tags, so that a read made over an
  // earlier one's storage would show what it left behind.
  TempDir scratch;
  const std::string sam = scratch.path() + "/r.sam", bam = scratch.path() + "/r.bam";
  std::ofstream(sam) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:400\n"
                        "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s2\n"
                        "long\t0\tc\t10\t60\t12M\t*\t0\t0\tACGTACGTACGT\tIIIIIIIIIIII\tRG:Z:g1\tBI:Z:ABCDEFGHIJKL\n"
                        "short\t16\tc\t15\t0\t3M\t*\t0\t0\tTTG\t#$%\tRG:Z:g2\n"
                        "mid\t0\tc\t30\t60\t2M1I3M\t*\t0\t0\tGGCCAA\t555555\tRG:Z:g2\n"
                        "next\t0\tc\t45\t60\t8M\t*\t0\t0\tCCCCGGGG\t!!!!!!!!\tRG:Z:g1\tXS:i:3\n"
                        "tiny\t0\tc\t60\t60\t1M\t*\t0\t0\tA\tI\tRG:Z:g2\n"
                        "alsog2\t0\tc\t61\t60\t5M\t*\t0\t0\tNACGT\t+++++\tRG:Z:g2\n";
  ASSERT_EQ(std::system(("samtools view -b -o " + bam + " " + sam + " && samtools index " + bam).c_str()), 0);
  std::vector<std::string> expected;
  for (const std::string& line :
       commandLines("samtools view " + bam + " | awk '{print $1, $10, $11, substr($12, 6)}'"))
    expected.push_back(line);

  // Reads of g1 carry indel qualities, those of g2 none.
  struct IndelQualsOfG1 : ReadFilter {
    IndelQualsOfG1() : ReadFilter("IndelQualsOfG1") {}
    std::unique_ptr<Read> apply(std::unique_ptr<Read> read) const override { return read; }
    bool wantsIndelQuals(const ReadGroup* group) const override { return group && group->id == "g1"; }
  } indelQuals;
  auto run = openRun({bam});
  ReadCache& cache = *run->cache;
  cache.setFilters({&indelQuals});
  cache.setContig("c");
  std::vector<std::string> seen;
  std::vector<Read*> reads;  // one vector for every window, as a caller keeps it
  for (Locus start = 0; start < 400; start += 5) {
    cache.advance(start, start + 5);
    reads.clear();
    cache.getReads(start, start + 5, 0, reads);
    for (Read* r : reads) {
      if (r->pos < start) continue;
      std::string quals;
      for (int i = 0; i < r->len; ++i) quals += static_cast<char>(r->getQuals()[i] + 33);
      seen.push_back(std::string(r->name) + " " + std::string(r->getBases(), static_cast<std::size_t>(r->len)) +
                     " " + quals + " " + r->readGroup->id);
      EXPECT_EQ(r->readGroup->id == "g2", std::string(r->readGroup->sample) == "s2");
      const std::string name = r->name;
      EXPECT_EQ(std::string(r->getInsQuals(), static_cast<std::size_t>(r->len)),
                name == "long" ? "ABCDEFGHIJKL" : std::string(static_cast<std::size_t>(r->len), 'N'))
          << name;
      EXPECT_EQ(findAuxTag(&static_cast<BAMRead*>(r)->record, "BD") != nullptr, r->readGroup->id == "g1") << name;
    }
  }
  EXPECT_EQ(seen, expected);

  // A read group the header lacks is refused though the one before was known.
  std::ofstream(sam) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:400\n@RG\tID:g1\tSM:s1\n"
                        "a\t0\tc\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n"
                        "b\t0\tc\t11\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g10\n";
  ASSERT_EQ(std::system(("samtools view -b -o " + bam + " " + sam + " && samtools index " + bam).c_str()), 0);
  auto bad = openRun({bam});
  bad->cache->setContig("c");
  EXPECT_THROW(bad->cache->advance(0, 400), std::runtime_error);
}
