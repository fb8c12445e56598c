// HapBamWriterTest.cpp: the haplotype BAM writer's pending heap and the merge
// of shard parts (duplicated regions, overlapping neighbours, parts that
// reach past each other, empty parts), and the records it is given: a
// haplotype as a read and reads cut to their clips.
#include "algo/activeregion/HapBamWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/activeregion/HapRead.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/OutputHeader.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/ClipTestUtil.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

// A 10-base record at `pos` of contig `tid` in region "A<s>_<e>".
bam1_t* record(int tid, int pos, const char* name, std::uint16_t flag, std::uint32_t s, std::uint32_t e,
               bool tagged = true) {
  bam1_t* b = newBamRecord();
  const std::uint32_t cigar = 10u << 4;
  const std::uint8_t quals[10] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
  setBamRecord(b, name, static_cast<int>(std::strlen(name)), flag, tid, pos, pos + 10, 60, 1, &cigar, -1, -1, 0, 10,
               "ACGTACGTAC", quals, 0, nullptr);
  if (tagged) {
    const std::string zh = "A" + std::to_string(s) + "_" + std::to_string(e) + "_H0";
    appendAuxTag(b, "ZH", 'Z', static_cast<int>(zh.size() + 1), reinterpret_cast<const std::uint8_t*>(zh.c_str()));
  }
  return b;
}

class HapBamWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = BAMHandle::open(kFixture + "/S1.bam", nullptr, false);
    inputs_ = std::make_unique<InputHeaderSet>(std::vector<BAMHandle*>{input_.get()},
                                               std::vector<const ReadHeaderModifier*>{});
    OutputHeader header;
    header.inputSet = inputs_.get();
    final_ = std::make_unique<activeregion::HapBamWriter>(*inputs_, header, activeregion::HapBamWriter::Options{});
  }

  // A part holding `records` (added in this order, closed at once).
  std::string part(const std::string& name, const std::vector<bam1_t*>& records) {
    activeregion::HapBamWriter w(*final_);
    // A part is the run's own file, which the merge removes.
    w.open(runFiles().makeFile({}, dir_.file(name), 4));
    for (bam1_t* b : records) w.add(b);
    const std::string path = w.path();
    w.close();
    return path;
  }

  // "name pos ZH" per record of the final file.
  std::string merged(const std::vector<std::string>& parts) {
    final_->open(dir_.file("hap.bam"));
    for (const std::string& p : parts) final_->merge(p);
    final_->close();
    return commandOutput("samtools view " + dir_.file("hap.bam") + " | cut -f 1,3,4,12");
  }

  TempDir dir_{"hapbam"};
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<InputHeaderSet> inputs_;
  std::unique_ptr<activeregion::HapBamWriter> final_;
};

}  // namespace

TEST_F(HapBamWriterTest, PendingRecordsLeaveInCoordinateOrderAsTheyAreFlushed) {
  activeregion::HapBamWriter w(*final_);
  EXPECT_TRUE(w.partial());
  w.open(dir_.file("part.bam"));
  // Contig, position, then forward before reverse, then name; flushBefore
  // looks at the position of the heap's top only.
  w.add(record(0, 300, "c", 0, 250, 400));
  w.add(record(0, 100, "b", 16, 50, 200));
  w.add(record(0, 100, "z", 0, 50, 200));
  w.add(record(0, 100, "a", 16, 50, 200));
  w.add(record(1, 50, "g2", 0, 0, 100));
  w.flushBefore(101);
  EXPECT_EQ(w.pendingCount(), 2u);  // the records at g1:300 and after it g2:50 wait
  w.add(record(0, 200, "d", 0, 150, 300));
  w.close();  // everything pending goes, whatever its position
  EXPECT_EQ(commandOutput("samtools view " + dir_.file("part.bam") + " | cut -f 1"), "z\na\nb\nd\nc\ng2\n");
}

TEST_F(HapBamWriterTest, MergeDropsRepeatedRegionsKeepsNeighboursAndStaysSorted) {
  const std::string a = part("a.bam", {record(0, 100, "r1", 0, 100, 300), record(0, 290, "r2", 0, 100, 300),
                                       record(0, 320, "r3", 0, 280, 450)});
  // The next part holds the last region again, a neighbour whose span overlaps
  // it (starting before the end of the last region merged) with a record
  // before the previous part's last one, then records of its own.
  const std::string b = part("b.bam", {record(0, 320, "r3", 0, 280, 450), record(0, 300, "n1", 0, 290, 500),
                                       record(0, 500, "n2", 0, 290, 500)});
  const std::string empty = part("e.bam", {});
  const std::string c = part("c.bam", {record(0, 520, "m1", 0, 520, 600), record(1, 5, "g2", 0, 0, 100)});
  EXPECT_EQ(merged({a, b, empty, c}),
            "r1\tg1\t101\tZH:Z:A100_300_H0\n"
            "r2\tg1\t291\tZH:Z:A100_300_H0\n"
            "n1\tg1\t301\tZH:Z:A290_500_H0\n"
            "r3\tg1\t321\tZH:Z:A280_450_H0\n"
            "n2\tg1\t501\tZH:Z:A290_500_H0\n"
            "m1\tg1\t521\tZH:Z:A520_600_H0\n"
            "g2\tg2\t6\tZH:Z:A0_100_H0\n");
  // The parts are gone; the final file is indexed.
  for (const std::string& p : {a, b, empty, c}) EXPECT_NE(access(p.c_str(), F_OK), 0) << p;
  EXPECT_EQ(commandOutput("samtools view -c " + dir_.file("hap.bam") + " g1:301-520"), "3\n");
}

