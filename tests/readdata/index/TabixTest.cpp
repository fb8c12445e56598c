// TabixTest.cpp: .tbi files: what tabix and bcftools answer with our index
// against one made by tabix itself (records per contig too), loading htslib's
// files and their pseudo-bin of counts, merging shard indexes, lazy loading,
// header presets and damaged files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/files/RunFiles.h"
#include "readdata/index/IndexTestUtil.h"
#include "readdata/stream/StreamTestUtil.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/BlockMap.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/SharedTestData.h"

namespace fs = std::filesystem;
using indextest::Feature;

namespace {

struct Contigs {
  const char* name;
  std::uint32_t length;
};
const Contigs kContigs[] = {{"chr1", 3000000}, {"chr2", 400000}, {"chr3", 2000000}};

// A sorted VCF body of a few thousand records: mostly SNVs, some long
// deletions, so that records span windows and bins of several levels.
std::vector<std::string> makeVcfRecords() {
  Lcg rng(17);
  std::vector<std::string> lines;
  for (const Contigs& c : kContigs) {
    std::uint32_t pos = 1 + rng.next(20000);
    while (pos < c.length - 5000) {
      std::uint32_t refLen = 1;
      std::uint32_t kind = rng.next(100);
      if (kind < 10) refLen = 2 + rng.next(20);
      if (kind == 99) refLen = 200 + rng.next(4000);
      std::string ref(refLen, 'A');
      lines.push_back(std::string(c.name) + "\t" + std::to_string(pos) + "\t.\t" + ref +
                      "\tG\t50\tPASS\tDP=" + std::to_string(rng.next(90)));
      pos += rng.next(2400);  // equal positions happen too
    }
  }
  return lines;
}

// A sorted BED body with features from 1 base to 300 kb long.
std::vector<std::string> makeBedRecords() {
  Lcg rng(29);
  std::vector<std::string> lines;
  for (const Contigs& c : kContigs) {
    std::uint32_t start = rng.next(5000);
    while (start < c.length - 400000) {
      std::uint32_t kind = rng.next(100);
      std::uint32_t len = 1 + rng.next(kind < 70 ? 500 : kind < 95 ? 20000 : 300000);
      lines.push_back(std::string(c.name) + "\t" + std::to_string(start) + "\t" +
                      std::to_string(start + len) + "\tf" + std::to_string(lines.size()));
      start += rng.next(3000);
    }
  }
  return lines;
}

std::string vcfHeader() {
  std::string h =
      "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  for (const Contigs& c : kContigs)
    h += "##contig=<ID=" + std::string(c.name) + ",length=" + std::to_string(c.length) + ">\n";
  return h + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}

std::int64_t tell(IOHandle& stream) { return stream.seek(0, SEEK_CUR); }

void put(IOHandle& out, const std::string& text) {
  ASSERT_EQ(out.write(text.data(), text.size()), ssize_t(text.size()));
}

// Writes `header` and the records as a BGZF file, feeding `index` (when not
// null) the virtual offsets around each record, as a writer does.
void writeIndexed(const std::string& path, const std::string& header,
                  const std::vector<std::string>& records, bool bed, GenomeIndex* index) {
  auto out = openBgzf(path, "w");
  put(*out, header);
  std::unique_ptr<indextest::IndexFeeder> feeder;
  if (index) feeder = std::make_unique<indextest::IndexFeeder>(*index);
  for (const std::string& line : records) {
    std::int64_t before = tell(*out);
    put(*out, line + "\n");
    Feature f;
    ASSERT_TRUE(indextest::parseFeature(line, bed, f));
    if (feeder) feeder->record(f.contig, f.start, f.end, before, tell(*out));
  }
  if (feeder) feeder->finish();
  ASSERT_EQ(out->close(), 0);
}

std::vector<Contig> contigList() {
  std::vector<Contig> list;
  for (const Contigs& c : kContigs) list.push_back({c.name, 0, c.length});
  return list;
}

std::string run(const std::string& command) {
  CommandResult r = runCommand(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.out;
}

// Regions in tabix notation (1-based, inclusive) with their 0-based form.
struct Region {
  std::string contig;
  std::uint32_t start, end;  // 0-based, half-open
  std::string text() const {
    return contig + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
  }
};

std::vector<Region> makeRegions() {
  Lcg rng(5);
  std::vector<Region> regions;
  for (const Contigs& c : kContigs) {
    regions.push_back({c.name, 0, c.length});
    regions.push_back({c.name, c.length - 10000, c.length + 100000});
    for (int i = 0; i < 12; ++i) {
      std::uint32_t width = 1 + rng.next(i < 6 ? 2000 : 600000);
      std::uint32_t start = rng.next(c.length);
      regions.push_back({c.name, start, start + width});
    }
  }
  regions.push_back({"chr1", 16383, 16385});  // across a window edge
  regions.push_back({"chr1", (1u << 17) - 1, (1u << 17) + 1});
  return regions;
}

// The lines overlapping `r` read from a BGZF file through `index`.
std::set<std::string> queryLines(GenomeIndex& index, const std::string& path, const Region& r,
                                 bool bed) {
  std::set<std::string> lines;
  GenomeIndex::ContigIndex* ci = index.getContigIndex(r.contig);
  if (!ci) return lines;
  std::vector<GenomeIndex::Chunk> chunks;
  if (ci->query(r.start, r.end, chunks)) {
    auto in = openBgzf(path, "r");
    for (const auto& [begin, end] : chunks) {
      EXPECT_EQ(in->seek(begin, SEEK_SET), 0);
      std::string line(1 << 16, '\0');
      while (tell(*in) < end) {
        ssize_t n = in->read_until(line.data(), line.size(), '\n');
        if (n <= 0) break;
        std::string text(line.data(), n - 1);
        Feature f;
        if (indextest::parseFeature(text, bed, f) && f.contig == r.contig && f.start < r.end &&
            r.start < f.end)
          lines.insert(text);
      }
    }
  }
  index.releaseContigIndex(ci);
  return lines;
}

std::set<std::string> scanLines(const std::vector<std::string>& records, const Region& r,
                                bool bed) {
  std::set<std::string> lines;
  for (const std::string& line : records) {
    Feature f;
    indextest::parseFeature(line, bed, f);
    if (f.contig == r.contig && f.start < r.end && r.start < f.end) lines.insert(line);
  }
  return lines;
}

std::string regionArgs(const std::vector<Region>& regions) {
  std::string args;
  for (const Region& r : regions) args += " " + r.text();
  return args;
}

std::string regionList(const std::vector<Region>& regions) {
  std::string list;
  for (const Region& r : regions) list += (list.empty() ? "" : ",") + r.text();
  return list;
}

}  // namespace

// tabix and bcftools answer every region with our index exactly as with the
// one tabix makes; our loader reads tabix's index and answers like a scan.
// Both with the small bins folded (the default) and with every bin kept.
class TabixPeerTest : public testing::TestWithParam<bool> {
 protected:
  GenomeIndex::Param param(const char* format) const {
    GenomeIndex::Param p;
    p.format = format;
    p.fullIndex = GetParam();
    return p;
  }
};
INSTANTIATE_TEST_SUITE_P(Bins, TabixPeerTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Full" : "Folded"; });

TEST_P(TabixPeerTest, PeerToolsAgreeOnVcf) {
  TempDir dir;
  const std::vector<std::string> records = makeVcfRecords();
  ASSERT_GT(records.size(), 2000u);
  const std::string ours = dir.file("ours.vcf.gz"), peer = dir.file("peer.vcf.gz");
  Tabix index(param("vcf"));
  index.setContigs(contigList());
  writeIndexed(ours, vcfHeader(), records, false, &index);
  EXPECT_EQ(index.featureCount(), records.size());
  ASSERT_TRUE(index.save(ours));
  fs::copy_file(ours, peer);
  run("tabix -p vcf " + peer);

  // tabix prints each region's lines in turn; bcftools merges the regions.
  const std::vector<Region> regions = makeRegions();
  std::string mine = run("tabix " + ours + regionArgs(regions));
  EXPECT_GT(mine.size(), 10000u);
  EXPECT_SAME_TEXT(mine, run("tabix " + peer + regionArgs(regions)));
  EXPECT_SAME_TEXT(run("bcftools view -H -r " + regionList(regions) + " " + ours),
                   run("bcftools view -H -r " + regionList(regions) + " " + peer));
  for (std::size_t i = 0; i < regions.size(); i += 7)
    EXPECT_SAME_TEXT(run("bcftools view -H -r " + regions[i].text() + " " + ours),
                     run("tabix " + ours + " " + regions[i].text()))
        << regions[i].text();

  // Both indexes carry the records of each contig in the metadata pseudo-bin.
  EXPECT_EQ(run("bcftools index -s " + ours), run("bcftools index -s " + peer));
  EXPECT_EQ(run("bcftools index -n " + ours), std::to_string(records.size()) + "\n");

  Tabix loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.load(peer));
  EXPECT_EQ(loaded.header().format, 2);
  ASSERT_EQ(loaded.contigs().size(), 3u);
  for (const Contigs& c : kContigs) {
    // htslib's pseudo-bin gives the record count and is no bin: its counts
    // do not pass for offsets, so the contig's data start where ours do.
    auto* peerIndex = static_cast<Tabix::Index*>(loaded.getContigIndex(c.name));
    const GenomeIndex::ContigIndex* ourIndex = index.getContigIndex(c.name);
    EXPECT_EQ(peerIndex->bins().count(37450), 0u);
    EXPECT_EQ(peerIndex->featureCount(), ourIndex->featureCount()) << c.name;
    EXPECT_EQ(peerIndex->startOffset(), ourIndex->startOffset()) << c.name;
  }
  for (const Region& r : regions) {
    SCOPED_TRACE(r.text());
    std::set<std::string> expected = scanLines(records, r, false);
    EXPECT_EQ(queryLines(loaded, peer, r, false), expected);
    EXPECT_EQ(queryLines(index, ours, r, false), expected);
  }
}

TEST_P(TabixPeerTest, PeerToolsAgreeOnBed) {
  TempDir dir;
  const std::vector<std::string> records = makeBedRecords();
  ASSERT_GT(records.size(), 1000u);
  const std::string ours = dir.file("ours.bed.gz"), peer = dir.file("peer.bed.gz");
  Tabix index(param(""));  // the preset comes from the name
  index.setContigs(contigList());
  writeIndexed(ours, "#track\n", records, true, &index);
  ASSERT_TRUE(index.save(ours));
  EXPECT_EQ(index.header().format, 0x10000);
  fs::copy_file(ours, peer);
  run("tabix -p bed " + peer);

  const std::vector<Region> regions = makeRegions();
  std::string mine = run("tabix " + ours + regionArgs(regions));
  EXPECT_GT(mine.size(), 10000u);
  EXPECT_SAME_TEXT(mine, run("tabix " + peer + regionArgs(regions)));
  Tabix loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.load(peer));
  for (const Region& r : regions) {
    SCOPED_TRACE(r.text());
    std::set<std::string> expected = scanLines(records, r, true);
    EXPECT_EQ(queryLines(loaded, peer, r, true), expected);
    EXPECT_EQ(queryLines(index, ours, r, true), expected);
  }
}

