// RunFixtures.h: what the run tests of every algorithm share (the two-copies,
// input-clash, part-names and unpaired-mate-bits sweeps): the paths of each
// family's fixture, a kestrova run that makes an input, the inputs that other
// runs make, built once per test process on first use, the algorithms the
// tool lists and the text of an output that compares between runs. Only
// algo_tests is given the fixture definitions these read.
#pragma once
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/metrics/ContaminationSim.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using Words = std::vector<std::string>;

inline const std::string kData = KESTROVA_TEST_DATA;
inline std::string genotyper(const std::string& name) { return std::string(KESTROVA_GENOTYPER_FIXTURE) + "/" + name; }
inline std::string joint(const std::string& name) { return std::string(KESTROVA_JOINT_FIXTURE) + "/" + name; }
inline std::string realign(const std::string& name) { return std::string(KESTROVA_REALIGN_FIXTURE) + "/" + name; }
inline std::string varcal(const std::string& name) { return std::string(KESTROVA_VARCAL_FIXTURE) + "/" + name; }
inline std::string sv(const std::string& name) { return std::string(KESTROVA_SV_FIXTURE) + "/" + name; }
inline std::string somatic(const std::string& name) { return std::string(KESTROVA_SOMATIC_FIXTURE) + "/" + name; }
inline std::string tnmodel(const std::string& name) { return std::string(KESTROVA_TN_FIXTURE) + "/" + name; }
inline std::string tncnv(const std::string& name) { return std::string(KESTROVA_TNCNV_FIXTURE) + "/" + name; }
inline std::string training(const std::string& name) {
  return std::string(KESTROVA_MODEL_TRAINING_FIXTURE) + "/" + name;
}
// Dedup's simulated reads.
inline const std::string kDedupReads = kData + "/algo/dedup/sim.bam";

// The folder of the inputs that other runs make, one per test process. No
// test names a file here as an output of the run it checks.
inline const TempDir& madeInputs() {
  static const TempDir dir("run_inputs");
  return dir;
}

// Runs kestrova to make an input; throws when the run fails, so the test
// that needed it stops there.
inline std::string make(const Words& args, const std::string& output) {
  const ToolResult r = runTool(KESTROVA_BINARY, args);
  if (r.status != 0) throw std::runtime_error("making " + output + " failed:\n" + r.err);
  return output;
}

