// FAHandleTest.cpp: opening a FASTA reference with its .fai index and fetching bases,
// checked against samtools faidx.
#include "readdata/ref/FAHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "readdata/ref/FastaIndex.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kMulti = std::string(KESTROVA_TEST_DATA) + "/readdata/ref/fasta/multi.fa";

std::string fetchString(FAHandle& fa, const char* contig, std::uint32_t start, std::uint32_t end) {
  std::string out(end > start ? end - start : 0, '\0');
  std::int32_t n = fa.fetch(contig, start, end, out.data());
  if (n < 0) return "<fail>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Range {
  std::string contig;
  std::uint32_t start;
  std::uint32_t end;
  std::string bases;  // what samtools faidx gives, upper-cased
};

// 10,000 seeded random ranges of the fixture, some running past their contig's end,
// with the bases samtools faidx prints for them.
std::vector<Range> samtoolsRanges() {
  const std::vector<std::pair<std::string, std::uint32_t>> contigs = {
      {"chr1", 5000}, {"chr2", 1234}, {"chrM", 700}, {"chr_crlf", 333}, {"tiny", 1}, {"chrU", 79}};
  std::mt19937 rng(2121);
  std::vector<Range> ranges;
  std::string regions;
  for (int i = 0; i < 10000; ++i) {
    const auto& [name, length] = contigs[rng() % contigs.size()];
    std::uint32_t start = rng() % length;
    std::uint32_t end = start + 1 + rng() % 400;  // may pass the end: samtools clips too
    ranges.push_back({name, start, end, ""});
    regions += name + ":" + std::to_string(start + 1) + "-" + std::to_string(end) + "\n";
  }
  TempDir dir;
  const std::string regionFile = dir.write("regions.txt", regions);
  CommandResult faidx =
      runCommand("samtools faidx -n 100000 '" + kMulti + "' -r '" + regionFile + "' 2>/dev/null");
  EXPECT_EQ(faidx.status, 0);
  std::size_t next = 0;
  std::istringstream lines(faidx.out);
  for (std::string line; std::getline(lines, line);) {
    if (line[0] != '>' && next > 0) {
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ranges[next - 1].bases += line;
    } else if (line[0] == '>') {
      ++next;
    }
  }
  EXPECT_EQ(next, ranges.size()) << "samtools faidx printed another number of records";
  return ranges;
}

TEST(FAHandleTest, RandomRangesMatchSamtoolsFaidx) {
  const std::vector<Range> ranges = samtoolsRanges();
  ASSERT_EQ(ranges.size(), 10000u);
  FAHandle fa(kMulti);
  int mismatches = 0;
  for (const Range& r : ranges) {
    if (fetchString(fa, r.contig.c_str(), r.start, r.end) != r.bases && ++mismatches <= 5)
      ADD_FAILURE() << r.contig << ":" << r.start << "-" << r.end;
  }
  EXPECT_EQ(mismatches, 0);

  // Per-thread copies fetch concurrently, each through its own stream.
  std::vector<int> threadMismatches(8, 0);
  {
    std::vector<FAHandle> copies(8, fa);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t) * 1250; i < ranges.size() + t * 1250; ++i) {
          const Range& r = ranges[i % ranges.size()];
          if (fetchString(copies[static_cast<std::size_t>(t)], r.contig.c_str(), r.start, r.end) !=
              r.bases)
            ++threadMismatches[static_cast<std::size_t>(t)];
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  for (int m : threadMismatches) EXPECT_EQ(m, 0);
}

TEST(FAHandleTest, FetchEdges) {
  FAHandle fa(kMulti);
  const std::string chr1 = fetchString(fa, "chr1", 0, 5000);
  ASSERT_EQ(chr1.size(), 5000u);
  EXPECT_EQ(chr1.find_first_of("acgtnrykm"), std::string::npos);  // all upper case
  EXPECT_EQ(fetchString(fa, "chr1", 59, 61), chr1.substr(59, 2));  // across a newline
  EXPECT_EQ(fetchString(fa, "chr1", 4990, 6000), chr1.substr(4990));  // clipped end
  EXPECT_EQ(fetchString(fa, "chr1", 5000, 5010), "");
  EXPECT_EQ(fetchString(fa, "chr1", 10, 10), "");
  EXPECT_EQ(fetchString(fa, "chr1", 10, 5), "");
  EXPECT_EQ(fetchString(fa, "tiny", 0, 100).size(), 1u);

  // Consecutive fetches that continue one another give the same bases as one fetch.
  std::string pieces;
  for (std::uint32_t s = 0; s < 5000; s += 37) pieces += fetchString(fa, "chr1", s, s + 37);
  EXPECT_EQ(pieces, chr1);
  std::string crlf = fetchString(fa, "chr_crlf", 0, 333);
  EXPECT_EQ(crlf.find_first_of("\r\n"), std::string::npos);

  testing::internal::CaptureStderr();
  char out[4];
  EXPECT_EQ(fa.fetch("chrX", 0, 4, out), -1);  // unknown contig: no message
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FAHandleTest, LowerCaseUpperedOtherBytesKept) {
  TempDir dir;
  std::string fa = dir.write("r.fa", ">c\nacgtn*-.\n");
  dir.write("r.fa.fai", "c\t8\t3\t8\t9\n");
  FAHandle h(fa);
  EXPECT_EQ(fetchString(h, "c", 0, 8), "ACGTN*-.");
}