// Shards write their own files and indexes; the final writer copies them
// behind each other and merges their contig indexes through the block maps.
// The result answers like an index built over the whole file.
TEST_P(TabixPeerTest, ShardIndexesMergeLikeOneIndex) {
  TempDir dir;
  const std::vector<std::string> records = makeVcfRecords();
  // Cuts inside contigs too, so that one contig spans several shards.
  const std::size_t cuts[] = {0,
                              records.size() / 5,
                              records.size() / 3,
                              records.size() / 3 + 1,
                              records.size() * 3 / 4,
                              records.size()};
  Tabix final(param(""));
  final.setContigs(contigList());
  const std::string merged = dir.file("merged.vcf.gz");
  auto out = openBgzf(merged, "w");
  put(*out, vcfHeader());
  std::unique_ptr<GenomeIndex::ContigIndex> current;
  for (std::size_t s = 0; s + 1 < std::size(cuts); ++s) {
    std::string shardPath = dir.file("shard" + std::to_string(s) + ".gz");
    std::vector<std::string> part(records.begin() + cuts[s], records.begin() + cuts[s + 1]);
    Tabix shard(GenomeIndex::Param{});
    writeIndexed(shardPath, "", part, false, &shard);
    auto in = openBgzf(shardPath, "r");
    for (const Contig& c : shard.contigs()) {
      GenomeIndex::ContigIndex* piece = shard.getContigIndex(c.name);
      if (current && current->name() != c.name) {
        current->finish();
        final.addContigIndex(std::move(current));
      }
      if (!current) {
        current = final.newContigIndex(c.name);
        current->setOffset(tell(*out));
      }
      BlockMap map;
      ASSERT_EQ(out->copy_range(in.get(), piece->startOffset(), piece->endOffset(), &map), 0);
      EXPECT_FALSE(map.empty());
      current->add(*piece, map);
    }
  }
  current->finish();
  final.addContigIndex(std::move(current));
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(final.featureCount(), records.size());
  ASSERT_TRUE(final.save(merged));

  const std::string whole = dir.file("whole.vcf.gz");
  writeIndexed(whole, vcfHeader(), records, false, nullptr);
  run("tabix -p vcf " + whole);
  EXPECT_SAME_TEXT(run("bgzip -dc " + merged), run("bgzip -dc " + whole));
  // The shards' record counts add up.
  EXPECT_SAME_TEXT(run("bcftools index -s " + merged), run("bcftools index -s " + whole));
  const std::vector<Region> regions = makeRegions();
  EXPECT_SAME_TEXT(run("tabix " + merged + regionArgs(regions)),
                   run("tabix " + whole + regionArgs(regions)));
  for (const Region& r : regions) {
    SCOPED_TRACE(r.text());
    EXPECT_EQ(queryLines(final, merged, r, false), scanLines(records, r, false));
  }
}

