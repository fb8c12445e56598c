// RecordShapesCramTest.cpp: ReadWriter runs over every valid set of the record
// shapes, with samtools as the oracle: BAM copied record for record, the
// fixture's CRAM (samtools') read as samtools reads it, our CRAM read by
// samtools as it reads its own, and BAM -> CRAM -> BAM giving back what the
// CRAM holds (the input's records, where CRAM holds a shape as stored).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CramTestUtil.h"
#include "CramWriterTestUtil.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/LongCigar.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using cramwtest::q;

namespace {

// A ReadWriter run (2 threads) of `input`; `driverOptions` before it.
void readWriter(const std::string& input, const std::string& algos, const std::string& driverOptions = "") {
  commandOutput(std::string(KESTROVA_BINARY) + " -t 2 -r " + q(shapes::ref()) + " " + driverOptions + " -i " +
                q(input) + " " + algos + " 2>/dev/null");
}

std::string view(const std::string& bam) { return commandOutput("samtools view --no-PG " + q(bam)); }

// SAM lines with their tags in one order, as one text.
std::string withSortedTags(const std::string& sam) {
  std::string text;
  for (const std::string& line : cramwtest::normalized(sam, false)) text += line + "\n";
  return text;
}

// The name of the first record whose bytes differ between two BAM files
// (or "more records in ..."), empty when all are the same.
std::string firstDifferentRecord(const std::string& a, const std::string& b) {
  const std::vector<uint8_t> x = bamtest::rawBam(a), y = bamtest::rawBam(b);
  std::size_t i = bamtest::firstRecordOffset(x), j = bamtest::firstRecordOffset(y);
  for (; i + 4 <= x.size() && j + 4 <= y.size(); i += 4 + bamtest::rawWord(x, i), j += 4 + bamtest::rawWord(y, j)) {
    const std::size_t n = 4 + bamtest::rawWord(x, i);
    if (n != 4 + bamtest::rawWord(y, j) || i + n > x.size() || j + n > y.size() ||
        !std::equal(x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(i + n),
                    y.begin() + static_cast<std::ptrdiff_t>(j)))
      return i + 36 < x.size() ? reinterpret_cast<const char*>(x.data() + i + 36) : "a cut record";
  }
  return i < x.size() ? "more records in " + a : j < y.size() ? "more records in " + b : "";
}

// baseless.bam as CRAM with its ultra-long read without bases in the BAM
// placeholder form (0S<reference length>N and the CG tag), as a writer that
// copied the BAM record stored it; `extra` after the others.
void writePlaceholderCram(const std::string& out, const bam1_t* extra = nullptr) {
  BAMImpl in(shapes::bam("baseless"));
  in.openFile("r");
  in.readHeader();
  FAHandle fa(shapes::ref());
  cramtest::ReferenceRelease release{&fa};
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, &fa, {}, "cram");
  w->open(nullptr, in.header(), 1, 1);
  // The record is freed when an assertion ends the writing early too.
  cramtest::OwnedRecord record;
  std::vector<uint8_t> data;
  while (in.readRecord(record.b) > 0) {
    const bam1_t* b = record.b;
    if (b->n_cigar <= kMaxBamCigarOps || b->seq_len > 0) {
      w->write(b);
      continue;
    }
    bam1_t placeholder;
    ASSERT_TRUE(storeLongCigar(b, placeholder, data)) << bamName(b);
    placeholder.data = data.data();
    placeholder.data_len = placeholder.data_cap = static_cast<int32_t>(data.size());
    // No bases: the name and the two operations, then the aux fields.
    placeholder.aux_len = placeholder.data_len - placeholder.name_len - 4 * 2;
    w->write(&placeholder);
  }
  if (extra) w->write(extra);
  w->close();
  in.close();
}

}  // namespace

// samtools' CRAM of each set reads as samtools reads it, down to a 0S at
// either end of a read, which htslib keeps (respelled, chrA:1001-2000).
TEST(RecordShapesCramTest, SamtoolsCramReadsAsSamtoolsReadsIt) {
  TempDir dir("shapes_cram_in");
  for (const std::string& set : shapes::validSets()) {
    SCOPED_TRACE(set);
    const std::string out = dir.file(set + ".bam");
    readWriter(shapes::cram(set), "--algo ReadWriter " + q(out));
    EXPECT_SAME_TEXT(view(out), cramwtest::samtoolsView(shapes::cram(set), shapes::ref(), true));
  }
}