// Every printable byte but ">" is a base, as samtools faidx has it: as
// written, each comes upper-cased as samtools prints it; for calling, every
// byte but the IUPAC letters and the gap marks comes as N.
TEST(FAHandleTest, EveryPrintableByteIsABase) {
  std::string printable;
  for (char c = '!'; c <= '~'; ++c)
    if (c != '>') printable += c;
  std::string fasta = ">p\n";
  for (std::size_t i = 0; i < printable.size(); i += 10) fasta += printable.substr(i, 10) + "\n";
  TempDir dir;
  const std::string fa = dir.write("p.fa", fasta);
  ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
  std::string printed = commandOutput("samtools faidx -n 1000 '" + fa + "' p");
  printed = printed.substr(printed.find('\n') + 1);
  printed.pop_back();
  ASSERT_EQ(printed, printable);

  FAHandle h(fa);
  std::string written(printable.size(), '\0');
  ASSERT_EQ(h.fetch("p", 0, 93, written.data(), FAHandle::Bases::kAsWritten), 93);
  std::string calling = fetchString(h, "p", 0, 93);
  ASSERT_EQ(calling.size(), 93u);
  for (std::size_t i = 0; i < printable.size(); ++i) {
    const char c = printable[i];
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(written[i], upper);
    EXPECT_EQ(calling[i], std::strchr("ACGTUNRYSWKMBDHV*-.", upper) != nullptr ? upper : 'N');
  }
}

TEST(FAHandleTest, GetContigsSkipsNamesAlreadyKnown) {
  FAHandle fa(kMulti);
  std::vector<Contig> contigs{{"other", 0, 5}};
  ContigNameIndex index{{"other", 0}, {"chrM", 7}};
  EXPECT_EQ(fa.getContigs(contigs, index), 6);
  std::vector<std::string> names;
  for (const Contig& c : contigs) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"other", "chr1", "chr2", "chr_crlf", "tiny", "chrU"}));
  EXPECT_EQ(contigs[2].end, 1234u);
  EXPECT_EQ(contigs[2].start, 0u);
  EXPECT_EQ(index.at("chr2"), 2);
  EXPECT_EQ(index.at("chrM"), 7);
}

// Opens `fasta` expecting failure; returns stderr + "|" + the exception text.
std::string openError(const std::string& fasta) {
  testing::internal::CaptureStderr();
  std::string what = "<opened>";
  try {
    FAHandle fa(fasta);
  } catch (const std::invalid_argument& e) {
    what = e.what();
  }
  return testing::internal::GetCapturedStderr() + "|" + what;
}

TEST(FAHandleTest, StartOfFileChecked) {
  TempDir dir;
  const std::string fai = "c\t4\t0\t4\t5\n";
  {
    std::string comments = "\n\r\n;a comment\n" + std::string(";") + std::string(5000, 'x') + "\n";
    std::string fa = dir.write("ok.fa", comments + ">c\nACGT\n");
    dir.write("ok.fa.fai", "c\t4\t" + std::to_string(comments.size() + 3) + "\t4\t5\n");
    FAHandle h(fa);
    EXPECT_EQ(fetchString(h, "c", 0, 4), "ACGT");
  }
  std::string bad = dir.write("bad.fa", "chr1\nACGT\n");
  dir.write("bad.fa.fai", fai);
  EXPECT_EQ(openError(bad),
            "Error: FASTA: Invalid header at line 1 in " + bad + "\n|Error: Invalid input file");

  std::string longComment = dir.write("long.fa", "\n;" + std::string(12 * 1023, 'x') + "\n>c\n");
  dir.write("long.fa.fai", fai);
  EXPECT_EQ(openError(longComment),
            "Error: FASTA: Comment too long at line 2 in " + longComment + "\n|Error: Invalid input file");

  EXPECT_EQ(openError("/nonexistent-dir/x.fa"),
            "|Error: Failed to open FASTA file /nonexistent-dir/x.fa: No such file or directory\n");

  // A compressed reference is named as such, whichever gzip flavour, and
  // even with an index beside it.
  std::string plain = dir.write("plain.fa", ">c\nACGT\n");
  for (const char* tool : {"gzip", "bgzip"}) {
    SCOPED_TRACE(tool);
    std::string packed = dir.file(std::string(tool) + ".fa.gz");
    ASSERT_EQ(runCommand(std::string(tool) + " -c '" + plain + "' > '" + packed + "'").status, 0);
    dir.write(std::string(tool) + ".fa.gz.fai", fai);
    EXPECT_EQ(openError(packed), "|Error: FASTA file " + packed +
                                     " is compressed (gzip or bgzip); the reference must be plain text: decompress "
                                     "it and index it with samtools faidx\n");
  }
}