// The same merge for plain-text files with a linear index: the copies append,
// so an empty block map moves the offsets.
TEST(TabixTest, PlainShardIndexesMergeLikeOneIndex) {
  TempDir dir;
  const std::vector<std::string> records = makeVcfRecords();
  const std::size_t cuts[] = {0, records.size() / 4, records.size() / 2, records.size()};
  LinearIndex final(GenomeIndex::Param{});
  final.setContigs(contigList());
  std::string body = vcfHeader();
  std::unique_ptr<GenomeIndex::ContigIndex> current;
  for (std::size_t s = 0; s + 1 < std::size(cuts); ++s) {
    LinearIndex shard(GenomeIndex::Param{});
    indextest::IndexFeeder feeder(shard);
    std::string text;
    for (std::size_t i = cuts[s]; i < cuts[s + 1]; ++i) {
      Feature f;
      indextest::parseFeature(records[i], false, f);
      std::int64_t before = text.size();
      text += records[i] + "\n";
      feeder.record(f.contig, f.start, f.end, before, text.size());
    }
    feeder.finish();
    for (const Contig& c : shard.contigs()) {
      GenomeIndex::ContigIndex* piece = shard.getContigIndex(c.name);
      if (current && current->name() != c.name) {
        current->finish();
        final.addContigIndex(std::move(current));
      }
      if (!current) {
        current = final.newContigIndex(c.name);
        current->setOffset(body.size());
      }
      body += text.substr(piece->startOffset(), piece->endOffset() - piece->startOffset());
      current->add(*piece, BlockMap{});
    }
  }
  current->finish();
  final.addContigIndex(std::move(current));
  const std::string path = dir.file("merged.vcf");
  writeFile(path, body);
  ASSERT_TRUE(final.save(path));
  LinearIndex loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.load(path));
  for (const Region& r : makeRegions()) {
    SCOPED_TRACE(r.text());
    std::set<std::string> lines;
    GenomeIndex::ContigIndex* ci = loaded.getContigIndex(r.contig);
    std::vector<GenomeIndex::Chunk> chunks;
    ASSERT_TRUE(ci && ci->query(r.start, r.end, chunks));
    for (const auto& [begin, end] : chunks) {
      std::size_t at = begin;
      while (at < std::size_t(end)) {
        std::size_t nl = body.find('\n', at);
        std::string line = body.substr(at, nl - at);
        at = nl + 1;
        Feature f;
        if (indextest::parseFeature(line, false, f) && f.contig == r.contig && f.start < r.end &&
            r.start < f.end)
          lines.insert(line);
      }
    }
    EXPECT_EQ(lines, scanLines(records, r, false));
  }
}

