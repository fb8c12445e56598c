// FastaDialectsRunTest.cpp: references that samtools faidx indexes and reads
// but that are written unlike a plain FASTA: blanks before the line ends
// (spaces, tabs, CRLF, or only after each contig's last line) and bases masked
// with X or x. Each is made from the Genotyper fixture's reference and indexed
// by samtools faidx, then run through the Haplotyper and through ReadWriter's
// CRAM output and input, with samtools on the other side of each CRAM. And
// the same reference changed after samtools faidx indexed it, which every run
// refuses whatever stretch it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/CallRecords.h"
#include "driver/RunTool.h"
#include "readdata/ref/FastaIndex.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

std::string fixture(const std::string& name) { return std::string(KESTROVA_GENOTYPER_FIXTURE) + "/" + name; }

// samtools reads CRAM against the reference it is given, never one found by M5.
const std::string kNoRefLookup = "REF_PATH=: REF_CACHE=/nonexistent ";

// Masked stretches, 0-based [from, to): under reads and planted variants
// (two SNPs and an insertion of g1), and g1's last bases, which end its line.
struct Stretch {
  const char* contig;
  std::size_t from, to;
};
const Stretch kMasks[] = {{"g1", 1100, 1350}, {"g1", 5990, 6000}, {"g2", 300, 400}};

// Lines of 70 bases: both contigs end in a short line, after which samtools
// faidx takes blanks.
constexpr std::size_t kWidth = 70;

struct Dialect {
  const char* name;
  const char* lineEnd[2];  // after the bases of each line of g1, of g2
  const char* lastBlanks;  // and before that, on each contig's last line
  char mask[2];            // the byte over g1's and g2's masked stretches; 0: none
};
const Dialect kClean{"clean", {"\n", "\n"}, "", {0, 0}};
// The masked dialects' calls are those of N in place of the masks.
const Dialect kNMasked{"N masks", {"\n", "\n"}, "", {'N', 'N'}};
const Dialect kDialects[] = {
    {"spaces at line ends", {" \n", " \n"}, "", {0, 0}},
    {"tabs at line ends", {"\t\n", "\t\n"}, "", {0, 0}},
    {"blanks after each contig's last line", {"\n", "\n"}, " \t ", {0, 0}},
    {"X masks", {"\n", "\n"}, "", {'X', 'X'}},
    {"x masks", {"\n", "\n"}, "", {'x', 'x'}},
    {"mixture", {" \t\n", "\t\r\n"}, " ", {'X', 'x'}},
};

bool masked(const Dialect& d) { return d.mask[0] != 0 || d.mask[1] != 0; }

// The fixture reference's contigs, in order, as (name, bases).
std::vector<std::pair<std::string, std::string>> fixtureContigs() {
  std::vector<std::pair<std::string, std::string>> contigs;
  for (const std::string& line : splitLines(readFile(fixture("ref.fa")))) {
    if (line.empty()) continue;
    if (line[0] == '>')
      contigs.emplace_back(line.substr(1, line.find(' ') - 1), "");
    else
      contigs.back().second += line;
  }
  return contigs;
}

// Writes the fixture's reference in dialect `d` as DIR/<stem>.fa and indexes
// it with samtools faidx; returns its path.
std::string writeReference(const TempDir& dir, const std::string& stem, const Dialect& d) {
  static const auto contigs = fixtureContigs();
  std::string text;
  for (std::size_t c = 0; c < contigs.size(); ++c) {
    auto [name, bases] = contigs[c];
    if (d.mask[c] != 0)
      for (const Stretch& s : kMasks)
        if (name == s.contig) bases.replace(s.from, s.to - s.from, s.to - s.from, d.mask[c]);
    text += ">" + name + "\n";
    for (std::size_t at = 0; at < bases.size(); at += kWidth) {
      text += bases.substr(at, kWidth);
      if (at + kWidth >= bases.size()) text += d.lastBlanks;
      text += d.lineEnd[c];
    }
  }
  const std::string fa = dir.write(stem + ".fa", text);
  commandOutput("samtools faidx '" + fa + "'");
  return fa;
}

std::string stem(std::size_t i) { return "d" + std::to_string(i); }

// The M5 values of the @SQ lines of `header` (a SAM header), in order.
std::vector<std::string> m5s(const std::string& header) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(header)) {
    const std::size_t at = line.find("\tM5:");
    if (line.rfind("@SQ", 0) == 0) out.push_back(at == std::string::npos ? "none" : line.substr(at + 4, 32));
  }
  return out;
}

class FastaDialectsRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<TempDir>("fasta_dialects"); }

  // Runs the Haplotyper on S1 against `fa`; returns the records of its
  // output as bcftools view prints them, after checking that bcftools reads
  // the whole file without a word.
  std::string haplotyper(const std::string& fa, const std::string& out, bool gvcf) {
    std::vector<std::string> args{"-t", "2", "-r", fa, "-i", fixture("S1.bam"), "--algo", "Haplotyper"};
    if (gvcf) args.insert(args.end(), {"--emit_mode", "gvcf"});
    args.push_back(dir_->file(out));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 0) << r.err;
    CommandResult check = runCommand("bcftools view '" + dir_->file(out) + "' 2>&1 >/dev/null");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
    return commandOutput("bcftools view -H '" + dir_->file(out) + "'");
  }

  std::unique_ptr<TempDir> dir_;
};

}  // namespace

// Blanks change nothing: the clean reference's records, byte for byte. A
// mask reads as N: the records of N in place of the masks, whose REF holds
// no mask byte.
TEST_F(FastaDialectsRunTest, HaplotyperCallsAsOnTheCleanOrNMaskedReference) {
  const std::string clean = writeReference(*dir_, "clean", kClean);
  const std::string nMasked = writeReference(*dir_, "nmasked", kNMasked);
  for (bool gvcf : {false, true}) {
    SCOPED_TRACE(gvcf ? "gvcf" : "vcf");
    const std::string ext = gvcf ? ".g.vcf.gz" : ".vcf.gz";
    const std::string cleanRecords = haplotyper(clean, "clean" + ext, gvcf);
    const std::string nRecords = haplotyper(nMasked, "nmasked" + ext, gvcf);
    ASSERT_NE(cleanRecords, "");
    ASSERT_NE(nRecords, cleanRecords);  // the masks lie where the calls change
    for (std::size_t i = 0; i < std::size(kDialects); ++i) {
      const Dialect& d = kDialects[i];
      SCOPED_TRACE(d.name);
      const std::string records = haplotyper(writeReference(*dir_, stem(i), d), stem(i) + ext, gvcf);
      EXPECT_SAME_TEXT(records, masked(d) ? nRecords : cleanRecords);
      for (const CallRecord& c : parseCallRecords(records))
        EXPECT_EQ(c.ref.find_first_of("Xx"), std::string::npos) << c.site();
    }
  }
}

// Against each reference (the clean one too), ReadWriter writes a CRAM of S1
// with samtools' own @SQ M5 values, which samtools decodes back to S1's
// records; and it reads that CRAM, and the one samtools writes, as samtools
// does.
TEST_F(FastaDialectsRunTest, CramWrittenAndReadAsSamtoolsDoes) {
  const std::string records = commandOutput("samtools view '" + fixture("S1.bam") + "'");
  ASSERT_NE(records, "");
  std::vector<Dialect> all(std::begin(kDialects), std::end(kDialects));
  all.push_back(kClean);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Dialect& d = all[i];
    SCOPED_TRACE(d.name);
    const std::string fa = writeReference(*dir_, stem(i), d);
    const std::string ours = dir_->file(stem(i) + ".ours.cram");
    ToolResult r =
        runTool(KESTROVA_BINARY, {"-t", "2", "-r", fa, "-i", fixture("S1.bam"), "--algo", "ReadWriter", ours});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(m5s(commandOutput("samtools view -H '" + ours + "'")), m5s(commandOutput("samtools dict '" + fa + "'")));
    EXPECT_TRUE(commandOutput(kNoRefLookup + "samtools view --input-fmt-option decode_md=0 -T '" + fa + "' '" + ours +
                              "'") == records);

    const std::string theirs = dir_->file(stem(i) + ".theirs.cram");
    commandOutput(kNoRefLookup + "samtools view -C -T '" + fa + "' -o '" + theirs + "' '" + fixture("S1.bam") +
                  "' && samtools index '" + theirs + "'");
    for (const std::string& cram : {ours, theirs}) {
      SCOPED_TRACE(cram);
      const std::string back = dir_->file(stem(i) + ".back.bam");
      r = runTool(KESTROVA_BINARY, {"-t", "2", "-r", fa, "-i", cram, "--algo", "ReadWriter", back});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(commandOutput("samtools view '" + back + "'") ==
                  commandOutput(kNoRefLookup + "samtools view -T '" + fa + "' '" + cram + "'"));
    }
  }
}