TEST(FAHandleTest, IndexIsFoundBesideTheFile) {
  TempDir dir;
  const std::string content = ">c\nACGT\n";
  const std::string fai = "c\t4\t3\t4\t5\n";
  {
    std::string fa = dir.write("ref.fa", content);
    dir.write("ref.fai", fai);  // extension replaced
    FAHandle h(fa);
    EXPECT_EQ(fetchString(h, "c", 1, 3), "CG");
  }
  // No index: the message names every file looked for and the command that makes one.
  std::string noIndex = dir.write("noindex.fa", content);
  EXPECT_EQ(openError(noIndex), "|Error: Failed to find FASTA index file for " + noIndex + " (looked for " + noIndex +
                                    ".fai or " + dir.file("noindex.fai") + "): index it with samtools faidx " +
                                    noIndex + "\n");
  std::string noDot = dir.write("nodot", content);
  EXPECT_EQ(openError(noDot), "|Error: Failed to find FASTA index file for " + noDot + " (looked for " + noDot +
                                  ".fai): index it with samtools faidx " + noDot + "\n");

  // A reference named like an index: refused unless it is a FASTA with its own index.
  std::string indexLike = dir.write("x.fai", fai);
  EXPECT_EQ(openError(indexLike),
            "Error: FASTA: Invalid header at line 1 in " + indexLike + "\n|Error: Invalid input file");
  std::string empty = dir.write("e.fai", "");
  EXPECT_EQ(openError(empty), "|Error: FASTA input " + empty + " is an index file\n");
  dir.write("e.fai.fai", "");
  EXPECT_EQ(openError(empty), "|<opened>");
}

// An index of many thousand lines, of names up to the longest a line may
// hold, is read in pieces: every entry is found, in order, and a bad line far
// in names its own number.
TEST(FAHandleTest, LargeIndexReadWhole) {
  TempDir dir;
  std::string fa, fai;
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) {
    // Mostly short names, now and then one of thousands of bytes.
    std::string name = "c" + std::to_string(i) + (i % 997 == 5 ? std::string(4000 + i % 7, 'x') : "");
    names.push_back(name);
    fa += ">" + name + "\n";
    fai += name + "\t4\t" + std::to_string(fa.size()) + "\t4\t5\n";
    fa += "ACGT\n";
  }
  const std::string path = dir.write("r.fa", fa);
  dir.write("r.fa.fai", fai.substr(0, fai.size() - 1));  // the last line without its newline
  FAHandle handle(path);
  std::vector<Contig> contigs;
  handle.getContigs(contigs);
  ASSERT_EQ(contigs.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(contigs[i].name, names[i]);
  char bases[4];
  EXPECT_EQ(handle.fetch("c0", 0, 4, bases), 4);

  dir.write("r.fa.fai", fai + "c6000\t4\t3\t4\n");
  EXPECT_EQ(openError(path), "Error: FASTA: Malformed index entry at line 6001\n|Error: Invalid input file " +
                                 path + ".fai");
}

TEST(FAHandleTest, BadIndexRefusedAtOpen) {
  struct Case {
    std::string fai;
    const char* message;  // without the file name for the last line
  };
  const Case cases[] = {
      {"c\t4\t3\t4\t5\nd\t4\t3\t4\t5\nc\t4\t3\t4\t5\n", "Error: FASTA: Duplicate index entry at line 3\n"},
      {"c 4 3 4 5\n", "Error: FASTA: Malformed index entry at line 1\n"},
      {"c\t4\t3\t4\n", "Error: FASTA: Malformed index entry at line 1\n"},
      {"c\t4\t3\t4\t5\n\n", "Error: FASTA: Malformed index entry at line 2\n"},
      {"c\t-4\t3\t4\t5\n", "Error: %s line 1: the length -4 is out of range (from 0 to 4294967295)\n"},
      {"c\t4\t3\t-1\t5\n", "Error: %s line 1: the bases per line -1 is out of range (from 0 to 4294967295)\n"},
      {"c\t4294967296\t3\t4\t5\n",
       "Error: %s line 1: the length 4294967296 is out of range (from 0 to 4294967295)\n"},
      // Text after a number, or a sixth field: "5x" read as 5, a FASTQ index's
      // quality offset taken for a FASTA's.
      {"c\t4\t3\t4\t5x\n", "Error: %s line 1: the bytes per line \"5x\" is not a whole number\n"},
      {"c\t4\t3x\t4\t5\n", "Error: %s line 1: the offset \"3x\" is not a whole number\n"},
      {"c\t4\t0x3\t4\t5\n", "Error: %s line 1: the offset \"0x3\" is not a whole number\n"},
      {"c\t4\t3\t4\t5\t7\n",
       "Error: %s line 1: a sixth field \"7\" (a FASTA index line holds a name and four numbers)\n"},
      // A NUL ended the line as text: what follows it was never looked at.
      {std::string("c\t4\t3\t4\t5\0\t99\n", 13), "Error: %s line 1: a NUL byte at column 10\n"},
      {"\t4\t3\t4\t5\n", "Error: %s line 1: a sequence without a name (SAM and VCF headers need one)\n"},
      {" c\t4\t3\t4\t5\n", "Error: %s line 1: a sequence without a name (SAM and VCF headers need one)\n"},
      // Widths that cannot place a base: refused before any fetch divides by them.
      {"c\t4\t3\t0\t5\n", "Error: FASTA: Invalid line widths in index entry at line 1 of %s\n"},
      {"d\t4\t3\t4\t5\nc\t4\t3\t4\t3\n",
       "Error: FASTA: Invalid line widths in index entry at line 2 of %s\n"},
      // Lines of a sequence of several lines end somewhere.
      {"c\t4\t3\t2\t2\n", "Error: FASTA: Invalid line widths in index entry at line 1 of %s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fai);
    TempDir dir;
    std::string fa = dir.write("r.fa", ">c\nACGT\n");
    std::string fai = dir.write("r.fa.fai", c.fai);
    std::string message = c.message;
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, fai);
    EXPECT_EQ(openError(fa), message + "|Error: Invalid input file " + fai);
  }
}