namespace {

// Builds an index over the VCF records as `path` and saves it.
void writeIndexedVcf(const std::string& path, const GenomeIndex::Param& param) {
  Tabix index(param);
  index.setContigs(contigList());
  writeIndexed(path, vcfHeader(), makeVcfRecords(), false, &index);
  ASSERT_TRUE(index.save(path));
}

void writeBgzf(const std::string& path, const std::string& data) {
  auto out = openBgzf(path, "w");
  put(*out, data);
  ASSERT_EQ(out->close(), 0);
}

std::string int32s(std::initializer_list<std::int32_t> values) {
  std::string s;
  for (std::int32_t v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

std::string int64s(std::initializer_list<std::int64_t> values) {
  std::string s;
  for (std::int64_t v : values) s.append(reinterpret_cast<const char*>(&v), 8);
  return s;
}

}  // namespace

TEST(TabixTest, HeaderPresetFollowsTheName) {
  struct Case {
    const char* name;
    const char* format;
    Tabix::Header expected;  // n_ref and l_nm are checked apart
  };
  const Case cases[] = {
      {"out.vcf.gz", "", {Tabix::kMagic, 0, 2, 1, 2, 2, '#', 0, 0}},
      {"out.bed.gz", "", {Tabix::kMagic, 0, 0x10000, 1, 2, 3, '#', 0, 0}},
      {"out.gz", "", {Tabix::kMagic, 0, 2, 1, 2, 2, '#', 0, 0}},
      {"out.gff.gz", "", {Tabix::kMagic, 0, 0, 1, 4, 5, '#', 0, 0}},
      {"out.vcf.gz", "SAM", {Tabix::kMagic, 0, 1, 3, 4, 4, '@', 0, 0}},
      {"out.txt.gz", "", {Tabix::kMagic, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"out.vcf", "", {Tabix::kMagic, 0, 2, 1, 2, 2, '#', 0, 0}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.format);
    std::string path = dir.file(c.name);
    GenomeIndex::Param param;
    param.format = c.format;
    Tabix index(param);
    index.setContigs(contigList());  // chr2 and chr3 get no index data
    auto chr1 = index.newContigIndex("chr1");
    chr1->setOffset(0);
    chr1->add(10, 20, 100);
    chr1->finish();
    index.addContigIndex(std::move(chr1));
    ASSERT_TRUE(index.save(path));
    Tabix loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.load(path));
    Tabix::Header h = loaded.header();
    EXPECT_EQ(h.n_ref, 1);
    EXPECT_EQ(h.l_nm, 5);
    h.n_ref = h.l_nm = 0;
    EXPECT_EQ(std::memcmp(&h, &c.expected, sizeof h), 0);
    EXPECT_EQ(loaded.noCoorCount(), 0);
    ASSERT_EQ(loaded.contigs().size(), 1u);
    auto copy = loaded.clone();
    auto* tabix = dynamic_cast<Tabix*>(copy.get());
    ASSERT_NE(tabix, nullptr);
    EXPECT_EQ(std::memcmp(&tabix->header(), &loaded.header(), sizeof h), 0);
    EXPECT_EQ(tabix->minBinSpan(), Tabix::kMinBinSpan);
    EXPECT_EQ(tabix->getContigIndex("chr1"), nullptr);
    EXPECT_EQ(tabix->contigs().size(), 1u);
  }
}

TEST(TabixTest, SavedLayoutRepeatsWindowsAndFoldsBins) {
  TempDir dir;
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full index" : "default");
    std::string path = dir.file(full ? "full.vcf.gz" : "default.vcf.gz");
    GenomeIndex::Param param;
    param.fullIndex = full;
    Tabix index(param);
    auto chr1 = index.newContigIndex("chr1");
    chr1->setOffset(5000);
    chr1->add(3 * 16384 + 10, 3 * 16384 + 11, 5100);  // window 3, bin 4684
    chr1->add(3 * 16384 + 20, 5 * 16384, 5200);       // windows 3-4, bin 585
    chr1->finish();
    index.addContigIndex(std::move(chr1));
    ASSERT_TRUE(index.save(path));
    Tabix loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.load(path));
    auto* ci = static_cast<Tabix::Index*>(loaded.getContigIndex("chr1"));
    ASSERT_NE(ci, nullptr);
    // Windows 0-2 precede the first record: they repeat its offset.
    EXPECT_EQ(ci->linearOffsets(), (std::vector<std::int64_t>{5000, 5000, 5000, 5000, 5100}));
    EXPECT_EQ(ci->startOffset(), 5000);
    EXPECT_EQ(ci->endOffset(), 5200);
    if (full) {
      EXPECT_EQ(ci->bins().size(), 2u);
    } else {
      // Both bins span less than 64 KiB of compressed data: folded up to bin 0.
      ASSERT_EQ(ci->bins().size(), 1u);
      EXPECT_EQ(ci->bins().begin()->first, 0u);
    }
  }
}

TEST(TabixTest, LazyLoadingFollowsItsUsers) {
  TempDir dir;
  const std::string path = dir.file("lazy.vcf.gz");
  GenomeIndex::Param full;
  full.fullIndex = true;  // bins as built, so that acquiring can fold them
  writeIndexedVcf(path, full);
  Tabix eager(GenomeIndex::Param{});
  ASSERT_TRUE(eager.load(path));
  auto* whole = static_cast<Tabix::Index*>(eager.getContigIndex("chr1"));

  GenomeIndex::Param lazyParam;
  lazyParam.lazyLoad = true;
  Tabix lazy(lazyParam);
  ASSERT_TRUE(lazy.load(path));
  EXPECT_EQ(lazy.featureCount(), eager.featureCount());
  auto* a = static_cast<Tabix::Index*>(lazy.getContigIndex("chr1"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bins(), whole->bins());
  EXPECT_EQ(a->linearOffsets(), whole->linearOffsets());
  EXPECT_EQ(a->featureCount(), whole->featureCount());
  EXPECT_EQ(lazy.getContigIndex("chr1"), a);
  auto* other = static_cast<Tabix::Index*>(lazy.getContigIndex("chr2"));
  EXPECT_FALSE(other->bins().empty());
  lazy.releaseContigIndex(other);
  EXPECT_TRUE(other->bins().empty());
  EXPECT_EQ(other->firstWindow(), -1);
  lazy.releaseContigIndex(a);
  EXPECT_FALSE(a->bins().empty());  // one user left
  lazy.releaseContigIndex(a);
  EXPECT_TRUE(a->bins().empty());
  auto* again = static_cast<Tabix::Index*>(lazy.getContigIndex("chr1"));
  EXPECT_EQ(again->bins(), whole->bins());
  lazy.releaseContigIndex(again);

  // Coarse lazy indexes fold bins when a contig is acquired; queries still
  // find every record.
  lazyParam.coarse = true;
  Tabix coarse(lazyParam);
  ASSERT_TRUE(coarse.load(path));
  auto* folded = static_cast<Tabix::Index*>(coarse.getContigIndex("chr1"));
  EXPECT_LT(folded->bins().size(), whole->bins().size());
  coarse.releaseContigIndex(folded);
  const std::vector<std::string> records = makeVcfRecords();
  for (const Region& r : makeRegions())
    EXPECT_EQ(queryLines(coarse, path, r, false), scanLines(records, r, false)) << r.text();

  // Readers on several threads share the lazy index.
  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const char* name = kContigs[(t + i) % 3].name;
        GenomeIndex::ContigIndex* ci = lazy.getContigIndex(name);
        std::vector<GenomeIndex::Chunk> chunks;
        if (ci->query(0, 1000000, chunks)) ++found;
        lazy.releaseContigIndex(ci);
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(found, 800);
}

TEST(TabixTest, FailedLazyReloadThrowsAndKeepsNothing) {
  TempDir dir;
  const std::string path = dir.file("lazy.vcf.gz");
  writeIndexedVcf(path, GenomeIndex::Param{});
  GenomeIndex::Param param;
  param.lazyLoad = true;
  Tabix lazy(param);
  ASSERT_TRUE(lazy.load(path));
  // The index file is damaged after the load: cut inside its data.
  fs::resize_file(path + ".tbi", 30);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      lazy.getContigIndex("chr3");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(
                    "Error: Failed to reload index for chr3 from file " + path + ".tbi, ", 0),
                0u)
          << e.what();
    }
  }
}

