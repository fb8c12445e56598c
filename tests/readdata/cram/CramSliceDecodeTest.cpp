// CramSliceDecodeTest.cpp: records rebuilt against the reference: MD/NM of
// mismatches, N and IUPAC bases, indels and clips as samtools makes them;
// matches past the contig's end; containers stored without reference;
// mates within a slice.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "readdata/cram/CramStructs.h"
#include "readdata/cram/CramTestUtil.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/cram/";

// Records of `cram` decoded with `options`, in file order.
std::vector<std::string> decodeWith(const std::string& cram, const std::string& ref,
                                    const std::map<std::string, std::string>& options) {
  FAHandle fa(ref);
  // Also when decoding throws: a cache left behind would be taken for that of
  // a later reference at the same address.
  struct Release {
    FAHandle* fa;
    ~Release() { BAMHandle::releaseReference(fa); }
  } release{&fa};
  CRAMImpl in(cram);
  in.openFile("r");
  in.setReference(&fa);
  in.setOptions(options);
  in.readHeader();
  std::vector<std::string> lines =
      cramtest::splitLines(cramtest::samOf(in, [&](bam1_t*& b) { return in.readRecord(b) > 0; }), false);
  in.close();
  return lines;
}

std::vector<std::string> samtoolsView(const std::string& cram, const std::string& ref, const std::string& options) {
  return cramtest::splitLines(
      commandOutput("REF_PATH=: samtools view --no-PG " + options + " -T '" + ref + "' '" + cram + "' 2>/dev/null"),
      false);
}

}  // namespace

// Random reads against a reference with N and IUPAC bases: substitutions,
// N/IUPAC read bases (stored as bases, compared for MD), insertions and
// deletions (counted by NM), soft clips (not counted), reads past the end.
TEST(CramSliceDecodeTest, MdAndNmAsSamtoolsMakesThem) {
  const std::string cram = kData + "md.cram", ref = kData + "md.fa";
  for (const char* md : {"1", "0"}) {
    SCOPED_TRACE(md);
    std::vector<std::string> got = decodeWith(cram, ref, {{"decode_md", md}});
    EXPECT_EQ(got.size(), 300u);
    EXPECT_EQ(got, samtoolsView(cram, ref, std::string("--input-fmt-option decode_md=") + md));
  }
}

// Reads that match a 120-base contig, read against its first 80 bases: their
// match runs go on past the contig's end, where the bases are N (never bytes
// beyond the reference) and count as matches in MD, as samtools has them. The
// slices' checksums cover the longer contig: without ignore_md5 the file is
// refused.
TEST(CramSliceDecodeTest, MatchesPastTheContigEndReadAsN) {
  const std::string cram = kData + "past_end.cram", ref = kData + "past_end.fa";
  std::vector<std::string> got = decodeWith(cram, ref, {{"ignore_md5", "1"}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("\tCAGAGTATGTATACCACTGG" + std::string(20, 'N') + "\t*\tMD:Z:40\tNM:i:0"),
            std::string::npos)
      << got[0];
  EXPECT_EQ(got, samtoolsView(cram, ref, "--input-fmt-option ignore_md5=1"));
  EXPECT_THROW(decodeWith(cram, ref, {}), std::runtime_error);
}

// A container stored without reference (RR false) before one stored against
// it: the first decodes without the reference, the second with it, so the
// flag of one container does not carry over to the next.
TEST(CramSliceDecodeTest, ReferenceRequiredIsPerContainer) {
  const std::string ref = kData + "md.fa";
  std::vector<std::string> got = decodeWith(kData + "rr.cram", ref, {});
  EXPECT_EQ(got.size(), 300u);
  EXPECT_EQ(got, samtoolsView(kData + "rr.cram", ref, ""));
  // The same records as the file stored against the reference throughout,
  // less the MD/NM that are not made without one.
  std::vector<std::string> all = decodeWith(kData + "md.cram", ref, {{"decode_md", "0"}});
  EXPECT_EQ(decodeWith(kData + "rr.cram", ref, {{"decode_md", "0"}}), all);
}

// A pair inside the slice gets each other's position and opposite template
// lengths; a mate line past the slice, before it or naming the record itself
// is warned about and leaves the record as it was.
TEST(CramSliceDecodeTest, MateLinesOutsideTheSliceAreWarnedAbout) {
  CramSlice s;
  auto add = [&](int32_t flags, int32_t apos, int32_t aend, int32_t mateLine) {
    CramRecord r;
    r.flags = flags;
    r.ref_id = 0;
    r.apos = apos;
    r.aend = aend;
    r.mate_line = mateLine;
    r.tlen = kTlenPending;
    s.crecs.push_back(r);
  };
  add(0x40, 100, 199, 1);        // first of a pair, its mate next
  add(0x80 | 0x10, 300, 399, -1);
  add(0x40, 500, 599, 9);        // past the slice
  add(0x40, 600, 699, -7);       // before it
  add(0x40, 700, 799, 4);        // itself
  testing::internal::CaptureStderr();
  cram_resolve_mates(&s);
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.crecs[0].flags, 0x40 | 0x20 | 0x01);
  EXPECT_EQ(s.crecs[0].mate_pos, 300);
  EXPECT_EQ(s.crecs[0].tlen, 300);
  EXPECT_EQ(s.crecs[1].flags, 0x80 | 0x10 | 0x01);
  EXPECT_EQ(s.crecs[1].mate_pos, 100);
  EXPECT_EQ(s.crecs[1].tlen, -300);
  for (int i : {2, 3, 4}) {
    SCOPED_TRACE(i);
    const CramRecord& r = s.crecs[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.flags, 0x40);
    EXPECT_EQ(r.mate_ref_id, -1);
    EXPECT_EQ(r.mate_pos, 0);
    EXPECT_EQ(r.tlen, 0);
  }
  EXPECT_NE(warnings.find("Mate line out of bounds: 9 vs [0, 4]"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("Mate line out of bounds: -7 vs [0, 4]"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("Mate line out of bounds: 4 vs [0, 4]"), std::string::npos) << warnings;
}