TEST(FAHandleTest, EmptySequenceAndNameCut) {
  TempDir dir;
  std::string fa = dir.write("r.fa", ">e\n>c x\nACGT\n");
  dir.write("r.fa.fai", "e\t0\t3\t0\t0\nc x\t4\t8\t4\t5\r\n");  // name cut at the space
  FAHandle h(fa);
  char out[4];
  EXPECT_EQ(h.fetch("e", 0, 4, out), 0);
  EXPECT_EQ(fetchString(h, "c", 0, 4), "ACGT");
}

TEST(FAHandleTest, FileShorterThanIndexIsRefused) {
  TempDir dir;
  std::string fa = dir.write("r.fa", ">c\nACGTACGTAC\nACG");
  dir.write("r.fa.fai", "c\t40\t3\t10\t11\n");
  EXPECT_EQ(openError(fa), "|Error: FASTA file " + fa +
                               " is shorter than its index says: contig c ends at byte 46, past the end of the file "
                               "(17 bytes); index it again with samtools faidx\n");
  // Exactly as long, without a final newline: fine.
  dir.write("r.fa.fai", "c\t13\t3\t10\t11\n");
  FAHandle h(fa);
  EXPECT_EQ(fetchString(h, "c", 2, 13), "GTACGTACACG");
}

