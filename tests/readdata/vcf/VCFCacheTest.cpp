// VCFCacheTest.cpp: windows over indexed VCF files (ours and htslib's and
// htsjdk's; .tbi and .idx; plain and BGZF; records and gVCF blocks that
// start before the window) give the records bcftools gives; copies read
// concurrently; lines parsed in place; failures named.
#include "readdata/vcf/VCFCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "readdata/vcf/GvcfTestEngine.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfIndexer.h"
#include "readdata/vcf/VcfTestUtil.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

using namespace vcftest;
namespace fs = std::filesystem;

namespace {

// One window an engine asks for.
struct Window {
  std::string contig;
  std::uint32_t begin, end;
};

// The identity of a record: its first five columns.
std::string identity(const VCFCache::Event* e) {
  return std::string(e->line) + "\t" + std::to_string(e->pos + 1) + "\t" + (e->line + e->idOffset) +
         "\t" + (e->line + e->refOffset) + "\t" + (e->line + e->altOffset);
}

// A data line of a file: its contig, span (END when INFO has one, else the
// REF's) and identity.
struct TextRecord {
  std::string contig;
  std::uint32_t start, end;
  std::string identity;
};

std::vector<TextRecord> fileRecords(const std::string& path) {
  std::vector<TextRecord> records;
  for (const std::string& line : dataLines(fileText(path))) {
    std::vector<std::string> cols;
    for (std::size_t at = 0, tab; cols.size() < 8; at = tab + 1) {
      tab = line.find('\t', at);
      cols.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
    }
    TextRecord r{cols[0], static_cast<std::uint32_t>(std::stoul(cols[1]) - 1), 0, ""};
    r.end = r.start + static_cast<std::uint32_t>(cols[3].size());
    if (cols.size() == 8) {
      std::string info = ";" + cols[7];
      std::size_t e = info.find(";END=");
      if (e != std::string::npos) r.end = static_cast<std::uint32_t>(std::stoul(info.substr(e + 5)));
    }
    r.identity = cols[0] + "\t" + cols[1] + "\t" + cols[2] + "\t" + cols[3] + "\t" + cols[4];
    records.push_back(r);
  }
  return records;
}

// Windows near records of the file, per contig moving on by small steps
// (read on), by large ones (seek), and now and then back (reset).
std::vector<Window> makeWindows(const std::vector<TextRecord>& records, std::uint64_t seed, int perContig) {
  Lcg rng(seed);
  std::vector<Window> windows;
  std::vector<std::string> contigs;
  for (const TextRecord& r : records)
    if (contigs.empty() || contigs.back() != r.contig) contigs.push_back(r.contig);
  for (const std::string& contig : contigs) {
    std::vector<std::uint32_t> starts;
    for (const TextRecord& r : records)
      if (r.contig == contig) starts.push_back(r.start);
    std::uint32_t at = starts[rng.next(static_cast<std::uint32_t>(starts.size() / 4 + 1))];
    at -= std::min(at, rng.next(3000));
    for (int i = 0; i < perContig; ++i) {
      std::uint32_t width = 1 + rng.next(i % 3 == 0 ? 6000 : 1200);
      windows.push_back({contig, at, at + width});
      std::uint32_t kind = rng.next(10);
      if (kind < 6) {
        at += width + rng.next(1500);  // close: read on
      } else if (kind < 9) {
        // far: to a record further on, if any, else past them all
        auto next = std::upper_bound(starts.begin(), starts.end(), at + width + 2000);
        at = next == starts.end() ? at + width + 2000 : *(next + rng.next(static_cast<std::uint32_t>(starts.end() - next)));
      } else {
        at = rng.next(at + 1);  // back: reset
      }
    }
  }
  return windows;
}

// The records each window overlaps; and, once for all windows, the check
// that bcftools view finds these records too (each once, in file order).
std::vector<std::string> expectedRecords(const std::string& path, const std::vector<Window>& windows,
                                         const TempDir& dir) {
  const std::vector<TextRecord> records = fileRecords(path);
  std::vector<std::string> answers;
  std::vector<bool> hit(records.size());
  for (const Window& w : windows) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TextRecord& r = records[i];
      if (r.contig == w.contig && r.start < w.end && w.begin < r.end) {
        text += r.identity + "\n";
        hit[i] = true;
      }
    }
    answers.push_back(text);
  }
  std::string all;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (hit[i]) all += records[i].identity + "\n";
  const std::string copy = dir.file("peer_" + fs::path(path).filename().string() + ".gz");
  EXPECT_EQ(runCommand("zcat -f " + path + " | bgzip -c > " + copy + " && tabix -f -p vcf " + copy).status, 0);
  std::string regions;
  for (const Window& w : windows)
    regions += (regions.empty() ? "" : ",") + w.contig + ":" + std::to_string(w.begin + 1) + "-" +
               std::to_string(w.end);
  EXPECT_SAME_TEXT(runCommand("bcftools view -H -r " + regions + " " + copy + " | cut -f1-5").out, all) << path;
  return answers;
}


// Runs the windows through `cache` as an engine does; the records of each.
std::vector<std::string> readWindows(VCFCache& cache, const std::vector<Window>& windows) {
  std::vector<std::string> answers;
  std::string contig;
  std::vector<const VCFCache::Event*> events;
  for (const Window& w : windows) {
    if (w.contig != contig) {
      cache.setContig(w.contig.c_str());
      contig = w.contig;
    }
    cache.advance(w.begin, w.end);
    events.clear();
    cache.getEvents(w.begin, w.end, events);
    std::string text;
    for (const VCFCache::Event* e : events) text += identity(e) + "\n";
    answers.push_back(text);
  }
  return answers;
}