// A failed save of a run's index removes only the file it wrote in the run's
// folder: the old output keeps its old index.
TEST(TabixTest, FailedSaveRemovesOnlyWhatItWrote) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string data = dir.write("calls.vcf.gz", "old output");
  dir.write("calls.vcf.gz.tbi", "old index");
  ASSERT_TRUE(runFiles().declareOutput({"Test", "output file", data, RunFiles::Index::kVariants}));
  const std::string staging = runFiles().nameOf(data + ".tbi");
  ASSERT_NE(staging, data + ".tbi");
  fs::remove(staging);
  fs::create_symlink("/dev/full", staging);  // every write fails: a full disk
  Tabix index(GenomeIndex::Param{});
  index.setContigs(contigList());
  EXPECT_FALSE(index.save(data));
  EXPECT_NE(index.saveFailure().find(data + ".tbi: No space left on device"), std::string::npos)
      << index.saveFailure();
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  EXPECT_EQ(readFile(data + ".tbi"), "old index");
  runFiles().reset();  // the run fails: nothing is replaced
  EXPECT_EQ(readFile(data + ".tbi"), "old index");
}

namespace {

// The .tbi bytes `raw` (uncompressed) without bin `bin` of contig `tid`, or
// without chunk `chunk` of it (-1: the whole bin), its counts saying so.
std::string tbiWithout(const std::string& raw, int tid, std::uint32_t bin, int chunk) {
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, raw.data() + at, 4);
    return v;
  };
  std::string out;
  std::size_t at = 36 + static_cast<std::size_t>(i32(32));
  out = raw.substr(0, at);
  for (int t = 0; t < i32(4); ++t) {
    const std::int32_t nBin = i32(at);
    std::string bins;
    std::int32_t kept = 0;
    at += 4;
    for (std::int32_t b = 0; b < nBin; ++b) {
      const auto number = static_cast<std::uint32_t>(i32(at));
      const std::int32_t nChunk = i32(at + 4);
      std::string chunks = raw.substr(at + 8, 16 * static_cast<std::size_t>(nChunk));
      at += 8 + chunks.size();
      std::int32_t n = nChunk;
      if (t == tid && number == bin) {
        if (chunk < 0) continue;
        chunks.erase(16 * static_cast<std::size_t>(chunk), 16);
        --n;
      }
      bins += int32s({static_cast<std::int32_t>(number), n}) + chunks;
      ++kept;
    }
    const std::size_t linear = 4 + 8 * static_cast<std::size_t>(i32(at));
    out += int32s({kept}) + bins + raw.substr(at, linear);
    at += linear;
  }
  return out + raw.substr(at);
}

// The lines overlapping `r` as the VCF reader reads them: from the first
// chunk's start on, in file order, to the contig's end or the first line
// past the region.
std::set<std::string> readOnLines(GenomeIndex& index, const std::string& path, const Region& r) {
  std::set<std::string> lines;
  GenomeIndex::ContigIndex* ci = index.getContigIndex(r.contig);
  std::vector<GenomeIndex::Chunk> chunks;
  if (ci && ci->query(r.start, r.end, chunks)) {
    auto in = openBgzf(path, "r");
    EXPECT_EQ(in->seek(chunks.front().first, SEEK_SET), 0);
    std::string line(1 << 16, '\0');
    while (tell(*in) < ci->endOffset()) {
      ssize_t n = in->read_until(line.data(), line.size(), '\n');
      if (n <= 0) break;
      std::string text(line.data(), n - 1);
      Feature f;
      if (!indextest::parseFeature(text, false, f) || f.contig != r.contig || f.start >= r.end) break;
      if (r.start < f.end) lines.insert(text);
    }
  }
  if (ci) index.releaseContigIndex(ci);
  return lines;
}

}  // namespace

// A .tbi that lost a bin, or a chunk, leads past the records it held (a
// contig's first records, or the last: the known sites of a run were lost at
// exit 0). Reading starts no later than the linear index's window and goes
// on to the end of the contig's records as the pseudo-bin gives it, so that
// every region, whole contigs included, reads what a scan finds.
TEST(TabixTest, AnIndexThatLostABinLosesNoRecord) {
  TempDir dir;
  const std::vector<std::string> records = makeVcfRecords();
  const std::string vcf = dir.file("x.vcf.gz");
  writeIndexed(vcf, vcfHeader(), records, false, nullptr);
  run("tabix -p vcf " + vcf);
  const std::string raw = run("gzip -dc " + vcf + ".tbi");
  std::vector<Region> regions = makeRegions();
  regions.push_back({"chr1", 16384, 32768});
  regions.push_back({"chr1", 2990000, 3000000});
  struct Case {
    const char* what;
    std::vector<std::uint32_t> bins;  // of chr1, whose records tabix indexes in a bin per 16 kb window
  };
  const Case cases[] = {{"the first window's", {4681}},
                        {"the second window's", {4682}},
                        {"two inside", {4700, 4701}},
                        {"the last window's", {4863}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = raw;
    for (std::uint32_t bin : c.bins) damaged = tbiWithout(damaged, 0, bin, -1);
    ASSERT_EQ(damaged.size(), raw.size() - 24 * c.bins.size());
    writeFile(dir.file("plain.tbi"), damaged);
    run("bgzip -c " + dir.file("plain.tbi") + " > " + vcf + ".tbi");
    Tabix index(GenomeIndex::Param{});
    ASSERT_TRUE(index.load(vcf));
    for (const Region& r : regions) EXPECT_EQ(readOnLines(index, vcf, r), scanLines(records, r, false)) << r.text();
  }
}

// Damaged files fail the load with one line naming the file; nothing is
// half-loaded and nothing asserts.
TEST(TabixTest, RejectsDamagedFiles) {
  // Two contigs of one bin and one window each; byte positions noted for patching.
  const std::string header =
      int32s({Tabix::kMagic, 2, 2, 1, 2, 2, '#', 0, 10});  // n_ref at 4, l_nm at 32
  const std::string names("chr1\0chr2\0", 10);             // 36-46
  const std::string chr1 = int32s({1, 4681, 1}) + int64s({0, 100}) + int32s({1}) +
                           int64s({0});  // n_bin 46, n_chunk 54, n_intv 74
  const std::string chr2 = int32s({1, 4681, 1}) + int64s({100, 200}) + int32s({1}) + int64s({100});
  const std::string good = header + names + chr1 + chr2 + int64s({7});  // trailer at 126
  auto patch = [&](std::size_t at, std::int32_t v) {
    std::string bytes = good;
    std::memcpy(bytes.data() + at, &v, 4);
    return bytes;
  };
  const std::string h = "Failed to load header from tabix file %s: ";
  const std::string i = "Failed to load indices from tabix file %s: ";
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"wrong magic", patch(0, 0x01494253), "File %s is not a tabix file"},
      {"cut in the magic", good.substr(0, 2), h + "file truncated"},
      {"cut in the header", good.substr(0, 20), h + "file truncated"},
      {"negative n_ref", patch(4, -1), h + "negative contig count"},
      {"more names than n_ref", patch(4, 1), i + "2 contig names where the header says 1"},
      {"fewer names than n_ref", patch(4, 3), i + "2 contig names where the header says 3"},
      {"no names for n_ref", patch(32, 0), i + "contig names of 0 bytes for 2 contigs"},
      {"names without n_ref", patch(4, 0), i + "contig names of 10 bytes for 0 contigs"},
      {"unterminated name", patch(32, 9), i + "unterminated contig name"},
      {"cut in the names", good.substr(0, 40), i + "file truncated"},
      {"contig twice", header + std::string("chr1\0chr1\0", 10) + chr1 + chr2,
       i + "contig chr1 listed twice"},
      {"cut in a section", good.substr(0, 60), i + "file truncated"},
      {"cut in the second section", good.substr(0, 100), i + "file truncated"},
      {"negative n_bin", patch(46, -1), i + "negative bin count for contig chr1"},
      {"negative n_chunk", patch(54, -3), i + "negative chunk count for contig chr1"},
      {"negative n_intv", patch(74, -1), i + "negative linear index size for contig chr1"},
      {"huge n_chunk", patch(54, 0x7fffffff), i + "file truncated"},
      {"cut in the trailer", good.substr(0, 130),
       "Failed to load trailer from tabix file %s: file truncated"},
  };
  TempDir dir;
  const std::string data = dir.file("x.vcf.gz");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBgzf(data + ".tbi", c.bytes);
    Tabix index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(data));
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, data + ".tbi");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
  }

  // Intact, and without its optional trailer.
  writeBgzf(data + ".tbi", good);
  Tabix intact(GenomeIndex::Param{});
  ASSERT_TRUE(intact.load(data));
  EXPECT_EQ(intact.noCoorCount(), 7);
  EXPECT_EQ(intact.featureCount(), 2u);
  EXPECT_EQ(intact.getContigIndex("chr2")->startOffset(), 100);
  writeBgzf(data + ".tbi", good.substr(0, 126));
  Tabix noTrailer(GenomeIndex::Param{});
  ASSERT_TRUE(noTrailer.load(data));
  EXPECT_EQ(noTrailer.noCoorCount(), 0);
  ASSERT_TRUE(noTrailer.save(data));
  std::string saved = readAll(*openBgzf(data + ".tbi", "r"));
  EXPECT_EQ(saved.substr(saved.size() - 8), int64s({0}));

  Tabix missing(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.load(dir.file("none.vcf.gz")));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "Failed to open tabix file " + dir.file("none.vcf.gz.tbi") + ": No such file or directory\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.save(dir.file("no/such.vcf.gz")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(missing.saveFailure(),
            "Failed to create tabix file " + dir.file("no/such.vcf.gz.tbi") + ": No such file or directory");
}

