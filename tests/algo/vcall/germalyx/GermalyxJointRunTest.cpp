// GermalyxJointRunTest.cpp: Germalyx gVCFs with breakend alleles, as bcftools
// reads them and covering the genome as the Haplotyper's do, and joint
// genotyped by DARAreded: breakends shared by samples merged into one allele
// with one BNDHAP, private ones kept, every sample genotyped.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string x; std::getline(in, x, sep);) out.push_back(x);
  if (!text.empty() && text.back() == sep) out.push_back("");
  return out;
}

// Standard error of bcftools reading the whole file: empty for a sound file.
std::string bcftoolsComplaints(const std::string& vcf) {
  return commandOutput("bcftools view " + vcf + " 2>&1 >/dev/null");
}

// One line per contig, "name last", when the records cover every position
// from 1 on exactly once and in order; a "gap/overlap" line at any fault.
std::string coverage(const std::string& vcf) {
  return commandOutput("bcftools query -f '%CHROM %POS %END\\n' " + vcf +
                       " | awk '$1 != c { if (c != \"\") print c, n; c = $1; n = 0 }"
                       " $2 != n + 1 { print \"gap/overlap\", $0, n } { n = $3 } END { print c, n }'");
}

// A breakend record of one file at one position: its ALTs and BNDHAP values
// (parallel), and each sample's GT and AD.
struct Site {
  std::vector<std::string> alts, bndHaps, gts, ads;
  std::string svtype;
};

Site siteAt(const std::string& vcf, const std::string& region) {
  const std::string line =
      commandOutput("bcftools query -r " + region + " -f '%ALT\\t%INFO/SVTYPE\\t%INFO/BNDHAP\\t[%GT %AD\\t]\\n' " + vcf);
  Site s;
  const std::vector<std::string> f = split(line.substr(0, line.find('\n')), '\t');
  if (f.size() < 3) return s;
  s.alts = split(f[0], ',');
  s.svtype = f[1];
  s.bndHaps = split(f[2], ',');
  for (std::size_t i = 3; i < f.size(); ++i) {
    if (f[i].empty()) continue;
    s.gts.push_back(f[i].substr(0, f[i].find(' ')));
    s.ads.push_back(f[i].substr(f[i].find(' ') + 1));
  }
  return s;
}

// The ALT of a site that is a single breakend (one only), and its BNDHAP.
std::pair<std::string, std::string> breakendOf(const Site& s) {
  std::pair<std::string, std::string> out;
  for (std::size_t i = 0; i < s.alts.size(); ++i) {
    const std::string& a = s.alts[i];
    if (a.front() != '.' && a.back() != '.') continue;
    EXPECT_TRUE(out.first.empty()) << "more than one breakend";
    out = {a, i < s.bndHaps.size() ? s.bndHaps[i] : ""};
  }
  return out;
}