void expectWindows(const std::string& path, const std::vector<Window>& windows,
                   const std::vector<std::string>& expected) {
  VCFCache cache(path);
  std::vector<std::string> got = readWindows(cache, windows);
  ASSERT_EQ(got.size(), expected.size());
  std::size_t records = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << path << " window " << windows[i].contig << ":"
                                   << windows[i].begin << "-" << windows[i].end;
    records += static_cast<std::size_t>(std::count(got[i].begin(), got[i].end(), '\n'));
  }
  EXPECT_GT(records, 0u) << path;
}

}  // namespace

// Our outputs in every kind, and the same text indexed by tabix: every
// window gives what bcftools gives; copies on four threads agree.
TEST(VCFCacheTest, WindowsGiveWhatBcftoolsGives) {
  TempDir dir;
  const std::vector<RefContig> ref =
      makeReference({{"chr1", 150000}, {"chr2", 60000}, {"chrX", 20000}}, 8);
  const std::vector<Site> sites = makeSites(ref, 9, 80);
  VCFRecord r;
  const std::vector<std::string> samples{"S1"};
  auto write = [&](const std::string& path) {
    VCFWriter w("CacheTest");
    w.open(path);
    w.index()->setContigs(contigList(ref));
    VCFHeader h = makeHeader(ref, samples);
    w.writeHeader(h);
    for (std::size_t c = 0; c < ref.size(); ++c) {
      w.startContig(ref[c].name);
      for (const Site& s : sites) {
        if (s.contig != c) continue;
        fillRecord(r, ref, s, samples);
        r.write(w.out(), samples);
        w.cache().add(static_cast<std::uint32_t>(r.pos), static_cast<std::uint32_t>(r.end));
      }
      VCFWriter::Result done;
      w.endContig(done);
      w.index()->addContigIndex(std::move(done.ci));
    }
    w.close();
  };
  write(dir.file("ours.vcf.gz"));
  write(dir.file("ours.vcf"));
  writeFile(dir.file("linear.vcf.gz.idx"), "");  // an .idx beside a BGZF file decides
  write(dir.file("linear.vcf.gz"));
  ASSERT_EQ(runCommand("cat " + dir.file("ours.vcf") + " | bgzip -c > " + dir.file("htslib.vcf.gz") +
                       " && tabix -p vcf " + dir.file("htslib.vcf.gz")).status, 0);

  const std::vector<Window> windows = makeWindows(fileRecords(dir.file("ours.vcf")), 4, 40);
  const std::vector<std::string> expected = expectedRecords(dir.file("ours.vcf"), windows, dir);
  for (const char* name : {"ours.vcf.gz", "ours.vcf", "linear.vcf.gz", "htslib.vcf.gz"}) {
    SCOPED_TRACE(name);
    expectWindows(dir.file(name), windows, expected);
  }

  // Copies made on their own threads share the index and read at once.
  for (const char* name : {"ours.vcf.gz", "ours.vcf"}) {
    VCFCache main(dir.file(name));
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        VCFCache mine(main);
        got[t] = readWindows(mine, windows);
      });
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected) << name;
  }
}

// gVCF blocks and deletions that start long before a window are found
// through the index and kept while the window moves on.
TEST(VCFCacheTest, GvcfBlocksBeforeTheWindow) {
  TempDir dir;
  const GvcfTruth truth = makeGvcfTruth(makeReference({{"chr1", 80000}, {"chr2", 30000}}, 5), 2, false, true);
  const std::string path = dir.file("blocks.g.vcf.gz");
  GVCFWriter w("CacheTest");
  w.open(path);
  w.index()->setContigs(contigList(truth.ref));
  VCFHeader h = makeHeader(truth.ref, {"NA1"});
  w.writeHeader(h);
  GvcfTestEngine engine(w, truth, "NA1", nullptr);
  for (std::size_t c = 0; c < truth.ref.size(); ++c) {
    auto result = engine.runShard(c, 0, static_cast<std::int32_t>(truth.ref[c].bases.size()), dir.file("tmp"));
    w.mergeTempFile(result.get(), dir.file("tmp"));
  }
  w.close();
  const std::vector<Window> windows = makeWindows(fileRecords(path), 6, 60);
  expectWindows(path, windows, expectedRecords(path, windows, dir));
}

// Files other tools wrote, with the indexes they made: htslib's .tbi and
// htsjdk's .idx; a plain file indexed here in place.
TEST(VCFCacheTest, ThirdPartyFiles) {
  NEED_SHARED_TESTDATA();
  TempDir dir;
  const std::string gatk = "gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/GenotypeGVCFs/";
  for (const char* rel : {"nucleus/nucleus/testdata/test_nist.b37_chr20_100kbp_at_10mb.vcf.gz",
                          "freebayes/test/tiny/q.vcf.gz",
                          "gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/"
                          "GenotypeGVCFs/combine.single.sample.pipeline.1.vcf",
                          "gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/"
                          "GenotypeGVCFs/combined.MT.g.vcf"}) {
    SCOPED_TRACE(rel);
    const std::string path = sharedTestData(rel);
    const std::vector<Window> windows = makeWindows(fileRecords(path), 3, 30);
    expectWindows(path, windows, expectedRecords(path, windows, dir));
  }
  // A plain file indexed in place here.
  const std::string plain = dir.file("vcf_file.vcf");
  fs::copy_file(sharedTestData("htslib/test/tabix/vcf_file.vcf"), plain);
  indexVcfFile({"CacheTest"}, plain.c_str(), nullptr);
  const std::vector<Window> windows = makeWindows(fileRecords(plain), 7, 20);
  expectWindows(plain, windows, expectedRecords(plain, windows, dir));
}