inline Words with(Words words, const Words& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The words with "@" (alone or starting a path) turned into `folder`.
inline Words inFolder(const Words& words, const std::string& folder) {
  Words out;
  for (const std::string& w : words) out.push_back(w.starts_with("@") ? folder + w.substr(1) : w);
  return out;
}

// `text` as a parameterised test's name, which takes only letters, digits
// and '_': every other character turned into '_'.
inline std::string asTestName(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return text;
}

// The algorithms `kestrova --help algo` lists (the hidden ones are not); none
// when the listing has no heading.
inline std::vector<std::string> listedAlgorithms() {
  const ToolResult r = runTool(KESTROVA_BINARY, {"--help", "algo"});
  const std::string text = r.out + r.err, heading = "Available algos:\n";
  const std::size_t start = text.find(heading);
  std::vector<std::string> names;
  if (start == std::string::npos) return names;
  // The names follow the heading, one a line, up to the first other line.
  std::istringstream listing(text.substr(start + heading.size()));
  for (std::string line; std::getline(listing, line) && line.starts_with("  ");) names.push_back(line.substr(2));
  return names;
}

inline bool isIndex(const std::string& name) {
  for (const char* suffix : {".tbi", ".bai", ".idx", ".csi", ".crai"})
    if (name.ends_with(suffix)) return true;
  return false;
}

// An output's decoded text as it compares between runs: the lines that
// repeat the command line left out (they name the run's own files, which
// differ between runs), the run's folder masked as "@".
inline std::string comparableText(const std::string& text, const std::string& folder) {
  std::string kept;
  for (std::string& line : splitLines(text)) {
    if (line.find("--algo") != std::string::npos) continue;
    for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.replace(at, folder.size(), "@");
    kept += line + "\n";
  }
  return kept;
}

inline Words tumorNormal(const char* algo) {
  return {algo, "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
}

// TNsv's evidence files of the SV fixture ("data" or "mate"), as SVSolver and
// Somalyx's solver read them.
inline const std::string& svEvidence(const std::string& which) {
  static const std::map<std::string, std::string> files = [] {
    make(with({"-r", sv("ref.fa"), "-i", sv("tumor.bam"), "-i", sv("normal.bam"), "--algo"},
              with(tumorNormal("TNsv"), {madeInputs().file("sv")})),
         madeInputs().file("sv.data.vcf.gz"));
    return std::map<std::string, std::string>{{"data", madeInputs().file("sv.data.vcf.gz")},
                                              {"mate", madeInputs().file("sv.mat.vcf.gz")}};
  }();
  return files.at(which);
}

// Dedup's read scores.
inline const std::string& scoreInfo() {
  static const std::string score = make({"-i", kDedupReads, "--algo", "LocusCollector", madeInputs().file("score.gz")},
                                        madeInputs().file("score.gz"));
  return score;
}

// VarCal's words for the fixture's calls, writing `tranches` and `out`; and
// its recalibration and tranches, as ApplyVarCal reads them.
inline const char kVarCalResource[] = "truth,known=true,training=true,truth=true,prior=15";
inline Words varCalWords(const std::string& tranches, const std::string& out) {
  return {"VarCal", "-v", varcal("calls.vcf.gz"), "--resource", varcal("truth.vcf.gz"), "--resource_param",
          kVarCalResource, "--annotation", "QD", "--annotation", "MQ", "--annotation", "FS", "--annotation", "SOR",
          "--max_mq", "60", "--tranches_file", tranches, out};
}
inline const std::string& varCalRecal() {
  static const std::string recal =
      make(with({"-r", varcal("ref.fa"), "--algo"},
                varCalWords(madeInputs().file("snp.tranches"), madeInputs().file("recal.vcf.gz"))),
           madeInputs().file("recal.vcf.gz"));
  return recal;
}
inline std::string varCalTranches() {
  varCalRecal();  // the same run writes them
  return madeInputs().file("snp.tranches");
}

// TNModelTrain's parameters for the tumor-normal fixture, its outputs in
// `dir`. The tuning file lists the training's shuffled splits; ten trees are
// enough.
inline std::string tnModelParams(const std::string& dir) {
  return "{\"TruthVCF\": \"" + tnmodel("truth.vcf.gz") + "\", \"InputVCF\": \"" + tnmodel("calls.vcf.gz") +
         "\", \"Model_Params_File\": \"" + dir + "/out.model\", \"Tuning_Info\": \"" + dir +
         "/tuning.txt\", \"FeaturesSNP\": \"QUAL,DP,QD,FS,MQ,AD<1>[1]/DP,AF<1>\", "
         "\"FeaturesINDEL\": \"QD,FS,MQ,AD<1>[1]/DP<1>,DP\", "
         "\"Preset_Params\": {\"max_num_of_tree_in_the_forest\": 10}}";
}
// A tumor-normal model trained on that fixture, as TNModelApply reads it.
inline const std::string& tnModel() {
  static const std::string model = [] {
    const std::string folder = madeInputs().file("tnmodel");
    std::filesystem::create_directories(folder);
    writeFile(folder + "/param.json", tnModelParams(folder));
    return make({"-r", tnmodel("ref.fa"), "--algo", "TNModelTrain", "-p", folder + "/param.json"},
                folder + "/out.model");
  }();
  return model;
}

// The training fixture's stencil packaged (its calls carry the stencil's model
// ID), DNAModelTrain's words training on the fixture into `out`, and the
// germline model that training makes.
inline const std::string& dnaStencil() {
  static const std::string model =
      make({"--passthru", "-r", training("ref.fa"), "--algo", "DNAModelTrain", "--param", training("stencil.json"),
            madeInputs().file("stencil.model")},
           madeInputs().file("stencil.model"));
  return model;
}
inline Words dnaTrainWords(const std::string& out) {
  return {"DNAModelTrain", "--vcf", training("calls.vcf.gz"), "--truth", training("compare.vcf.gz"), "--model",
          dnaStencil(), "--hyper_param", training("hyper.json"), "--holdout", "c2", out};
}
inline const std::string& dnaModel() {
  static const std::string model =
      make(with({"-r", training("ref.fa"), "--algo"}, dnaTrainWords(madeInputs().file("dna.model"))),
           madeInputs().file("dna.model"));
  return model;
}

// Copy number: the tumor sample of the fixture's pair alone (CNV calls one
// sample), and a panel of normals made from the pair's three samples.
inline const std::string& cnvTumor() {
  static const std::string bam = [] {
    const std::string out = madeInputs().file("tumor.bam");
    commandOutput("samtools view -h -r rgT '" + tncnv("pair.bam") + "' | grep -v -P '^@RG\\tID:rg(N|X|T7)\\t' | "
                  "samtools view -b -o '" + out + "' - && samtools index '" + out + "'");
    return out;
  }();
  return bam;
}
inline const std::string& cnvPanel() {
  static const std::string pon = make({"-r", tncnv("ref.fa"), "-i", tncnv("pair.bam"), "--algo", "CNV", "--target",
                                       tncnv("targets.bed"), "--create_pon", madeInputs().file("pon.h5")},
                                      madeInputs().file("pon.h5"));
  return pon;
}

// ContaminationAssessment's inputs: a simulation's reference and population
// and genotype VCFs, and its reads, one individual's with a tenth of the
// other's mixed in.
inline const contaminationsim::Simulation& contamination() {
  static const contaminationsim::Simulation sim = [] {
    std::filesystem::create_directories(madeInputs().file("contamination"));
    contaminationsim::Simulation s(madeInputs().file("contamination"), 150, 40, 11);
    s.writeVcfs();
    s.writeBam("mixed", {{"rg1", "s1", 0.1}}, 30);
    return s;
  }();
  return sim;
}
inline std::string contaminationReads() {
  contamination();
  return madeInputs().file("contamination/mixed.bam");
}