class GermalyxJointRunTest : public ::testing::Test {
 protected:
  // Three samples of the translocation fixture, each called alone into a
  // gVCF: S1 as the single-sample tests have it (the junction and the
  // adaptor read-through of short fragments); S2 with its own reads over the
  // same junction and without those fragments; S3 without the translocation.
  static void SetUpTestSuite() {
    dir_ = new TempDir("germalyx_joint");
    const std::string script =
        std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/vcall/germalyx/make_breakend_fixture.py " +
        dir_->file("bnd");
    commandOutput(script);
    commandOutput(script + " --sample S2 --seed 4 --no_adaptor");
    commandOutput(script + " --sample S3 --seed 3 --no_adaptor --no_translocation");
    for (const char* s : {"S1", "S2", "S3"}) call("Germalyx", s, std::string(s) + ".g.vcf.gz");
    call("Haplotyper", "S1", "S1.h.g.vcf.gz");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static void call(const std::string& algo, const std::string& sample, const std::string& out) {
    std::vector<std::string> args{"-t", "2", "-r", file("bnd/ref.fa"), "-i", file("bnd/" + sample + ".bam"),
                                  "--algo", algo, "--emit_mode", "gvcf"};
    if (algo == "Germalyx") args.insert(args.end(), {"--var_type", "all"});
    args.push_back(file(out));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // DARAreded over the gVCFs `inputs` into `out`; fails on a bad status.
  static void joint(const std::vector<std::string>& inputs, const std::string& out) {
    std::vector<std::string> args{"-t", "2", "-r", file("bnd/ref.fa"), "--algo", "DARAreded"};
    for (const std::string& in : inputs) args.insert(args.end(), {"-v", file(in)});
    args.push_back(file(out));
    ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }

  static TempDir* dir_;
};

TempDir* GermalyxJointRunTest::dir_ = nullptr;

}  // namespace

TEST_F(GermalyxJointRunTest, GvcfWithBreakendsIsSoundAndCoversEveryPositionAsTheHaplotypersDoes) {
  const std::string haplotyper = coverage(file("S1.h.g.vcf.gz"));
  EXPECT_EQ(haplotyper, "c1 3000\nc2 2000\n");
  for (const char* s : {"S1", "S2", "S3"}) {
    SCOPED_TRACE(s);
    const std::string gvcf = file(std::string(s) + ".g.vcf.gz");
    EXPECT_EQ(bcftoolsComplaints(gvcf), "");
    EXPECT_EQ(coverage(gvcf), haplotyper);
  }
  // The breakend records keep <NON_REF> last, with an empty BNDHAP for it.
  for (const char* region : {"c1:1501", "c2:601", "c1:2401", "c1:2480"}) {
    SCOPED_TRACE(region);
    const Site s = siteAt(file("S1.g.vcf.gz"), region);
    ASSERT_FALSE(s.alts.empty());
    EXPECT_EQ(s.alts.back(), "<NON_REF>");
    EXPECT_EQ(s.svtype, "BND");
    ASSERT_EQ(s.bndHaps.size(), s.alts.size());
    EXPECT_EQ(s.bndHaps.back(), "");
  }
  // S3 carries no breakend at all.
  EXPECT_EQ(commandOutput("bcftools query -i 'INFO/SVTYPE=\"BND\"' -f '%POS\\n' " + file("S3.g.vcf.gz")), "");
}

TEST_F(GermalyxJointRunTest, SharedBreakendsMergeIntoOneAlleleAndPrivateOnesStayTheirOwn) {
  joint({"S1.g.vcf.gz", "S2.g.vcf.gz", "S3.g.vcf.gz"}, "joint.vcf.gz");
  const std::string out = file("joint.vcf.gz");
  EXPECT_EQ(bcftoolsComplaints(out), "");
  EXPECT_EQ(commandOutput("bcftools query -l " + out), "S1\nS2\nS3\n");

  // Both sides of the junction are called in S1 and S2 from breakend
  // haplotypes of different lengths. The site keeps the longer allele (S1's
  // here) and the part of its BNDHAP that both haplotypes share from the
  // anchored side: the end of the sequence after c1 (a trailing breakend),
  // its start before c2 (a leading one); the CIGAR keeps the clipped bases.
  struct Shared {
    const char* region;
    bool trailing;
  };
  for (const Shared& sh : {Shared{"c1:1501", true}, Shared{"c2:601", false}}) {
    SCOPED_TRACE(sh.region);
    const auto [alt1, hap1] = breakendOf(siteAt(file("S1.g.vcf.gz"), sh.region));
    const auto [alt2, hap2] = breakendOf(siteAt(file("S2.g.vcf.gz"), sh.region));
    ASSERT_GT(alt1.size(), alt2.size());
    ASSERT_NE(alt1, alt2);
    const std::string seq1 = hap1.substr(0, hap1.find('|')), seq2 = hap2.substr(0, hap2.find('|'));
    std::size_t shared = 0;
    while (shared < seq1.size() && shared < seq2.size() &&
           (sh.trailing ? seq1[seq1.size() - 1 - shared] == seq2[seq2.size() - 1 - shared]
                        : seq1[shared] == seq2[shared]))
      ++shared;
    // Haplotypes of different lengths, so the merged value is cut.
    ASSERT_LT(shared, seq1.size());
    const std::string clipped = std::to_string(alt1.size() - 2) + "S";
    const std::string expected =
        sh.trailing ? seq1.substr(seq1.size() - shared) + "|" + std::to_string(shared) + "M" + clipped
                    : seq1.substr(0, shared) + "|" + clipped + std::to_string(shared) + "M";

    const Site s = siteAt(out, sh.region);
    EXPECT_EQ(s.svtype, "BND");
    const auto [alt, hap] = breakendOf(s);
    EXPECT_EQ(alt, alt1);
    EXPECT_EQ(hap, expected);
    ASSERT_EQ(s.bndHaps.size(), s.alts.size());
    // S1 and S2 carry it with reads for it, S3 does not.
    std::size_t k = 1;
    while (k <= s.alts.size() && s.alts[k - 1] != alt) ++k;
    const std::string allele = std::to_string(k);
    ASSERT_EQ(s.gts.size(), 3u);
    for (int i : {0, 1}) {
      EXPECT_NE(split(s.gts[i], '/'), (std::vector<std::string>{"0", "0"})) << i;
      EXPECT_TRUE(s.gts[i].find(allele) != std::string::npos) << s.gts[i];
      EXPECT_GT(std::stoi(split(s.ads[i], ',').at(k)), 0) << s.ads[i];
    }
    EXPECT_EQ(s.gts[2].find(allele), std::string::npos) << s.gts[2];
    EXPECT_EQ(split(s.ads[2], ',').at(k), "0");
  }

  // The adaptor read-through is S1's own: as S1 called it, and the others
  // genotyped as reference there.
  for (const char* region : {"c1:2401", "c1:2480"}) {
    SCOPED_TRACE(region);
    const Site s = siteAt(out, region);
    EXPECT_EQ(breakendOf(s), breakendOf(siteAt(file("S1.g.vcf.gz"), region)));
    EXPECT_EQ(s.svtype, "BND");
    EXPECT_EQ(s.gts, (std::vector<std::string>{"0/1", "0/0", "0/0"}));
  }

  // The longer allele is placed first whatever the order of the inputs.
  joint({"S2.g.vcf.gz", "S3.g.vcf.gz", "S1.g.vcf.gz"}, "reordered.vcf.gz");
  const std::string sites = "bcftools query -f '%CHROM %POS %REF %ALT %INFO/SVTYPE %INFO/BNDHAP\\n' ";
  EXPECT_SAME_TEXT(commandOutput(sites + file("reordered.vcf.gz")), commandOutput(sites + out));
}

TEST_F(GermalyxJointRunTest, BreakendsToDifferentPartnersAtOnePositionStaySeparateAlleles) {
  // S4: S2 with its breakend after c1:1501 leading elsewhere (other bases
  // after the anchor, the same haplotype before it).
  std::string text = commandOutput("zcat " + file("S2.g.vcf.gz"));
  const std::string header = "\tFORMAT\tS2\n";
  ASSERT_NE(text.find(header), std::string::npos);
  text.replace(text.find(header), header.size(), "\tFORMAT\tS4\n");
  const std::size_t at = text.find("\nc1\t1501\t");
  ASSERT_NE(at, std::string::npos);
  std::size_t alt = at + 1;
  for (int i = 0; i < 4; ++i) alt = text.find('\t', alt) + 1;
  ASSERT_EQ(text[alt], 'T');
  for (std::size_t i = alt + 1; text[i] != '.'; ++i) text[i] = "CGTA"[std::string("ACGT").find(text[i])];
  const std::string s4 = file("S4.g.vcf");
  writeFile(s4, text);
  commandOutput("bgzip -f " + s4 + " && tabix -p vcf " + s4 + ".gz");
  const auto [alt1, hap1] = breakendOf(siteAt(file("S1.g.vcf.gz"), "c1:1501"));
  const auto [alt4, hap4] = breakendOf(siteAt(file("S4.g.vcf.gz"), "c1:1501"));

  joint({"S1.g.vcf.gz", "S4.g.vcf.gz"}, "partners.vcf.gz");
  const std::string out = file("partners.vcf.gz");
  EXPECT_EQ(bcftoolsComplaints(out), "");
  const Site s = siteAt(out, "c1:1501");
  // Longest first, each with its own BNDHAP, then the SNP of the other
  // haplotype; each sample carries its own breakend.
  const std::string snp = siteAt(file("S1.g.vcf.gz"), "c1:1501").alts.at(1);
  EXPECT_EQ(s.alts, (std::vector<std::string>{alt1, alt4, snp}));
  EXPECT_EQ(s.bndHaps, (std::vector<std::string>{hap1, hap4, ""}));
  EXPECT_EQ(s.svtype, "BND");
  ASSERT_EQ(s.gts.size(), 2u);
  EXPECT_EQ(s.gts[0], "1/3");
  EXPECT_EQ(s.gts[1], "2/3");
}