TEST(VCFCacheTest, LinesParsedInPlace) {
  struct Case {
    const char* line;
    std::int32_t pos;
    std::uint32_t end;
  };
  const Case cases[] = {
      {"1\t1000\t.\tACG\tA\t.\t.\tDP=5", 999, 1002},
      {"1\t1000\t.\tACG\tA\t.\t.\tDP=5;END=2000", 999, 2000},
      {"1\t1000\t.\tACG\tA\t.\t.\tEND=2000;DP=5", 999, 2000},
      {"1\t1000\t.\tACG\tA\t.\t.\tXEND=2000", 999, 1002},
      {"1\t1000\t.\tACG", 999, 1002},
  };
  for (const Case& c : cases) {
    std::string text = c.line;
    VCFCache::Event e;
    ASSERT_EQ(VCFCache::Event::parse(&e, text.data()), 0) << c.line;
    EXPECT_EQ(e.pos, c.pos) << c.line;
    EXPECT_EQ(e.end, c.end) << c.line;
    EXPECT_STREQ(e.line, "1");
    EXPECT_STREQ(e.line + e.refOffset, "ACG");
  }
  std::string eight = "c\t5\trs1\tA\tG\t30\tPASS\tDB;DP=3";
  VCFCache::Event e;
  ASSERT_EQ(VCFCache::Event::parse(&e, eight.data()), 0);
  EXPECT_STREQ(e.line + e.idOffset, "rs1");
  EXPECT_STREQ(e.line + e.qualOffset, "30");
  EXPECT_STREQ(e.line + e.filterOffset, "PASS");
  EXPECT_EQ(e.formatOffset, eight.size());
  EXPECT_EQ(e.sampleOffset, eight.size());
  std::string two = "c\t5";
  EXPECT_EQ(VCFCache::Event::parse(&e, two.data()), -1);
  std::string one = "c";
  EXPECT_EQ(VCFCache::Event::parse(&e, one.data()), -1);
}

// Only a line equal byte for byte to one before it at its position repeats
// it; a sample column or a trailing tab makes another line.
TEST(VCFCacheTest, RepeatedLinesAtOnePosition) {
  const char* lines[] = {
      "c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1",  "c\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1",
      "c\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1",  "c\t5\t.\tA\tG\t.\t.\t.\tGT\t1/1",
      "c\t5\t.\tA\tG\t.\t.\tDP=1",        "c\t5\t.\tA\tG\t.\t.\tDP=1\t",
      "c\t6\t.\tA\tG\t.\t.\tDP=1",        "c\t6\t.\tA\tG\t.\t.\tDP=1",
  };
  const bool repeats[] = {false, false, true, false, false, false, false, true};
  std::vector<std::string> texts(std::begin(lines), std::end(lines));
  std::vector<VCFCache::Event> events(texts.size());
  std::vector<const VCFCache::Event*> list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(VCFCache::Event::parse(&events[i], texts[i].data()), 0);
    list.push_back(&events[i]);
  }
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(repeatsEarlierRecord(list, i), repeats[i]) << lines[i];
}

TEST(VCFCacheTest, FieldWalks) {
  auto walk = [](const char* line, int sample) {
    std::string text = line;
    VCFCache::Event e;
    EXPECT_EQ(VCFCache::Event::parse(&e, text.data()), 0);
    std::vector<std::string> items;
    EventFieldIterator it;
    for (EventFieldIterator::init(&it, &e, sample); it.ordinal >= 0; EventFieldIterator::next(&it))
      items.push_back(std::to_string(it.ordinal) + ":" + std::string(it.key, static_cast<std::size_t>(it.keyLength)) +
                      (it.value ? "=" + std::string(it.value, static_cast<std::size_t>(it.valueLength)) : ""));
    return items;
  };
  using Items = std::vector<std::string>;
  EXPECT_EQ(walk("c\t5\t.\tA\tG\t.\t.\tDB;DP=3", -1), (Items{"1:DB", "2:DP=3"}));
  EXPECT_EQ(walk("c\t5\t.\tA\tG\t.\t.\t.", -1), (Items{"1:."}));
  const char* line = "c\t5\t.\tA\tG\t.\t.\t.\tGT:AD:DP\t0/1:3,4\t1/1:0,9:9";
  EXPECT_EQ(walk(line, 0), (Items{"1:GT=0/1", "2:AD=3,4", "3:DP="}));
  EXPECT_EQ(walk(line, 1), (Items{"1:GT=1/1", "2:AD=0,9", "3:DP=9"}));
  EXPECT_EQ(walk(line, 2), Items{});
  EXPECT_EQ(walk("c\t5\t.\tA\tG\t.\t.\tDP=1", 0), Items{});
  // An empty first value stays the first key's.
  EXPECT_EQ(walk("c\t5\t.\tA\tG\t.\t.\t.\tGT:DP\t:7", 0), (Items{"1:GT=", "2:DP=7"}));
}

TEST(VCFCacheTest, OpeningFailuresNameTheFile) {
  TempDir dir;
  const std::string body = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n1\t5\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("v41.vcf"), "##fileformat=VCFv4.1\n" + body);
  writeFile(dir.file("v33.vcf"), "##fileformat=VCFv3.3\n" + body);
  writeFile(dir.file("other.vcf"), "##format=VCF\n" + body);
  writeFile(dir.file("empty.vcf"), "");
  EXPECT_EQ(runCommand("bgzip -c " + dir.file("v41.vcf") + " > " + dir.file("noindex.vcf.gz")).status, 0);
  indexVcfFile({"CacheTest"}, dir.file("v41.vcf").c_str(), nullptr);
  EXPECT_NO_THROW(VCFCache(dir.file("v41.vcf")));
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {dir.file("v33.vcf"), "Unsupported format v3.3 for vcf file " + dir.file("v33.vcf")},
      {dir.file("other.vcf"), "Unrecognized format for vcf file " + dir.file("other.vcf")},
      {dir.file("empty.vcf"), "Empty vcf file " + dir.file("empty.vcf")},
      {dir.file("noindex.vcf.gz"), "Failed to load index for " + dir.file("noindex.vcf.gz") +
                                       ": a .tbi or .idx index is needed beside it; compress the file with bgzip "
                                       "and index it with tabix\n"},
      {dir.file("absent.vcf"), "Failed to open vcf file " + dir.file("absent.vcf")},
  };
  for (const Case& c : cases)
    EXPECT_NE(failure([&] { VCFCache cache(c.path); }).find(c.message), std::string::npos) << c.path;
}

