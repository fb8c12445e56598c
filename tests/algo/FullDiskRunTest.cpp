// FullDiskRunTest.cpp: whole runs of every kind of writer on a full file
// system (a small tmpfs in a mount namespace of the test's own): each run
// fails, its error names a file it was writing and the system's cause, and it
// leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

const std::string kReads = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kRef = kReads + "ref.fa";
const std::string kBam = kReads + "short.bam";
const std::string kPairs = std::string(KESTROVA_TEST_DATA) + "/algo/dedup/sim.bam";

// Arguments: the folder to mount the file system on, a folder beside it that
// is not full, then the run, "@" standing for the full folder and "%" for the
// other. The run goes once on an empty file system, to measure what it
// writes, then with no room at all and with room for half of that. Each
// failing run prints "status N", its last "Error: " line and "left NAME" for
// each name it left in either folder. Exit 90: no tmpfs could be mounted.
const char kScript[] = R"(
D=$1 O=$2; shift 2
words=(); for w in "$@"; do w=${w//@/$D}; words+=("${w//%/$O}"); done
mount -t tmpfs -o size=32m tmpfs "$D" || exit 90
"${words[@]}" >/dev/null 2>"$O/.err" || { cat "$O/.err"; exit 91; }
used=$(df --output=used -k "$D" | tail -n 1)
clean() { rm -rf "$D"/* "$D"/.[!.]* "$O"/* "$O"/.[!.]*; }
clean
for eighths in 0 4; do
  avail=$(df --output=avail -k "$D" | tail -n 1)
  fallocate -l $(( (avail - used * eighths / 8) * 1024 )) "$D/.filler" || exit 92
  "${words[@]}" >/dev/null 2>"$O/.err"
  echo "status $?"
  grep "^Error: " "$O/.err" | tail -n 1
  rm -f "$D/.filler" "$O/.err"
  ls -A "$D" "$O" | grep -v ":$" | grep . | sed "s/^/left /"
  clean
done
)";

}  // namespace

// Before, the CRAM writer said "CramWriter: Failed to flush container" or
// "cram write error", the callers of a plain-text VCF "failed to write to
// temp file", a failed index "failed to save index for file X": no file, no
// cause; a BAM or CRAM part written beside the output was named by its own
// name in the run's unfinished folder.
TEST(FullDiskRunTest, EveryWriterNamesItsFileAndTheCauseAndLeavesNothing) {
  if (::geteuid() != 0 || runTool("/usr/bin/unshare", {"-m", "true"}).status != 0)
    GTEST_SKIP() << "mounting a small file system needs the superuser and mount namespaces";
  struct Row {
    const char* what;
    std::vector<std::string> words;
  };
  const std::vector<std::string> reads = {"-r", kRef, "-i", kBam};
  auto on = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"CRAM", on(reads, {"--algo", "ReadWriter", "@/out.cram"})},
      // Parts in another folder: the merge writes the full one.
      {"CRAM merged from parts", on(reads, {"-t", "4", "--temp_dir", "%", "--algo", "ReadWriter", "@/out.cram"})},
      {"BAM", on(reads, {"-t", "4", "--algo", "ReadWriter", "@/out.bam"})},
      {"CRAM of parts beside it", on(reads, {"-t", "4", "--algo", "ReadWriter", "@/out.cram"})},
      {"score file", {"-i", kPairs, "--algo", "LocusCollector", "@/score.gz"}},
      {"score file merged from runs", {"-t", "4", "-i", kPairs, "--temp_dir", "%", "--algo", "LocusCollector",
                                       "@/score.gz"}},
      {"BGZF VCF", on(reads, {"-t", "4", "--algo", "Genotyper", "--emit_mode", "all", "@/gt.vcf.gz"})},
      {"plain VCF", on(reads, {"-t", "4", "--algo", "Genotyper", "--emit_mode", "all", "@/gt.vcf"})},
      {"text table merged from parts", on(reads, {"-t", "4", "--temp_dir", "%", "--algo", "CoverageMetrics",
                                                  "@/cov"})},
      {"metric table", on(reads, {"--algo", "QualDistribution", "@/qd.txt"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir full("full_disk"), other("full_disk_other");
    std::vector<std::string> words = {"-m", "/bin/bash", "-c", kScript, "-", full.path(), other.path(),
                                      KESTROVA_BINARY};
    words.insert(words.end(), row.words.begin(), row.words.end());
    const ToolResult r = runTool("/usr/bin/unshare", words);
    if (r.status == 90) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = splitLines(r.out);
    int runs = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with("left ")) ADD_FAILURE() << "a failed run left " << lines[i].substr(5);
      if (!lines[i].starts_with("status ")) continue;
      ++runs;
      EXPECT_NE(lines[i], "status 0");
      ASSERT_LT(i + 1, lines.size());
      const std::string& error = lines[i + 1];
      EXPECT_TRUE(error.starts_with("Error: ")) << error;
      EXPECT_NE(error.find(full.path() + "/"), std::string::npos) << error;
      EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
      // The user gave the output's name, not the name of a part of it.
      EXPECT_EQ(error.find(".kestrova-unfinished-"), std::string::npos) << error;
    }
    EXPECT_EQ(runs, 2) << r.out;
  }
}
