// MalformedVcfRunTest.cpp: seeded mutants of a real gVCF (the joint
// fixture's S1) and a real VCF (the metrics fixture's calls of four
// samples), each with one record changed, through whole runs: the gVCF's
// through DARAreded, the VCF's as the Genotyper's --dbsnp and through
// CollectVCMetrics. A mutant with a fault every reader refuses (columns cut,
// a sample column dropped, POS no position or 0 under a gVCF block, INFO
// END before POS or no position) must be refused: non-zero exit, a message naming the file and
// the line. Any other mutant that `bcftools view` refuses must be refused
// the same way or give the unmutated output byte for byte. Mutants bcftools
// accepts are not judged, nor are those tabix cannot index (no run could
// read them).
//
// CTest runs a bounded sample, seeded: kDefaultMutants per input. The full
// set runs by hand: KESTROVA_VCF_MUTANTS=N sets the mutants per input
// (tests/data/algo/run_vcf_mutants.sh runs this test with 300).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

constexpr int kDefaultMutants = 40;

int mutantCount() {
  const char* v = std::getenv("KESTROVA_VCF_MUTANTS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultMutants;
}

// KESTROVA_VCF_MUTANT_SEED, when set, moves every seed: other mutants.
std::uint64_t seedShift() {
  const char* v = std::getenv("KESTROVA_VCF_MUTANT_SEED");
  return v ? std::strtoull(v, nullptr, 10) : 0;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> cols;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    cols.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return cols;
    at = tab + 1;
  }
}

std::string joinTabs(const std::vector<std::string>& cols, std::size_t n) {
  std::string line;
  for (std::size_t i = 0; i < n && i < cols.size(); ++i) line += (i ? "\t" : "") + cols[i];
  return line;
}

// One file with one record changed.
struct Mutant {
  std::string text;
  int line = 0;             // 1-based number of the changed line
  bool mustRefuse = false;  // a fault every reader refuses
  std::string what;
};

// Mutants of a VCF text: each changes one data line in one of the ways below.
class Mutator {
 public:
  Mutator(const std::string& text, std::uint64_t seed) : rng_(seed) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      lines_.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (!lines_[i].empty() && lines_[i][0] != '#') data_.push_back(i);
  }

  Mutant next() {
    const std::size_t index = data_[rng_.next(static_cast<std::uint32_t>(data_.size()))];
    std::vector<std::string> cols = splitTabs(lines_[index]);
    Mutant m;
    m.line = static_cast<int>(index) + 1;
    std::string line;
    bool noNewline = false;
    switch (rng_.next(7)) {
      case 0: {  // columns cut from the end
        const std::size_t keep = 1 + rng_.next(static_cast<std::uint32_t>(cols.size() - 1));
        line = joinTabs(cols, keep);
        m.mustRefuse = true;
        m.what = "cut to " + std::to_string(keep) + " columns";
        break;
      }
      case 1: {  // one column after INFO dropped: a sample's, or FORMAT
        if (cols.size() <= 8) return next();
        const std::size_t drop = 8 + rng_.next(static_cast<std::uint32_t>(cols.size() - 8));
        cols.erase(cols.begin() + static_cast<std::ptrdiff_t>(drop));
        line = joinTabs(cols, cols.size());
        m.mustRefuse = true;
        m.what = "column " + std::to_string(drop + 1) + " dropped";
        break;
      }
      case 2: {  // POS no position, or 0 under a block
        const char* bad[] = {"abc", "-", "x", "", "1.5", "99999999999", "0x10", " "};
        const std::string b = bad[rng_.next(8)];
        const std::uint32_t how = rng_.next(4);
        // POS 0 suits only a telomere, which covers no base: not a block.
        if (how == 3 && cols[7].find("END=") == std::string::npos) return next();
        cols[1] = how == 0 ? b : how == 1 ? "-" + cols[1] : how == 2 ? cols[1] + b : "0";
        // Still a position (a bad text appended to nothing): make it none.
        if (how != 3 && cols[1].find_first_not_of("0123456789") == std::string::npos && !cols[1].empty() &&
            cols[1].size() < 10)
          cols[1] += "z";
        line = joinTabs(cols, cols.size());
        m.mustRefuse = true;
        m.what = "POS " + cols[1];
        break;
      }
      case 3:    // INFO END before POS
      case 4: {  // INFO END no position
        const long pos = std::atol(cols[1].c_str());
        const std::string value = rng_.next(5) == 0 || pos < 1 ? "abc" : std::to_string(rng_.next(static_cast<std::uint32_t>(pos)));
        std::string& info = cols[7];
        const std::size_t end = info.find("END=");
        if (end == 0 || (end != std::string::npos && info[end - 1] == ';'))
          info.replace(end + 4, info.find(';', end) == std::string::npos ? std::string::npos : info.find(';', end) - end - 4,
                       value);
        else if (info == ".")
          info = "END=" + value;
        else
          info += ";END=" + value;
        line = joinTabs(cols, cols.size());
        m.mustRefuse = true;
        m.what = "INFO " + info;
        break;
      }
      case 5: {  // the line cut at any byte
        const std::string& whole = lines_[index];
        line = whole.substr(0, 1 + rng_.next(static_cast<std::uint32_t>(whole.size() - 1)));
        m.what = "cut to " + line;
        break;
      }
      default: {  // the file ends inside this line
        const std::string& whole = lines_[index];
        line = whole.substr(0, 1 + rng_.next(static_cast<std::uint32_t>(whole.size() - 1)));
        noNewline = true;
        m.what = "file ends in " + line;
        break;
      }
    }
    for (std::size_t i = 0; i < index; ++i) m.text += lines_[i] + "\n";
    m.text += line;
    if (noNewline) return m;
    m.text += "\n";
    for (std::size_t i = index + 1; i < lines_.size(); ++i) m.text += lines_[i] + "\n";
    return m;
  }

 private:
  Lcg rng_;
  std::vector<std::string> lines_;
  std::vector<std::size_t> data_;
};