TEST_F(HapBamWriterTest, RecordsWithoutARegionTagOrAWriterThatIsNotOpenAreRefused) {
  EXPECT_THROW(final_->merge(dir_.file("none.bam")), std::logic_error);
  EXPECT_THROW(final_->close(), std::logic_error);
  const std::string bad = part("bad.bam", {record(0, 100, "r", 0, 0, 0, false)});
  final_->open(dir_.file("hap.bam"));
  try {
    final_->merge(bad);
    FAIL() << "merged a record without ZH";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "tagAI");
  }
  bam1_t* wrong = record(0, 100, "r", 0, 0, 0, false);
  appendAuxTag(wrong, "ZH", 'Z', 3, reinterpret_cast<const std::uint8_t*>("B1"));
  const std::string notA = part("nota.bam", {wrong});
  try {
    final_->merge(notA);
    FAIL() << "merged a ZH not beginning with A";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "*aiStr == 'A'");
  }
}

TEST(HapReadTest, AHaplotypeLongerThanAnyFixedQualityRunIsWrittenWhole) {
  std::string bases(5000, 'A');
  Haplotype h;
  h.bases = bases.data();
  h.len = bases.size();
  h.loc = {1000, 5990, "g1"};
  h.cigar = {2000u << 4, 10u << 4 | 1, 2990u << 4};
  ReadGroup group;
  group.id = "S1";
  Read from;
  from.name = "template";
  from.tid = 0;
  from.mateTid = 0;
  from.readGroup = &group;
  from.flag = 99;
  activeregion::HapRead read(h, from);
  bam1_t* b = newBamRecord();
  read.toBam(b);
  EXPECT_STREQ(bamName(b), "HAPLOTYPE");
  EXPECT_EQ(b->seq_len, 5000);
  EXPECT_EQ(b->pos, 1000);
  EXPECT_EQ(b->mate_pos, 1000);
  EXPECT_EQ(b->flag, 64);
  EXPECT_EQ(b->mapq, 60);
  EXPECT_EQ(bamRefEnd(b), 5990);
  EXPECT_EQ(bamQual(b)[4999], 78);
  EXPECT_EQ(b->aux_len, 0);  // no read group
  freeBamRecord(b);
}

TEST(RealignedReadTest, ClipsCutTheirReadsAlignmentAndCarryTheReadGroup) {
  // 3S10M2I5M2D5M: query 25 bases, reference [100, 122).
  std::string bases = "TTTACGTACGTACGGGACGTAACGTA";
  bases.resize(25);
  std::vector<std::uint8_t> quals(25, 30);
  const std::uint32_t cigar[] = {3u << 4 | 4, 10u << 4, 2u << 4 | 1, 5u << 4, 2u << 4 | 2, 5u << 4};
  ReadGroup group;
  group.id = "S1";
  Read read;
  read.name = "r";
  read.bases = bases.data();
  read.quals = quals.data();
  read.len = 25;
  read.pos = 100;
  read.end = 122;
  read.cigar = cigar;
  read.cigarLen = 6;
  struct Case {
    std::int32_t soff, eoff;
    Locus sloc, eloc;
    bool group;
    const char* cigar;
  };
  const Case cases[] = {
      {0, 25, 97, 122, true, "13M2I5M2D5M"},  // the leading clip placed before the read
      {5, 15, 102, 110, false, "8M2S"},       // ends on the insertion: a soft clip
      {13, 25, 110, 122, true, "2S5M2D5M"},   // starts on the insertion
      {3, 13, 100, 110, false, "10M"},
  };
  for (const Case& c : cases) {
    ReadClip clip;
    clip.read = &read;
    clip.soff = c.soff;
    clip.eoff = c.eoff;
    clip.sloc = c.sloc;
    clip.eloc = c.eloc;
    read.readGroup = c.group ? &group : nullptr;
    RealignedRead cut(clip, true);
    EXPECT_EQ(cut.cigarString(), c.cigar) << c.soff;
    EXPECT_EQ(cut.haplotypeIndex, -1);
    EXPECT_EQ(cut.pos, c.sloc);
    EXPECT_EQ(clip.read, &read);  // the clip is left as it was
    bam1_t* b = newBamRecord();
    cut.toBam(b);
    EXPECT_EQ(cigarQueryLength(bamCigar(b), b->n_cigar), b->seq_len) << c.soff;
    const std::uint8_t* rg = findAuxTag(b, "RG");
    if (c.group)
      EXPECT_STREQ(rg != nullptr ? auxToString(rg) : "", "S1");
    else
      EXPECT_EQ(rg, nullptr);
    freeBamRecord(b);
  }

  // Realigned: leading deletions move the start; an edge insertion becomes a clip.
  ReadClip clip;
  clip.read = &read;
  clip.soff = 3;
  clip.eoff = 14;
  clip.sloc = 100;
  clip.eloc = 110;
  RealignedRead moved(clip, 100, {2u << 4 | 2, 10u << 4, 1u << 4 | 1}, 1, true);
  EXPECT_EQ(moved.cigarString(), "10M1S");
  EXPECT_EQ(moved.pos, 102u);
  EXPECT_EQ(moved.end, 112u);
  EXPECT_EQ(clip.read, &moved);
}

