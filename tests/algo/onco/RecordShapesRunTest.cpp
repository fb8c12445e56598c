// RecordShapesRunTest.cpp: the tumor-normal callers (TNsnv, TNhaplotyper,
// TNhaplotyper2, Somalyx) and TNsv on the record-shapes fixture, all in one
// run per set: every spelling calls what plain calls, reads without bases add
// no evidence, the counted records change no call, and no evidence line of
// TNsv stands past its contig's end (a mate placed past chrB's end, reads
// running past it).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#if defined(KESTROVA_SHAPES_FIXTURE)
namespace {

// What one run writes, as text: each VCF's records, TNsnv's call_stats table
// and TNsv's two evidence files without their headers.
struct Outputs {
  std::map<std::string, std::string> texts;  // by output name
  std::string log;
};

const char* const kCallers[] = {"snv", "h1", "h2", "somalyx"};

std::string records(const std::string& vcf) { return commandOutput("bcftools view -H " + vcf); }

std::string evidence(const std::string& gz) { return commandOutput("gzip -dc " + gz + " | sed '/^#/d'"); }

Outputs runSet(const TempDir& dir, const std::string& input, const std::string& tag) {
  const std::string out = dir.file(tag);
  const std::string samples = " --tumor_sample TUMOR --normal_sample NORMAL ";
  CommandResult r = runCommand(std::string(KESTROVA_BINARY) + " -t 2 -r " + shapes::ref() + " -i " + input +
                               " --algo TNsnv" + samples + "--call_stats_out " + out + ".stats " + out + ".snv.vcf.gz" +
                               " --algo TNhaplotyper" + samples + out + ".h1.vcf.gz" +
                               " --algo TNhaplotyper2" + samples + out + ".h2.vcf.gz" +
                               " --algo Somalyx" + samples + out + ".somalyx.vcf.gz" +
                               " --algo TNsv" + samples + out + ".sv 2>&1");
  EXPECT_EQ(r.status, 0) << tag << ": " << r.out;
  Outputs o;
  o.log = r.out;
  for (const char* caller : kCallers) o.texts[caller] = records(out + "." + caller + ".vcf.gz");
  o.texts["call_stats"] = readFile(out + ".stats");
  o.texts["sv.data"] = evidence(out + ".sv.data.vcf.gz");
  o.texts["sv.mat"] = evidence(out + ".sv.mat.vcf.gz");
  return o;
}

// One run of each set, shared by the tests below.
const std::map<std::string, Outputs>& runs() {
  static TempDir dir("onco_shapes");
  static const std::map<std::string, Outputs> all = [] {
    std::map<std::string, Outputs> m;
    for (const std::string& set : shapes::validSets()) m[set] = runSet(dir, shapes::bam(set), set);
    m["respelled.cram"] = runSet(dir, shapes::cram("respelled"), "respelled_cram");
    return m;
  }();
  return all;
}

// A VCF record as a call: site, alleles, filter and each sample's genotype.
std::string calls(const std::string& text) {
  std::string out;
  for (const std::string& line : splitLines(text)) {
    const std::vector<std::string> f = tabFields(line);
    if (f.size() < 10) continue;
    out += f[0] + "\t" + f[1] + "\t" + f[3] + "\t" + f[4] + "\t" + f[6];
    for (std::size_t s = 9; s < f.size(); ++s) out += "\t" + f[s].substr(0, f[s].find(':'));
    out += "\n";
  }
  return out;
}

// The records outside lane 9 of chrA, where counted.bam adds its reads.
std::string awayFromCounted(const std::string& text) {
  std::string out;
  for (const std::string& line : splitLines(text)) {
    const std::vector<std::string> f = tabFields(line);
    if (f.size() > 1 && f[0] == "chrA" && std::stol(f[1]) > 9000 && std::stol(f[1]) <= 10000) continue;
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Before, TNsnv took made-up evidence from reads without bases (2,480 records
// instead of 65), every caller lost or changed calls over the respelled lanes
// (zero-length and P elements, =/X runs, leading and trailing deletions).
TEST(OncoRecordShapesRunTest, RespelledAndBaselessCallWhatPlainCalls) {
  const Outputs& plain = runs().at("plain");
  // The planted somatic SNVs of chrA's lanes are found.
  EXPECT_GT(splitLines(plain.texts.at("snv")).size(), 40u);
  for (const char* caller : {"h1", "h2", "somalyx"}) EXPECT_GT(splitLines(plain.texts.at(caller)).size(), 10u) << caller;
  for (const char* set : {"respelled", "respelled.cram", "baseless"})
    for (const auto& [name, text] : runs().at(set).texts) {
      SCOPED_TRACE(std::string(set) + " " + name);
      EXPECT_SAME_TEXT(text, plain.texts.at(name));
    }
  // The run says what it left out of base evidence.
  EXPECT_NE(runs().at("baseless").log.find("mapped reads stored without bases"), std::string::npos);
}

// The counted records lie away from every variant: no call changes. Two of
// them (ins_del, del_ins, reads of the normal) cover TNhaplotyper2's weak call
// at chrA:9138 and count there as the reads they are (its normal depth 18 ->
// 20); every record elsewhere is plain's byte for byte. TNsv's evidence is
// plain's too: before, a read whose mate is placed past chrB's end (6,000
// bases) gave a mate line at chrB:6501. No line of any set stands past its
// contig's end (reads run past chrB's end in counted.bam).
TEST(OncoRecordShapesRunTest, CountedRecordsChangeNoCallAndNoEvidenceLiesPastAContig) {
  const Outputs& plain = runs().at("plain");
  const Outputs& counted = runs().at("counted");
  for (const char* caller : kCallers) {
    SCOPED_TRACE(caller);
    EXPECT_SAME_TEXT(calls(counted.texts.at(caller)), calls(plain.texts.at(caller)));
    EXPECT_SAME_TEXT(awayFromCounted(counted.texts.at(caller)), awayFromCounted(plain.texts.at(caller)));
  }
  EXPECT_SAME_TEXT(counted.texts.at("call_stats"), plain.texts.at("call_stats"));

  std::map<std::string, long> lengths;
  for (const std::string& line : splitLines(readFile(shapes::ref() + ".fai"))) {
    const std::vector<std::string> f = tabFields(line);
    if (f.size() > 1) lengths[f[0]] = std::stol(f[1]);
  }
  for (const char* file : {"sv.data", "sv.mat"}) {
    SCOPED_TRACE(file);
    EXPECT_SAME_TEXT(counted.texts.at(file), plain.texts.at(file));
    for (const auto& [set, outputs] : runs())
      for (const std::string& line : splitLines(outputs.texts.at(file))) {
        const std::vector<std::string> f = tabFields(line);
        ASSERT_GT(f.size(), 1u) << set << ": " << line;
        if (f[0] == "*") continue;  // a mate line of a pair whose mate has no place
        ASSERT_TRUE(lengths.count(f[0])) << set << ": " << line;
        EXPECT_LE(std::stol(f[1]), lengths[f[0]]) << set << ": " << line;
      }
  }
}
#endif
