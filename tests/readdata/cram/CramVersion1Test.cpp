// CramVersion1Test.cpp: a CRAM 1.0 file built by hand (make_v1_cram.py, run by
// the build) read back field by field against the SAM it was built from and
// beside samtools; damaged 1.0 files refused with the file's name.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramHeader.h"
#include "readdata/cram/CramTestUtil.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"

namespace {

const std::string kData = std::string(KESTROVA_CRAM_V1_FIXTURE) + "/";

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

}  // namespace

TEST(CramVersion1Test, RecordsMatchTheSamTheyWereBuiltFrom) {
  const std::string sam = readFile(kData + "v1.sam");
  std::vector<std::string> want = cramtest::splitLines(sam, false);
  ASSERT_EQ(want.size(), 5u);
  std::vector<std::string> got = cramtest::decodeCram(kData + "v1.cram", kData + "v1.fa", false, false);
  ASSERT_EQ(got.size(), want.size());
  const char* names[] = {"QNAME", "FLAG", "RNAME", "POS", "MAPQ", "CIGAR", "RNEXT", "PNEXT", "TLEN", "SEQ", "QUAL"};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    std::vector<std::string> w = fields(want[i]), g = fields(got[i]);
    ASSERT_EQ(g.size(), w.size()) << got[i];
    for (std::size_t k = 0; k < w.size(); ++k) EXPECT_EQ(g[k], w[k]) << (k < 11 ? names[k] : "tag");
  }

  // The header is the text stored after the file definition, unchanged.
  CRAMImpl in(kData + "v1.cram");
  in.openFile("r");
  EXPECT_EQ(in.descriptor()->header->text, sam.substr(0, sam.find("pairA")));
}

// samtools as a second reader of the same bytes. It takes a 1.x unmapped
// record for a mapped one (features and mapping quality rather than BA), so
// it gets the file without that record; MD and NM are asked of both.
TEST(CramVersion1Test, SamtoolsReadsTheMappedRecordsAsWeDo) {
  const std::string cram = kData + "v1mapped.cram", ref = kData + "v1.fa";
  std::vector<std::string> ours = cramtest::decodeCram(cram, ref, true, false);
  std::vector<std::string> peer = cramtest::splitLines(
      commandOutput("samtools view --no-PG -T '" + ref + "' '" + cram + "' 2>/dev/null"), false);
  ASSERT_EQ(peer.size(), 4u);
  EXPECT_EQ(ours, peer);
}

// Our .crai builder steps over 1.x containers and slices by their own
// headers: one line for the one slice, where the slice lies, as samtools
// indexes the same bytes.
TEST(CramVersion1Test, IndexLinesOfVersion1Containers) {
  TempDir dir("cram_v1");
  const std::string bytes = readFile(kData + "v1.cram");
  const std::string cram = dir.file("v1.cram"), peer = dir.file("peer.cram");
  writeFile(cram, bytes);
  writeFile(peer, bytes);
  cram_fd* fd = cram_open_path(cram.c_str(), "r");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(cram_index_build(fd, cram.c_str()), 0);
  EXPECT_EQ(cram_fd_close(fd), 0);
  // Reference 0 from 5 over 65 bases; the container follows the 26-byte file
  // definition and the header's length and text; the slice starts 193 bytes
  // into the container's blocks and takes the remaining 355 of their 548.
  const int containerOffset = 30 + static_cast<uint8_t>(bytes[26]);
  const std::string ours = commandOutput("zcat '" + cram + ".crai'");
  EXPECT_EQ(ours, "0\t5\t65\t" + std::to_string(containerOffset) + "\t193\t355\n");
  ASSERT_EQ(runCommand("samtools index '" + peer + "' 2>/dev/null").status, 0);
  EXPECT_SAME_TEXT(ours, commandOutput("zcat '" + peer + ".crai'"));
}

// Damaged copies of the 1.0 file: each is refused with the file's name.
TEST(CramVersion1Test, DamagedFilesAreRefusedNamingTheFile) {
  const std::string good = readFile(kData + "v1.cram");
  const std::size_t headerLen = static_cast<std::size_t>(static_cast<uint8_t>(good[26]));
  const std::size_t firstContainer = 30 + headerLen;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string longHeader = good;
  longHeader[29] = 0x01;  // the header's length runs past the file
  std::string cutContainer = good.substr(0, firstContainer + 40);
  // The read names' BYTE_ARRAY_STOP (stop byte '\t') keeps its 1.x block id
  // in four bytes; two of them as ITF8 make the parameters malformed.
  std::string stopIdAsItf8 = good;
  std::size_t at = stopIdAsItf8.find(std::string("RN\x05\x05\t", 5));
  ASSERT_NE(at, std::string::npos);
  stopIdAsItf8[at + 3] = 0x04;
  const Case cases[] = {
      {"header length past the end", longHeader},
      {"container cut short", cutContainer},
      {"block id of BYTE_ARRAY_STOP in the 2.x form", stopIdAsItf8},
  };
  TempDir dir("cram_v1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("damaged.cram");
    writeFile(path, c.bytes);
    std::string why;
    try {
      cramtest::decodeCram(path, kData + "v1.fa", false);
    } catch (const std::exception& e) {
      why = e.what();
    }
    EXPECT_NE(why.find(path), std::string::npos) << why;
  }
}