// Before, a read keeping its own alignment stopped the run on an internal
// check ("clip.sloc == sloc + clip.soff - soff", its "clip.eloc" twin, "opl >
// 0") whenever its clip did not place the soft-clipped bases it took in
// linearly beside the read's position: a leading clip reaching before the
// contig's start, every base of quality in the leading clip, a hard clip
// before the soft clip, a deletion at an edge beside the soft clip (read as a
// skip), a clip cut to the aligned span with the soft clip's bases in it.
TEST(RealignedReadTest, ReadsCutToClipsOfEveryShapeKeepEveryBaseAndTheClipsSpan) {
  struct Case {
    const char* label;
    int pos;
    const char* cigar;
    int goodBases;  // quality 30 for the first goodBases bases, 2 after; -1: all 30
    bool toWindow;  // clipToWindow, else trimAndClip without options
    Locus start, stop;
    const char* cut;
    Locus cutPos, cutEnd;
  };
  const Case cases[] = {
      // The clip's bases at query 2..4 would lie before position 0: soft clips.
      {"before the contig", 5, "7S102M42S", -1, false, 0, 69, "2S67M", 2, 69},
      {"at the position", 4, "10S20M", -1, false, 0, 100, "4S20M", 4, 24},
      {"hard then soft", 100, "5H30S70M", -1, false, 0, 1000, "100M", 70, 170},
      {"deletion then soft", 100, "30S4D66M", -1, false, 0, 1000, "96M", 74, 170},
      {"soft after deletion", 100, "66M4D30S", -1, false, 0, 1000, "96M", 100, 196},
      {"aligned span only", 100, "66M4D30S", -1, true, 0, 1000, "66M30S", 100, 166},
      // The good bases are placed just before the aligned ones, as the clip has them.
      {"good bases clipped", 100, "40S60M", 30, false, 0, 1000, "30M", 70, 100},
      {"no reference base", 100, "75S75I", -1, false, 0, 1000, "75M", 25, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto probe = cliptest::makeRead("r", c.pos, c.cigar);
    std::string bases;
    for (int i = 0; i < probe->len; ++i) bases += "ACGT"[(i * 7 + i / 5) % 4];
    std::vector<std::uint8_t> quals(static_cast<std::size_t>(probe->len), 30);
    for (int i = c.goodBases; i >= 0 && i < probe->len; ++i) quals[static_cast<std::size_t>(i)] = 2;
    auto read = cliptest::makeRead("r", c.pos, c.cigar, bases, quals);
    ReadClip clip;
    ASSERT_TRUE(c.toWindow ? read->clipToWindow(c.start, c.stop, clip)
                           : read->trimAndClip(c.start, c.stop, 10, clip, 0));
    RealignedRead cut(clip, true);
    EXPECT_EQ(cut.cigarString(), c.cut);
    EXPECT_EQ(cut.pos, c.cutPos);
    EXPECT_EQ(cut.end, c.cutEnd);
    bam1_t* b = newBamRecord();
    cut.toBam(b);
    EXPECT_EQ(cigarQueryLength(bamCigar(b), b->n_cigar), clip.eoff - clip.soff);
    EXPECT_EQ(bamRefEnd(b), static_cast<std::int64_t>(c.cutEnd));
    EXPECT_EQ(std::string(cut.getBases(), static_cast<std::size_t>(cut.len)),
              bases.substr(static_cast<std::size_t>(clip.soff), static_cast<std::size_t>(clip.eoff - clip.soff)));
    freeBamRecord(b);
  }

  // A realigned read cut to its own clip keeps its alignment as it is: its
  // deletion after the leading clip is one of the alignment's (not the
  // reading's edge skip of a read from a file).
  auto read = cliptest::makeRead("r", 100, "32M");
  ReadClip clip;
  ASSERT_TRUE(read->clipToWindow(0, 1000, clip));
  RealignedRead realigned(clip, 200, {12u << 4 | 1, 3u << 4 | 2, 20u << 4}, 0, true);
  ASSERT_EQ(realigned.cigarString(), "12S3D20M");
  RealignedRead cut(clip, false);
  EXPECT_EQ(cut.cigarString(), "12S3D20M");
  EXPECT_EQ(cut.pos, 200u);
  EXPECT_EQ(cut.end, 223u);
}