// Values the format or the data file cannot hold are refused at load with
// one line naming the file, the contig, the bin or window and the value: a
// bin number the scheme lacks (a query never lists it: its records were lost
// at exit 0), a bin past the linear index or listed twice, a pseudo-bin of
// another shape, offsets outside the data or the contig's records, windows
// that go back, header fields no format has, names with control bytes, and
// bytes after n_no_coor.
TEST(TabixTest, RejectsValuesTheFormatCannotHold) {
  const std::int64_t b = 0x10000;  // one compressed block, as a virtual offset
  auto file = [](std::initializer_list<std::int32_t> head, const std::string& names, const std::string& chr1,
                 const std::string& tail) { return int32s(head) + names + chr1 + tail; };
  const std::initializer_list<std::int32_t> vcf = {Tabix::kMagic, 1, 2, 1, 2, 0, '#', 0, 5};
  const std::string chr1("chr1\0", 5);
  // chr1: bin 4681 of one chunk, the pseudo-bin, two windows.
  auto section = [&](std::uint32_t bin, std::int64_t c0, std::int64_t c1, const std::string& meta, std::int32_t nIntv,
                     std::initializer_list<std::int64_t> windows) {
    return int32s({meta.empty() ? 1 : 2, static_cast<std::int32_t>(bin), 1}) + int64s({c0, c1}) + meta +
           int32s({nIntv}) + int64s(windows);
  };
  const std::string meta = int32s({37450, 2}) + int64s({b, 3 * b, 4, 0});
  const std::string sound = section(4681, b, 3 * b, meta, 2, {b, 2 * b});
  const std::string h = "Failed to load header from tabix file %s: ";
  const std::string i = "Failed to load indices from tabix file %s: ";
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // empty: it loads
  };
  const Case cases[] = {
      {"sound", file(vcf, chr1, sound, int64s({0})), ""},
      {"without n_no_coor", file(vcf, chr1, sound, ""), ""},
      {"this program's index of an unknown format", file({Tabix::kMagic, 1, 0, 0, 0, 0, 0, 0, 5}, chr1, sound, ""),
       ""},
      {"bin with bit 16 set", file(vcf, chr1, section(4681 | 0x10000, b, 3 * b, meta, 2, {b, 2 * b}), ""),
       i + "contig chr1: bin 70217 is no bin of the scheme (0 to 37448, or 37450)"},
      {"bin 37449", file(vcf, chr1, section(37449, b, 3 * b, meta, 2, {b, 2 * b}), ""),
       i + "contig chr1: bin 37449 is no bin of the scheme"},
      {"bin past the linear index", file(vcf, chr1, section(4683, b, 3 * b, meta, 2, {b, 2 * b}), ""),
       i + "contig chr1, bin 4683: it begins at position 32768, past the 2 windows of the contig's linear index"},
      {"bin listed twice",
       file(vcf, chr1, int32s({2, 4681, 1}) + int64s({b, 2 * b}) + int32s({4681, 1}) + int64s({2 * b, 3 * b}) +
                           int32s({0}), ""),
       i + "contig chr1: bin 4681 is listed twice"},
      {"pseudo-bin of one pair", file(vcf, chr1, section(4681, b, 3 * b, int32s({37450, 1}) + int64s({b, 3 * b}), 2,
                                                        {b, 2 * b}), ""),
       i + "contig chr1: bin 37450 holds 1 pairs where the pseudo-bin holds 2"},
      {"chunk ends before it begins", file(vcf, chr1, section(4681, 3 * b, b, meta, 2, {b, 2 * b}), ""),
       i + "contig chr1, bin 4681: the chunk [196608, 65536) ends before it begins"},
      {"chunk outside the contig's records", file(vcf, chr1, section(4681, b, 4 * b, meta, 2, {b, 2 * b}), ""),
       i + "contig chr1, bin 4681: the chunk [65536, 262144) lies outside the contig's records [65536, 196608)"},
      {"negative offset", file(vcf, chr1, section(4681, -1, 3 * b, "", 2, {b, 2 * b}), ""),
       i + "contig chr1, bin 4681: the chunk [-1, 196608) lies below 0"},
      {"window goes back", file(vcf, chr1, section(4681, b, 3 * b, meta, 2, {2 * b, b}), ""),
       i + "contig chr1, window 1: the linear index goes back from 131072 to 65536"},
      {"more windows than 2^29 positions",
       file(vcf, chr1, section(4681, b, 3 * b, "", 32769, {}) + std::string(32769 * 8, '\0'), ""),
       i + "contig chr1: a linear index of 32769 windows, more than the 32768 that positions below 2^29 fill"},
      {"bytes after n_no_coor", file(vcf, chr1, sound, int64s({0}) + "x"),
       "Failed to load trailer from tabix file %s: bytes after n_no_coor, which ends the file"},
      {"control byte in a name", file(vcf, std::string("c\x02r1\0", 5), sound, ""),
       i + "the contig name \"c\\x02r1\" holds a control byte"},
      {"format code", file({Tabix::kMagic, 1, 6, 1, 2, 0, '#', 0, 5}, chr1, sound, ""),
       h + "format 6 is none of generic (0), SAM (1), VCF (2) or GAF (3)"},
      {"VCF columns", file({Tabix::kMagic, 1, 2, 1, 3, 0, '#', 0, 5}, chr1, sound, ""),
       h + "columns 1, 3, 0 of a VCF index, which has 1, 2 and 0 or 2"},
      {"SAM columns", file({Tabix::kMagic, 1, 1, 3, 4, 7, '@', 0, 5}, chr1, sound, ""),
       h + "columns 3, 4, 7 of a SAM index, which has 3, 4 and 0 or 4"},
      {"generic column 0", file({Tabix::kMagic, 1, 0x10000, 0, 2, 3, '#', 0, 5}, chr1, sound, ""),
       h + "columns 0, 2, 3: the sequence and start columns are two of 1 to 65535, the end column one of them or 0"},
      {"generic column past 65535", file({Tabix::kMagic, 1, 0, 1, 2 | 0x10000, 3, '#', 0, 5}, chr1, sound, ""),
       h + "columns 1, 65538, 3: the sequence and start columns"},
      {"meta past a byte", file({Tabix::kMagic, 1, 2, 1, 2, 0, '#' | 0x100, 0, 5}, chr1, sound, ""),
       h + "meta character 291 is no byte"},
      {"negative skip", file({Tabix::kMagic, 1, 0, 1, 2, 3, '#', -1, 5}, chr1, sound, ""),
       h + "skip count -1 is negative"},
  };
  TempDir dir;
  const std::string data = dir.file("x.vcf.gz");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBgzf(data + ".tbi", c.bytes);
    Tabix index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    const bool loaded = index.load(data);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      EXPECT_TRUE(loaded) << err;
      continue;
    }
    EXPECT_FALSE(loaded);
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, data + ".tbi");
    EXPECT_EQ(err.substr(0, expected.size()), expected);
  }
  // With the data file there, offsets past its end are refused: the index of
  // a cut file, or of another file.
  writeFile(data, std::string(2, 'x'));  // two bytes: blocks 0 to 2
  const std::string past = file(vcf, chr1, section(4681, b, 3 * b, meta, 2, {b, 2 * b}), "");
  writeBgzf(data + ".tbi", past);
  Tabix index(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.load(data));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to load indices from tabix file " + data +
                ".tbi: contig chr1: the span of its records in the pseudo-bin [65536, 196608) lies past the end of the "
                "data file (2 bytes): the data file is cut, or the index was made for another file or an earlier "
                "version of it; index it again\n");
  // Nor more records than its blocks can hold (32768 lines of two bytes).
  auto counted = [&](std::int64_t records) {
    return section(4681, 0, b, int32s({37450, 2}) + int64s({0, b, records, 0}), 1, {0});
  };
  const std::pair<std::string, std::string> counts[] = {
      {file(vcf, chr1, counted(30000), int64s({0})), ""},
      {file(vcf, chr1, counted(30000), int64s({40000})),
       "Failed to load trailer from tabix file " + data + ".tbi: n_no_coor 40000 is more than the data file holds\n"},
      {file(vcf, chr1, counted(40000), ""),
       "Failed to load indices from tabix file " + data +
           ".tbi: contig chr1: the pseudo-bin counts 40000 and 0 records, more than its data file holds\n"},
  };
  for (const auto& [bytes, message] : counts) {
    SCOPED_TRACE(message);
    writeBgzf(data + ".tbi", bytes);
    Tabix index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(index.load(data), message.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
  }
}

