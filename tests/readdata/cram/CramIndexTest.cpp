// CramIndexTest.cpp: a CRAM input's .crai is found under the names samtools
// looks for, read whole and checked against the CRAM it indexes; a CRAM cut
// short is named as such, whether its index leads to the lost part or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramTestUtil.h"
#include "testutil/FileText.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/";
// short.cram: four references, 5120 reads; its containers start at 657,
// 23104, 45614, ... and its file is 231642 bytes long.
const std::string kCram = kData + "cram/short.cram";
const std::string kRef = kData + "bam/ref.fa";

// Opens `cram` with its index and reads every read in file order: the
// count, or the message of the first refusal (in *why).
int readAll(const std::string& cram, std::string* why, std::string* warnings = nullptr) {
  FAHandle fa(kRef);
  cramtest::ReferenceRelease release{&fa};
  int n = 0;
  testing::internal::CaptureStderr();
  bool capturing = true;
  auto endCapture = [&] {
    if (!capturing) return;
    capturing = false;
    std::string text = testing::internal::GetCapturedStderr();
    if (warnings) *warnings = text;
  };
  try {
    std::unique_ptr<BAMHandle> h = BAMHandle::open(cram, &fa, true);
    endCapture();
    h->readHeader();
    cramtest::OwnedRecord r;
    try {
      while (h->readRecord(r.b) > 0) ++n;
    } catch (...) {
      // A reader that failed closes without a word of its own.
      EXPECT_EQ(h->close(), 0);
      throw;
    }
  } catch (const std::exception& e) {
    endCapture();
    if (why) *why = e.what();
    return -1;
  }
  return n;
}

// A copy of short.cram under `name` in `dir`, with `crai` (plain text) as
// its index under `craiName` (none when empty).
std::string stage(const TempDir& dir, const std::string& name, const std::string& craiName, const std::string& crai) {
  std::filesystem::copy_file(kCram, dir.file(name));
  if (!craiName.empty()) dir.write(craiName, crai);
  return dir.file(name);
}

std::string goodCrai() { return commandOutput("gzip -dc '" + kCram + ".crai'"); }

}  // namespace