// An entry whose offset was damaged into another sequence's bytes reads that
// sequence's bases, which fit any layout: refused at open, as is an empty
// sequence placed past the end of the file.
TEST(FAHandleTest, EntriesSharingBytesOrOutsideTheFileAreRefused) {
  TempDir dir;
  // a: bases at 3..12 and 14..15 (two lines of 10 and 2), b at 20..23.
  const std::string fa = dir.write("r.fa", ">a\nACGTACGTAC\nGT\n>b\nTTTT\n");
  struct Case {
    const char* fai;
    const char* message;
  };
  const Case cases[] = {
      {"a\t12\t3\t10\t11\nb\t4\t14\t4\t5\n",
       "FASTA index of %s places contig b (bytes 15 to 18) inside contig a (bytes 4 to 16)"},
      {"a\t12\t3\t10\t11\nb\t4\t3\t4\t5\n",
       "FASTA index of %s places contig b (bytes 4 to 7) inside contig a (bytes 4 to 16)"},
      {"a\t12\t3\t10\t11\nb\t4\t20\t4\t5\ne\t0\t26\t0\t0\n",
       "FASTA file %s is shorter than its index says: contig e ends at byte 26, past the end of the file (25 bytes)"},
      // Widths whose last base lies 4 bytes past 2^64: wrapped, it was inside the file.
      {"a\t4294967295\t12884901890\t1\t4294967295\n",
       "FASTA file %s is shorter than its index says: contig a ends at byte 18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fai);
    dir.write("r.fa.fai", c.fai);
    std::string message = c.message;
    message.replace(message.find("%s"), 2, fa);
    const std::string err = openError(fa);
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
  // The same contigs in their own bytes, and an empty one at the end of the file.
  dir.write("r.fa.fai", "a\t12\t3\t10\t11\nb\t4\t20\t4\t5\ne\t0\t25\t0\t0\n");
  FAHandle h(fa);
  EXPECT_EQ(fetchString(h, "b", 0, 4), "TTTT");
}

// Two sequences of one layout whose headers were swapped, or one renamed in
// place, fit every byte of the index: only the header line before the bases
// says they are not the contigs the index names. Descriptions after the name,
// blank-separated, and CRLF header lines are fine.
TEST(FAHandleTest, HeaderLineMustNameItsContig) {
  TempDir dir;
  const std::string fa = dir.write("r.fa", ">chr1 first\nACGTACGTAC\nGT\n>chr2\tx\nTTTTGGGGCC\nAA\n>c3\r\nAC\r\n");
  ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
  {
    FAHandle h(fa);
    EXPECT_EQ(fetchString(h, "chr1", 0, 12), "ACGTACGTACGT");
    EXPECT_EQ(fetchString(h, "chr2", 0, 12), "TTTTGGGGCCAA");
    EXPECT_EQ(fetchString(h, "c3", 0, 2), "AC");
  }
  struct Case {
    const char* text;
    const char* contig;
    const char* header;  // as the message quotes it
  };
  const Case cases[] = {
      {">chr2 first\nACGTACGTAC\nGT\n>chr1\tx\nTTTTGGGGCC\nAA\n>c3\r\nAC\r\n", "chr1", "\">chr2 first\""},
      {">chr1 first\nACGTACGTAC\nGT\n>chr3\tx\nTTTTGGGGCC\nAA\n>c3\r\nAC\r\n", "chr2", "\">chr3\\x09x\""},
      {">chr1 first\nACGTACGTAC\nGT\n>chr2\tx\nTTTTGGGGCC\nAA\n>c4\r\nAC\r\n", "c3", "\">c4\""},
      {">chr10first\nACGTACGTAC\nGT\n>chr2\tx\nTTTTGGGGCC\nAA\n>c3\r\nAC\r\n", "chr1", "\">chr10first\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(fa, c.text);
    FAHandle h(fa);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetchString(h, c.contig, 0, 2), "<fail>");
    testing::internal::GetCapturedStderr();
    const std::string said = h.lastError();
    EXPECT_NE(said.find(std::string("the header line before the bases of contig ") + c.contig), std::string::npos)
        << said;
    EXPECT_NE(h.lastError().find(std::string(" is ") + c.header + ";"), std::string::npos) << h.lastError();
  }
}

// Bytes checked against the index's layout. Accepted: blanks between a
// line's bases and its newline, and any printable byte but ">" as a base, as
// samtools faidx reads them (each such row's index is the one samtools faidx
// writes, and its bases as written are the ones samtools prints, upper-cased).
// Refused: bytes where the index places bases or line ends that are neither,
// because the index was made for another file or the file is damaged; the
// message names the fix.
TEST(FAHandleTest, BytesCheckedAgainstTheIndexLayout) {
  struct Case {
    const char* name;
    std::string fasta;
    const char* fai;
    std::uint32_t start, end;
    const char* bases;    // accepted: what a fetch for calling gives; null when refused
    const char* message;  // refused: after "FASTA file PATH "
  };
  const Case cases[] = {
      {"space after every line", ">c\nACGT \nACGT \nAC \n", "c\t10\t3\t4\t6\n", 0, 10, "ACGTACGTAC", nullptr},
      {"tab after every line", ">c\nACGT\t\nACGT\t\nAC\t\n", "c\t10\t3\t4\t6\n", 2, 9, "GTACGTA", nullptr},
      {"blanks and CRLF", ">c\nACGT \t\r\nAC \t\r\n", "c\t6\t3\t4\t8\n", 1, 6, "CGTAC", nullptr},
      {"blanks after the last line only", ">a\nACGT\nA \t\n>b\nAC\t\n", "a\t5\t3\t4\t5\nb\t2\t15\t2\t4\n", 0, 5,
       "ACGTA", nullptr},
      {"blanks after a full last line's bases", ">c\nACGT \nACGT \n", "c\t8\t3\t4\t6\n", 4, 8, "ACGT", nullptr},
      {"blanks ending the file", ">c\nACGT\nAC  ", "c\t6\t3\t4\t5\n", 0, 6, "ACGTAC", nullptr},
      {"X and x masks read as N", ">c\nAXXx\nxxGT\n", "c\t8\t3\t4\t5\n", 0, 8, "ANNNNNGT", nullptr},
      {"other printable bytes read as N", ">c\nAC#1\nZ*-.\n", "c\t8\t3\t4\t5\n", 0, 8, "ACNNN*-.", nullptr},

      {"CRLF file, LF index", ">c\r\nACGT\r\nACGT\r\n", "c\t8\t4\t4\t5\n", 0, 8, nullptr,
       "has CRLF line ends that its index does not count (contig c, byte 8); index it again with samtools faidx"},
      // The index counts a byte besides the newline, which might have been the
      // carriage return: the message says only where file and index part.
      {"CRLF file, index of blanks before LF", ">c\nACGT \r\nACGT \r\n", "c\t8\t3\t4\t6\n", 0, 8, nullptr,
       "does not match its index: byte 8 of contig c is 0x0d where the index places a line end"},
      {"base removed from a line", ">c\nACGT\nACG\nACGT\n", "c\t12\t3\t4\t5\n", 0, 12, nullptr,
       "does not match its index: byte 11 of contig c is 0x0a where the index places a base"},
      {"base removed before the blanks", ">c\nACGT \nACG \nACGT \n", "c\t12\t3\t4\t6\n", 4, 12, nullptr,
       "does not match its index: byte 12 of contig c is 0x20 where the index places a base"},
      {"base added to a line", ">c\nACGT\nACGTA\nACGT\n", "c\t12\t3\t4\t5\n", 0, 12, nullptr,
       "does not match its index: byte 12 of contig c is 0x41 where the index places a line end"},
      {"masked base added to a line", ">c\nACGT\nXXXXX\n", "c\t8\t3\t4\t5\n", 0, 8, nullptr,
       "does not match its index: byte 12 of contig c is 0x58 where the index places a line end"},
      {"blanks removed, index of blanks", ">c\nACGT\nACGT\nACGT\n", "c\t10\t3\t4\t6\n", 0, 10, nullptr,
       "does not match its index: byte 7 of contig c is 0x0a where the index places a line end"},
      {"sequence goes on after the last line's blanks", ">c\nACGT  T\n", "c\t4\t3\t4\t7\n", 0, 4, nullptr,
       "does not match its index: byte 9 of contig c is 0x54 where the index places a line end"},
      {"tab in a line", ">c\nAC\tT\n", "c\t4\t3\t4\t5\n", 0, 4, nullptr,
       "does not match its index: byte 5 of contig c is 0x09 where the index places a base"},
      {"NUL in a line", std::string(">c\nACG\0\n", 9), "c\t4\t3\t4\t5\n", 0, 4, nullptr,
       "does not match its index: byte 6 of contig c is 0x00 where the index places a base"},
      {"0xFF in a line", ">c\nA\xff", "c\t2\t3\t4\t5\n", 0, 2, nullptr,
       "does not match its index: byte 4 of contig c is 0xff where the index places a base"},
      {"length runs into the next header", ">a\nACGT\n>b\nACGT\n", "a\t6\t3\t4\t5\nb\t4\t11\t4\t5\n", 0, 6, nullptr,
       "does not match its index: byte 8 of contig a is 0x3e where the index places a base"},
      {"length short of the line", ">a\nACGT\n", "a\t3\t3\t4\t5\n", 0, 3, nullptr,
       "does not match its index: byte 6 of contig a is 0x54 where the index places a line end"},
      {"offset one byte early", ">a\nACGT\n", "a\t4\t2\t4\t5\n", 0, 4, nullptr,
       "does not match its index: byte 1 of contig a is 0x61 where the index places a line end"},
      {"header lengthened by a whole line", ">cABCDE\nACGT\nACGT\n", "c\t8\t3\t4\t5\n", 0, 8, nullptr,
       "does not match its index: byte 2 of contig c is 0x41 where the index places a line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string fa = dir.write("r.fa", c.fasta);
    const std::string contig(c.fai, std::strchr(c.fai, '\t'));  // the first index line's
    if (c.bases != nullptr) {
      // The index samtools writes, and the bases it prints, upper-cased.
      ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
      EXPECT_EQ(readFile(fa + ".fai"), c.fai);
      std::string printed = commandOutput("samtools faidx -n 1000 '" + fa + "' '" + contig + ":" +
                                          std::to_string(c.start + 1) + "-" + std::to_string(c.end) + "'");
      printed = printed.substr(printed.find('\n') + 1);
      printed.pop_back();
      std::string upper;
      for (char b : printed) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(b)));
      FAHandle h(fa);
      testing::internal::CaptureStderr();
      std::string out(c.end - c.start, '\0');
      EXPECT_EQ(h.fetch(contig.c_str(), c.start, c.end, out.data(), FAHandle::Bases::kAsWritten),
                static_cast<std::int32_t>(out.size()));
      EXPECT_EQ(out, upper);
      EXPECT_EQ(fetchString(h, contig.c_str(), c.start, c.end), c.bases);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      continue;
    }
    dir.write("r.fa.fai", c.fai);
    FAHandle h(fa);
    testing::internal::CaptureStderr();
    std::string out(c.end - c.start, '\0');
    EXPECT_EQ(h.fetch(contig.c_str(), c.start, c.end, out.data()), -1);
    std::string expected = "FASTA file " + fa + " " + c.message;
    EXPECT_EQ(h.lastError().substr(0, expected.size()), expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), h.lastError() + "\n");
  }
}

