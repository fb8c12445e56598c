// GermalyxTest.cpp: the Germalyx options, their defaults and errors, the
// variant types and the chimeric-read filter they imply, phasing in every
// emit mode, and help. Whole runs are in GermalyxRunTest.cpp.
#include "algo/vcall/germalyx/Germalyx.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "algo/vcall/CallerRunSetup.h"
#include "testutil/Argv.h"

namespace {

// The Genotyper fixture's reference and S1, building Germalyx (or the
// algorithm named) with an output name after the options.
struct RunSetup : CallerRunSetup {
  RunSetup() : CallerRunSetup("Germalyx", true, true, {"S1"}) { trailing = {"out.vcf"}; }
};

// The cast is unchecked, so pass only an algorithm created under the name Germalyx. The reference
// points into the object the unique_ptr owns and is valid no longer than that.
const Germalyx& germalyx(const std::unique_ptr<Algo>& a) { return *static_cast<const Germalyx*>(a.get()); }

}  // namespace

// Creates both algorithms from one setup without any options, so a difference between p and q
// comes from the algorithms' own defaults.
TEST(GermalyxTest, DefaultsDifferFromTheHaplotypersWhereTheyShould) {
  RunSetup run;
  std::unique_ptr<Algo> g = run.create({});
  std::unique_ptr<Algo> h = run.create({}, "Haplotyper");
  const Haplotyper::Param& p = germalyx(g).param();
  const Haplotyper::Param& q = static_cast<const Haplotyper&>(*h).param();
  EXPECT_EQ(g->name(), "Germalyx");
  EXPECT_EQ(p.assemble_mode, 8);
  EXPECT_EQ(q.assemble_mode, 1);
  EXPECT_EQ(p.min_base_qual_asm, 6);
  EXPECT_EQ(p.min_base_qual, 10);
  // The bits are those the option table below sets: 1 for --trim_soft_clip, 2 for --trim_adaptor.
  // Germalyx thus starts with neither, while the Haplotyper trims adaptors by default.
  EXPECT_EQ(p.clip_flags, 0u);
  EXPECT_EQ(q.clip_flags, 2u);
  EXPECT_EQ(p.trim_str_errors, 0);
  EXPECT_FALSE(p.centred_extents);
  EXPECT_TRUE(q.centred_extents);
  EXPECT_TRUE(p.trim_extend_deletions);
  EXPECT_FALSE(q.trim_extend_deletions);
  // A sum of bits, 1 for snp and 2 for indel; bnd would add 8.
  EXPECT_EQ(germalyx(g).varTypes, 3);
  // snp,indel: chimeric reads are filtered.
  EXPECT_EQ(p.read_status_mask, 65536u);
  // Diploid: phased in variant mode too (the Haplotyper only in gvcf mode).
  EXPECT_NE(p.phasing, 0);
  // The annotation set has to agree with the phasing parameter, so both are checked: PID and PGT
  // are present for Germalyx and PID is absent from the Haplotyper.
  EXPECT_EQ(germalyx(g).formatAnnotations.count("PID"), 1u);
  EXPECT_EQ(germalyx(g).formatAnnotations.count("PGT"), 1u);
  EXPECT_EQ(static_cast<const Haplotyper&>(*h).formatAnnotations.count("PID"), 0u);
}

