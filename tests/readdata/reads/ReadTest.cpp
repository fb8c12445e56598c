// ReadTest.cpp: unpacking records into reads, status bits, flag letters, the
// indel-quality texts and writing reads back as records.
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"

#include "readdata/bam/BamTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory/BufferArena.h"

using namespace bamtest;

TEST(ReadTest, UnpackAndStatus) {
  struct Case { uint16_t flag; int mateTid; uint8_t mapq; uint8_t status; };
  // The reads lie on contig 0, so mate contig 1 gives badMate, but only when the read is paired
  // (0x1) and its mate is mapped (no 0x8). The mapping quality bits are set apart from that: 255
  // means none was given and 0 is a real zero, so either can join badMate.
  const Case cases[] = {
      {0x1, 1, 60, Read::badMate},           {0x1 | 0x8, 1, 60, 0},
      {0x1, 0, 60, 0},                       {0x1, 1, 255, Read::badMate | Read::Nomapqual},
      {0x1, 1, 0, Read::badMate | Read::zeromapqual}, {0, 1, 0, Read::zeromapqual},
      {0, 0, 255, Read::Nomapqual},
  };
  for (const Case& c : cases) {
    auto b = makeRecord("r", 100, "3M", "ACG", c.flag);
    b->mate_tid = c.mateTid;
    b->mapq = c.mapq;
    Read r;
    r.fromBam(b.get());
    EXPECT_EQ(r.status, c.status) << c.flag << " " << c.mateTid << " " << int(c.mapq);
  }
  // Without a CIGAR the read still takes up one reference position, so its end is 100 + 1, while
  // its length counts the three stored bases.
  auto none = makeRecord("r", 100, "", "ACG", 0x4);
  Read r;
  r.fromBam(none.get());
  EXPECT_EQ(r.end, 101u);
  EXPECT_STREQ(r.name, "r");
  EXPECT_EQ(r.len, 3);
}

TEST(ReadTest, FlagLetters) {
  char buf[22];
  // Bits 10 and 2 are set and none above bit 11, so the short form of 12 letters is written, bit
  // 11 first: d comes second and u tenth. The buffer has room for the long form, 21 letters and a
  // NUL.
  formatFlagLetters(0x404, buf);
  EXPECT_STREQ(buf, "-d-------u--");
  formatFlagLetters(0x10004, buf);
  EXPECT_STREQ(buf, "----M-------------u--");  // 21 letters, bit 20 first
}

TEST(ReadTest, IndelQualTextsNeverShorterThanTheRead) {
  auto plain = makeRecord("r", 0, "4M", "ACGT");
  BAMRead without(plain.get(), nullptr, false, 0);
  EXPECT_EQ(std::string(without.getInsQuals(), 4), "NNNN");
  auto withBI = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("BI", "ABCD"));
  // Each text falls back by itself: BI is found in the record, while the absent BD reads as one N
  // per base.
  BAMRead found(withBI.get(), nullptr, false, 0);
  EXPECT_EQ(std::string(found.getInsQuals(), 4), "ABCD");
  EXPECT_EQ(std::string(found.getDelQuals(), 4), "NNNN");
  // A BI text shorter than the read is not handed out.
  auto shortBI = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("BI", "AB"));
  BAMRead shortRead(shortBI.get(), nullptr, true, 0);
  EXPECT_EQ(std::string(shortRead.getInsQuals(), 4), "NNNN");

  // Reads longer than the built-in 4096 characters get a long enough text.
  std::string seq(10000, 'A');
  auto longRec = makeRecord("long", 0, "10000M", seq);
  BAMRead longRead(longRec.get(), nullptr, false, 0);
  const char* q = longRead.getDelQuals();
  EXPECT_EQ(std::string(q, 10000), std::string(10000, 'N'));
  // The default text must also grow when it is asked for directly, here for 1048576 characters.
  EXPECT_EQ(std::string(defaultIndelQuals(1 << 20), 1 << 20), std::string(1 << 20, 'N'));
}