// A small reference of three contigs in lines of ten bases, each with a
// description on its header line; `eol` ends every line.
struct Seq {
  const char* header;  // after ">"
  std::string bases;
};
std::vector<Seq> threeContigs() {
  std::mt19937 rng(77);
  auto bases = [&](std::size_t n) {
    std::string b;
    for (std::size_t i = 0; i < n; ++i) b += "ACGT"[rng() % 4];
    return b;
  };
  return {{"a first", bases(47)}, {"b second", bases(36)}, {"c third", bases(52)}};
}
constexpr std::size_t kLine = 10;
std::string fastaText(const std::vector<Seq>& seqs, const std::string& eol) {
  std::string text;
  for (const Seq& q : seqs) {
    text += ">" + std::string(q.header) + eol;
    for (std::size_t at = 0; at < q.bases.size(); at += kLine) text += q.bases.substr(at, kLine) + eol;
  }
  return text;
}
// The byte of base `p` of contig `c` in fastaText(seqs, eol).
std::size_t byteOf(const std::vector<Seq>& seqs, std::size_t c, std::size_t p, const std::string& eol) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < c; ++i) at += fastaText({seqs[i]}, eol).size();
  return at + 1 + std::strlen(seqs[c].header) + eol.size() + p / kLine * (kLine + eol.size()) + p % kLine;
}