// Each damaged line is refused at opening, naming the index file, the line
// and the value; a reference id far past the CRAM's references costs no
// table slot per id below it, and one at the largest int no overflow.
TEST(CramIndexTest, DamagedLinesAreRefusedNamingTheLineAndTheValue) {
  struct Case {
    const char* what;
    std::string line;  // put second, after one good line
    const char* says;
  };
  const std::string good = "0\t127\t6763\t657\t234\t11124\n";
  const Case cases[] = {
      {"largest int reference", "2147483647\t1\t100\t657\t234\t11124", "reference id 2147483647 names no reference"},
      {"far reference", "40000000\t1\t100\t657\t234\t11124", "reference id 40000000 names no reference"},
      {"missing reference", "7\t1\t100\t657\t234\t11124", "reference id 7 names no reference of"},
      {"reference -2", "-2\t1\t100\t657\t234\t11124", "reference id -2 names no reference"},
      {"reference overflow", "99999999999\t1\t100\t657\t234\t11124", "reference id 99999999999 is out of range"},
      {"text in a number", "0\t1\t100\t657abc\t234\t11124", "container offset \"657abc\" is not a whole number"},
      {"NUL in a number", std::string("0\t1\t10\0" "0\t657\t234\t11124", 22), "a NUL byte at column"},
      {"five fields", "0\t1\t100\t657\t234", "5 fields where a .crai line has six"},
      {"seven fields", "0\t1\t100\t657\t234\t11124\t9", "7 fields where a .crai line has six"},
      {"negative start", "0\t-5\t100\t657\t234\t11124", "the start -5 is out of range"},
      {"negative span", "0\t5\t-100\t657\t234\t11124", "the span -100 is out of range"},
      {"negative slice size", "0\t5\t100\t657\t234\t-1", "the slice size -1 is out of range"},
      {"container in the header", "0\t5\t100\t100\t234\t11124", "container offset 100 lies inside the SAM header"},
      {"container past the end", "0\t5\t100\t231642\t234\t11124", "container offset 231642 lies past the end of"},
      {"a line past 4095 bytes", std::string(5000, '1'), "a line longer than 4095 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("crai_damage");
    const std::string cram = stage(dir, "x.cram", "x.cram.crai", good + c.line + "\n");
    std::string why;
    EXPECT_EQ(readAll(cram, &why), -1);
    EXPECT_NE(why.find("x.cram.crai: line 2: "), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  // The table is the CRAM's references and its unplaced reads, whatever
  // the lines name.
  TempDir dir("crai_table");
  const std::string crai = dir.write("x.crai", goodCrai());
  CraiEntry* index = nullptr;
  int count = 0;
  std::string why;
  ASSERT_EQ(crai_load(&index, &count, crai.c_str(), CraiBounds{"x.cram", 4, 657, 231642}, &why), 0) << why;
  EXPECT_EQ(count, 5);
  EXPECT_EQ(crai_entry_count(index, count), 22);  // its lines
  crai_free(index, count);
}

// samtools writes no line only for a CRAM without reads: an empty index of
// one with reads would have it read as holding none.
TEST(CramIndexTest, EmptyIndexIsRefusedForACramWithReads) {
  TempDir dir("crai_empty");
  std::string why;
  EXPECT_EQ(readAll(stage(dir, "x.cram", "x.cram.crai", ""), &why), -1);
  EXPECT_NE(why.find("Failed to load index file " + dir.file("x.cram.crai") + ": it lists no slice"), std::string::npos)
      << why;
  // A CRAM of its header alone, indexed by samtools: nothing to read.
  const std::string empty = dir.file("empty.cram");
  ASSERT_EQ(runCommand("samtools view --no-PG -H '" + kData + "bam/short.bam' | samtools view --no-PG -C -T '" + kRef +
                       "' -o '" + empty + "' - && samtools index '" + empty + "'")
                .status,
            0);
  EXPECT_EQ(readAll(empty, &why), 0) << why;
}

// "x.cram.crai" first, then "x.crai" (as samtools and htsjdk find it); the
// extension is the file name's own, before a URL's query.
TEST(CramIndexTest, IndexIsFoundBesideTheNameWithoutItsExtension) {
  struct Case {
    const char* cram;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"x.cram", {"x.cram.crai", "x.crai"}},
      {"dir/y.CRAM", {"dir/y.CRAM.crai", "dir/y.crai"}},
      {"a.b/z", {"a.b/z.crai"}},
      {"dir/.hidden", {"dir/.hidden.crai"}},
      {"http://host/p/x.cram", {"http://host/p/x.cram.crai", "http://host/p/x.crai"}},
      // A presigned URL's query stays after the index's name.
      {"https://h/x.cram?X-Amz-Signature=s&a.b=c",
       {"https://h/x.cram.crai?X-Amz-Signature=s&a.b=c", "https://h/x.crai?X-Amz-Signature=s&a.b=c"}},
      // On a local disk "?" is part of the name.
      {"dir/x?.cram", {"dir/x?.cram.crai", "dir/x?.crai"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cram);
    EXPECT_EQ(craiCandidates(c.cram), c.names);
  }

  TempDir dir("crai_names");
  std::string why;
  const std::string gz = commandOutput("cat '" + kCram + ".crai'");
  EXPECT_EQ(readAll(stage(dir, "x.cram", "x.crai", gz), &why), 5120) << why;
  // Both there: "x.cram.crai" is the one read (the other is damaged here).
  dir.write("x.crai", "garbage\n");
  dir.write("x.cram.crai", gz);
  EXPECT_EQ(readAll(dir.file("x.cram"), &why), 5120) << why;
  // Neither: the message names the first name looked for.
  std::filesystem::remove(dir.file("x.crai"));
  std::filesystem::remove(dir.file("x.cram.crai"));
  EXPECT_EQ(readAll(dir.file("x.cram"), &why), -1);
  EXPECT_NE(why.find("Failed to load index file " + dir.file("x.cram") + ".crai"), std::string::npos) << why;
}

// The end-of-file container's reference id, -1, is a five-byte ITF-8 whose
// last byte counts only its low four bits: htsjdk writes 0xff there, htslib
// 0x0f. Either is the end, not a sign of a truncated file.
TEST(CramIndexTest, EitherSpellingOfTheEndOfFileContainerIsTheEnd) {
  TempDir dir("cram_eof");
  const std::string v21 = dir.file("v21.cram");
  ASSERT_EQ(runCommand("samtools view -O cram,version=2.1 -T '" + kRef + "' -o '" + v21 + "' '" + kCram + "'").status,
            0);
  std::string bytes = readFile(v21);
  ASSERT_GT(bytes.size(), 30u);
  const std::size_t at = bytes.size() - 30 + 8;
  ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0x0fu);
  for (const unsigned char last : {0x0f, 0xff}) {
    SCOPED_TRACE(static_cast<int>(last));
    bytes[at] = static_cast<char>(last);
    const std::string cram = dir.write("eof.cram", bytes);
    ASSERT_EQ(runCommand("samtools index '" + cram + "'").status, 0);
    std::string why, warnings;
    EXPECT_EQ(readAll(cram, &why, &warnings), 5120) << why;
    EXPECT_EQ(warnings.find("end-of-file container"), std::string::npos) << warnings;
  }
}

// A file cut at a container start and indexed again reads as a shorter file:
// it is named in a warning at opening, as a BAM without its end-of-file
// block is. One cut inside a container is refused, with its old index at
// opening, with an index of the containers before the cut when the cut one
// is read; never with a word of writing.
TEST(CramIndexTest, CutFilesAreNamed) {
  TempDir dir("cram_cut");
  const std::string whole = readFile(kCram);
  std::string why, warnings;

  const std::string atStart = dir.write("start.cram", whole.substr(0, 183243));  // chr1 and chr2 whole
  ASSERT_EQ(runCommand("samtools index '" + atStart + "' 2>/dev/null").status, 0);
  readAll(atStart, &why, &warnings);
  EXPECT_NE(warnings.find("Warning: " + atStart + " has no CRAM end-of-file container; the file may be truncated"),
            std::string::npos)
      << warnings;
  // Read to its end, it is refused.
  EXPECT_NE(why.find("end-of-file container is missing"), std::string::npos) << why;

  const std::string inside = dir.write("inside.cram", whole.substr(0, 40000));
  const std::string crai = goodCrai();
  dir.write("inside.cram.crai", crai);
  EXPECT_EQ(readAll(inside, &why, &warnings), -1);
  EXPECT_NE(warnings.find("has no CRAM end-of-file container"), std::string::npos) << warnings;
  EXPECT_NE(why.find("line 5: the container offset 45614 lies past the end of " + inside + " (40000 bytes)"),
            std::string::npos)
      << why;
  // The lines of the containers before the cut: the cut one is named.
  std::vector<std::string> lines = splitLines(crai);
  dir.write("inside.cram.crai", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
  EXPECT_EQ(readAll(inside, &why), -1);
  EXPECT_NE(why.find("Failed to read cram file " + inside +
                     ": the container at byte 23104 runs 5614 bytes past the end of the file (40000 bytes): the file "
                     "is truncated"),
            std::string::npos)
      << why;
  EXPECT_EQ(why.find("write"), std::string::npos) << why;

  // The whole file has its end-of-file container: no word.
  readAll(kCram, &why, &warnings);
  EXPECT_EQ(warnings, "");
}
