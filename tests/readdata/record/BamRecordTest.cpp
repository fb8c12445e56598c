// BamRecordTest.cpp: the plain record helpers: ends, bins, bases, aux fields,
// comparisons and the validation of damaged records.
#include "readdata/record/BamRecord.h"

#include "readdata/bam/BamTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bamtest;

TEST(BamRecordTest, ReferenceEndWithBackwardSteps) {
  struct Case { const char* cigar; int pos; int end; };
  const Case cases[] = {
      {"10M5B5M", 100, 110}, {"10M5B", 100, 110}, {"5B5M", 100, 105},
      {"5S10M2I3D4M5S", 100, 117}, {"3H4M1N4M2H", 0, 9}, {"", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    std::string seq(static_cast<std::size_t>(cigarQueryLength(parseCigar(c.cigar).data(),
                                                               static_cast<int>(parseCigar(c.cigar).size()))), 'A');
    auto b = makeRecord("r", c.pos, c.cigar, seq);
    EXPECT_EQ(bamRefEnd(b.get()), c.end);
  }
}

TEST(BamRecordTest, BinOfRegion) {
  EXPECT_EQ(bamReg2Bin(0, 0), 0);
  EXPECT_EQ(bamReg2Bin(static_cast<uint32_t>(-1), 0), 4680);
  EXPECT_EQ(bamReg2Bin(16383, 16384), 4681);
  EXPECT_EQ(bamReg2Bin(16383, 16385), 585);
  EXPECT_EQ(bamReg2Bin(0, 1 << 29), 0);
}

TEST(BamRecordTest, BasesPackAndUnpack) {
  auto b = makeRecord("r", 0, "5M", "ACGTN", 0x10);
  char out[6] = {};
  decodeBamBases(b.get(), out, false);
  EXPECT_STREQ(out, "ACGTN");
  decodeBamBases(b.get(), out, true);
  EXPECT_STREQ(out, "NACGT");
  encodeBamBases(b.get(), "acgtn", false);  // lower case is not in the table
  decodeBamBases(b.get(), out, false);
  EXPECT_STREQ(out, "=====");
  encodeBamBases(b.get(), "AACCG", true);  // reverse complement on a reverse read
  decodeBamBases(b.get(), out, false);
  EXPECT_STREQ(out, "CGGTT");
  // Every code, at even and odd offsets of an even length.
  auto all = makeRecord("r", 0, "32M", "=ACMGRSVTWYHKDBNNBDKHYWTVSRGMCA=", 0);
  char letters[33] = {};
  decodeBamBases(all.get(), letters, false);
  EXPECT_STREQ(letters, "=ACMGRSVTWYHKDBNNBDKHYWTVSRGMCA=");
}

TEST(BamRecordTest, AuxAppendGrowsToPowerOfTwo) {
  bam1_t* b = newBamRecord();
  b->data = static_cast<uint8_t*>(std::calloc(100, 1));
  b->data_cap = 100;
  b->data_len = 100;
  b->name_len = 100;
  b->data[99] = 0;
  uint8_t v[2] = {1, 0};
  ASSERT_EQ(appendAuxTag(b, "XS", 's', 2, v), 0);
  EXPECT_EQ(b->data_len, 105);
  EXPECT_EQ(b->data_cap, 128);
  EXPECT_EQ(b->aux_len, 5);
  EXPECT_EQ(auxToInt(findAuxTag(b, "XS")), 1);
  freeBamRecord(b);
}

TEST(BamRecordTest, AuxFindDeleteFormat) {
  auto aux = concat({auxZ("PG", "bwa"), auxField("XI", 'I', le32(0xFFFFFFFFu)), auxField("XA", 'A', {'q'}),
                     auxField("XB", 'B', concat({{'s'}, le32(2), {1, 0, 2, 0}})), auxZ("RG", "g1"),
                     auxField("XC", 'c', {0xfe})});
  auto b = makeRecord("r", 0, "4M", "ACGT", 0, aux);
  ASSERT_EQ(checkBamRecord(b.get()), nullptr);
  struct Case { const char* tag; const char* text; };
  const Case cases[] = {{"PG", "PG:Z:bwa"}, {"XI", "XI:i:-1"}, {"XA", "XA:A:q"}, {"XB", "XB:B:-"},
                        {"RG", "RG:Z:g1"}, {"XC", "XC:i:-2"}};
  for (const Case& c : cases) {
    uint8_t* t = findAuxTag(b.get(), c.tag);
    ASSERT_NE(t, nullptr) << c.tag;
    char buf[64];
    formatAuxTag(buf, sizeof buf, t - 2);
    EXPECT_STREQ(buf, c.text);
  }
  EXPECT_EQ(findAuxTag(b.get(), "ZZ"), nullptr);
  std::vector<uint8_t*> fields;
  listAuxTags(b.get(), fields);
  EXPECT_EQ(fields.size(), 6u);
  int before = b->aux_len;
  removePgTag(b.get());
  EXPECT_EQ(b->aux_len, before - 7);
  EXPECT_EQ(findAuxTag(b.get(), "PG"), nullptr);
  EXPECT_STREQ(auxToString(findAuxTag(b.get(), "RG")), "g1");
  EXPECT_EQ(auxToChar(findAuxTag(b.get(), "XA")), 'q');
  EXPECT_EQ(checkBamRecord(b.get()), nullptr);
}

// Records whose lengths, name or aux fields do not fit are refused, never walked
// past their end.
TEST(BamRecordTest, DamagedRecordsAreRefused) {
  struct Case { const char* what; void (*damage)(bam1_t*); };
  const Case cases[] = {
      {"name without NUL", [](bam1_t* b) { b->data[b->name_len - 1] = 'x'; }},
      {"name length zero", [](bam1_t* b) { b->name_len = 0; }},
      {"cigar past the record", [](bam1_t* b) { b->n_cigar = 200; }},
      {"sequence past the record", [](bam1_t* b) { b->seq_len = 1000; }},
      {"unknown aux type", [](bam1_t* b) { bamAux(b)[2] = 'd'; }},
      {"Z text without NUL", [](bam1_t* b) { b->data[b->data_len - 1] = 'x'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = makeRecord("read1", 0, "4M", "ACGT", 0, auxZ("RG", "g1"));
    ASSERT_EQ(checkBamRecord(b.get()), nullptr);
    c.damage(b.get());
    EXPECT_NE(checkBamRecord(b.get()), nullptr);
  }
  // B arrays whose count runs past the record, or is negative.
  for (uint32_t count : {3u, 0x7fffffffu, 0xffffffffu}) {
    auto b = makeRecord("r", 0, "4M", "ACGT", 0, auxField("XB", 'B', concat({{'i'}, le32(count), le32(5), le32(6)})));
    EXPECT_NE(checkBamRecord(b.get()), nullptr) << count;
    EXPECT_EQ(findAuxTag(b.get(), "ZZ"), nullptr);  // the walk stops inside the record
  }
  // SEQ "*" with a CIGAR is sound; a sequence of another length is a sound
  // record the format forbids.
  auto star = makeRecord("r", 0, "4M", "");
  EXPECT_EQ(checkBamRecord(star.get()), nullptr);
  EXPECT_FALSE(queryLengthsDiffer(star.get()));
  auto tooShort = makeRecord("r", 0, "4M", "ACG");
  EXPECT_EQ(checkBamRecord(tooShort.get()), nullptr);
  EXPECT_TRUE(queryLengthsDiffer(tooShort.get()));
}

TEST(BamRecordTest, NamesLongerThanTheFieldAreRefused) {
  bam1_t* b = newBamRecord();
  std::string name(255, 'n');
  EXPECT_EQ(setBamRecord(b, name.c_str(), 255, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0, nullptr),
            -1);
  EXPECT_EQ(setBamRecord(b, name.c_str(), 254, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0, nullptr),
            0);
  EXPECT_EQ(b->name_len, 255);
  EXPECT_EQ(b->data_cap, 256);
  freeBamRecord(b);
}

TEST(BamRecordTest, CloneAndCopy) {
  auto a = makeRecord("a", 5, "3M", "ACG", 0x10, auxZ("RG", "x"));
  bam1_t* c = cloneBamRecord(a.get());
  EXPECT_EQ(c->data_cap, a->data_len);
  EXPECT_EQ(compareBamRecords(a.get(), c, 5, nullptr, nullptr, false, 0), 0);
  auto d = makeRecord("longer-name", 0, "1M", "A");
  copyBamRecord(d.get(), c);
  EXPECT_EQ(compareBamRecords(a.get(), d.get(), 5, nullptr, nullptr, false, 0), 0);
  freeBamRecord(c);
}

TEST(BamRecordTest, MateFlagsAndInsertSize) {
  uint16_t a = 0x1 | 0x4 | 0x10, b = 0x1 | 0x8 | 0x20;
  syncMateFlags(a, b);
  EXPECT_EQ(a, 0x1 | 0x4 | 0x10);
  EXPECT_EQ(b, 0x1 | 0x8 | 0x20);
  a = 0x1 | 0x10;
  b = 0x1 | 0x4;
  syncMateFlags(a, b);
  EXPECT_EQ(b, 0x1 | 0x4 | 0x20);
  EXPECT_EQ(a, 0x1 | 0x10 | 0x8);
  EXPECT_EQ(computeInsertSize(0, 0, 100, 150, 0, 0x10, 200, 300), 200);
  EXPECT_EQ(computeInsertSize(0, 0x10, 200, 300, 0, 0, 100, 150), -200);
  EXPECT_EQ(computeInsertSize(0, 0, 100, 150, 0, 0x10, 50, 101), 0);
  EXPECT_EQ(computeInsertSize(0, 0, 100, 150, 1, 0x10, 50, 101), 0);
  EXPECT_EQ(computeInsertSize(0, 0x4, 100, 150, 0, 0, 50, 101), 0);
}

TEST(BamRecordTest, CoreAndRecordComparison) {
  auto a = makeRecord("r", 10, "2M", "AC");
  auto b = makeRecord("r", 10, "2M", "AC");
  b->tid = -1;
  EXPECT_LT(compareBamCore(a.get(), b.get(), false, 0), 0);  // unplaced sorts last
  EXPECT_EQ(compareBamCore(a.get(), b.get(), true, 0), 0);
  b->tid = 0;
  b->flag = 0x400;
  EXPECT_EQ(compareBamCore(a.get(), b.get(), false, 0x400), 0);
  b->tlen = 9;
  EXPECT_EQ(compareBamCore(a.get(), b.get(), false, 0x10000400), 0);

  float f1 = 1.0f, f2 = 2.0f;
  std::vector<uint8_t> v1(4), v2(4);
  std::memcpy(v1.data(), &f1, 4);
  std::memcpy(v2.data(), &f2, 4);
  auto x = makeRecord("r", 0, "2M", "AC", 0, concat({auxField("XF", 'f', v1), auxZ("RG", "a")}));
  auto y = makeRecord("r", 0, "2M", "AC", 0, concat({auxField("XF", 'f', v2), auxZ("RG", "a")}));
  std::vector<const char*> tags{"XF", "RG"};
  EXPECT_EQ(compareBamRecords(x.get(), y.get(), 2, &tags, nullptr, false, 0), 0);
  EXPECT_NE(compareBamRecords(x.get(), y.get(), 5, nullptr, nullptr, false, 0), 0);
  auto z = makeRecord("r", 0, "2M", "AC", 0, concat({auxZ("RG", "a"), auxField("XF", 'f', v1), auxZ("XX", "q")}));
  EXPECT_LT(compareBamRecords(x.get(), z.get(), 4, nullptr, nullptr, false, 0), 0);  // one field fewer
  std::vector<const char*> ignore{"XX"};
  EXPECT_EQ(compareBamRecords(x.get(), z.get(), 4, &ignore, nullptr, false, 0), 0);  // order-free
  // A BI text shorter than the read is corrupt.
  auto bi = makeRecord("r", 0, "2M", "AC", 0, auxZ("BI", "N"));
  std::vector<const char*> biTag{"BI"};
  EXPECT_THROW(compareBamRecords(bi.get(), bi.get(), 3, &biTag, nullptr, false, 0), std::runtime_error);
}

// Every byte as an aux type letter: SAM's letters (SAM 1.5) pass the check
// with values of their size; every other letter is refused, and sized as
// the readers always sized it for records made in memory: a lower-case
// letter as its upper case, any other letter with no value.
TEST(BamRecordTest, EveryAuxTypeLetterSizedAndChecked) {
  const std::string defined = "AcCsSiIfZHB";
  struct Size { const char* letters; int64_t size; };
  // The value below: "ab" and its NUL for a text, 'C' x 2 for an array.
  const Size sizes[] = {{"AaCc", 1}, {"Ss", 2}, {"IiFf", 4}, {"ZzHh", 3}, {"Bb", 7}};
  const std::vector<uint8_t> value = concat({{'C'}, le32(2), {'a', 'b'}, {0, 0, 0}});
  for (int letter = 0; letter < 256; ++letter) {
    SCOPED_TRACE(letter);
    int64_t size = 0;
    for (const Size& s : sizes)
      if (std::strchr(s.letters, letter) && letter != 0) size = s.size;
    const uint8_t type = static_cast<uint8_t>(letter);
    // A text's NUL: its own value bytes but for the array's head.
    std::vector<uint8_t> field = size == 3 ? std::vector<uint8_t>{'a', 'b', 0, 9, 9, 9, 9, 9} : value;
    field.insert(field.begin(), type);
    EXPECT_EQ(auxValueSize(field.data(), field.data() + field.size()), size);
    if (letter == 0 || defined.find(static_cast<char>(letter)) == std::string::npos) {
      auto b = makeRecord("r", 0, "2M", "AC", 0, auxField("XX", static_cast<char>(letter), {}));
      EXPECT_NE(checkBamRecord(b.get()), nullptr);
      continue;
    }
    std::vector<uint8_t> bytes(field.begin() + 1, field.begin() + 1 + size);
    auto b = makeRecord("r", 0, "2M", "AC", 0, concat({auxField("XX", static_cast<char>(letter), bytes),
                                                       auxField("YY", 'A', {'q'})}));
    EXPECT_EQ(checkBamRecord(b.get()), nullptr);
    EXPECT_EQ(auxToChar(findAuxTag(b.get(), "YY")), 'q');
    // One byte short of its value.
    auto cut = makeRecord("r", 0, "2M", "AC", 0,
                          auxField("XX", static_cast<char>(letter), {bytes.begin(), bytes.end() - 1}));
    EXPECT_NE(checkBamRecord(cut.get()), nullptr);
  }
}

// Texts of 0 to 24 characters, whose NUL lies at every place about the
// 8-byte words a text is read in, last in the record or followed by a
// field; bytes that a word's zero test could take for a NUL (0x01, 0x80,
// 0x81, 0xff) at every place before it.
TEST(BamRecordTest, TextEndsFoundAtEveryLength) {
  for (std::size_t length = 0; length <= 24; ++length)
    for (bool last : {true, false})
      for (uint8_t odd : {uint8_t{'x'}, uint8_t{0x01}, uint8_t{0x80}, uint8_t{0x81}, uint8_t{0xff}})
        for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
          SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(at) + " byte " +
                       std::to_string(odd) + (last ? " last" : ""));
          std::string text(length, 'x');
          if (length > 0) text[at] = static_cast<char>(odd);
          std::vector<uint8_t> aux = auxZ("XT", text);
          if (!last) aux = concat({aux, auxField("YY", 'c', {7})});
          auto b = makeRecord("r", 0, "2M", "AC", 0, aux);
          ASSERT_EQ(checkBamRecord(b.get()), nullptr);
          const uint8_t* t = findAuxTag(b.get(), "XT");
          ASSERT_NE(t, nullptr);
          EXPECT_EQ(auxValueSize(t, bamAux(b.get()) + b->aux_len), static_cast<int64_t>(length) + 1);
          EXPECT_EQ(last ? nullptr : findAuxTag(b.get(), "YY"), last ? nullptr : t + length + 4);
          if (last) {
            b->data[b->data_len - 1] = 'x';  // its NUL lost: the text runs past the record
            EXPECT_NE(checkBamRecord(b.get()), nullptr);
          }
        }
}
