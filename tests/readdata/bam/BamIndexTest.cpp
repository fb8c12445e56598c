// BamIndexTest.cpp: .bai loading (alternative names, damaged files), writing,
// region queries, the unplaced-read offset and the read count.
#include "readdata/bam/BamIndex.h"

#include "readdata/record/BamRecord.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

std::string loadError(const std::string& bamPath) {
  try {
    BamIndex idx(bamPath);
    idx.load(bamPath);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

using C = BamIndex::Chunk;

// Contig t's bins and windows as plain containers, to compare and print.
std::map<uint32_t, std::vector<C>> binMap(const BamIndex& idx, int32_t t) {
  std::map<uint32_t, std::vector<C>> out;
  for (const auto& [bin, chunks] : idx.bins(t)) out[bin].assign(chunks.begin(), chunks.end());
  return out;
}

std::vector<uint64_t> windows(const BamIndex& idx, int32_t t) {
  const auto lin = idx.linear(t);
  return {lin.begin(), lin.end()};
}

}  // namespace

TEST(BamIndexTest, LoadsSamtoolsIndexAndCountsReads) {
  BamIndex idx(kData + "short.bam");
  idx.load(kData + "short.bam");
  EXPECT_EQ(idx.nRef, 4);
  EXPECT_EQ(idx.nNoCoor, 120u);
  EXPECT_EQ(idx.readCount(), 2432u + 1610 + 958 + 120);  // samtools idxstats
  EXPECT_TRUE(idx.bins(3).empty());
  bool exact = false;
  uint64_t off = idx.unmappedOffset(false, exact);
  EXPECT_TRUE(exact);
  EXPECT_GT(off, 0u);

  // Written and loaded again, the index is the same.
  TempDir scratch;
  const std::string& dir = scratch.path();
  idx.writeFile(dir + "/copy.bam.bai");
  BamIndex again(dir + "/copy.bam");
  again.load(dir + "/copy.bam");
  ASSERT_EQ(again.nRef, idx.nRef);
  for (int32_t t = 0; t < idx.nRef; ++t) {
    EXPECT_EQ(binMap(again, t), binMap(idx, t)) << t;
    EXPECT_EQ(windows(again, t), windows(idx, t)) << t;
  }
  EXPECT_EQ(again.nNoCoor, idx.nNoCoor);
}

TEST(BamIndexTest, AlternativeIndexNames) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  auto bai = readFile(kData + "short.bam.bai");
  writeFile(dir + "/x.bai", bai);
  EXPECT_EQ(loadError(dir + "/x.bam"), "");
  EXPECT_EQ(loadError(dir + "/x.BAM"), "");
  writeFile(dir + "/y.cram.bai", bai);
  EXPECT_EQ(loadError(dir + "/y.cram.bam"), "");
  std::string missing = loadError(dir + "/z.bam");
  // Every name tried, and the command that makes the index.
  EXPECT_NE(missing.find("Failed to load index file " + dir + "/z.bam.bai or " + dir + "/z.bai"), std::string::npos)
      << missing;
  EXPECT_NE(missing.find("samtools index " + dir + "/z.bam"), std::string::npos) << missing;
  EXPECT_NE(loadError(dir + "/x.sam").find("Failed to load index file " + dir + "/x.sam.bai"), std::string::npos);
  try {
    BamIndex idx(dir + "/z.bam");
    idx.load(dir + "/z.bam");
    FAIL();
  } catch (const std::invalid_argument&) {
  }
}