// Each set's BAM as BAM keeps every record as it came; as CRAM, samtools
// reads it as it reads its own CRAM of the same BAM, and so do we (MD and NM
// left out). CRAM holds no interior zero-length element and no =/X, so
// respelled comes back as both CRAMs hold it; the other sets come back as
// they went in: reads without bases with the TLEN of their pair where a
// read hangs off chrA's end, the ultra-long read without bases with its real
// CIGAR (not the placeholder, whose CG tag a CRAM would keep) and in BAM
// byte for byte as samtools writes it, and cg_mismatch (100S50N with a CG
// tag too short for a long CIGAR) as it stands.
TEST(RecordShapesCramTest, OurBamAndCramHoldEveryRecord) {
  TempDir dir("shapes_cram_out");
  for (const std::string& set : shapes::validSets()) {
    SCOPED_TRACE(set);
    const std::string bam = dir.file(set + ".bam"), cram = dir.file(set + ".cram"), back = dir.file(set + ".back.bam");
    readWriter(shapes::bam(set), "--algo ReadWriter " + q(bam) + " --algo ReadWriter " + q(cram));
    const std::string input = view(shapes::bam(set));
    EXPECT_SAME_TEXT(view(bam), input);

    // Warnings about reads past a contig's end come for samtools' own CRAM
    // too; an error would say it found a record it had to mend.
    const std::string complaints = dir.file(set + ".stderr");
    const std::string theirs = commandOutput("REF_PATH=: samtools view --no-PG -T " + q(shapes::ref()) + " " +
                                             q(cram) + " 2>" + q(complaints));
    EXPECT_EQ(readFile(complaints).find("[E::"), std::string::npos) << readFile(complaints).substr(0, 300);
    EXPECT_SAME_TEXT(theirs, cramwtest::samtoolsView(shapes::cram(set), shapes::ref(), true));

    readWriter(cram, "--algo ReadWriter " + q(back), "--cram_read_options decode_md=0");
    const std::string roundTrip = view(back);
    EXPECT_SAME_TEXT(roundTrip, cramwtest::samtoolsView(shapes::cram(set), shapes::ref(), false));
    if (set != "respelled") {
      EXPECT_SAME_TEXT(withSortedTags(roundTrip), withSortedTags(input));
    }
    if (set == "baseless") {
      EXPECT_EQ(firstDifferentRecord(back, shapes::bam(set)), "");
    }
  }
}

// A CRAM holding a long CIGAR's BAM placeholder (from a writer that copied
// the record's BAM form) reads as htslib reads it: the CG tag's operations
// as the CIGAR, the tag gone, every record as in baseless.bam.
TEST(RecordShapesCramTest, APlaceholderInACramReadsAsItsRealCigar) {
  TempDir dir("shapes_cram_cg");
  const std::string cram = dir.file("placeholder.cram");
  writePlaceholderCram(cram);
  {
    // The record as our reader hands it out, before any writer sees it.
    CRAMImpl in(cram);
    FAHandle fa(shapes::ref());
    cramtest::ReferenceRelease release{&fa};
    in.openFile("r");
    in.setReference(&fa);
    in.readHeader();
    cramtest::OwnedRecord record;
    int longReads = 0;
    while (in.readRecord(record.b) > 0) {
      if (std::strcmp(bamName(record.b), "long_nobases") != 0) continue;
      ++longReads;
      EXPECT_EQ(record.b->n_cigar, 70002u);
      EXPECT_EQ(findAuxTag(record.b, "CG"), nullptr);
    }
    in.close();
    EXPECT_EQ(longReads, 1);
  }
  std::string ours;
  for (const std::string& line : cramtest::decodeCram(cram, shapes::ref(), false)) ours += line + "\n";
  const std::string input = withSortedTags(view(shapes::bam("baseless")));
  EXPECT_SAME_TEXT(withSortedTags(ours), input);
  // samtools says on standard error that it mended the record.
  const std::string theirs = commandOutput("REF_PATH=: samtools view --no-PG --input-fmt-option decode_md=0 -T " +
                                           q(shapes::ref()) + " " + q(cram) + " 2>/dev/null");
  EXPECT_SAME_TEXT(withSortedTags(theirs), input) << "samtools";

  // A CG tag whose operations do not take the read's bases is refused, as
  // a BAM input refuses it: 100 bases, CG 80M10D.
  const std::vector<uint8_t> cg = bamtest::concat({{'I'}, bamtest::le32(2), bamtest::le32(80 << 4 | kCigarMatch),
                                                   bamtest::le32(10 << 4 | kCigarDel)});
  const std::vector<uint8_t> aux = bamtest::concat({bamtest::auxZ("RG", "T"), bamtest::auxField("CG", 'B', cg)});
  bamtest::RecordPtr bad = bamtest::makeRecord("cg_short_query", 30000, "100S50N", std::string(100, 'A'), 0, aux);
  bad->tid = 2;  // chrL, after the long reads
  const std::string refused = dir.file("refused.cram");
  writePlaceholderCram(refused, bad.get());
  std::string error;
  try {
    cramtest::decodeCram(refused, shapes::ref(), false);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("cg_short_query"), std::string::npos) << error;
  EXPECT_NE(error.find("query length"), std::string::npos) << error;
}