// Each row builds a new algorithm from its words and compares six resulting values, so an option
// that disturbs a neighbouring parameter shows up as well.
TEST(GermalyxTest, OptionValues) {
  RunSetup run;
  struct Case {
    std::vector<std::string> words;
    // Bits 1 (snp), 2 (indel) and 8 (bnd) added up: "SNP,Bnd" gives 1 + 8 = 9 and "all" gives 1 +
    // 2 + 8 = 11. Case does not matter.
    std::int32_t varTypes;
    // The mask is 65536 when chimeric reads are filtered and 0 when they are kept. An explicit 0
    // or 1 decides; without one, or with -1, the filter is on unless bnd is among the types. In
    // clipFlags both trim options together give 2 + 1 = 3.
    std::uint32_t statusMask, clipFlags;
    std::int32_t minBaseQual, minBaseQualAsm, strErrors;
  };
  const Case cases[] = {
      {{"--var_type", "SNP,Bnd"}, 9, 0, 0, 10, 6, 0},
      {{"--var_type", "ALL"}, 11, 0, 0, 10, 6, 0},
      {{"--var_type", "all"}, 11, 0, 0, 10, 6, 0},
      {{"--var_type", "bnd", "--var_type", "indel"}, 2, 65536, 0, 10, 6, 0},  // the last one counts
      {{"--var_type", "snp,indel"}, 3, 65536, 0, 10, 6, 0},
      {{"--var_type", "bnd", "--filter_chimeric_reads", "1"}, 8, 65536, 0, 10, 6, 0},
      {{"--filter_chimeric_reads", "0"}, 3, 0, 0, 10, 6, 0},
      {{"--filter_chimeric_reads", "-1"}, 3, 65536, 0, 10, 6, 0},  // as if absent
      {{"--var_type", "bnd", "--filter_chimeric_reads", "-1"}, 8, 0, 0, 10, 6, 0},
      {{"--trim_adaptor"}, 3, 65536, 2, 10, 6, 0},
      {{"--trim_adaptor", "--trim_soft_clip"}, 3, 65536, 3, 10, 6, 0},
      {{"--trim_soft_clip"}, 3, 65536, 1, 10, 6, 0},
      {{"--min_base_qual", "20"}, 3, 65536, 0, 20, 6, 0},
      {{"--min_base_qual_asm", "255", "--trim_str_errors", "2"}, 3, 65536, 0, 10, 255, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::unique_ptr<Algo> a = run.create(c.words);
    const Haplotyper::Param& p = germalyx(a).param();
    EXPECT_EQ(germalyx(a).varTypes, c.varTypes);
    EXPECT_EQ(p.read_status_mask, c.statusMask);
    EXPECT_EQ(p.clip_flags, c.clipFlags);
    EXPECT_EQ(p.min_base_qual, c.minBaseQual);
    EXPECT_EQ(p.min_base_qual_asm, c.minBaseQualAsm);
    EXPECT_EQ(p.trim_str_errors, c.strErrors);
  }
  // Switching phasing off must also take its annotation out of the output format, not just clear
  // the parameter.
  std::unique_ptr<Algo> off = run.create({"--phasing", "0"});
  EXPECT_EQ(germalyx(off).formatAnnotations.count("PID"), 0u);
  // With no --phasing given, a haploid sample quietly turns phasing off. Asking for it explicitly
  // at ploidy 1 is an error instead, as the error table below expects.
  std::unique_ptr<Algo> haploid = run.create({"--ploidy", "1"});
  EXPECT_EQ(germalyx(haploid).param().phasing, 0);
  EXPECT_EQ(germalyx(haploid).formatAnnotations.count("PGT"), 0u);
}

// Compares whole messages, so the algorithm's name, the option and the offending value are all
// fixed by the test.
TEST(GermalyxTest, OptionErrorTexts) {
  RunSetup run;
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // "all" counts only as the entire value and is an unknown type inside a list. A trailing comma
  // leaves an empty last type, hence the message that ends in a space. The quality limits sit just
  // outside 0 to 255; 255 itself is accepted in the table above.
  const Case cases[] = {
      {{"--var_type", "snp,all"}, "Germalyx: unknown variant type all"},
      {{"--var_type", "snp,"}, "Germalyx: unknown variant type "},
      {{"--var_type", "mnp"}, "Germalyx: unknown variant type mnp"},
      {{"--min_base_qual_asm", "256"}, "Germalyx: invalid min_base_qual_asm 256"},
      {{"--min_base_qual_asm", "-1"}, "Germalyx: invalid min_base_qual_asm -1"},
      {{"--min_base_qual", "256"}, "Germalyx: invalid min_base_qual 256"},
      // Phasing is asked for in every emit mode, so it needs a diploid sample in every one.
      {{"--ploidy", "1", "--phasing", "1"}, "Germalyx: phasing is only support for diploid samples"},
      {{"--ploidy", "1", "--phasing", "1", "--emit_mode", "all"},
       "Germalyx: phasing is only support for diploid samples"},
  };
  for (const Case& c : cases) EXPECT_EQ(run.error(c.words), c.error) << testing::PrintToString(c.words);
  // The Haplotyper has none of these options.
  for (const char* option : {"--var_type", "--trim_str_errors", "--min_base_qual_asm", "--filter_chimeric_reads"}) {
    // A new setup for each option keeps one rejected command line from affecting the next.
    RunSetup plain;
    // gtest allows one stderr capture at a time, so each pass must end this one with
    // GetCapturedStderr before the next begins. The text itself is discarded, since only the
    // exception matters here.
    testing::internal::CaptureStderr();
    try {
      plain.create({option, "1"}, "Haplotyper");
      ADD_FAILURE() << option;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Haplotyper: unknown option");
    }
    testing::internal::GetCapturedStderr();
  }
}

// In help mode create() needs no inputs or output name: the algorithm's name is the only argument,
// and the help text goes to stderr.
TEST(GermalyxTest, HelpListsItsOwnOptions) {
  AlgoContext context;
  context.mode = kModeHelp;
  std::vector<std::string> words{"Germalyx"};
  std::vector<char*> argv = argvOf(words);
  testing::internal::CaptureStderr();
  std::unique_ptr<Algo> algo = AlgoRegistry::instance().find("Germalyx")->create(&context, 1, argv.data());
  const std::string help = testing::internal::GetCapturedStderr();
  // Comparing everything before --annotation fixes the usage text and also requires --annotation
  // to be the first option listed.
  EXPECT_EQ(help.substr(0, help.find("      --annotation")),
            "Usage for Germalyx:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo Germalyx [algo_options] output.vcf[.gz]\n\nOptions for Germalyx:\n");
  const std::size_t dbsnp = help.find("  -d, --dbsnp");
  const std::size_t varType = help.find("      --var_type        Variant types to call: comma separated list of\n"
                                        "                        snp, indel or bnd (default: snp,indel)\n");
  // Needed before the order check: a failed find gives npos, the largest size_t, and dbsnp < npos
  // would hold for a missing entry.
  ASSERT_NE(varType, std::string::npos);
  EXPECT_LT(dbsnp, varType);
  EXPECT_NE(help.find("      --phasing         Disable/enable phasing: 0 or 1 (default: 1)\n"
                      "                        (applicable only to diploid samples)\n"),
            std::string::npos);
  const std::size_t adaptor = help.find("      --trim_adaptor    Trim off adaptor bases\n");
  ASSERT_NE(adaptor, std::string::npos);
  EXPECT_LT(adaptor, help.find("--trim_soft_clip"));
  EXPECT_NE(help.find("--filter_chimeric_reads"), std::string::npos);
  EXPECT_EQ(help.find("trim_str_errors"), std::string::npos);  // no help text
}