// Writes `text` as `gz` (BGZF) with its .tbi; false when tabix refuses it.
bool writeIndexed(const TempDir& dir, const std::string& text, const std::string& gz) {
  const std::string plain = dir.write("mutant.vcf", text);
  return runCommand("bgzip -c " + plain + " > " + gz + " && tabix -f -p vcf " + gz + " 2>/dev/null").status == 0;
}

bool bcftoolsRefuses(const std::string& gz) {
  return runCommand("bcftools view -Ov -o /dev/null " + gz + " 2>/dev/null").status != 0;
}

// A run on the input at a fixed path: its exit, its error text and what it
// wrote, less the lines that name the time of the run.
struct Outcome {
  int status;
  std::string err, output;
};

// `text` without its lines that hold the run's time (a VCF header's
// command line).
std::string timeless(const std::string& text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    const std::string line = text.substr(at, nl - at);
    if (line.find("Date=") == std::string::npos) kept += line;
    at = nl;
  }
  return kept;
}

// Runs `runs` on mutants of `source` written to `gz` and judges each as
// the file's comment says; the unmutated file gives the baseline.
void judgeMutants(const TempDir& dir, const std::string& source, const std::string& gz, std::uint64_t seed,
                  const std::vector<std::function<Outcome()>>& runs) {
  const std::string text = commandOutput("zcat " + source);
  ASSERT_TRUE(writeIndexed(dir, text, gz));
  ASSERT_FALSE(bcftoolsRefuses(gz));
  std::vector<std::string> baselines;
  for (const auto& run : runs) {
    const Outcome o = run();
    ASSERT_EQ(o.status, 0) << o.err;
    baselines.push_back(o.output);
  }
  Mutator mutator(text, seed + seedShift());
  int judged = 0, unindexable = 0;
  const int count = mutantCount();
  for (int i = 0; i < count; ++i) {
    const Mutant m = mutator.next();
    SCOPED_TRACE("mutant " + std::to_string(i) + ", line " + std::to_string(m.line) + ": " + m.what);
    if (!writeIndexed(dir, m.text, gz)) {
      ++unindexable;
      continue;
    }
    if (!m.mustRefuse && !bcftoolsRefuses(gz)) continue;
    ++judged;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const Outcome o = runs[r]();
      const bool refused = o.status != 0 && o.err.find(gz) != std::string::npos;
      if (m.mustRefuse) {
        EXPECT_TRUE(refused) << "run " << r << ": " << o.status << " " << o.err;
        EXPECT_NE(o.err.find("line " + std::to_string(m.line)), std::string::npos) << "run " << r << ": " << o.err;
      } else if (!refused) {
        EXPECT_EQ(o.status, 0) << "run " << r << ": " << o.err;
        EXPECT_SAME_TEXT(o.output, baselines[r]) << "run " << r;
      }
    }
  }
  std::printf("%d of %d mutants judged, %d that tabix refused left out\n", judged, count, unindexable);
  // Most mutants are judged: the test is not passing on nothing.
  EXPECT_GE(judged, count / 2);
}

std::string joint(const std::string& name) { return std::string(KESTROVA_JOINT_FIXTURE) + "/" + name; }
std::string metricsVc(const std::string& name) { return std::string(KESTROVA_TEST_DATA) + "/algo/metrics/vc/" + name; }
std::string bamData(const std::string& name) { return std::string(KESTROVA_TEST_DATA) + "/readdata/bam/" + name; }

}  // namespace

TEST(MalformedVcfRunTest, GvcfMutantsThroughDARAreded) {
  TempDir dir("malformed_gvcf");
  const std::string gz = dir.file("S1.g.vcf.gz"), out = dir.file("joint.vcf");
  auto run = [&] {
    const ToolResult r = runTool(KESTROVA_BINARY, {"-r", joint("ref.fa"), "--algo", "DARAreded", "-v", gz, "-v",
                                                   joint("S2.g.vcf.gz"), "--emit_mode", "all", out});
    return Outcome{r.status, r.err, r.status == 0 ? timeless(readFile(out)) : ""};
  };
  judgeMutants(dir, joint("S1.g.vcf.gz"), gz, 11, {run});
}

TEST(MalformedVcfRunTest, VcfMutantsAsDbsnpAndThroughCollectVCMetrics) {
  TempDir dir("malformed_vcf");
  const std::string gz = dir.file("calls.vcf.gz"), out = dir.file("calls_out.vcf");
  auto genotyper = [&] {
    const ToolResult r = runTool(KESTROVA_BINARY, {"-r", bamData("ref.fa"), "-i", bamData("short.bam"), "--algo",
                                                   "Genotyper", "--dbsnp", gz, out});
    return Outcome{r.status, r.err, r.status == 0 ? timeless(readFile(out)) : ""};
  };
  auto metrics = [&] {
    const ToolResult r = runTool(KESTROVA_BINARY, {"-r", bamData("ref.fa"), "--algo", "CollectVCMetrics", "--vcf", gz,
                                                   "--dbsnp", metricsVc("dbsnp.vcf.gz"), dir.file("m")});
    std::string tables;
    if (r.status == 0)
      for (const char* suffix : {".variant_calling_summary_metrics", ".variant_calling_detail_metrics"})
        tables += timeless(readFile(dir.file(std::string("m") + suffix)));
    return Outcome{r.status, r.err, tables};
  };
  judgeMutants(dir, metricsVc("calls.vcf.gz"), gz, 23, {genotyper, metrics});
}