// Reading on, seeking, resetting; a contig the index lacks; a record that
// ends a sequential read stays, one past the window after a seek does not.
TEST(VCFCacheTest, MovingTheWindow) {
  TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int p = 100; p <= 100000; p += 100) text += "c\t" + std::to_string(p) + "\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("steps.vcf"), text);
  indexVcfFile({"CacheTest"}, dir.file("steps.vcf").c_str(), nullptr);
  VCFCache cache(dir.file("steps.vcf"));
  std::vector<const VCFCache::Event*> events;
  cache.setContig("absent");
  cache.advance(0, 100000);
  cache.getEvents(0, 100000, events);
  EXPECT_TRUE(events.empty());

  cache.setContig("c");
  cache.advance(50000, 50350);  // through the index
  cache.getEvents(50000, 50350, events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]->pos, 50099);
  const auto seeks = cache.statistics().seeks;
  cache.advance(51000, 51250);  // less than 2000 past what is loaded: read on
  EXPECT_EQ(cache.statistics().seeks, seeks);
  events.clear();
  cache.getEvents(51000, 51250, events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->pos, 51099);
  cache.advance(60000, 60100);  // far: a seek
  EXPECT_GT(cache.statistics().seeks, seeks);
  const auto dropped = cache.statistics().dropped;
  cache.advance(60100, 60150);  // the first record after a seek past the end
  cache.advance(10000, 10100);  // back: reset
  events.clear();
  cache.getEvents(10000, 10100, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->pos, 10099);
  EXPECT_GE(cache.statistics().dropped, dropped);
}