// Each contig's first record names it: an index whose name was damaged into
// another (its records were lost at exit 0), or whose first chunk was moved
// to another contig's records, is refused naming both names.
TEST(TabixTest, ContigsMustNameTheirFirstRecords) {
  TempDir dir;
  const std::string data = dir.file("n.vcf.gz");
  GenomeIndex::Param param;
  param.fullIndex = true;
  Tabix built(param);
  built.setContigs({{"chr1", 0, 100000}, {"chr2", 0, 100000}});
  {
    auto out = openBgzf(data, "w");
    put(*out, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    indextest::IndexFeeder feeder(built);
    for (const auto& [contig, pos] : {std::pair{"chr1", 100}, {"chr1", 5000}, {"chr2", 300}, {"chr2", 70000}}) {
      ASSERT_EQ(out->flush(), 0);  // a block per record: offsets known as written
      const std::int64_t before = out->seek(0, SEEK_CUR);
      put(*out, std::string(contig) + "\t" + std::to_string(pos + 1) + "\t.\tA\tG\t.\t.\t.\n");
      ASSERT_EQ(out->flush(), 0);
      feeder.record(contig, pos, pos + 1, before, out->seek(0, SEEK_CUR));
    }
    feeder.finish();
    ASSERT_EQ(out->close(), 0);
  }
  ASSERT_TRUE(built.save(data));
  Tabix sound(GenomeIndex::Param{});
  ASSERT_TRUE(sound.load(data));
  const std::string content = readAll(*openBgzf(data + ".tbi", "r"));
  std::string renamed = content;
  renamed.replace(renamed.find(std::string("chr2\0", 5)), 4, "chr3");
  writeBgzf(data + ".tbi", renamed);
  Tabix index(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(index.load(data));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to load indices from tabix file " + data + ".tbi: contig chr3: its first record, at "
                     "offset "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(", is of contig \"chr2\"\n"), std::string::npos) << err;
}

// htslib keeps each contig's record count in the pseudo-bin 37450, two pairs
// that are no chunks. Loading takes the count as the contig's and never the
// pairs as offsets; an index without it (an older file) keeps its chunk count
// as a stand-in, and it and whatever is merged from it are saved without
// counts rather than with false ones.
TEST(TabixTest, PseudoBinCountsRecordsAndIsNoBin) {
  const std::string header = int32s({Tabix::kMagic, 2, 2, 1, 2, 2, '#', 0, 10});
  const std::string names("chr1\0chr2\0", 10);
  const std::string chr2 = int32s({1, 4681, 1}) + int64s({0x20000, 0x30000}) + int32s({1}) + int64s({0x20000});
  auto file = [&](const std::string& meta) {  // chr1: one bin, then `meta`
    return header + names + int32s({meta.empty() ? 1 : 2, 4681, 1}) + int64s({0x10000, 0x20000}) + meta +
           int32s({1}) + int64s({0x10000}) + chr2 + int64s({0});
  };
  const std::string counts = int32s({37450, 2}) + int64s({0x10000, 0x20000, 45, 0});
  struct Case {
    const char* what;
    std::string meta;   // chr1's pseudo-bin as stored
    std::int32_t count;  // chr1's count once loaded
    bool kept;           // saved back, and after a merge
  };
  const Case cases[] = {
      {"45 records", counts, 45, true},
      {"no pseudo-bin", "", 1, false},
      {"no records", int32s({37450, 2}) + int64s({0x10000, 0x20000, 0, 0}), 1, false},
  };
  TempDir dir;
  const std::string data = dir.file("x.vcf.gz");
  const std::vector<GenomeIndex::Chunk> chunk1 = {{0x10000, 0x20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBgzf(data + ".tbi", file(c.meta));
    for (bool lazy : {false, true}) {
      GenomeIndex::Param param;
      param.lazyLoad = param.coarse = lazy;
      Tabix index(param);
      ASSERT_TRUE(index.load(data));
      auto* chr1 = static_cast<Tabix::Index*>(index.getContigIndex("chr1"));
      EXPECT_EQ(chr1->bins(), (Tabix::Index::Bins{{4681, chunk1}}));
      EXPECT_EQ(chr1->featureCount(), c.count);
      EXPECT_EQ(chr1->startOffset(), 0x10000);
      EXPECT_EQ(chr1->endOffset(), 0x20000);
      std::vector<GenomeIndex::Chunk> chunks;
      ASSERT_TRUE(chr1->query(0, 1u << 29, chunks));
      EXPECT_EQ(chunks, chunk1);
      index.releaseContigIndex(chr1);
    }
    Tabix loaded(GenomeIndex::Param{});
    ASSERT_TRUE(loaded.load(data));
    ASSERT_TRUE(loaded.save(data));
    EXPECT_EQ(readAll(*openBgzf(data + ".tbi", "r")), file(c.kept ? counts : ""));

    // A merge adds a record behind the loaded ones.
    Tabix merged(GenomeIndex::Param{});
    merged.setContigs(loaded.contigs());
    auto chr1 = merged.newContigIndex("chr1");
    chr1->setOffset(0x10000);
    chr1->add(*loaded.getContigIndex("chr1"), BlockMap{});
    chr1->add(20000, 20001, 0x20100);
    merged.addContigIndex(std::move(chr1));
    ASSERT_TRUE(merged.save(data));
    const std::string saved = readAll(*openBgzf(data + ".tbi", "r"));
    const std::string sum = int32s({37450, 2}) + int64s({0x10000, 0x20100, 46, 0});
    EXPECT_EQ(saved.find(sum) != std::string::npos, c.kept);
    EXPECT_EQ(saved.find(int32s({37450})), c.kept ? saved.find(sum) : std::string::npos);
  }
}

// htslib's index of a real file loads and answers like a scan of the data.
TEST(TabixTest, ReadsHtslibIndexOfRealData) {
  NEED_SHARED_TESTDATA();
  const std::string data = sharedTestData(
      "nucleus/nucleus/testdata/test_nist.b37_chr20_100kbp_at_10mb.vcf.gz");
  Tabix index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(data));
  std::vector<std::string> records;
  for (const std::string& line : [&] {
         std::vector<std::string> all;
         std::string text = readAll(*openBgzf(data, "r"));
         std::size_t at = 0;
         while (at < text.size()) {
           std::size_t nl = text.find('\n', at);
           all.push_back(text.substr(at, nl - at));
           at = nl + 1;
         }
         return all;
       }())
    if (!line.empty() && line[0] != '#') records.push_back(line);
  ASSERT_GT(records.size(), 100u);
  // The contig's offsets are those of its first and last records.
  auto* chr20 = index.getContigIndex("chr20");
  ASSERT_NE(chr20, nullptr);
  auto in = openBgzf(data, "r");
  std::int64_t first = -1, last = -1;
  std::string line(1 << 16, '\0');
  for (;;) {
    std::int64_t at = tell(*in);
    ssize_t n = in->read_until(line.data(), line.size(), '\n');
    if (n <= 0) break;
    if (line[0] != '#' && first < 0) first = at;
    last = tell(*in);
  }
  EXPECT_EQ(chr20->startOffset(), first);
  EXPECT_EQ(chr20->endOffset(), last);
  std::size_t found = 0;
  for (std::uint32_t start = 9990000; start < 10110000; start += 7919) {
    Region r{"chr20", start, start + 3000};
    std::set<std::string> lines = queryLines(index, data, r, false);
    EXPECT_EQ(lines, scanLines(records, r, false)) << r.text();
    found += lines.size();
  }
  EXPECT_GT(found, 10u);
}