// Damaged and truncated index files fail with a message, never with a huge
// allocation or a crash.
TEST(BamIndexTest, DamagedFilesAreRefused) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::string bam = dir + "/d.bam";
  auto good = readFile(kData + "short.bam.bai");
  // Where the counts of the first contig stand: n_ref at 4, n_bin at 8, first
  // bin's n_chunk at 16.
  struct Case { const char* what; std::size_t at; uint32_t value; const char* message; };
  const Case cases[] = {
      {"negative n_ref", 4, 0x80000000u, "Incorrect bam index file format"},
      {"huge n_ref", 4, 0x7fffffffu, "Incorrect bam index file format"},
      {"negative n_bin", 8, 0xffffffffu, "Incorrect bam index file format"},
      {"huge n_bin", 8, 100000000u, "Incorrect bam index file format"},
      {"huge n_chunk", 16, 0x10000000u, "Incorrect bam index file format"},
      {"negative n_chunk", 16, 0xfffffff0u, "Incorrect bam index file format"},
      {"bad magic", 0, 0x01494141u, "Incorrect bam index file format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    for (int i = 0; i < 4; ++i) bytes[c.at + i] = static_cast<char>(c.value >> (8 * i));
    writeFile(bam + ".bai", bytes);
    std::string err = loadError(bam);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Cut at every length: an error, or (cut inside the optional n_no_coor) a load.
  for (std::size_t cut = 0; cut < good.size(); cut += cut < 48 || cut + 16 > good.size() ? 1 : 7) {
    writeFile(bam + ".bai", good.substr(0, cut));
    std::string err = loadError(bam);
    if (cut >= good.size() - 8) EXPECT_EQ(err, "");
    else EXPECT_NE(err, "") << cut;
  }
  writeFile(bam + ".bai", good.substr(0, 40));
  EXPECT_NE(loadError(bam).find("corrupted/truncated file at offset 40"), std::string::npos) << loadError(bam);
}

// One damaged value is refused at load, naming the file, the reference, the
// bin and the value: a bin number the scheme lacks (a query never lists it,
// so its reads were lost at exit 0), a bin past the contig's linear index, a
// pseudo-bin of another shape, an index of another number of references than
// the BAM, more windows than 2^29 positions hold, and bytes after n_no_coor.
TEST(BamIndexTest, ValuesOutsideTheFormatAreRefused) {
  TempDir scratch;
  const std::string bam = scratch.path() + "/v.bam";
  const std::string good = readFile(kData + "short.bam.bai");
  // short.bam.bai: contig 0 lists the pseudo-bin (n_chunk at 16), bin 585 and
  // bin 4683 (number at 92) and has 4 windows.
  auto patched = [&good](std::size_t at, uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // A file of one contig with one bin and `nIntv` windows.
  auto oneContig = [](uint32_t bin, int32_t nIntv) {
    std::string bytes = "BAI\1";
    auto put = [&bytes](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    put(1, 4), put(1, 4), put(bin, 4), put(1, 4), put(100, 8), put(200, 8);
    put(static_cast<uint32_t>(nIntv), 4);
    for (int32_t i = 0; i < nIntv; ++i) put(100, 8);
    put(0, 8);
    return bytes;
  };
  char n0[] = "chr1", n1[] = "chr2", n2[] = "chr3", n3[] = "chr4";
  char* names[] = {n0, n1, n2, n3};
  uint32_t lengths[] = {100000, 100000, 100000, 100000};
  BamHeader four{4, names, lengths, 0, nullptr, nullptr};
  BamHeader three{3, names, lengths, 0, nullptr, nullptr};
  BamHeader one{1, names, lengths, 0, nullptr, nullptr};
  struct Case {
    const char* what;
    std::string bytes;
    const BamHeader* header;
    const char* message;  // after "for file <path>: "
  };
  const Case cases[] = {
      {"bin with bit 16 set", patched(92, 4683 | 0x10000), &four,
       "reference 0 (chr1), bin 70219: no bin of the scheme (0 to 37448, or 37450)"},
      {"bin 37449", patched(92, 37449), &four, "reference 0 (chr1), bin 37449: no bin of the scheme"},
      {"bin past the linear index", patched(92, 4681 + 4), &four,
       "reference 0 (chr1), bin 4685: it begins at position 65536, past the 4 windows of the contig's linear index"},
      {"coarser bin past the linear index", patched(92, 585 + 1), &four,
       "reference 0 (chr1), bin 586: it begins at position 131072, past the 4 windows"},
      {"pseudo-bin of one pair", patched(16, 1), &four,
       "reference 0 (chr1), bin 37450: 1 pairs where the pseudo-bin holds 2"},
      {"fewer references than the BAM", good, &three,
       "it indexes 4 references, the BAM header has 3"},
      {"more windows than 2^29 positions", oneContig(4681, 32769), &one,
       "reference 0 (chr1): a linear index of 32769 windows, more than the 32768"},
      {"bytes after n_no_coor", good + std::string(3, '\0'), &four, "3 bytes after n_no_coor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(bam + ".bai", c.bytes);
    std::string err;
    try {
      BamIndex idx(bam);
      idx.load(bam, {}, c.header);
    } catch (const std::runtime_error& e) {
      err = e.what();
    }
    EXPECT_NE(err.find("Incorrect bam index file format for file " + bam + ".bai: " + c.message), std::string::npos)
        << err;
  }
  // The undamaged files load, with the header or without one.
  for (const auto& [bytes, header] : {std::pair{good, &four}, std::pair{good, static_cast<BamHeader*>(nullptr)},
                                      std::pair{oneContig(37448, 32768), &one}}) {
    writeFile(bam + ".bai", bytes);
    BamIndex idx(bam);
    EXPECT_NO_THROW(idx.load(bam, {}, header));
  }
}

// Offsets that the format can hold but the BAM cannot: the records of a
// sorted BAM come contig by contig, so a chunk or window outside its
// contig's span (pseudo-bin), windows that go backwards and spans out of file
// order are damage, as is an offset past the end of the file.
TEST(BamIndexTest, OffsetsOutsideTheContigsRecordsAreRefused) {
  const uint64_t kSize = 1000;  // compressed bytes of the BAM
  auto v = [](uint64_t block, uint64_t within) { return block << 16 | within; };
  const BamIndex::BinMap sound0 = {{4681, {C{v(10, 0), v(20, 5)}}},
                                   {BamIndex::kPseudoBin, {C{v(10, 0), v(30, 0)}, C{5, 0}}}};
  const BamIndex::BinMap sound1 = {{4681, {C{v(30, 0), v(40, 0)}}},
                                   {BamIndex::kPseudoBin, {C{v(30, 0), v(40, 0)}, C{2, 0}}}};
  struct Case {
    const char* what;
    BamIndex::BinMap bins0, bins1;
    std::vector<uint64_t> windows0;
    const char* fault;  // empty: sound
  };
  const Case cases[] = {
      {"sound", sound0, sound1, {v(10, 0), 0, v(20, 0)}, ""},
      {"chunk begins before the contig's records",
       {{4681, {C{v(9, 0), v(20, 5)}}}, {BamIndex::kPseudoBin, {C{v(10, 0), v(30, 0)}, C{5, 0}}}}, sound1, {},
       "contig 0 bin 4681: the chunk [589824, 1310725) lies outside the contig's records [655360, 1966080)"},
      {"chunk ends after them",
       {{4681, {C{v(10, 0), v(31, 0)}}}, {BamIndex::kPseudoBin, {C{v(10, 0), v(30, 0)}, C{5, 0}}}}, sound1, {},
       "contig 0 bin 4681: the chunk"},
      {"window goes back", sound0, sound1, {v(20, 0), v(12, 0)},
       "contig 0: the linear index goes back from 1310720 to 786432"},
      {"window past the records", sound0, sound1, {v(10, 0), v(35, 0)},
       "contig 0: the linear index points at 2293760, outside the contig's records"},
      {"spans out of order", sound0,
       {{4681, {C{v(25, 0), v(40, 0)}}}, {BamIndex::kPseudoBin, {C{v(25, 0), v(40, 0)}, C{2, 0}}}}, {},
       "contig 1 bin 37450: the contig's records [1638400, 2621440) begin before those of contig 0 end (1966080)"},
      {"more reads than the file holds", sound0,
       {{4681, {C{v(30, 0), v(40, 0)}}}, {BamIndex::kPseudoBin, {C{v(30, 0), v(40, 0)}, C{2, 1ull << 40}}}}, {},
       "contig 1 bin 37450: the contig counts 1099511627776 reads, more than a file of 1000 bytes holds"},
      {"span past the end of the file", sound0,
       {{4681, {C{v(30, 0), v(40, 0)}}}, {BamIndex::kPseudoBin, {C{v(30, 0), v(1001, 0)}, C{2, 0}}}}, {},
       "contig 1 bin 37450: the contig's records end at byte 1001, past the end of the file (1000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BamIndex idx("mem");
    idx.allocate(2);
    idx.setContig(0, c.bins0, c.windows0);
    idx.setContig(1, c.bins1, {});
    const std::string fault = idx.offsetFault(kSize);
    if (*c.fault == '\0') EXPECT_EQ(fault, "");
    else EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
  BamIndex unplaced("mem");
  unplaced.allocate(0);
  unplaced.nNoCoor = 70000;  // 1000 bytes: 39 blocks of at most 65536 bytes, 1820 reads each
  EXPECT_EQ(unplaced.offsetFault(kSize), "");
  unplaced.nNoCoor = 1ull << 40;
  EXPECT_EQ(unplaced.offsetFault(kSize), "n_no_coor counts 1099511627776 reads, more than a file of 1000 bytes holds");
}

// Files may list a contig's bins in any order and repeat one: the last of a
// number wins, whatever it holds, and the written copy lists bins ascending.
TEST(BamIndexTest, UnorderedAndRepeatedBinsInAFile) {
  using Listed = std::vector<std::pair<uint32_t, std::vector<C>>>;  // file order
  struct Case { const char* what; Listed bins; };
  const Case cases[] = {
      {"descending", {{BamIndex::kPseudoBin, {{1, 9}, {2, 0}}}, {4682, {{5, 9}}}, {4681, {{1, 5}}}}},
      {"repeat with chunks", {{4681, {{1, 2}}}, {585, {{3, 4}}}, {4681, {{7, 8}, {9, 10}}}}},
      {"repeat without chunks", {{4681, {{1, 2}}}, {4681, {}}}},
      {"first without chunks", {{4681, {}}, {4681, {{1, 2}}}, {0, {{3, 4}}}}},
      {"three times", {{73, {}}, {73, {}}, {9, {{1, 2}}}, {73, {{5, 6}}}, {9, {}}}},
  };
  TempDir scratch;
  const std::string bam = scratch.path() + "/r.bam";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Contig 0 lists the case's bins; contig 1, after it, must come out whole.
    std::string bytes = "BAI\1";
    auto put = [&bytes](uint64_t v, int n) {
      for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    put(2, 4);
    put(c.bins.size(), 4);
    std::map<uint32_t, std::vector<C>> want;
    for (const auto& [bin, chunks] : c.bins) {
      put(bin, 4);
      put(chunks.size(), 4);
      for (const C& k : chunks) put(k.first, 8), put(k.second, 8);
      want[bin] = chunks;
    }
    put(0, 4);
    put(1, 4), put(4681, 4), put(1, 4), put(100, 8), put(200, 8);
    put(1, 4), put(100, 8);
    put(3, 8);
    writeFile(bam + ".bai", bytes);
    BamIndex idx(bam);
    idx.load(bam);
    EXPECT_EQ(binMap(idx, 0), want);
    EXPECT_EQ(binMap(idx, 1), (std::map<uint32_t, std::vector<C>>{{4681, {{100, 200}}}}));
    EXPECT_EQ(windows(idx, 1), (std::vector<uint64_t>{100}));
    uint32_t last = 0;
    for (const auto& [bin, chunks] : idx.bins(0)) EXPECT_LE(last, bin), last = bin + 1;

    idx.writeFile(bam + ".bai");
    BamIndex again(bam);
    again.load(bam);
    EXPECT_EQ(binMap(again, 0), want);
    EXPECT_EQ(binMap(again, 1), binMap(idx, 1));
    EXPECT_EQ(again.nNoCoor, 3u);
  }
}

TEST(BamIndexTest, RegionQueries) {
  BamIndex idx("mem");
  idx.allocate(2);
  idx.setContig(0,
                {{4681, {C{100, 200}, C{150, 180}}},  // the second is contained
                 {585, {C{190, 300}}},                // overlaps: merged
                 {0, {C{400, 500}}},                  // apart
                 {BamIndex::kPseudoBin, {C{100, 500}, C{7, 2}}}},
                {});
  const BamIndex::BinMap bins1 = {
      {4681 + 3, {C{1000, 1100}}},
      {4681, {C{10, 20}}},
      {585, {C{300, 900}}},  // a wider bin's chunk reaching back before window 2
  };
  idx.setContig(1, bins1, {0, 0, 500, 0});

  std::vector<C> r;
  EXPECT_EQ(idx.queryChunks(0, 0, 100, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{100, 300}, {400, 500}}));
  r.clear();
  EXPECT_EQ(idx.queryChunks(0, 100, 100, r), 0);  // empty region
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(idx.queryChunks(0, 100, 99, r), 1);
  EXPECT_EQ(idx.queryChunks(-1, 0, 99, r), 1);
  EXPECT_EQ(idx.queryChunks(5, 0, 99, r), 0);
  EXPECT_TRUE(r.empty());
  // Beyond 2^29 only bin 0 can hold records.
  EXPECT_EQ(idx.queryChunks(0, 1u << 29, 0xffffffffu, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{400, 500}}));
  r.clear();
  // Window 3 holds 0: the minimum offset comes from window 2 (500), so the chunk of
  // bin 4681 ending at 20 is left out, and that of bin 585 starts at 500.
  EXPECT_EQ(idx.queryChunks(1, 3 << 14, (3 << 14) + 10, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{500, 900}, {1000, 1100}}));
  r.clear();
  idx.setContig(1, bins1, {});  // no linear index: minimum offset 0
  EXPECT_EQ(idx.queryChunks(1, 0, 4 << 14, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{10, 20}, {300, 900}, {1000, 1100}}));
  r.clear();
  // A region to 2^29 (a contig's last window reads on past its end) finds the
  // same bins by testing the contig's few bins rather than every number.
  EXPECT_EQ(idx.queryChunks(1, 0, 1u << 29, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{10, 20}, {300, 900}, {1000, 1100}}));
  r.clear();
  // A contig of more bins than a small region can use: the region's numbers
  // are looked up, and they find what testing every bin finds.
  const BamIndex::BinMap many = {{0, {C{1, 2}}},         {1, {C{3, 4}}},         {9, {C{5, 6}}},
                                 {73, {C{7, 8}}},        {585, {C{9, 10}}},      {4681, {C{11, 12}}},
                                 {4682, {C{13, 14}}},    {4690, {C{15, 16}}}};
  idx.setContig(1, many, {});
  EXPECT_EQ(idx.queryChunks(1, 0, 100, r), 0);
  EXPECT_EQ(r, (std::vector<C>{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}));
  r.clear();
  EXPECT_EQ(idx.queryChunks(1, 16384, 1u << 29, r), 0);  // bin 4681 covers window 0 alone
  EXPECT_EQ(r, (std::vector<C>{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {13, 14}, {15, 16}}));
  r.clear();
  idx.setContig(1, bins1, {});

  EXPECT_EQ(idx.readCount(), 9u);
  bool exact = false;
  EXPECT_EQ(idx.unmappedOffset(false, exact), 1100u);  // contig 1 has no pseudo-bin
  EXPECT_FALSE(exact);
  EXPECT_EQ(idx.unmappedOffset(true, exact), 1000u);
  idx.setContig(1, {}, {});
  EXPECT_EQ(idx.unmappedOffset(false, exact), 500u);
  EXPECT_TRUE(exact);
  idx.setContig(0, {}, {});
  EXPECT_EQ(idx.unmappedOffset(false, exact), ~uint64_t{0});
  EXPECT_TRUE(exact);
}

TEST(BamIndexTest, ContigLengthLimitAndPrint) {
  char name[] = "chrBig";
  char* names[] = {name};
  uint32_t lengths[] = {536870911u};
  BamHeader h{1, names, lengths, 0, nullptr};
  EXPECT_TRUE(checkBamIndexContigLengths(&h));
  lengths[0] = 536870912u;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(checkBamIndexContigLengths(&h));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig chrBig length 536870912 is out of range for bam index\n");
  EXPECT_TRUE(checkBamIndexContigLengths(nullptr));

  BamIndex idx("mem");
  idx.allocate(1);
  idx.setContig(0, {{4681, {{0x10002, 0x20003}}}}, {0x10002});
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::string out = dir + "/print.txt";
  FILE* f = std::fopen(out.c_str(), "w");
  idx.print(f);  // switched off
  setenv("bam_index_print", "1", 1);
  idx.print(f);
  unsetenv("bam_index_print");
  std::fclose(f);
  EXPECT_EQ(readFile(out),
            "n = 1\ni = 0\n    imap[0].size = 1\n        key = 4681 value = \n        65538 131075\n"
            "    lmap[0].size() = 1\n        65538\n");
}
