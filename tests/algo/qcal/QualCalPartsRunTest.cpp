// QualCalPartsRunTest.cpp: whole runs of the tool that split a recalibration
// over shards (--shard) and merge the partial tables (--merge): the parts
// describe themselves, every right split gives the whole run's table byte
// for byte, and a merge takes only one run's parts, whole, once and in
// genome order, refusing any other set before it writes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "algo/RunPart.h"
#include "algo/qcal/PartialQCalTable.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kData + "ref.fa";
const std::string kShort = kData + "short.bam";

// The tables of QualCal runs over the short BAM, whole and in parts.
struct Runs {
  TempDir dir{"qcal_parts"};
  std::string path(const std::string& name) const { return dir.file(name); }

  // The table `name` of a run with the driver words `driver` (a --shard
  // run writes a partial table).
  std::string table(const std::string& name, const std::vector<std::string>& driver,
                    const std::vector<std::string>& algo = {}, const std::string& reference = kRef,
                    const std::string& bam = kShort) {
    std::vector<std::string> args = {"-r", reference, "-i", bam};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("QualCal");
    args.insert(args.end(), algo.begin(), algo.end());
    args.push_back(path(name));
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return path(name);
  }
  // QualCal --merge of `parts` into `out`.
  ToolResult merge(const std::string& out, const std::vector<std::string>& parts) const {
    std::vector<std::string> args = {"--algo", "QualCal", "--merge", out};
    args.insert(args.end(), parts.begin(), parts.end());
    return runTool(KESTROVA_BINARY, args);
  }
};

// What a part says of itself; fails the test for a part that says nothing.
RunPart descriptionOf(const std::string& part) {
  const std::optional<std::string> text = readPartialQCalDescription(part);
  EXPECT_TRUE(text.has_value()) << part;
  std::string fault;
  std::optional<RunPart> parsed = RunPart::parse(text.value_or(""), fault);
  EXPECT_TRUE(parsed.has_value()) << part << ": " << fault;
  return parsed.value_or(RunPart());
}

}  // namespace