// A reference changed after samtools faidx indexed it, crossed with where the
// run reads: each change leaves every line end the run would cross where the
// index says for some stretches, so that only the contig's ends show it. Every
// cell is refused by the Genotyper, the Haplotyper and ReadWriter to CRAM,
// with a message naming samtools faidx; the unchanged reference runs.
TEST_F(FastaDialectsRunTest, StaleIndexRefusedWhateverStretchTheRunReads) {
  const std::string clean = writeReference(*dir_, "clean", kClean);
  const std::string cleanText = readFile(clean);
  FastaIndex index;
  ASSERT_EQ(index.load(clean + ".fai"), 0);
  // The byte of a base, 0-based, in the unchanged file.
  auto byteOf = [&](const char* contig, std::uint64_t p) {
    const FastaIndexEntry& e = *index.find(contig);
    return static_cast<std::size_t>(e.offset + p / e.basesPerLine * e.bytesPerLine + p % e.basesPerLine);
  };

  // Where the run reads (lines of g1 and g2 hold 0-based bases [70k, 70k+70)),
  // and the bases before and after that stretch that the rows change.
  struct Stretch {
    const char* name;
    const char* interval;  // empty: the whole genome
    const char* contig;
    std::uint64_t before, after;
  };
  const Stretch stretches[] = {
      {"inside one line of the first contig", "g1:2041-2090", "g1", 1000, 4000},
      {"inside one line of a later contig", "g2:501-540", "g2", 100, 1500},
      {"across lines", "g1:2001-2300", "g1", 1000, 4000},
      {"the whole genome", "", "g1", 1000, 4000},
  };
  enum class Edit { kHeaderChar, kHeaderLine, kCrlf, kRemoveBefore, kAddBefore, kRemoveAfter, kAddAfter };
  struct Row {
    const char* name;
    Edit edit;
  };
  const Row rows[] = {
      {"header plus one character", Edit::kHeaderChar},
      // Exactly one sequence line more: every line end still lies where the
      // index places one.
      {"header plus one whole line", Edit::kHeaderLine},
      {"converted to CRLF", Edit::kCrlf},
      {"base removed before the stretch", Edit::kRemoveBefore},
      {"base added before the stretch", Edit::kAddBefore},
      {"base removed after the stretch", Edit::kRemoveAfter},
      {"base added after the stretch", Edit::kAddAfter},
  };
  struct Algo {
    const char* name;
    const char* out;
  };
  const Algo algos[] = {{"Genotyper", "out.vcf.gz"}, {"Haplotyper", "out.vcf.gz"}, {"ReadWriter", "out.cram"}};
  auto run = [&](const std::string& fa, const Stretch& st, const Algo& a) {
    std::vector<std::string> args{"-t", "2", "-r", fa, "-i", fixture("S1.bam")};
    if (*st.interval != '\0') args.insert(args.end(), {"--interval", st.interval});
    args.insert(args.end(), {"--algo", a.name, dir_->file(std::string("run.") + a.out)});
    return runTool(KESTROVA_BINARY, args);
  };

  for (const Stretch& st : stretches)
    for (const Algo& a : algos) {
      SCOPED_TRACE(std::string("unchanged, ") + st.name + ", " + a.name);
      ToolResult r = run(clean, st, a);
      EXPECT_EQ(r.status, 0) << r.err;
    }
  const std::size_t headerEnd = cleanText.find('\n');
  const std::size_t line = index.find("g1")->bytesPerLine;
  for (const Row& row : rows) {
    for (const Stretch& st : stretches) {
      std::string text = cleanText;
      switch (row.edit) {
        case Edit::kHeaderChar: text.insert(headerEnd, " "); break;
        case Edit::kHeaderLine: text.insert(headerEnd, " " + std::string(line - 1, 'x')); break;
        case Edit::kCrlf:
          text.clear();
          for (char c : cleanText) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
          break;
        case Edit::kRemoveBefore: text.erase(byteOf(st.contig, st.before), 1); break;
        case Edit::kAddBefore: text.insert(byteOf(st.contig, st.before), "A"); break;
        case Edit::kRemoveAfter: text.erase(byteOf(st.contig, st.after), 1); break;
        case Edit::kAddAfter: text.insert(byteOf(st.contig, st.after), "A"); break;
      }
      const std::string fa = dir_->write("stale.fa", text);
      std::filesystem::copy_file(clean + ".fai", fa + ".fai", std::filesystem::copy_options::overwrite_existing);
      for (const Algo& a : algos) {
        SCOPED_TRACE(std::string(row.name) + ", " + st.name + ", " + a.name);
        ToolResult r = run(fa, st, a);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("index it again with samtools faidx"), std::string::npos) << r.err;
      }
    }
  }
}
