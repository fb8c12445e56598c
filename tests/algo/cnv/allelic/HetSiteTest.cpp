// HetSiteTest.cpp: the het pileup files: layout, 1-based positions, and the
// tumor reader's skips and errors.
#include "algo/cnv/allelic/HetSite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using cnv::HetSite;

// Owns a uniquely named file for the length of a test and deletes it on destruction, also when a
// failed assertion leaves the test early.
struct TempFile {
  std::string path;
  TempFile() {
    char name[] = "/tmp/hetsite_test_XXXXXX";
    // mkstemp overwrites the X characters in place, so name must be a writable array and path is
    // taken from it only afterwards.
    const int fd = mkstemp(name);
    // Only the name is needed; write and read open the file again by path.
    if (fd >= 0) close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
  // Binary mode keeps every byte as given, NUL included. The temporary stream closes at the end of
  // the statement, so the text is on disk before a reader opens it.
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST(HetSiteTest, WrittenOneBasedWithHeaderOnlyWhenAskedAndReadBack) {
  // Positions are 0-based in memory and 1-based in the file, so 99 is written as 100 and 0 as 1.
  // The negative count shows that counts pass through signed.
  const std::vector<HetSite> sites = {{"chr1", 99, 7, 9}, {"chr2", 0, 3, -2}};
  TempFile normal, tumor;
  cnv::writeHetPileup(normal.path, sites, true);
  cnv::writeHetPileup(tumor.path, sites, false);
  EXPECT_EQ(normal.read(), "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t100\t7\t9\nchr2\t1\t3\t-2\n");
  EXPECT_EQ(tumor.read(), "chr1\t100\t7\t9\nchr2\t1\t3\t-2\n");
  // A normal file read as a tumor file gives the same records.
  EXPECT_EQ(cnv::readTumorHetPileup(normal.path), sites);
  EXPECT_EQ(cnv::readTumorHetPileup(tumor.path), sites);
}

TEST(HetSiteTest, ReaderSkipsCommentsAndEmptySitesAndIgnoresExtraFields) {
  TempFile f;
  // Covers a comment line, an extra fifth field, leading and doubled tabs, a site without reads,
  // and a last line without a newline. Position prefixes count: 0x10 is hexadecimal 16 and 011 is
  // octal 9.
  f.write("#made by hand\nchr1\t101\t7\t9\textra\n\tchr1\t\t0x10\t2\t3\nchr1\t300\t0\t0\nchr3\t011\t5\t1");
  // Less one for the 0-based form, 16 becomes 15 and 9 becomes 8. The chr1 site at 15 moves ahead
  // of the one at 100, and the 0/0 site is gone.
  const std::vector<HetSite> want = {{"chr1", 15, 2, 3}, {"chr1", 100, 7, 9}, {"chr3", 8, 5, 1}};
  EXPECT_EQ(cnv::readTumorHetPileup(f.path), want);
}

// Lines as a plain `sort` leaves them (1000 before 200, chr10 before chr2),
// and a contig split over two blocks: every site is kept, each contig's in
// position order, contigs in the order they first appear.
TEST(HetSiteTest, ReaderPutsEachContigsSitesInPositionOrder) {
  TempFile f;
  f.write("chr10\t5\t1\t1\nchr2\t1000\t2\t2\nchr2\t200\t3\t3\nchr10\t3\t4\t4\nchr2\t30\t5\t5\n");
  const std::vector<HetSite> want = {
      {"chr10", 2, 4, 4}, {"chr10", 4, 1, 1}, {"chr2", 29, 5, 5}, {"chr2", 199, 3, 3}, {"chr2", 999, 2, 2}};
  EXPECT_EQ(cnv::readTumorHetPileup(f.path), want);
}

// Each refusal keeps its exception kind and names the file and the line.
TEST(HetSiteTest, ReaderErrors) {
  enum Kind { kRuntime, kInvalid, kRange };
  struct Case { std::string text; Kind kind; const char* what; };
  // A malformed position gives invalid_argument and one outside the range gives out_of_range,
  // while a bad count gives runtime_error in both situations. The NUL case is joined from
  // std::string parts because a plain literal would end at the NUL; columns count from 1.
  const Case cases[] = {
      {"chr1\t101\t7\t9\n\nchr1\t102\t1\t1\n", kRuntime,
       "Ill-formed tumor pileup file. @ line 2 has 0 fields, not 4 (contig, position, reference and alternate "
       "counts)"},  // blank line
      {"chr1\t101\t7\n", kRuntime,
       "Ill-formed tumor pileup file. @ line 1 has 3 fields, not 4 (contig, position, reference and alternate "
       "counts)"},
      {"chr1\tabc\t7\t9\n", kInvalid, "@ line 1: the position \"abc\" is not a whole number"},
      {"chr1\t101x\t7\t9\n", kInvalid, "@ line 1: the position \"101x\" is not a whole number"},
      {"chr1\t-5\t7\t9\n", kInvalid, "@ line 1: the position \"-5\" is not a whole number"},
      {"chr1\t999999999999999999999999\t7\t9\n", kRange,
       "@ line 1: the position 999999999999999999999999 is out of range (from 1 to 4294967295)"},
      {"chr1\t0\t7\t9\n", kRange, "@ line 1: the position 0 is out of range (from 1 to 4294967295)"},
      {"chr1\t101\tseven\t9\n", kRuntime, "@ line 1: the reference count \"seven\" is not a whole number"},
      {"chr1\t101\t7\t9x\n", kRuntime, "@ line 1: the alternate count \"9x\" is not a whole number"},
      {"chr1\t101\t7\t3000000000\n", kRuntime,
       "@ line 1: the alternate count 3000000000 is out of range (from -2147483648 to 2147483647)"},
      {std::string("chr1\t101\t7\t9\nchr1\t1") + '\0' + "02\t1\t1\n", kRuntime, "@ line 2: a NUL byte at column 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f;
    f.write(c.text);
    std::string want = c.what;
    // The @ stands for the temporary path, which is known only at run time.
    want.replace(want.find('@'), 1, f.path);
    // The caught types do not derive from one another: the first two are logic errors and the
    // third is a runtime error. Each handler therefore sees only its own kind.
    try {
      cnv::readTumorHetPileup(f.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, kRange);
      EXPECT_EQ(e.what(), want);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, kInvalid);
      EXPECT_EQ(e.what(), want);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.kind, kRuntime);
      EXPECT_EQ(e.what(), want);
    }
  }
  try {
    // A file that cannot be opened is an invalid argument, and this message carries neither path
    // nor line.
    cnv::readTumorHetPileup("/nonexistent/dir/tumor.het");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Failed to open tumor pileup file.");
  }
}

TEST(HetSiteTest, UnwritableOutputThrowsNamingIt) {
  // The parent directory does not exist, so opening the output must fail.
  EXPECT_THROW(cnv::writeHetPileup("/nonexistent/dir/out_normal.het", {{"chr1", 1, 1, 1}}, true),
               std::runtime_error);
}

}  // namespace