// Splits at contig borders and inside a contig, over one shard or several,
// with other thread counts and windows, and under an --interval set: the
// merge of the parts, given in genome order, is the whole run's table. Each
// part carries its description: QualCal, the input's read group, no sample.
TEST(QualCalPartsRunTest, EveryRightSplitGivesTheWholeRunsTable) {
  Runs runs;
  const std::string whole = readFile(runs.table("whole.table", {"-t", "4"}));
  ASSERT_NE(whole.find("\ngrp1\tM\t"), std::string::npos);
  const std::vector<std::string> interval = {"--interval", "chr1:5001-50000,chr3"};
  std::vector<std::string> withInterval = interval;
  withInterval.insert(withInterval.begin(), {"-t", "4"});
  const std::string wholeOfInterval = readFile(runs.table("interval.table", withInterval));
  struct Split {
    const char* what;
    std::vector<std::vector<std::string>> shards;  // driver words of each part
    const std::string& expected;
  };
  const auto shard = [](const std::string& list, const char* threads = "4") {
    return std::vector<std::string>{"-t", threads, "--shard", list};
  };
  const auto intervalShard = [&](const std::string& list) {
    std::vector<std::string> words = interval;
    words.insert(words.end(), {"--shard", list});
    return words;
  };
  const Split splits[] = {
      {"two, at a place inside chr1",
       {shard("chr1:1-30000"), shard("chr1:30001-60000,chr2,chr3,chr4,NO_COOR")},
       whole},
      {"three, on 1, 3 and 8 threads, in small windows",
       {{"-t", "1", "--traverse_param", "3000/250", "--shard", "chr1:1-17777"},
        shard("chr1:17778-60000,chr2:1-20000", "3"),
        shard("chr2:20001-40000,chr3,chr4", "8")},
       whole},
      {"one shard over every contig", {shard("chr1,chr2,chr3,chr4")}, whole},
      {"two under an interval set", {intervalShard("chr1:1-30000"), intervalShard("chr1:30001-60000,chr2,chr3,chr4")},
       wholeOfInterval},
  };
  int n = 0;
  for (const Split& split : splits) {
    SCOPED_TRACE(split.what);
    std::vector<std::string> parts;
    for (const auto& words : split.shards) {
      parts.push_back(runs.table("p" + std::to_string(n++) + ".bin", words));
      const RunPart part = descriptionOf(parts.back());
      EXPECT_EQ(part.algo, "QualCal");
      EXPECT_EQ(part.readGroups, std::vector<std::string>{"grp1 sample1  ILLUMINA"});
      EXPECT_TRUE(part.samples.empty());
    }
    const std::string merged = runs.path("merged" + std::to_string(n) + ".table");
    const ToolResult r = runs.merge(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(readFile(merged), split.expected);
  }
}

// Each set of files below was added up at exit 0 (or refused only as an
// unreadable table); now the merge refuses it, naming the file and what is
// wrong, and writes nothing.
TEST(QualCalPartsRunTest, TheMergeTakesOnlyOneRunsPartsWholeOnceAndInOrder) {
  Runs runs;
  const std::string a = runs.table("a.bin", {"--shard", "chr1:1-30000"});
  const std::string b = runs.table("b.bin", {"--shard", "chr1:30001-60000,chr2"});
  const std::string c = runs.table("c.bin", {"--shard", "chr3,chr4,NO_COOR"});
  const std::string copyOfA = runs.path("copy_of_a.bin");
  std::filesystem::copy_file(a, copyOfA);
  // The same run's part, but cut off its description, as a table of an
  // older build.
  const std::string bytes = readFile(a);
  const std::size_t trailer = bytes.rfind("KestrovaPart");
  const std::string plain = runs.dir.write("plain.bin", bytes.substr(0, trailer));
  // Parts of other runs: over other bases with the same contig names, over
  // another read group, with known sites, and under an --interval set.
  std::string fasta = readFile(kRef);
  fasta.replace(fasta.find('\n') + 1, 60, std::string(60, 'A'));
  const std::string otherRef = runs.dir.write("other.fa", fasta);
  runs.dir.write("other.fa.fai", readFile(kRef + ".fai"));
  const std::string otherBases = runs.table("other_bases.bin", {"--shard", "chr1:30001-60000,chr2"}, {}, otherRef);
  const std::string renamed = runs.path("renamed.bam");
  commandOutput("samtools addreplacerg -w -r '@RG\\tID:grp2\\tSM:sample2\\tPL:ILLUMINA' -o '" + renamed + "' '" +
                kShort + "' && samtools index '" + renamed + "'");
  const std::string otherGroup = runs.table("other_group.bin", {"--shard", "chr1:30001-60000,chr2"}, {}, kRef, renamed);
  const std::string sites = runs.dir.write(
      "sites.vcf",
      "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "chr1\t31000\t.\tA\tC\t.\t.\t.\nchr1\t42000\t.\tA\tC\t.\t.\t.\n");
  commandOutput("bgzip -f '" + sites + "' && tabix -p vcf '" + sites + ".gz'");
  const std::string withSites =
      runs.table("with_sites.bin", {"--shard", "chr1:30001-60000,chr2"}, {"-k", sites + ".gz"});
  const std::string underInterval =
      runs.table("under_interval.bin",
                 {"--interval", "chr1:1-60000,chr2,chr3,chr4", "--shard", "chr1:30001-60000,chr2"});
  // Shards that overlap, or leave a gap, with b.
  const std::string over = runs.table("over.bin", {"--shard", "chr1:1-40000"});
  const std::string short_ = runs.table("short.bin", {"--shard", "chr1:1-20000"});
  // Whole tables: of every contig, and of an --interval run.
  const std::string whole = runs.table("whole.table", {});
  const std::string intervalTable = runs.table("interval.table", {"--interval", "chr1:1-30000"});

  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      // A part missing, of three.
      {"the first missing", {b, c},
       "QualCal: no part covers the start of the run's genome: it begins at chr1:1, the first part, " + b +
       ", at chr1:30001"},
      {"a middle one missing", {a, c},
       "QualCal: no part covers the run's genome between chr1:30000, where " + a + " ends, and chr3:1, where " + c +
       " begins"},
      {"the last missing", {a, b},
       "QualCal: no part covers the end of the run's genome: the last part, " + b +
       ", ends at chr2:40000, the genome at chr4:5000"},
      // Out of order.
      {"two in reverse order", {b, a, c}, "QualCal: " + a + " must come before " + b},
      // A part twice.
      {"a part given twice", {a, a, b, c}, "QualCal: " + a + " is given twice"},
      {"a copy of a part", {a, copyOfA, b, c}, "QualCal: " + copyOfA + " covers the same stretch as " + a},
      // Parts of another run.
      {"other bases", {a, otherBases, c},
       "QualCal: " + otherBases + " is a part of another run than " + a +
       ": it was made on another reference: the same contig names and lengths as " + a + "'s, but other bases"},
      {"another read group", {a, otherGroup, c},
       "QualCal: " + otherGroup + " is a part of another run than " + a +
       ": its read groups are grp2 sample2  ILLUMINA where " + a + "'s are grp1 sample1  ILLUMINA"},
      {"known sites", {a, withSites, c},
       "QualCal: " + withSites + " is a part of another run than " + a + ": its options are"},
      {"an --interval set", {a, underInterval, c},
       "QualCal: " + underInterval + " is a part of another run than " + a + ": it was made over another genome"},
      // Shards that overlap or leave a gap.
      {"an overlap", {over, b, c},
       "QualCal: " + over + " and " + b + " both cover chr1:30001 to chr1:40000: the shards of a run must not overlap"},
      {"a gap", {short_, b, c},
       "QualCal: no part covers the run's genome between chr1:20000, where " + short_ +
       " ends, and chr1:30001, where " + b + " begins"},
      // Tables that are no parts.
      {"a table without a description", {plain, b, c}, "QualCal: " + plain + " is no part of a split run"},
      {"a whole table", {whole}, "File " + whole + " is a recalibration table, not a partial one"},
      {"a whole table of an --interval run", {intervalTable, b, c},
       "File " + intervalTable + " is a recalibration table, not a partial one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = runs.path("merged.table");
    const ToolResult r = runs.merge(out, c.files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove(out);
  }
  // And the right set is taken.
  const ToolResult r = runs.merge(runs.path("right.table"), {a, b, c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(readFile(runs.path("right.table")), readFile(whole));
}