TEST(ReadTest, AddIndelQualsNeverAppendsTwice) {
  auto plain = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("PG", "x"));
  BAMRead built(plain.get(), nullptr, true, 0);
  // Each added field takes 8 bytes: two tag letters, the type letter, four qualities and a NUL. BI
  // and BD together add 16, and the PG field stays in the read's own record.
  EXPECT_EQ(built.record.aux_len, plain->aux_len + 2 * (4 + 4));
  EXPECT_EQ(std::string(built.getBases(), 4), "ACGT");
  int auxAfter = built.record.aux_len;
  built.addIndelQuals();
  EXPECT_EQ(built.record.aux_len, auxAfter);

  // Built without indel qualities from a record that already has BI: only BD is added.
  auto withBI = makeRecord("r", 0, "4M", "ACGT", 0, auxZ("BI", "ABCD"));
  BAMRead r(withBI.get(), nullptr, false, 3);
  // Only the read's field changes here, not its record, so addIndelQuals must not load the fields
  // from the record again, or the new contig number would be lost.
  r.tid = 7;  // as the read cache renumbers
  r.addIndelQuals();
  EXPECT_EQ(r.record.aux_len, withBI->aux_len + 8);
  EXPECT_EQ(std::string(r.getInsQuals(), 4), "ABCD");
  EXPECT_EQ(std::string(r.getDelQuals(), 4), "NNNN");
  EXPECT_EQ(r.tid, 7);
  EXPECT_EQ(r.inputIndex, 3);
  // The bases are read again because adding a field can move the data block, and pointers into the
  // old block would dangle.
  EXPECT_EQ(std::string(r.getBases(), 4), "ACGT");
  r.addIndelQuals();
  EXPECT_EQ(r.record.aux_len, withBI->aux_len + 8);

  bam1_t* out = newBamRecord();
  r.toBam(out);
  EXPECT_STREQ(auxToString(findAuxTag(out, "BI")), "ABCD");
  EXPECT_STREQ(auxToString(findAuxTag(out, "BD")), "NNNN");
  EXPECT_EQ(out->tid, 7);
  freeBamRecord(out);
}

TEST(ReadTest, ReadsAssignedAnewInAnArenaMatchFreshReads) {
  // One read made over record after record, its data block in an arena while
  // it fits, against a fresh read of each record.
  BufferArena arena;
  std::string longSeq(5000, 'C');
  struct Case { const char* cigar; std::string seq; std::vector<uint8_t> aux; bool indelQuals; };
  // The order matters: a read without aux fields follows one with BI, and short reads follow long
  // ones, so anything left from the record before would show. A long read needs 2500 bytes for
  // packed bases and 5000 for qualities, before any indel texts.
  const std::vector<Case> cases = {
      {"4M", "ACGT", auxZ("BI", "ABCD"), true},  {"2M", "TT", {}, false},
      {"5000M", longSeq, {}, true},              {"3M", "GGA", auxZ("PG", "x"), true},
      {"6M", "ACGTAC", {}, false},               {"5000M", longSeq, {}, false},
  };
  auto first = makeRecord("r0", 0, "1M", "A");
  // The arena is declared before this read and so is destroyed after it, which keeps the block
  // valid for the read's whole life.
  BAMRead reused(first.get(), nullptr, false, 0, &arena);
  EXPECT_TRUE(reused.dataInArena());
  bam1_t* a = newBamRecord();
  bam1_t* b = newBamRecord();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    auto rec = makeRecord("read" + std::to_string(i), 100 + static_cast<int>(i), c.cigar, c.seq, 0, c.aux);
    reused.assign(rec.get(), nullptr, c.indelQuals, static_cast<int>(i));
    BAMRead fresh(rec.get(), nullptr, c.indelQuals, static_cast<int>(i));
    EXPECT_EQ(reused.dataInArena(), reused.record.data_cap <= static_cast<int>(BufferArena::kMaxBuffer));
    // The first pass compares the reads as assigned, the second after both have been given indel
    // texts. The last addIndelQuals leaves the reused read in its extended state for the next
    // assign to replace.
    for (int step = 0; step < 2; ++step) {
      EXPECT_EQ(std::string(reused.getBases(), c.seq.size()), c.seq);
      EXPECT_EQ(std::string(reused.getInsQuals(), c.seq.size()), std::string(fresh.getInsQuals(), c.seq.size()));
      EXPECT_EQ(std::string(reused.getDelQuals(), c.seq.size()), std::string(fresh.getDelQuals(), c.seq.size()));
      reused.toBam(a);
      fresh.toBam(b);
      // This must stop the test on a mismatch, since the memcmp below reads a->data_len bytes from
      // both blocks.
      ASSERT_EQ(a->data_len, b->data_len);
      EXPECT_EQ(std::memcmp(a->data, b->data, static_cast<std::size_t>(a->data_len)), 0);
      EXPECT_EQ(reused.pos, fresh.pos);
      EXPECT_EQ(reused.inputIndex, static_cast<int>(i));
      // Adding the indel texts may move the block: the same again after it.
      reused.addIndelQuals();
      fresh.addIndelQuals();
    }
  }
  freeBamRecord(a);
  freeBamRecord(b);
}