TEST(VCFCacheTest, LongLinesAndTheFirstRecord) {
  TempDir dir;
  std::string header = "##fileformat=VCFv4.2\n##INFO=<ID=X,Number=1,Type=String,Description=\"x\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  std::string text = header;
  for (int p = 1; p <= 40; ++p)
    text += "c\t" + std::to_string(p * 10) + "\t.\tA\tG\t.\t.\tX=" +
            std::string(static_cast<std::size_t>(p % 7 == 0 ? 100000 + p : 20), 'x') + "\n";
  writeFile(dir.file("long.vcf"), text);
  indexVcfFile({"CacheTest"}, dir.file("long.vcf").c_str(), nullptr);
  VCFCache cache(dir.file("long.vcf"));
  cache.setContig("c");
  cache.advance(0, 1000);
  std::vector<const VCFCache::Event*> events;
  cache.getEvents(0, 1000, events);
  ASSERT_EQ(events.size(), 40u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(std::strlen(events[i]->line + events[i]->infoOffset), (i + 1) % 7 == 0 ? 100002 + i + 1 : 22u);
  EXPECT_GE(cache.statistics().largestBlock, 131072u);

  VCFHeader h;
  std::vector<char> buffer;
  const VCFCache::Event* first = cache.readFirstRecord(h, buffer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pos, 9);
  EXPECT_EQ(h.sections().at("INFO").size(), 1u);
  writeFile(dir.file("headonly.vcf"), header);
  indexVcfFile({"CacheTest"}, dir.file("headonly.vcf").c_str(), nullptr);
  VCFCache none(dir.file("headonly.vcf"));
  EXPECT_EQ(none.readFirstRecord(h, buffer), nullptr);

  // A file that ends inside a line (one BGZF block, so the index made for
  // the whole text still points at the same offsets).
  const std::string whole = header + "c\t10\t.\tA\tG\t.\t.\t.\nc\t20\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("cut.vcf"), whole);
  ASSERT_EQ(runCommand("bgzip -c " + dir.file("cut.vcf") + " > " + dir.file("cut.vcf.gz") + " && tabix -p vcf " +
                       dir.file("cut.vcf.gz")).status, 0);
  writeFile(dir.file("cut.vcf"), whole.substr(0, whole.size() - 3));
  ASSERT_EQ(runCommand("bgzip -c " + dir.file("cut.vcf") + " > " + dir.file("cut.vcf.gz")).status, 0);
  VCFCache truncated(dir.file("cut.vcf.gz"));
  truncated.setContig("c");
  EXPECT_NE(failure([&] { truncated.advance(0, 100); })
                .find("Truncated vcf file " + dir.file("cut.vcf.gz") + " at line 5"),
            std::string::npos);
}

// A record whose END lies before its position, met first when reading on:
// once taken as unsorted input, now refused with its line.
TEST(VCFCacheTest, RecordEndingBeforeItsPositionIsRefused) {
  TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                     "c\t100\t.\tA\tG\t.\t.\t.\nc\t1501\t.\tA\tG\t.\t.\t.\n"
                     "c\t1601\t.\tA\t<DEL>\t.\t.\tEND=1000\nc\t3000\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("unsorted.vcf"), text);
  indexVcfFile({"CacheTest"}, dir.file("unsorted.vcf").c_str(), nullptr);
  VCFCache cache(dir.file("unsorted.vcf"));
  cache.setContig("c");
  cache.advance(0, 1000);
  EXPECT_NE(failure([&] { cache.advance(1200, 2500); })
                .find("Malformed record at line 5 of vcf file " + dir.file("unsorted.vcf") +
                      ": INFO END 1000 lies before POS 1601"),
            std::string::npos);
}

namespace {

// A gVCF-like file of two samples: five header lines, then record i (line
// 6 + i) at POS 1000 + 300 i, a block to END = POS + 99.
std::string twoSampleText(int records) {
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=c,length=2000000>\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";
  for (int i = 0; i < records; ++i) {
    const int pos = 1000 + 300 * i;
    text += "c\t" + std::to_string(pos) + "\t.\tA\t<NON_REF>\t.\t.\tEND=" + std::to_string(pos + 99) +
            "\tGT\t0/0\t0/1\n";
  }
  return text;
}

// The text of record `i` of twoSampleText, and where it starts.
std::size_t recordAt(const std::string& text, int i, std::string& line) {
  std::size_t at = text.find("\nc\t" + std::to_string(1000 + 300 * i) + "\t") + 1;
  line = text.substr(at, text.find('\n', at) - at);
  return at;
}

}  // namespace

// Each malformed record is refused naming the file and its line, whether the
// cache reaches it reading on from the first window, seeks to it through the
// index, or reads it as the file's first record; the index is the good
// file's (each mutation keeps every byte offset).
TEST(VCFCacheTest, MalformedRecordsAreRefusedWithTheirLine) {
  TempDir dir;
  const std::string good = twoSampleText(30);
  const std::string path = dir.file("m.vcf");
  writeFile(path, good);
  indexVcfFile({"CacheTest"}, path.c_str(), nullptr);
  struct Case {
    int record;
    // Turns the record's text into the mutant, its length kept.
    std::function<void(std::string&)> mutate;
    const char* fault;
  };
  auto replace = [](const std::string& from, const std::string& to) {
    return [from, to](std::string& line) { line.replace(line.find(from), from.size(), to); };
  };
  const Case cases[] = {
      // The last sample column glued to the one before.
      {7, replace("0/0\t0/1", "0/0 0/1"), "10 columns, fewer than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      // INFO and all after it run into FILTER: seven columns.
      {12, [](std::string& l) { for (std::size_t k = l.find("\t.\tEND") + 2; (k = l.find('\t', k)) != std::string::npos;) l[k] = ' '; },
       "7 columns, fewer than the 8 fixed ones"},
      {20, replace("\t7000\t", "\t7x00\t"), "POS '7x00' is not a valid position"},
      {20, replace("\t7000\t", "\t-700\t"), "POS '-700' is not a valid position"},
      // END 1099 of POS 4000 (record 10) becomes 0099.
      {10, replace("END=4099", "END=0099"), "INFO END 99 lies before POS 4000"},
      {10, replace("END=4099", "END=40x9"), "INFO END '40x9' is not a valid position"},
      {0, replace("\t1000\t", "\t10o0\t"), "POS '10o0' is not a valid position"},
      {15, replace("\tA\t<", "\tZ\t<"), "REF 'Z' is not made of bases (A, C, G, T, N)"},
      {29, replace("\t0/1", " 0/1"), "10 columns, fewer than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      // Two lines run together (a block of the file lost between them).
      {8, replace("0/0\t0/1", "0/0\t0:1"), "sample column 2 has 2 subfields, more than the 1 FORMAT keys"},
      {9, replace("0/0\t0/1", "0/0\t0\t1"), "more columns than the 11 of the fixed ones, FORMAT and the header's 2 samples"},
      // A byte damaged into one no column may hold: read up to it, the line
      // would lose what follows.
      {4, replace("0/1", std::string("0\0" "1", 3)), "a NUL byte at column 43"},
      {5, replace("0/0", "0\x02" "0"), "a control byte 0x02 at column 39"},
      // A quality, a filter and an allele the format does not allow.
      {6, replace("\t.\t.\tEND", "\tx\t.\tEND"), "QUAL: the quality \"x\" is not a number"},
      {11, replace("\t.\tEND", "\t0\tEND"), "FILTER '0': a filter name is \"0\", which VCF reserves"},
      {13, replace("0/1", "0/2"), "GT '0/2' of sample column 2 names allele 2, but the record has 2 (REF and 1 ALT)"},
      {14, replace("<NON_REF>", "<NON REF>"), "ALT '<NON REF>' is not an allele"},
  };
  for (const Case& c : cases) {
    std::string line;
    const std::size_t at = recordAt(good, c.record, line);
    SCOPED_TRACE(line);
    std::string bad = line;
    c.mutate(bad);
    ASSERT_EQ(bad.size(), line.size());
    std::string text = good;
    text.replace(at, line.size(), bad);
    writeFile(path, text);
    const std::string expected = "Malformed record at line " + std::to_string(6 + c.record) + " of vcf file " + path +
                                 ": " + c.fault;
    const std::uint32_t pos = 999 + 300 * static_cast<std::uint32_t>(c.record);
    // A contig's first record the index cannot have listed (its POS no
    // number) is refused as the file is opened.
    EXPECT_NE(failure([&] {
                VCFCache cache(path);
                cache.setContig("c");
                for (std::uint32_t from = 0; from < 20000; from += 700) cache.advance(from, from + 700);
              }).find(expected),
              std::string::npos);
    EXPECT_NE(failure([&] {
                VCFCache cache(path);
                cache.setContig("c");
                cache.advance(pos, pos + 10);
              }).find(expected),
              std::string::npos);
    if (c.record == 0) {
      EXPECT_NE(failure([&] {
                  VCFCache cache(path);
                  VCFHeader h;
                  std::vector<char> buffer;
                  cache.readFirstRecord(h, buffer);
                }).find(expected),
                std::string::npos);
    }
  }
  // The good file reads whole.
  writeFile(path, good);
  VCFCache cache(path);
  cache.setContig("c");
  cache.advance(0, 20000);
  std::vector<const VCFCache::Event*> events;
  cache.getEvents(0, 20000, events);
  EXPECT_EQ(events.size(), 30u);
}

// A damaged header is refused when the file is opened, naming its line, before
// any record is read; an undamaged one of the same lines opens.
TEST(VCFCacheTest, MalformedHeadersAreRefusedWhenOpenedWithTheirLine) {
  TempDir dir;
  const std::string good = twoSampleText(3);
  const std::string path = dir.file("h.vcf");
  writeFile(path, good);
  indexVcfFile({"CacheTest"}, path.c_str(), nullptr);
  struct Case {
    std::string from, to;
    int line;
    const char* fault;
  };
  const Case cases[] = {
      {"##contig=<ID=c,length=2000000>", "##contig=<ID=c,length=2000x00>", 2, "length \"2000x00\" is not a whole number"},
      {"##contig=<ID=c,length=2000000>", "##contig=<ID=c,length=2000000", 2, "is not closed by '>'"},
      {"Number=1,Type=Integer", "Number=1,Type=Intxger", 3, "Type \"Intxger\" is not one of"},
      {"Number=1,Type=Integer", "Number=x,Type=Integer", 3, "Number \"x\" is not a whole number"},
      {"Description=\"Genotype\"", "Description=\"Genotype", 4, "a quoted value of a ##FORMAT line is not closed"},
      {"##FORMAT=<ID=GT", "##FORMAT=<ID=G T", 4, "the ##FORMAT ID \"G T\" holds white space"},
      {"##INFO=<ID=END", "#INFO=<ID=END", 3, "is neither"},
      {"##INFO=<ID=END", "##INFO<ID=END", 3, "the meta-information key \"INFO<ID\" holds '<'"},
      {"\tS1\tS2\n", "\tS1\tS1\n", 5, "names the sample \"S1\" twice"},
      {"\tQUAL\t", "\tQUAL \t", 5, "does not begin with the 8 fixed columns"},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n", "", 0, ""},  // no #CHROM line at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    writeFile(path, text);
    const std::string place = *c.fault ? "Malformed header at line " + std::to_string(c.line) + " of vcf file " + path + ": "
                                       : "Malformed header of vcf file " + path + ": the header has no #CHROM line";
    const std::string why = failure([&] { VCFCache cache(path); });
    EXPECT_NE(why.find(place), std::string::npos) << why;
    EXPECT_NE(why.find(c.fault), std::string::npos) << why;
  }
  writeFile(path, good);
  EXPECT_NO_THROW(VCFCache cache(path));
}

// A record out of order is refused wherever it lies, also when it is one far
// ahead that ends a window: the windows up to it would not read the file, and
// every record it passed would be lost. Swapped records keep every byte offset,
// so the index is the good file's.
TEST(VCFCacheTest, RecordOutOfOrderIsRefused) {
  TempDir dir;
  const std::string good = twoSampleText(30);
  const std::string path = dir.file("u.vcf");
  writeFile(path, good);
  indexVcfFile({"CacheTest"}, path.c_str(), nullptr);
  struct Case {
    int first, second;  // the records swapped
    int line;           // the line reported
  };
  for (const Case& c : {Case{3, 29, 10}, Case{10, 11, 17}, Case{0, 1, 7}}) {
    SCOPED_TRACE(std::to_string(c.first) + " and " + std::to_string(c.second));
    std::string a, b;
    const std::size_t atA = recordAt(good, c.first, a);
    const std::size_t atB = recordAt(good, c.second, b);
    std::string text = good;
    text.replace(atB, b.size(), a);
    text.replace(atA, a.size(), b);
    writeFile(path, text);
    VCFCache cache(path);
    cache.setContig("c");
    EXPECT_NE(failure([&] {
                for (std::uint32_t from = 0; from < 20000; from += 700) cache.advance(from, from + 700);
              }).find("Unsorted vcf file " + path + " at line " + std::to_string(c.line)),
              std::string::npos);
  }
}

// In a BGZF file of many blocks, reached through a .tbi seek: the line is
// counted over the blocks before it.
TEST(VCFCacheTest, MalformedRecordLineCountedAcrossBgzfBlocks) {
  TempDir dir;
  std::string text = twoSampleText(4000);
  std::string line;
  const std::size_t at = recordAt(text, 3500, line);
  text.replace(at, line.size(), line.substr(0, line.rfind('\t')));
  ASSERT_GT(text.size(), 3u * 65536);
  writeFile(dir.file("b.vcf"), text);
  ASSERT_EQ(runCommand("bgzip -f " + dir.file("b.vcf") + " && tabix -p vcf " + dir.file("b.vcf.gz")).status, 0);
  VCFCache cache(dir.file("b.vcf.gz"));
  cache.setContig("c");
  const std::uint32_t pos = 999 + 300 * 3500;
  EXPECT_NE(failure([&] { cache.advance(pos - 50, pos + 10); })
                .find("Malformed record at line " + std::to_string(6 + 3500) + " of vcf file " + dir.file("b.vcf.gz") +
                      ": 10 columns"),
            std::string::npos);
}

TEST(VCFCacheTest, ContigsAgainstTheReference) {
  TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n##contig=<ID=1,length=1000,assembly=b37>\n"
                     "##contig=<ID=2,length=500>\n##contig=<ID=3>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                     "1\t5\t.\tA\tG\t.\t.\t.\n2\t5\t.\tA\tG\t.\t.\t.\n3\t5\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("c.vcf"), text);
  indexVcfFile({"CacheTest"}, dir.file("c.vcf").c_str(), nullptr);
  VCFCache cache(dir.file("c.vcf"));
  std::vector<Contig> contigs = cache.getContigs();
  ASSERT_EQ(contigs.size(), 3u);
  EXPECT_EQ(contigs[0].end, 1000u);
  EXPECT_EQ(contigs[1].end, 500u);

  std::vector<Contig> ref{{"1", 0, 1000}, {"2", 0, 500}};
  ContigNameIndex names{{"1", 0}, {"2", 1}};
  EXPECT_TRUE(cache.checkContigs(ref, names, false));
  EXPECT_FALSE(cache.checkContigs(ref, names, true));  // 3 is not in the reference
  ref[1].end = 499;
  EXPECT_FALSE(cache.checkContigs(ref, names, false));
  EXPECT_TRUE(checkVcfContigs(nullptr, dir.file("absent.vcf"), true));
}

// When the window moves on, the blocks behind it go and exactly their
// events with them, also when the next block starts at the same position:
// no event is left pointing into text that a later read reuses.
TEST(VCFCacheTest, EventsOfFreedBlocksAreDropped) {
  TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int i = 0; i < 300; ++i)
    text += "c\t100\tid" + std::to_string(1000 + i) + "\tA\tG\t.\t.\tX=" + std::string(40, 'x') + "\n";
  text += "c\t100\t.\tA\t<DEL>\t.\t.\tEND=1000\n";
  for (int p = 500; p <= 20000; p += 100) text += "c\t" + std::to_string(p) + "\t.\tA\tG\t.\t.\t.\n";
  writeFile(dir.file("same.vcf"), text);
  indexVcfFile({"CacheTest"}, dir.file("same.vcf").c_str(), nullptr);
  VCFCache cache(dir.file("same.vcf"));
  cache.setContig("c");
  cache.advance(0, 200);
  std::vector<const VCFCache::Event*> events;
  cache.getEvents(0, 200, events);
  ASSERT_EQ(events.size(), 301u);
  cache.advance(150, 3000);  // frees the first block, then reads on into new text
  events.clear();
  cache.getEvents(0, 3000, events);
  std::size_t atStart = 0;
  bool deletion = false;
  for (const VCFCache::Event* e : events) {
    const char* posText = e->line + std::strlen(e->line) + 1;
    ASSERT_EQ(std::atoi(posText) - 1, e->pos);
    ASSERT_STREQ(e->line, "c");
    atStart += e->pos == 99;
    deletion |= e->end == 1000;
  }
  // The first block's records are gone; the block holding the deletion stays.
  EXPECT_TRUE(deletion);
  EXPECT_LT(atStart, 200u);
  EXPECT_EQ(events.back()->pos, 2999);
}

// A record at POS 0 (a telomere) is indexed at the contig's start; it
// covers no base, so no window returns it (as with bcftools), but it must
// not hide the records after it.
TEST(VCFCacheTest, TelomereRecordAtPositionZero) {
  TempDir dir;
  writeFile(dir.file("t.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                               "c\t0\ttelomere\tN\t.\t.\t.\t.\nc\t5\t.\tA\tG\t.\t.\t.\n");
  indexVcfFile({"CacheTest"}, dir.file("t.vcf").c_str(), dir.file("t.vcf.gz").c_str());
  indexVcfFile({"CacheTest"}, dir.file("t.vcf").c_str(), nullptr);
  EXPECT_NE(runCommand("tabix " + dir.file("t.vcf.gz") + " c:1-3 2>/dev/null").out.find("telomere"),
            std::string::npos);
  for (const char* name : {"t.vcf", "t.vcf.gz"}) {
    VCFCache cache(dir.file(name));
    cache.setContig("c");
    cache.advance(0, 10);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(0, 10, events);
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(events[0]->pos, 4);
  }
}

// The reader splits each line where its check found the columns: every
// event is what Event::parse makes of the same line, in every layout (sites
// only, FORMAT without samples, samples, a CRLF line, INFO END, our own rows).
TEST(VCFCacheTest, EventsAreSplitAsParseSplitsThem) {
  const char* layouts[][2] = {
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO",
       "c\t5\trs1\tACG\tA,<DEL>\t30\tPASS\tDP=5;END=9\n"
       "c\t6\t.\tA\tG\t.\t.\tXEND=70\r\n"
       "c\t7\t.\tA\tG\t.\t.\tDP=1\tGT\n"
       "c\t8\t*\t*\t*\t*\t*\t1;2\t3\t4\n"},
      {"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2",
       "c\t5\t.\tA\t<NON_REF>\t.\t.\tEND=20\tGT:DP\t0/0:3\t0/0:4\n"
       "c\t21\t.\tAT\tA\t9.5\tq10\t.\tGT\t0/1\t1/1\r\n"
       "c\t22\t.\tA\tG\t.\t.\tEND=22;DP=4\tGT:AD\t0/1:1,2\t./.:.\t\n"},
  };
  TempDir dir;
  for (const auto& layout : layouts) {
    const std::string body = layout[1];
    writeFile(dir.file("s.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=c,length=100>\n" + std::string(layout[0]) +
                                     "\n" + body);
    indexVcfFile({"CacheTest"}, dir.file("s.vcf").c_str(), dir.file("s.vcf.gz").c_str());
    VCFCache cache(dir.file("s.vcf.gz"));
    cache.setContig("c");
    cache.advance(0, 100);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(0, 100, events);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < body.size(); at = end + 1) {
      end = body.find('\n', at);
      lines.push_back(body.substr(at, end - at));
    }
    ASSERT_EQ(events.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      std::string text = lines[i];
      VCFCache::Event want;
      ASSERT_EQ(VCFCache::Event::parse(&want, text.data()), 0);
      const VCFCache::Event& got = *events[i];
      EXPECT_EQ(got.pos, want.pos);
      EXPECT_EQ(got.end, want.end);
      const std::uint32_t VCFCache::Event::*offsets[] = {
          &VCFCache::Event::idOffset,     &VCFCache::Event::refOffset,  &VCFCache::Event::altOffset,
          &VCFCache::Event::qualOffset,   &VCFCache::Event::filterOffset, &VCFCache::Event::infoOffset,
          &VCFCache::Event::formatOffset, &VCFCache::Event::sampleOffset};
      for (auto offset : offsets) {
        EXPECT_EQ(got.*offset, want.*offset);
        EXPECT_STREQ(got.line + got.*offset, want.line + want.*offset);
      }
      EXPECT_EQ(got.text(), want.text());
    }
  }
}

// A data line that lies where the index lists no contig's data, which no
// read would ever meet, is refused when the file is opened, naming the line:
// one the record check refuses (tabix leaves out a line whose POS it cannot
// read) with its fault, a good one as a record of a file changed after it
// was indexed. Tabix leaves room for such lines only where it lists no
// record at all, and takes the line it leaves out between contigs for the
// first of the next one's data, where opening reads it: refused as the line
// it is, not as an index of another file. A linear .idx leaves room between
// and after contigs' data. A header alone, and header lines between
// contigs' data, open.
TEST(VCFCacheTest, LinesTheIndexListsNowhereAreRefusedWhenOpened) {
  TempDir dir;
  const std::string header =
      "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n##contig=<ID=c2,length=1000>\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  auto malformed = [&](const std::string& path, int line, const std::string& fault) {
    return "Error: Malformed record at line " + std::to_string(line) + " of vcf file " + path + ": " + fault + "\n";
  };
  auto unlisted = [&](const std::string& path, int line) {
    return "Error: The record at line " + std::to_string(line) + " of vcf file " + path +
           " lies where its index lists none: the file was changed after it was indexed; index it again\n";
  };
  // Tabix indexes none of these records, or takes the line it leaves out
  // between two contigs for the first of the second's data, or ends the
  // last contig's data before the lines it leaves out at the end.
  const std::string c1 = "c1\t5\t.\tA\tC\t.\t.\t.\n", c2 = "c2\t9\t.\tG\tT\t.\t.\t.\n";
  const struct {
    std::string records;
    int line;
    const char* fault;  // empty: the file opens
  } tabixCases[] = {
      {"c1\t.\t.\tA\tC\t.\t.\t.\n", 5, "POS '.' is not a valid position"},
      {"c1\tNaN\t.\tA\tC\t.\t.\t.\nc2\t.\t.\tG\tT\t.\t.\t.\n", 5, "POS 'NaN' is not a valid position"},
      {"c1\t--5\t.\tA\tC\t.\t.\t.\n", 5, "POS '--5' is not a valid position"},
      {"c1 5\t.\tA\tC\t.\t.\t.\n", 5, "7 columns, fewer than the 8 fixed ones"},
      {"\n", 5, "1 column, fewer than the 8 fixed ones"},
      {"", 0, ""},
      {c1 + "c1\t.\t.\tA\tC\t.\t.\t.\n" + c2, 6, "POS '.' is not a valid position"},
      {c1 + "c1 6\t.\tA\tC\t.\t.\t.\n" + c2, 6, "7 columns, fewer than the 8 fixed ones"},
      {c1 + c2 + "c2\tNaN\t.\tG\tT\t.\t.\t.\n", 7, "POS 'NaN' is not a valid position"},
      {c1 + c2 + "c2 10\t.\tG\tT\t.\t.\t.\n", 7, "7 columns, fewer than the 8 fixed ones"},
      {c1 + c2, 0, ""},
  };
  const std::string gz = dir.file("t.vcf.gz");
  for (const auto& c : tabixCases) {
    SCOPED_TRACE(c.records);
    writeFile(dir.file("t.vcf"), header + c.records);
    ASSERT_EQ(runCommand("bgzip -f " + dir.file("t.vcf") + " && tabix -f -p vcf " + gz + " 2>/dev/null").status, 0);
    if (*c.fault)
      EXPECT_EQ(failure([&] { VCFCache cache(gz); }), malformed(gz, c.line, c.fault));
    else
      EXPECT_NO_THROW(VCFCache cache(gz));
  }
  // Records written after the index was made, in a block of their own
  // before the end-of-file block: every offset of the index still holds.
  writeFile(dir.file("t.vcf"), header + c1);
  ASSERT_EQ(runCommand("bgzip -f " + dir.file("t.vcf") + " && tabix -f -p vcf " + gz).status, 0);
  EXPECT_NO_THROW(VCFCache cache(gz));
  writeFile(dir.file("more.vcf"), "c2\t9\t.\tG\tT\t.\t.\t.\n");
  ASSERT_EQ(runCommand("head -c -28 " + gz + " > " + dir.file("u.vcf.gz") + " && bgzip -c " + dir.file("more.vcf") +
                       " >> " + dir.file("u.vcf.gz") + " && cp " + gz + ".tbi " + dir.file("u.vcf.gz.tbi"))
                .status,
            0);
  EXPECT_EQ(failure([&] { VCFCache cache(dir.file("u.vcf.gz")); }), unlisted(dir.file("u.vcf.gz"), 6));

  // A linear .idx, made over header lines that stand between the contigs'
  // data and after them (lines 6 and 8), which then become data lines of the
  // same length.
  const std::string plain = dir.file("p.vcf");
  const struct {
    std::string between, after;
    std::string message;
  } idxCases[] = {
      {"c9\t5\t.\tA\tC\t.\t.\t.\n", "", unlisted(plain, 6)},
      {"c1 7\t.\tA\tC\t.\t.\t.\n", "", malformed(plain, 6, "7 columns, fewer than the 8 fixed ones")},
      {"", "c9\t.\t.\tA\tC\t.\t.\t.\n", malformed(plain, 8, "POS '.' is not a valid position")},
      // Of the contigs on either side: no offset of the index was lost.
      {"c1\t.\t.\tA\tC\t.\t.\t.\n", "", malformed(plain, 6, "POS '.' is not a valid position")},
      {"", "c2\t.\t.\tA\tC\t.\t.\t.\n", malformed(plain, 8, "POS '.' is not a valid position")},
      {"", "c9\t10\t.\tA\t.\t.\t.\t.\n", unlisted(plain, 8)},
  };
  auto headerLine = [](const std::string& line) { return "#" + std::string(line.size() - 2, 'x') + "\n"; };
  for (const auto& c : idxCases) {
    SCOPED_TRACE(c.between + c.after);
    const std::string between = c.between.empty() ? "#between\n" : c.between;
    const std::string after = c.after.empty() ? "#after\n" : c.after;
    writeFile(plain, header + c1 + headerLine(between) + c2 + headerLine(after));
    std::filesystem::remove(plain + ".idx");
    indexVcfFile({"CacheTest"}, plain.c_str(), nullptr);
    {
      VCFCache cache(plain);
      std::vector<const VCFCache::Event*> events;
      for (const char* contig : {"c1", "c2"}) {
        cache.setContig(contig);
        cache.advance(0, 1000);
        cache.getEvents(0, 1000, events);
      }
      EXPECT_EQ(events.size(), 2u);
    }
    writeFile(plain, header + c1 + between + c2 + after);
    EXPECT_EQ(failure([&] { VCFCache cache(plain); }), c.message);
  }
}
