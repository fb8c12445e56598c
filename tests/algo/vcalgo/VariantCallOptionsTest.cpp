// VariantCallOptionsTest.cpp: the callers' option rows, shared and their own,
// refuse a number without digits and one outside its range, each with the
// same message shape, in every caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vcall/CallerRunSetup.h"

TEST(VariantCallOptionsTest, NumbersWithoutDigitsOrOutOfRangeAreRefused) {
  struct Case {
    const char* algo;
    std::vector<std::string> words;
    const char* error;
  };
  const Case cases[] = {
      // Shared rows: a confidence without digits used to read as 0 and call
      // far more sites; heterozygosities are probabilities.
      {"Haplotyper", {"--call_conf", "abc"}, "Error: Haplotyper: Invalid call_conf value abc"},
      {"Germalyx", {"--emit_conf", "high"}, "Error: Germalyx: Invalid emit_conf value high"},
      {"Genotyper", {"--call_conf", ""}, "Error: Genotyper: Invalid call_conf value "},
      {"DARAreded", {"--emit_conf", "x"}, "Error: DARAreded: Invalid emit_conf value x"},
      {"Haplotyper", {"--snp_heterozygosity", "1.5"},
       "Error: Haplotyper: snp_heterozygosity val 1.5 is out of range [0, 1]"},
      {"Germalyx", {"--indel_heterozygosity", "-0.1"},
       "Error: Germalyx: indel_heterozygosity val -0.1 is out of range [0, 1]"},
      {"DARAreded", {"--snp_heterozygosity", "nan"}, "Error: DARAreded: Invalid snp_heterozygosity value nan"},
      // The callers' own rows; a range with an old message of its own keeps it.
      {"Haplotyper", {"--ploidy", "two"}, "Error: Haplotyper: Invalid ploidy value two"},
      {"Haplotyper", {"--min_map_qual", "q"}, "Error: Haplotyper: Invalid min_map_qual value q"},
      {"Haplotyper", {"--prune_factor", "x"}, "Error: Haplotyper: Invalid prune_factor value x"},
      {"Haplotyper", {"--coalign_hap", "yes"}, "Error: Haplotyper: Invalid coalign_hap value yes"},
      {"Haplotyper", {"--fg_min_snp_ratio", "2"},
       "Error: Haplotyper: fg_min_snp_ratio val 2 is out of range [0, 1]"},
      {"Haplotyper", {"--phmm_chunk_size", "99999999999"},
       "Error: Haplotyper: phmm_chunk_size val 99999999999 is out of range [-2147483648, 2147483647]"},
      {"Haplotyper", {"--ploidy", "99999999999"}, "Haplotyper: invalid ploidy 99999999999"},
      {"Germalyx", {"--min_base_qual_asm", "q"}, "Error: Germalyx: Invalid min_base_qual_asm value q"},
      {"Germalyx", {"--filter_chimeric_reads", "on"}, "Error: Germalyx: Invalid filter_chimeric_reads value on"},
      {"Germalyx", {"--max_alt_alleles", "all"}, "Error: Germalyx: Invalid max_alt_alleles value all"},
      {"Genotyper", {"--ploidy", "x"}, "Error: Genotyper: Invalid ploidy value x"},
      {"Genotyper", {"--var_type", "mnp"}, "Genotyper: unknown variant type mnp"},
      {"DARAreded", {"--max_alt_alleles", "many"}, "Error: DARAreded: Invalid max_alt_alleles value many"},
      {"DARAreded", {"--max_alt_alleles", "5x"}, "Error: DARAreded: Invalid max_alt_alleles value 5x"},
      {"DARAreded", {"--max_alt_alleles", "99999999999"}, "DARAreded: invalid max_alt_alleles 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algo) + " " + c.words[0] + " " + c.words[1]);
    // Options are read before any input is looked for.
    CallerRunSetup run(c.algo, false, false);
    std::vector<std::string> words = c.words;
    words.push_back("out.vcf");
    EXPECT_EQ(run.error(words), c.error);
  }
}

TEST(VariantCallOptionsTest, HelpListsEachCallersOptionsInItsOrder) {
  // The shared rows come first; a caller's own rows are placed among them.
  struct Case {
    const char* algo;
    const char* options;  // the options with help, in help order
  };
  const Case cases[] = {
      {"Haplotyper",
       "annotation dbsnp call_conf emit_conf emit_mode genotype_model given gq_bands min_base_qual "
       "pcr_indel_model phasing ploidy prune_factor trim_soft_clip"},
      {"Germalyx",
       "annotation dbsnp var_type call_conf emit_conf emit_mode filter_chimeric_reads genotype_model given "
       "gq_bands min_base_qual pcr_indel_model phasing ploidy prune_factor trim_adaptor trim_soft_clip model"},
      {"Genotyper", "annotation dbsnp var_type call_conf emit_conf emit_mode genotype_model min_base_qual ploidy given"},
      {"DARAreded", "annotation dbsnp vcf call_conf emit_conf emit_mode genotype_model max_alt_alleles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    CallerRunSetup run(c.algo, false, false);
    run.context.mode = kModeHelp;
    testing::internal::CaptureStderr();
    run.create({});
    const std::string help = testing::internal::GetCapturedStderr();
    std::string options;
    for (std::size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
      const std::size_t end = help.find_first_of(" \n", at);
      const std::string name = help.substr(at + 2, end - at - 2);
      at = end;
      if (name == "algo") continue;  // the usage line
      options += (options.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(options, c.options);
  }
}