TEST(ReadTest, SequenceStarReadKeepsItsPointersInside) {
  // The CIGAR speaks of 25 query bases but none is stored, so offsets taken from it would point
  // past the empty sequence.
  auto star = makeRecord("s", 10, "5S20M", "", 0x100);
  BAMRead r(star.get(), nullptr, true, 0);
  EXPECT_EQ(r.len, 0);
  EXPECT_NE(r.getBases(), nullptr);
  // Starting at -1 shows that the call wrote both counts. The 5S clip counts as 0 because there
  // are no bases to test.
  int lead = -1, trail = -1;
  r.countClippedHighQualBases(lead, trail, 0);
  EXPECT_EQ(lead, 0);
  EXPECT_EQ(trail, 0);
  int f = -1, g = -1;
  // The window 0 to 100 covers the alignment at 10 to 30, so the call succeeds, yet both offsets
  // stay at 0 with no base to point to.
  ASSERT_TRUE(r.getAlignment(0, 100, f, g));
  EXPECT_EQ(f, 0);
  EXPECT_EQ(g, 0);
}

TEST(ReadTest, ToBamForms) {
  auto src = makeRecord("name", 100, "2S3M", "ACGTA", 0x10, concat({auxZ("PG", "p"), auxZ("RG", "g")}));
  src->mate_tid = 2;
  src->mate_pos = 500;
  src->tlen = -77;
  BAMRead r(src.get(), nullptr, false, 0);
  // Contig and flag are changed on the read alone, and toBam must write these values over the
  // stored ones: 0x10 | 0x8 gives 0x18. The PG field is dropped on writing and RG is kept.
  r.tid = 4;
  r.flag |= 0x8;
  bam1_t* out = newBamRecord();
  r.toBam(out);
  EXPECT_EQ(out->tid, 4);
  EXPECT_EQ(out->flag, 0x18);
  EXPECT_EQ(findAuxTag(out, "PG"), nullptr);
  EXPECT_STREQ(auxToString(findAuxTag(out, "RG")), "g");
  EXPECT_EQ(out->tlen, -77);

  r.Read::toBam(out);  // the base form writes no aux field
  EXPECT_EQ(out->aux_len, 0);
  EXPECT_EQ(out->pos, 100);
  // The bin covers 100 to 103, as 2S uses no reference and 3M uses three positions.
  EXPECT_EQ(out->bin, bamReg2Bin(100, 103));
  EXPECT_EQ(checkBamRecord(out), nullptr);
  char bases[6] = {};
  // With false the bases come in stored order even though the read is on the reverse strand. The
  // zeroed sixth character ends the text.
  decodeBamBases(out, bases, false);
  EXPECT_STREQ(bases, "ACGTA");
  EXPECT_EQ(cigarToString(out->n_cigar, bamCigar(out)), "2S3M");
  freeBamRecord(out);
}

TEST(ReadTest, CompareToOrdersByStrandThenName) {
  auto a = makeRecord("a", 0, "1M", "A");
  auto b = makeRecord("b", 0, "1M", "A", 0x10);
  BAMRead ra(a.get(), nullptr, false, 0), rb(b.get(), nullptr, false, 0);
  // a is forward and b is reverse (0x10), and swapping the two flips the sign. a and c share a
  // strand, so their names decide, and there only the sign is checked.
  EXPECT_EQ(ra.compareTo(rb), -1);
  EXPECT_EQ(rb.compareTo(ra), 1);
  auto c = makeRecord("c", 0, "1M", "A");
  BAMRead rc(c.get(), nullptr, false, 0);
  EXPECT_LT(ra.compareTo(rc), 0);
  EXPECT_EQ(ra.compareTo(ra), 0);
}
