// SomalyxOptionsTest.cpp: Somalyx's segment read in-process: detector
// switches, syn mode and its environment override, value checks and their
// texts, repeated resources, and the file roles of each kind of run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/onco/somalyx/SomalyxOptions.h"

namespace onco::somalyx {
namespace {

// The words are split at whitespace, so no option value in these tests can hold a space. An empty
// string leaves only the algorithm's name in front, which is how the missing output is tested.
SomalyxOptions parse(const std::string& words, int mode = kModeNormal) {
  std::vector<std::string> w = {"Somalyx"};
  std::istringstream in(words);
  for (std::string s; in >> s;) w.push_back(s);
  // The pointers are taken only once `w` is complete: a later push_back could move the strings and
  // leave `argv` pointing at freed memory. `w` must also outlive the call below.
  std::vector<char*> argv;
  for (std::string& s : w) argv.push_back(s.data());
  // The closing null follows the convention of main's argv and is not counted: the count passed on
  // is `w.size()`.
  argv.push_back(nullptr);
  return parseSomalyxOptions("Somalyx", mode, nullptr, "kestrova", static_cast<int>(w.size()), argv.data());
}

// The failure's text, or "" when the words pass.
std::string failure(const std::string& words, int mode = kModeNormal) {
  // The parsed options are dropped, since only the text matters here. Callers compare it whole, so
  // a newline at its end counts: some messages carry one and others do not.
  try {
    parse(words, mode);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Sets or clears syndbgmode for one scope.
struct SynEnv {
  // A null value means "unset", which differs from an empty one. Scopes do not nest: the
  // destructor clears the variable rather than restoring an earlier value, so an inner scope's end
  // would clear it for the outer one too.
  explicit SynEnv(const char* value) {
    if (value) setenv("syndbgmode", value, 1);
    else unsetenv("syndbgmode");
  }
  ~SynEnv() { unsetenv("syndbgmode"); }
};

}  // namespace

TEST(SomalyxOptionsTest, DetectorSwitches) {
  SomalyxOptions o = parse("--disable_detector sv --enable_detector sv out.vcf.gz");
  EXPECT_FALSE(o.svDisabled);
  EXPECT_FALSE(o.snvDisabled);
  // The detector's name is matched whatever its case: the other rows write it as snv_indel.
  o = parse("--disable_detector SNV_INDEL out.vcf.gz");
  EXPECT_TRUE(o.snvDisabled);
  EXPECT_FALSE(o.svDisabled);
  // One word may name several detectors, separated by commas, and the both-off check sees their
  // combined effect.
  EXPECT_EQ(failure("--disable_detector sv,snv_indel out.vcf.gz"),
            "Somalyx: sv and snv_indel detectors cannot be both disabled\n");
  EXPECT_EQ(failure("--disable_detector sv --sv_solver out.vcf.gz"),
            "Somalyx: Cannot run --sv_solver when --disable_detector sv is on\n");
  EXPECT_EQ(failure("--disable_detector indel out.vcf.gz"), "Somalyx: Unknown detector indel\n");
  // --given turns SV off whatever the switches say, after the both-off check.
  o = parse("--enable_detector sv --given g.vcf.gz out.vcf.gz");
  EXPECT_TRUE(o.svDisabled);
  EXPECT_EQ(o.snvFiles.given, "g.vcf.gz");
  // SV still counts as on when the both-off check runs, so this passes although --given then turns
  // SV off as well.
  EXPECT_EQ(failure("--given g.vcf.gz --disable_detector snv_indel out.vcf.gz"), "");
}

TEST(SomalyxOptionsTest, SynModeDefaultsAndOverrides) {
  // Clearing the variable first keeps a value from the caller's shell from overriding the mode
  // that the words below ask for.
  SynEnv env(nullptr);
  SomalyxOptions o = parse("out.vcf.gz");
  EXPECT_EQ(o.param.syn_mode, 0);
  EXPECT_EQ(o.svMaskExt, 0);
  EXPECT_EQ(o.param.pcr_indel_model, 3);
  EXPECT_EQ(o.param.min_map_qual, 20);
  EXPECT_EQ(o.param.fg.fg_extend_softclip_thresh, -10);

  o = parse("--syn_mode out.vcf.gz");
  EXPECT_EQ(o.param.syn_mode, 4);
  // The bare switch gives the two blocks different values: 4 for the small variants, 1 for SV.
  EXPECT_EQ(o.svParam.syn_mode, 1);
  EXPECT_EQ(o.svMaskExt, 1000);
  EXPECT_EQ(o.param.pcr_indel_model, 0);
  // Syn mode lowers the mapping quality minimum from 20 to 6, and the value has to reach three
  // fields, which are checked one by one because each is stored separately.
  EXPECT_EQ(o.param.fg.min_map_qual, 6);
  EXPECT_EQ(o.param.active_min_map_qual, 6);
  EXPECT_EQ(o.param.min_map_qual, 6);
  EXPECT_EQ(o.param.max_error_per_read, 3.0);
  EXPECT_EQ(o.param.assemble_mode, 4);
  EXPECT_TRUE(o.param.noMapqCap());
  EXPECT_TRUE(o.param.ignoreNormalLodLoc());

  // Values given in words win over those syn mode brings: 10 replaces 6 in all three fields, 0
  // turns the cap setting back off, and 7 replaces the mask extension of 1000.
  o = parse("--syn_mode --min_map_qual 10 --no_mapq_cap 0 --sv_mask_ext 7 out.vcf.gz");
  EXPECT_EQ(o.param.fg.min_map_qual, 10);
  EXPECT_EQ(o.param.active_min_map_qual, 10);
  EXPECT_EQ(o.param.min_map_qual, 10);
  EXPECT_FALSE(o.param.noMapqCap());
  EXPECT_EQ(o.svMaskExt, 7);
}

TEST(SomalyxOptionsTest, SyndbgmodeEnvironment) {
  struct Case {
    const char* env;
    const char* words;
    int synMode;
    int maskExt;
    // Null marks a row that must parse. A row with a text never has its `synMode` and `maskExt`
    // read, so their zeros there mean nothing.
    const char* error;
  };
  // The variable beats the switch in both directions: "0" turns syn mode off despite --syn_mode,
  // and "2" turns it on without the switch. A mode set this way does not bring the mask extension
  // of 1000 that the bare switch does, so it stays 0 unless --sv_mask_ext gives one.
  const Case cases[] = {
      {"0", "--syn_mode --snv:syn_max_pv 0.5", 0, 0, nullptr},
      {"2", "--syn_mode", 2, 0, nullptr},
      {"2", "--sv_mask_ext 5", 2, 5, nullptr},
      {"5", "--syn_mode", 0, 0, "Error: Somalyx: syndbgmode val 5 is out of range [0, 4]\n"},
      {"abc", "", 0, 0, "Error: Somalyx: Invalid syndbgmode value abc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    // Declared inside the loop, so that each row's value is cleared before the next row sets its
    // own.
    SynEnv env(c.env);
    const std::string words = std::string(c.words) + " out.vcf.gz";
    if (c.error) {
      EXPECT_EQ(failure(words), c.error);
      continue;
    }
    SomalyxOptions o = parse(words);
    EXPECT_EQ(o.param.syn_mode, c.synMode);
    EXPECT_EQ(o.svMaskExt, c.maskExt);
  }
}

TEST(SomalyxOptionsTest, SynThresholdKeysOnlyInSynMode) {
  SynEnv env(nullptr);
  SomalyxOptions o = parse("--indel:chrx:syn_max_pv2 0.25 --snv:syn_min_tlod_lowmq 9 out.vcf.gz");
  // Outside syn mode the threshold words are still accepted, but the defaults stay: 0.05 rather
  // than 0.25, and 16.8 rather than 9.
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kIndelChrX][5], 0.05);
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kSnv][0], 16.8);
  o = parse("--syn_mode --indel:chrx:syn_max_pv2 0.25 --snv:syn_min_tlod_lowmq 9 out.vcf.gz");
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kIndelChrX][5], 0.25);
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kSnv][0], 9);
  // A key changes one set only: the SNV word above sets slot 0 of kSnv to 9, while slot 0 of
  // kIndel keeps its default.
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kIndel][0], 20.55);
  // A second segment's thresholds are its own: the first keeps its values.
  const SomalyxOptions second = parse("--syn_mode --indel:chrx:syn_max_pv2 0.5 out.vcf.gz");
  EXPECT_EQ(second.param.syn_thresholds.sets[SynThresholds::kIndelChrX][5], 0.5);
  EXPECT_EQ(o.param.syn_thresholds.sets[SynThresholds::kIndelChrX][5], 0.25);
  // A word that starts with a dash is still taken as the option's value, so -1 reaches the range
  // check instead of being read as an option.
  EXPECT_EQ(failure("--syn_mode --snv:chrx:syn_max_pv -1 out.vcf.gz"),
            "Error: Somalyx: snv:chrx:syn_max_pv val -1 is not a double >= 0");
}