// A file changed after samtools faidx indexed it, fetched first where the
// change cannot be seen in the bytes read (inside one line, or across lines
// that all still end where the index says): the contig's ends show it, and
// the fetch fails naming the fix, as does every later fetch of the contig.
TEST(FAHandleTest, StaleIndexRefusedWhereverTheFirstFetchStarts) {
  const std::vector<Seq> seqs = threeContigs();
  struct Stretch {
    const char* name;
    std::size_t contig;
    std::uint32_t start, end;
  };
  const Stretch stretches[] = {
      {"inside one line of the first contig", 0, 23, 27},
      {"inside one line of a later contig", 2, 31, 35},
      {"across lines", 0, 8, 25},
      {"a whole contig", 0, 0, 47},
  };
  enum class Edit { kHeaderChar, kHeaderLine, kCrlf, kRemoveBefore, kAddBefore, kRemoveAfter, kAddAfter };
  struct Row {
    const char* name;
    const char* eol;  // of the file indexed
    Edit edit;
    // A part of the message. A later contig's bases are shifted by the
    // carriage returns of all before it, which says nothing of its own line
    // ends: there every message is "does not match its index".
    const char* message;
  };
  const Row rows[] = {
      {"header plus one character", "\n", Edit::kHeaderChar, "does not match its index"},
      // Every line end still falls where the index says.
      {"header plus one whole line", "\n", Edit::kHeaderLine, "does not match its index"},
      {"converted to CRLF", "\n", Edit::kCrlf, "has CRLF line ends that its index does not count"},
      {"base removed before the stretch", "\n", Edit::kRemoveBefore, "does not match its index"},
      {"base added before the stretch", "\n", Edit::kAddBefore, "does not match its index"},
      {"base removed after the stretch", "\n", Edit::kRemoveAfter, "does not match its index"},
      {"base added after the stretch", "\n", Edit::kAddAfter, "does not match its index"},
      // The index counts the carriage returns: the file's shifted one is no
      // CRLF its index misses.
      {"CRLF indexed as such, header plus one character", "\r\n", Edit::kHeaderChar, "does not match its index"},
      {"CRLF indexed as such, base added before the stretch", "\r\n", Edit::kAddBefore, "does not match its index"},
  };
  for (const Row& row : rows) {
    for (const Stretch& st : stretches) {
      SCOPED_TRACE(std::string(row.name) + ", " + st.name);
      TempDir dir;
      const std::string eol = row.eol;
      std::string text = fastaText(seqs, eol);
      const std::string fa = dir.write("r.fa", text);
      ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
      const std::string contig(1, seqs[st.contig].header[0]);
      const std::string want = seqs[st.contig].bases.substr(st.start, st.end - st.start);
      {
        FAHandle clean(fa);
        ASSERT_EQ(fetchString(clean, contig.c_str(), st.start, st.end), want);
      }
      const std::size_t length = seqs[st.contig].bases.size();
      const std::size_t before = st.start / 2, after = (st.end + length) / 2;
      switch (row.edit) {
        case Edit::kHeaderChar: text.insert(text.find(eol), "x"); break;
        case Edit::kHeaderLine: text.insert(text.find(eol), std::string(kLine + eol.size(), 'x')); break;
        case Edit::kCrlf:
          text.clear();
          for (char c : fastaText(seqs, eol)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
          break;
        case Edit::kRemoveBefore: text.erase(byteOf(seqs, st.contig, before, eol), 1); break;
        case Edit::kAddBefore: text.insert(byteOf(seqs, st.contig, before, eol), "A"); break;
        case Edit::kRemoveAfter: text.erase(byteOf(seqs, st.contig, std::min(after, length - 1), eol), 1); break;
        case Edit::kAddAfter: text.insert(byteOf(seqs, st.contig, std::min(after, length - 1), eol), "A"); break;
      }
      writeFile(fa, text);
      FAHandle stale(fa);
      testing::internal::CaptureStderr();
      EXPECT_EQ(fetchString(stale, contig.c_str(), st.start, st.end), "<fail>");
      const std::string first = stale.lastError();
      EXPECT_NE(first.find(st.contig == 0 ? row.message : "does not match its index"), std::string::npos) << first;
      EXPECT_NE(first.find("index it again with samtools faidx"), std::string::npos) << first;
      // Again, and elsewhere in the contig, through a copy: the same message.
      FAHandle copy(stale);
      EXPECT_EQ(fetchString(copy, contig.c_str(), st.start, st.end), "<fail>");
      EXPECT_EQ(copy.lastError(), first);
      EXPECT_EQ(fetchString(stale, contig.c_str(), 0, 1), "<fail>");
      EXPECT_EQ(stale.lastError(), first);
      testing::internal::GetCapturedStderr();
    }
  }
}

// Layouts samtools faidx indexes and reads, each fetched first at every base
// by a fresh handle: the contig checks accept them wherever a fetch starts,
// and the bases are those samtools prints.
TEST(FAHandleTest, SamtoolsLayoutsPassTheContigChecksAtEveryStart) {
  const std::pair<const char*, std::string> cases[] = {
      {"blank lines between contigs", ">a\nACGTA\nCG\n\n\n>b\nTTGCA\nGGA\n\n"},
      {"blanks after each contig's last line", ">a\nACGTA\nCG  \n>b\nTTGCA\nGGA\t\n"},
      {"a line of blanks after a full last line", ">a\nACGTA\nCGTAC\n \t\n>b\nTTGCA\n"},
      {"full last lines", ">a\nACGTA\nCGTAC\n>b\nTTGCA\n"},
      {"contigs on one line", ">a\nACGTACGTAC\n>b\nTT\n>c\nGGGCA\n"},
      {"a zero-length contig between", ">a\nACGTA\nCG\n>e\n>b\nTTGCA\nG\n"},
      {"last contig without a newline", ">a\nACGTA\nCG\n>b\nTTGCA\nGGA"},
      {"last line of blanks without a newline", ">a\nACGTA\nCG\n>b\nTTGCA\nGGA  "},
      {"CRLF counted by the index", ">a x\r\nACGTA\r\nCG\r\n>b\r\nTTGCA\r\nGGA\r\n"},
      {"X, x masks and IUPAC codes", ">a\nACXxA\nRY\n>b\nnnSWK\nMBD\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string fa = dir.write("r.fa", text);
    ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
    FastaIndex index;
    ASSERT_EQ(index.load(fa + ".fai"), 0);
    for (const std::string& contig : index.names()) {
      const std::uint32_t length = index.find(contig.c_str())->length;
      if (length == 0) continue;
      std::string whole = commandOutput("samtools faidx -n 1000 '" + fa + "' '" + contig + "'");
      whole = whole.substr(whole.find('\n') + 1);
      whole.pop_back();
      for (char& c : whole) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (std::uint32_t start = 0; start < length; ++start) {
        SCOPED_TRACE(contig + ":" + std::to_string(start));
        FAHandle h(fa);
        testing::internal::CaptureStderr();
        std::string out(2, '\0');
        const std::int32_t got = h.fetch(contig.c_str(), start, start + 2, out.data(), FAHandle::Bases::kAsWritten);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(got, static_cast<std::int32_t>(std::min<std::uint32_t>(2, length - start))) << h.lastError();
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(got)), whole.substr(start, 2));
      }
    }
  }
}

// A contig is checked once for a handle and all its copies, whichever
// fetches first; the copies of threads fetching a stale contig at once all
// fail with one message.
TEST(FAHandleTest, ContigCheckedOnceForAHandleAndItsCopies) {
  const std::vector<Seq> seqs = threeContigs();
  TempDir dir;
  const std::string text = fastaText(seqs, "\n");
  const std::string fa = dir.write("r.fa", text);
  ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
  {
    FAHandle h(fa);
    FAHandle copy(h);
    EXPECT_EQ(fetchString(h, "b", 12, 14), seqs[1].bases.substr(12, 2));
    // b's last line lengthened in place: a copy does not look at b's ends
    // again, c's are checked on its first fetch.
    std::string grown = text;
    grown.insert(byteOf(seqs, 1, 35, "\n") + 1, "A");
    writeFile(fa, grown);
    EXPECT_EQ(fetchString(copy, "b", 3, 5), seqs[1].bases.substr(3, 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fetchString(copy, "c", 3, 5), "<fail>");
    testing::internal::GetCapturedStderr();
  }
  FAHandle stale(fa);
  std::vector<FAHandle> copies(8, stale);
  std::vector<std::string> errors(copies.size());
  testing::internal::CaptureStderr();
  {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < copies.size(); ++t)
      threads.emplace_back([&, t] {
        const std::uint32_t start = static_cast<std::uint32_t>(t) * 4;
        if (fetchString(copies[t], "b", start, start + 2) == "<fail>") errors[t] = copies[t].lastError();
      });
    for (auto& th : threads) th.join();
  }
  testing::internal::GetCapturedStderr();
  for (const std::string& e : errors) EXPECT_EQ(e, errors[0]);
  EXPECT_NE(errors[0].find("does not match its index: byte"), std::string::npos) << errors[0];
}

// A file cut short after it was opened (and checked against its index's
// extents): the contig check names the end of the file. The contig is longer
// than a stream's buffer, so that its tail is read from the file again.
TEST(FAHandleTest, FileCutShortAfterOpenNamesItsEnd) {
  constexpr std::size_t kLength = 40000, kWidth = 60;
  std::string text = ">a\n";
  for (std::size_t at = 0; at < kLength; at += kWidth) text += std::string(std::min(kWidth, kLength - at), 'C') + "\n";
  TempDir dir;
  const std::string fa = dir.write("r.fa", text);
  ASSERT_EQ(runCommand("samtools faidx '" + fa + "'").status, 0);
  FAHandle h(fa);
  writeFile(fa, text.substr(0, text.size() - 100));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fetchString(h, "a", 12, 14), "<fail>");
  testing::internal::GetCapturedStderr();
  const std::size_t last = 3 + (kLength - 1) / kWidth * (kWidth + 1) + (kLength - 1) % kWidth;
  EXPECT_EQ(h.lastError(), "FASTA file " + fa + " does not match its index: byte " + std::to_string(last) +
                               " of contig a is past the end of the file where the index places a base; the file "
                               "was changed after it was indexed or is damaged: index it again with samtools faidx");
}
}  // namespace