TEST(SomalyxOptionsTest, ValueTexts) {
  SynEnv env(nullptr);
  struct Case {
    const char* words;
    const char* error;
  };
  // Text that does not parse as a whole ("1x", "abc", also "nan") is reported as an invalid value,
  // while a number that parses but lies outside its limits is reported with those limits. The
  // k-mer message shows the list without its leading plus: "+0" is reported as "0".
  const Case cases[] = {
      {"--phasing 2", "Error: Somalyx: phasing val 2 is out of range [0, 1]"},
      {"--min_tumor_lod -1", "Error: Somalyx: min_tumor_lod val -1 is not a double >= 0"},
      {"--min_tumor_lod nan", "Error: Somalyx: Invalid min_tumor_lod value nan"},
      {"--min_base_qual abc", "Error: Somalyx: Invalid min_base_qual value abc"},
      {"--min_base_qual 256", "Error: Somalyx: min_base_qual val 256 is out of range [0, 255]"},
      {"--phmm_chunk_size 1x", "Error: Somalyx: Invalid phmm_chunk_size value 1x"},
      {"--prune_factor -3", "Error: Somalyx: prune_factor val -3 is not an integer >= 0"},
      {"--sv_mask_ext -1", "Error: Somalyx: sv_mask_ext val -1 is not an integer >= 0"},
      {"--max_normal_alt_frac 1.5", "Error: Somalyx: max_normal_alt_frac val 1.5 is out of range [0, 1]"},
      // A minimum above its maximum, given or not.
      {"--min_isize 2000", "Error: Somalyx: min_isize 2000 is greater than max_isize 1000"},
      {"--MinSVSize 500 --MaxSVSize 400", "Error: Somalyx: MinSVSize 500 is greater than MaxSVSize 400"},
      {"--pcr_indel_model friendly", "Somalyx: invalid PCR indel model friendly"},
      {"--kmer_sizes 1x", "Somalyx: kmer size list 1x"},
      {"--kmer_sizes 10,,25", "Somalyx: kmer size list 10,,25"},
      {"--kmer_sizes +0", "Somalyx: kmer size list 0"},
      {"--no_such_option 1", "Somalyx: unknown option "},
      // The output word becomes the value: values are read before the words after them.
      {"--min_base_qual", "Error: Somalyx: Invalid min_base_qual value out.vcf.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // The output word is added to every row so that a missing output cannot be the failure seen.
    EXPECT_EQ(failure(std::string(c.words) + " out.vcf.gz"), c.error);
  }
}

TEST(SomalyxOptionsTest, AcceptedValues) {
  SynEnv env(nullptr);
  for (const char* word : {"none", "Hostile", "AGGRESSIVE", "conservative"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(failure(std::string("--pcr_indel_model ") + word + " out.vcf.gz"), "");
  }
  EXPECT_EQ(parse("--pcr_indel_model hostile out.vcf.gz").param.pcr_indel_model, 1);
  // A leading plus adds to the default sizes 10 and 25; without it, the list replaces them.
  EXPECT_EQ(parse("--kmer_sizes +30 out.vcf.gz").param.kmer_sizes, (std::vector<std::int32_t>{10, 25, 30}));
  EXPECT_EQ(parse("--kmer_sizes 15,35 out.vcf.gz").param.kmer_sizes, (std::vector<std::int32_t>{15, 35}));
  // Integers may be written in hexadecimal: 0x10 is 16.
  EXPECT_EQ(parse("--min_base_qual 0x10 out.vcf.gz").param.min_base_qual, 16);
  // min_maq_sv applies after min_map_qual, for the SV block only.
  SomalyxOptions o = parse("--min_maq_sv 30 --min_map_qual 10 out.vcf.gz");
  EXPECT_EQ(o.svParam.min_maq_sv, 30);
  EXPECT_TRUE(o.svParam.min_map_qual_set);
  EXPECT_EQ(o.param.min_map_qual, 10);
  o = parse("--MinSVSize 50 --max_isize 800 --trim_soft_clip --ann_entropy out.vcf.gz");
  EXPECT_EQ(o.svParam.MinSVSize, 50);
  EXPECT_TRUE(o.svParam.min_sv_size_set);
  // The `_set` flags tell a given value from a default: only MinSVSize was among the words, so
  // only its flag is up.
  EXPECT_FALSE(o.svParam.max_sv_size_set);
  EXPECT_EQ(o.svParam.max_isize, 800);
  EXPECT_EQ(o.param.trim_mode, 3);
  EXPECT_TRUE(o.param.ann_entropy);
  // Options accepted for compatibility and ignored.
  EXPECT_EQ(failure("--MinMutLen 5 --svtype DEL --isize_margin 3 out.vcf.gz"), "");
}

TEST(SomalyxOptionsTest, RepeatedResourcesAccumulate) {
  SomalyxOptions o = parse("--cosmic a.vcf --pon p1.vcf --cosmic b.vcf --pon p2.vcf --tumor_sample X "
                           "--tumor_sample T out.vcf.gz");
  EXPECT_EQ(o.snvFiles.cosmic, (std::vector<std::string>{"a.vcf", "b.vcf"}));
  EXPECT_EQ(o.snvFiles.pon, (std::vector<std::string>{"p1.vcf", "p2.vcf"}));
  // A sample name is a single value, so the last one given wins, and both the small-variant and
  // the SV block receive it.
  EXPECT_EQ(o.snvFiles.tumorSample, "T");
  EXPECT_EQ(o.svFiles[1], "T");
}

TEST(SomalyxOptionsTest, FlowErrors) {
  struct Case {
    const char* words;
    int mode;
    const char* error;
  };
  // These words are passed without an added output, because the number of plain words is itself
  // under test: with --merge_sv_data, a lone "a.vcf" is the output and leaves no parts to merge.
  const Case cases[] = {
      {"", kModeNormal, "Somalyx: missing output file"},
      {"a.vcf b.vcf", kModeNormal, "Somalyx: extra argument after output"},
      {"--merge a.vcf b.vcf", kModeNormal, "Somalyx: --merge must not have input reference or bam files"},
      {"--merge_sv_data a.vcf", kModePassthru, "Somalyx: no partial files for merge"},
      {"--sv_solver --pre_output p --sv_data_tmp_output d --sv_mate_tmp_output m o", kModeSharded,
       "Somalyx: --sv_solver and sharded mode are exclusive"},
      {"--sv_solver --pre_output p --sv_data_tmp_output d o", kModeNormal,
       "Somalyx: --sv_solver requires options --pre_output --sv_data_tmp_output --sv_mate_tmp_output"},
      {"--pre_output p --sv_data_tmp_output d --sv_mate_tmp_output m o", kModeSharded,
       "Somalyx: sharded mode doesn't need --pre_output\n"},
      {"--sv_data_tmp_output d o", kModeSharded,
       "Somalyx: sharded mode requires options --sv_data_tmp_output --sv_mate_tmp_output\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(failure(c.words, c.mode), c.error);
  }
}

TEST(SomalyxOptionsTest, FileRoles) {
  // A plain run leaves the small-variant output to a temporary.
  SomalyxOptions o = parse("out.vcf.gz");
  EXPECT_EQ(o.snvFiles.output, "");
  // In this run and the next, just one of `output` and `tempOutputName` is filled: --pre_output
  // supplies the first and so empties the second.
  EXPECT_EQ(o.snvFiles.tempOutputName, "out.vcf.gz_pre.vcf.gz");
  EXPECT_EQ(o.svFiles[2], "out.vcf.gz_sv.data");
  o = parse("--pre_output pre.vcf.gz out.vcf.gz");
  EXPECT_EQ(o.snvFiles.output, "pre.vcf.gz");
  EXPECT_EQ(o.snvFiles.tempOutputName, "");
  // Without SV the detector writes the output itself, whatever pre_output says.
  o = parse("--pre_output pre.vcf.gz --disable_detector sv out.vcf.gz");
  EXPECT_EQ(o.snvFiles.output, "out.vcf.gz");
  EXPECT_EQ(o.snvOutputPath, "out.vcf.gz");
  // A sharded run writes its part of the small variants to the output.
  o = parse("--sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz part.vcf.gz", kModeSharded);
  EXPECT_EQ(o.snvFiles.output, "part.vcf.gz");
  EXPECT_EQ(o.svDataPath, "d.vcf.gz");
  EXPECT_EQ(o.svFiles[3], "d.vcf.gz");
  EXPECT_EQ(o.svFiles[4], "m.vcf.gz");
  // With SV off a shard gathers no evidence, so the two evidence outputs that FlowErrors shows to
  // be required may be left out.
  EXPECT_EQ(parse("--disable_detector sv part.vcf.gz", kModeSharded).snvFiles.output, "part.vcf.gz");
  o = parse("--sv_solver --pre_output p.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz o.vcf.gz");
  // For the solver, `snvOutputPath` is the --pre_output file, whereas with SV off it is the output
  // word.
  EXPECT_EQ(o.snvOutputPath, "p.vcf.gz");
  EXPECT_EQ(o.svMatePath, "m.vcf.gz");
  o = parse("--merge_sv_mate out.vcf.gz a.vcf.gz b.vcf.gz", kModePassthru);
  EXPECT_EQ(o.mergeKind, SomalyxOptions::kMergeSvMate);
  // The first plain word is the merge's output; the rest are its parts, kept in the order given.
  EXPECT_EQ(o.partialFiles, (std::vector<std::string>{"a.vcf.gz", "b.vcf.gz"}));
}

TEST(SomalyxOptionsTest, RecordedCommandLine) {
  // The "kestrova" comes from the name `parse` passes in, and "--algo" is added by the parser, as
  // it is not among the words. The double quotes are part of the recorded value.
  EXPECT_EQ(parse("--tumor_sample T out.vcf.gz").snvFiles.commandLine,
            "\"kestrova --algo Somalyx --tumor_sample T out.vcf.gz\"");
}

}  // namespace onco::somalyx
