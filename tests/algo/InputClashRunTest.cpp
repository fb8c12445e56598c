// InputClashRunTest.cpp: every file an option or argument names for a run to
// read, of the driver and of every algorithm, is an input of the start-up
// check: another algorithm's output of that name is refused before anything
// is written, naming the file, and the file and its folder stay as they were.
// DNAModelTrain's packaging writes its model only after that check, under
// its temporary name, and CNV's debug dump is one of the run's outputs. The
// same table gives every resource VCF a file of a header and no records, and
// every VCF read through its index one whose only record its index leaves
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/RunFixtures.h"
#include "algo/metrics/contamination/ContaminationSim.h"
#include "algo/model/ModelFile.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string bamData(const std::string& name) { return kData + "/readdata/bam/" + name; }
std::string metrics(const std::string& name) { return kData + "/algo/metrics/" + name; }

std::string bgzipped(const std::string& plain, const std::string& out) {
  commandOutput("bgzip -c '" + plain + "' > '" + out + "' && tabix -f -p vcf '" + out + "'");
  return out;
}

Words genotyperReads() { return {"-r", genotyper("ref.fa"), "-i", genotyper("S1.bam")}; }
Words somaticPair() { return {"-r", somatic("ref.fa"), "-i", somatic("tumor.bam"), "-i", somatic("normal.bam")}; }
Words tncnvWords() {
  return {"TNcnv", "--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tncnv("tn.tsv"), "--cnv",
          tncnv("seg.tsv")};
}

// A part of a caller's output, written by a run over one shard, as its merge reads it:
// the run's genome is its --interval, so that the one shard is the whole set.
std::string callerPart(const char* name, const Words& driver, const Words& algo) {
  return make(with(with(driver, {"--algo"}), with(algo, {madeInputs().file(name)})), madeInputs().file(name));
}
Words wholeShard(const char* region) { return {"--interval", region, "--shard", region}; }
const std::string& germlinePart(const char* algo) {
  static std::map<std::string, std::string> parts;
  if (!parts.count(algo))
    parts[algo] = callerPart((std::string(algo) + "_part.vcf.gz").c_str(),
                             with(genotyperReads(), wholeShard("g1:1-1000")), {algo});
  return parts[algo];
}
const std::string& somaticPart(const char* algo) {
  static std::map<std::string, std::string> parts;
  if (!parts.count(algo))
    parts[algo] = callerPart((std::string(algo) + "_part.vcf.gz").c_str(),
                             with(somaticPair(), wholeShard("h1:1900-2200")), tumorNormal(algo));
  return parts[algo];
}
// Somalyx's parts: the small variants and the two SV evidence files.
const std::string& somalyxPart(const std::string& which) {
  static const std::map<std::string, std::string> parts = [] {
    const std::string data = madeInputs().file("somalyx_data.vcf.gz"),
                      mate = madeInputs().file("somalyx_mate.vcf.gz");
    callerPart("somalyx_part.vcf.gz", with(somaticPair(), wholeShard("h1:1900-2200")),
               with(tumorNormal("Somalyx"), {"--sv_data_tmp_output", data, "--sv_mate_tmp_output", mate}));
    return std::map<std::string, std::string>{
        {"vcf", madeInputs().file("somalyx_part.vcf.gz")}, {"data", data}, {"mate", mate}};
  }();
  return parts.at(which);
}
const std::string& jointPart() {
  static const std::string part = callerPart("joint_part.vcf.gz", with({"-r", joint("ref.fa")}, wholeShard("j1:1-3000")),
                                             {"DARAreded", "-v", joint("S1.g.vcf.gz"), "-v", joint("S2.g.vcf.gz")});
  return part;
}
const std::string& jointDbsnp() {
  static const std::string vcf = bgzipped(joint("truth.vcf"), madeInputs().file("joint_dbsnp.vcf.gz"));
  return vcf;
}
// A sample split whose groups name their outputs among the made inputs (never written).
const std::string& splitConfig() {
  static const std::string config = [] {
    const std::string path = madeInputs().file("split.txt");
    writeFile(path,
              madeInputs().file("group1.vcf.gz") + "\tS1\tS2\n" + madeInputs().file("group2.vcf.gz") + "\tS3\n");
    return path;
  }();
  return config;
}

// A model file for a caller's --model: a packaged stencil naming it.
const std::string& stencilFor(const std::string& caller) {
  static std::map<std::string, std::string> models;
  if (!models.count(caller)) {
    const std::string json = madeInputs().file(caller + "_stencil.json"),
                      model = madeInputs().file(caller + ".model");
    writeFile(json,
              "{\"model_ID\": \"clash-1\", \"algo_name\": \"" + caller + "\", \"algo_param\": \"--emit_conf 10\"}");
    models[caller] = make({"--passthru", "--algo", "DNAModelTrain", "--param", json, model}, model);
  }
  return models[caller];
}
// The trained germline model's two booster texts, as packaging reads them.
const std::string& boosterText(const std::string& key) {
  static const std::map<std::string, std::string> texts = [] {
    std::string header, payload;
    if (!loadModelFile(dnaModel(), header, payload)) throw std::runtime_error("cannot read " + dnaModel());
    const nlohmann::json bundle = nlohmann::json::parse(payload);
    std::map<std::string, std::string> paths;
    for (const char* k : {"SNP_model", "INDEL_model"}) {
      paths[k] = madeInputs().file(std::string(k) + ".txt");
      writeFile(paths[k], bundle.at(k).get<std::string>());
    }
    return paths;
  }();
  return texts.at(key);
}
// A packaging description naming `snp` and `indel` as its booster texts.
std::string packageJson(const std::string& snp, const std::string& indel) {
  return "{\"model_ID\": \"clash-2\", \"algo_name\": \"Germalyx\", \"algo_param\": \"\", \"SNP_model\": \"" + snp +
         "\", \"INDEL_model\": \"" + indel + "\"}";
}

// TNModelTrain's parameters, naming `truth` and `calls`; its outputs go to `dir`.
std::string tnParams(const std::string& truth, const std::string& calls, const std::string& dir) {
  return "{\"TruthVCF\": \"" + truth + "\", \"InputVCF\": \"" + calls + "\", \"Model_Params_File\": \"" + dir +
         "/out.model\", \"FeaturesSNP\": \"QUAL,DP,QD\", \"FeaturesINDEL\": \"QD,DP\", "
         "\"Preset_Params\": {\"max_num_of_tree_in_the_forest\": 5}}";
}
const std::string& tnParamFile() {
  static const std::string path = [] {
    const std::string p = madeInputs().file("tn_param.json");
    writeFile(p, tnParams(tnmodel("truth.vcf.gz"), tnmodel("calls.vcf.gz"), madeInputs().path()));
    return p;
  }();
  return path;
}

// A recalibration table of the genotyper's reads, whole and as the one part
// of a run split into a single shard (a merge takes only all of a run's parts).
const std::string& qcalTable() {
  static const std::string table = make(with(genotyperReads(), {"--algo", "QualCal", "-k", genotyper("dbsnp.vcf.gz"),
                                                                madeInputs().file("recal.table")}),
                                        madeInputs().file("recal.table"));
  return table;
}
const std::string& qcalPart() {
  static const std::string part =
      make(with(genotyperReads(), {"--shard", "g1,g2", "--algo", "QualCal", "-k", genotyper("dbsnp.vcf.gz"),
                                   madeInputs().file("part.bin")}),
           madeInputs().file("part.bin"));
  return part;
}

// Dedup's inputs: the metrics of a run split into one shard, and read names.
const std::string& dedupPart() {
  static const std::string part =
      make({"-i", kDedupReads, "--shard", "chr1,chr2,NO_COOR", "--algo", "Dedup", "--score_info", scoreInfo(), "--metrics",
            madeInputs().file("dedup_part"), madeInputs().file("dedup_part.bam")},
           madeInputs().file("dedup_part"));
  return part;
}
const std::string& dupNames() {
  static const std::string names = [] {
    const std::string path = madeInputs().file("dup_names.txt");
    writeFile(path, commandOutput("samtools view '" + kDedupReads + "' | head -n 3 | cut -f 1"));
    return path;
  }();
  return names;
}

// Copy number: a coverage file of the pair.
Words cnvPairReads() { return {"-r", tncnv("ref.fa"), "-i", tncnv("pair.bam")}; }
const std::string& cnvCoverage() {
  static const std::string coverage =
      make(with(cnvPairReads(), {"--algo", "CNV", "--target", tncnv("targets.bed"), "--create_coverage",
                                 madeInputs().file("coverage.tsv")}),
           madeInputs().file("coverage.tsv"));
  return coverage;
}

Words contaminationWords() {
  const contaminationsim::Simulation& s = contamination();
  return {"-r", s.ref(), "-i", contaminationReads(), "--algo", "ContaminationAssessment", "--pop_vcf", s.popVcf(),
          "--genotype_vcf", s.genotypeVcf()};
}

// Small text inputs of their own.
const std::string& madeText(const std::string& name, const std::string& text) {
  static std::map<std::string, std::string> files;
  if (!files.count(name)) {
    files[name] = madeInputs().file(name);
    writeFile(files[name], text);
  }
  return files[name];
}
const std::string& genotyperBed() { return madeText("g1.bed", "g1\t0\t1500\n"); }
const std::string& realignBed() { return madeText("realign.bed", "chr1\t0\t5000\n"); }
// DNAModelTrain's feature lists (the stencil's own take their place).
const std::string& featureLists() {
  return madeText("features.json", "{\"SNP_features\": [], \"INDEL_features\": []}");
}
const std::string& geneList() {
  return madeText("genes.txt", "585\tNM_1\tg1\t+\t50\t800\t120\t700\t2\t100,550,\t200,700,\t0\tG1\tcmpl\tcmpl\t0,1,\n");
}

// One file-valued option: the algorithm ("driver" for the driver's own), the
// option or argument, the file it names as the fixtures have it (a copy is
// named in the run), and the words of a run with that option, without
// "kestrova": "%" stands for the copy and "@" for a folder for the run's own
// outputs. `prepare`, when set, writes what the run reads from that folder
// (a parameter file naming the copy).
struct Row {
  const char* algo;
  const char* option;
  std::function<std::string()> file;
  std::function<Words()> words;
  std::function<void(const std::string& copy, const std::string& out)> prepare = {};
};

std::function<std::string()> fixture(const std::string& path) {
  return [path] { return path; };
}
std::function<std::string()> madeBy(const std::string& (*maker)()) {
  return [maker] { return maker(); };
}
std::function<Words()> cmd(const Words& words) {
  return [words] { return words; };
}

const char kVcfOut[] = "@/out.vcf.gz";

// `words` with the one word that is `file` turned into "%": rows that name
// each of a run's files in turn share the run's words.
Words naming(Words words, const std::string& file) {
  const auto at = std::find(words.begin(), words.end(), file);
  if (at == words.end() || std::find(at + 1, words.end(), file) != words.end())
    throw std::logic_error("a row's words name " + file + " other than once");
  *at = "%";
  return words;
}

// A germline caller's `option` naming the genotyper fixture's `file`, and a
// tumor-normal caller's naming the somatic fixture's; `word` is the option as
// the run spells it, when that is another.
Row germlineOption(const char* algo, const char* option, const char* file, const char* word = nullptr) {
  return {algo, option, fixture(genotyper(file)),
          cmd(with(genotyperReads(), {"--algo", algo, word ? word : option, "%", kVcfOut}))};
}
Row somaticOption(const char* algo, const char* option, const char* file, const char* word = nullptr) {
  return {algo, option, fixture(somatic(file)),
          cmd(with(somaticPair(),
                   with({"--algo"}, with(tumorNormal(algo), {word ? word : option, "%", kVcfOut}))))};
}

// Somalyx's three outputs, each merged from its one part, as its solver takes them.
const std::string& somalyxMerged(const std::string& which) {
  static const std::map<std::string, std::string> merged = [] {
    std::map<std::string, std::string> files;
    for (const auto& [kind, option] : {std::pair<std::string, std::string>{"vcf", "--merge"},
                                       {"data", "--merge_sv_data"}, {"mate", "--merge_sv_mate"}}) {
      const std::string out = madeInputs().file("somalyx_merged_" + kind + ".vcf.gz");
      files[kind] = make({"--algo", "Somalyx", option, out, somalyxPart(kind)}, out);
    }
    return files;
  }();
  return merged.at(which);
}
// Somalyx's solver over its three merged files.
Words somalyxSolver() {
  return with(somaticPair(), with({"--algo"}, with(tumorNormal("Somalyx"),
                                                   {"--sv_solver", "--pre_output", somalyxMerged("vcf"),
                                                    "--sv_data_tmp_output", somalyxMerged("data"),
                                                    "--sv_mate_tmp_output", somalyxMerged("mate"), kVcfOut})));
}
Words applyVarCal() {
  return {"-r", varcal("ref.fa"), "--algo", "ApplyVarCal", "-v", varcal("calls.vcf.gz"), "--recal", varCalRecal(),
          "--tranches_file", varCalTranches(), "--sensitivity", "99", kVcfOut};
}
Words tncnvRun() {
  return with({"-r", tncnv("ref.fa"), "-i", tncnv("pair.bam"), "--interval", tncnv("targets.bed"), "--algo"},
              with(tncnvWords(), {"@/out"}));
}
Words contaminationRun() { return with(contaminationWords(), {"@/out.txt"}); }

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // The driver's own.
      {"driver", "-r", fixture(genotyper("ref.fa")),
       cmd({"-r", "%", "-i", genotyper("S1.bam"), "--algo", "QualDistribution", "@/out.txt"})},
      {"driver", "-i", fixture(genotyper("S1.bam")),
       cmd({"-r", genotyper("ref.fa"), "-i", "%", "--algo", "QualDistribution", "@/out.txt"})},
      {"driver", "-q", madeBy(qcalTable),
       cmd(with(genotyperReads(), {"-q", "%", "--algo", "QualDistribution", "@/out.txt"}))},
      {"driver", "--read_filter QualCalFilter", madeBy(qcalTable),
       cmd(with(genotyperReads(),
                {"--read_filter", "QualCalFilter,table=%", "--algo", "QualDistribution", "@/out.txt"}))},
      {"driver", "--interval", madeBy(genotyperBed),
       cmd(with(genotyperReads(), {"--interval", "%", "--algo", "QualDistribution", "@/out.txt"}))},
      // A script is read like any input.
      {"Python", "script", fixture(kData + "/algo/python/count_reads.py"),
       cmd({"-r", bamData("ref.fa"), "-i", bamData("short.bam"), "--algo", "Python", "%", "Counter", "@/out.txt"})},
      // The callers.
      germlineOption("Genotyper", "--dbsnp", "dbsnp.vcf.gz", "-d"),
      germlineOption("Genotyper", "--given", "given.vcf.gz"),
      {"Genotyper", "--merge partial file", [] { return germlinePart("Genotyper"); },
       cmd({"--algo", "Genotyper", "--merge", kVcfOut, "%"})},
      germlineOption("Haplotyper", "--dbsnp", "dbsnp.vcf.gz", "-d"),
      germlineOption("Haplotyper", "--given", "given.vcf.gz"),
      {"Haplotyper", "--model", [] { return stencilFor("Haplotyper"); },
       cmd(with(genotyperReads(), {"--algo", "Haplotyper", "--model", "%", kVcfOut}))},
      {"Haplotyper", "--merge partial file", [] { return germlinePart("Haplotyper"); },
       cmd({"--algo", "Haplotyper", "--merge", kVcfOut, "%"})},
      germlineOption("Germalyx", "--dbsnp", "dbsnp.vcf.gz", "-d"),
      germlineOption("Germalyx", "--given", "given.vcf.gz"),
      {"Germalyx", "--model", madeBy(dnaStencil),
       cmd(with(genotyperReads(), {"--algo", "Germalyx", "--model", "%", kVcfOut}))},
      {"Germalyx", "--merge partial file", [] { return germlinePart("Germalyx"); },
       cmd({"--algo", "Germalyx", "--merge", kVcfOut, "%"})},
      {"DARAreded", "-v", fixture(joint("S1.g.vcf.gz")),
       cmd({"-r", joint("ref.fa"), "--algo", "DARAreded", "-v", "%", "-v", joint("S2.g.vcf.gz"), kVcfOut})},
      {"DARAreded", "input file", fixture(joint("S2.g.vcf.gz")),
       cmd({"-r", joint("ref.fa"), "--algo", "DARAreded", "-v", joint("S1.g.vcf.gz"), kVcfOut, "%"})},
      {"DARAreded", "--dbsnp", madeBy(jointDbsnp),
       cmd({"-r", joint("ref.fa"), "--algo", "DARAreded", "-d", "%", "-v", joint("S1.g.vcf.gz"), kVcfOut})},
      {"DARAreded", "--split_by_sample", madeBy(splitConfig),
       cmd({"-r", joint("ref.fa"), "--algo", "DARAreded", "--split_by_sample", "%", "-v", joint("S1.g.vcf.gz"), "-v",
            joint("S2.g.vcf.gz"), "-v", joint("S3.g.vcf.gz"), kVcfOut})},
      {"DARAreded", "--merge partial file", madeBy(jointPart),
       cmd({"--algo", "DARAreded", "--merge", kVcfOut, "%"})},
      somaticOption("TNsnv", "--dbsnp", "dbsnp.vcf.gz", "-d"),
      somaticOption("TNsnv", "--cosmic", "cosmic.vcf.gz"),
      somaticOption("TNsnv", "--pon", "pon.vcf.gz"),
      {"TNsnv", "--merge partial file", [] { return somaticPart("TNsnv"); },
       cmd({"--algo", "TNsnv", "--merge", kVcfOut, "%"})},
      somaticOption("TNhaplotyper", "--dbsnp", "dbsnp.vcf.gz", "-d"),
      somaticOption("TNhaplotyper", "--cosmic", "cosmic.vcf.gz"),
      somaticOption("TNhaplotyper", "--pon", "pon.vcf.gz"),
      {"TNhaplotyper", "--merge partial file", [] { return somaticPart("TNhaplotyper"); },
       cmd({"--algo", "TNhaplotyper", "--merge", kVcfOut, "%"})},
      somaticOption("TNhaplotyper2", "--germline_vcf", "af.vcf.gz"),
      somaticOption("TNhaplotyper2", "--pon", "pon.vcf.gz"),
      {"TNhaplotyper2", "--merge partial file", [] { return somaticPart("TNhaplotyper2"); },
       cmd({"--algo", "TNhaplotyper2", "--merge", kVcfOut, "%"})},
      somaticOption("Somalyx", "--dbsnp", "dbsnp.vcf.gz"),
      somaticOption("Somalyx", "--cosmic", "cosmic.vcf.gz"),
      somaticOption("Somalyx", "--pon", "pon.vcf.gz"),
      somaticOption("Somalyx", "--given", "dbsnp.vcf.gz"),
      {"Somalyx", "--pre_output", [] { return somalyxMerged("vcf"); },
       [] { return naming(somalyxSolver(), somalyxMerged("vcf")); }},
      {"Somalyx", "--sv_data_tmp_output", [] { return somalyxMerged("data"); },
       [] { return naming(somalyxSolver(), somalyxMerged("data")); }},
      {"Somalyx", "--sv_mate_tmp_output", [] { return somalyxMerged("mate"); },
       [] { return naming(somalyxSolver(), somalyxMerged("mate")); }},
      {"Somalyx", "--merge partial file", [] { return somalyxPart("vcf"); },
       cmd({"--algo", "Somalyx", "--merge", kVcfOut, "%"})},
      {"Somalyx", "--merge_sv_data partial file", [] { return somalyxPart("data"); },
       cmd({"--algo", "Somalyx", "--merge_sv_data", kVcfOut, "%"})},
      {"Somalyx", "--merge_sv_mate partial file", [] { return somalyxPart("mate"); },
       cmd({"--algo", "Somalyx", "--merge_sv_mate", kVcfOut, "%"})},
      {"SVSolver", "-v", [] { return svEvidence("data"); },
       cmd({"-r", sv("ref.fa"), "--algo", "SVSolver", "-v", "%", kVcfOut})},
      // The read writers and what prepares them.
      {"Realigner", "--known_sites", fixture(realign("known.vcf.gz")),
       cmd({"-r", realign("ref.fa"), "-i", realign("input.bam"), "--algo", "Realigner", "-k", "%", "@/out.bam"})},
      {"Realigner", "--interval_list", madeBy(realignBed),
       cmd({"-r", realign("ref.fa"), "-i", realign("input.bam"), "--algo", "Realigner", "--interval_list", "%",
            "@/out.bam"})},
      {"Dedup", "--score_info", madeBy(scoreInfo),
       cmd({"-i", kDedupReads, "--algo", "Dedup", "--score_info", "%", "@/out.bam"})},
      {"Dedup", "--dup_read_name", madeBy(dupNames),
       cmd({"-i", kDedupReads, "--algo", "Dedup", "--dup_read_name", "%", "@/out.bam"})},
      {"Dedup", "--merge partial file", madeBy(dedupPart),
       cmd({"--algo", "Dedup", "--merge", "@/metrics.txt", "%"})},
      {"QualCal", "--known_sites", fixture(genotyper("dbsnp.vcf.gz")),
       cmd(with(genotyperReads(), {"--algo", "QualCal", "-k", "%", "@/recal.table"}))},
      {"QualCal", "--before", madeBy(qcalTable),
       cmd({"--algo", "QualCal", "--plot", "--before", "%", "@/plot.txt"})},
      {"QualCal", "--after", madeBy(qcalTable),
       cmd({"--algo", "QualCal", "--plot", "--after", "%", "@/plot.txt"})},
      {"QualCal", "--qcal", madeBy(qcalTable),
       cmd({"--algo", "QualCal", "--plot", "--qcal", "%", "@/plot.txt"})},
      {"QualCal", "--merge partial file", madeBy(qcalPart),
       cmd({"--algo", "QualCal", "--merge", "@/recal.table", "%"})},
      // The recalibration and the models.
      {"VarCal", "--vcf", fixture(varcal("calls.vcf.gz")),
       cmd({"-r", varcal("ref.fa"), "--algo", "VarCal", "-v", "%", "--resource", varcal("truth.vcf.gz"),
            "--resource_param", kVarCalResource, "--annotation", "QD", "--tranches_file", "@/snp.tranches", kVcfOut})},
      {"VarCal", "--resource", fixture(varcal("truth.vcf.gz")),
       cmd({"-r", varcal("ref.fa"), "--algo", "VarCal", "-v", varcal("calls.vcf.gz"), "--resource", "%",
            "--resource_param", kVarCalResource, "--annotation", "QD", "--tranches_file", "@/snp.tranches", kVcfOut})},
      {"VarCal", "--aggregate_data", fixture(varcal("shared.vcf.gz")),
       cmd({"-r", varcal("ref.fa"), "--algo", "VarCal", "-v", varcal("calls.vcf.gz"), "--resource",
            varcal("truth.vcf.gz"), "--resource_param", kVarCalResource, "--aggregate_data", "%", "--annotation", "QD",
            "--tranches_file", "@/snp.tranches", kVcfOut})},
      {"ApplyVarCal", "--vcf", fixture(varcal("calls.vcf.gz")),
       [] { return naming(applyVarCal(), varcal("calls.vcf.gz")); }},
      {"ApplyVarCal", "--recal", madeBy(varCalRecal), [] { return naming(applyVarCal(), varCalRecal()); }},
      {"ApplyVarCal", "--tranches_file", [] { return varCalTranches(); },
       [] { return naming(applyVarCal(), varCalTranches()); }},
      {"ApplyVarCal", "--vqsr_model recal", [] { return varCalRecal(); },
       [] {
         return Words{"-r", varcal("ref.fa"), "--algo", "ApplyVarCal", "-v", varcal("calls.vcf.gz"), "--vqsr_model",
                      "var_type=SNP,recal=%,tranches_file=" + varCalTranches() + ",sensitivity=99", kVcfOut};
       }},
      {"ApplyVarCal", "--vqsr_model tranches_file", [] { return varCalTranches(); },
       [] {
         return Words{"-r", varcal("ref.fa"), "--algo", "ApplyVarCal", "-v", varcal("calls.vcf.gz"), "--vqsr_model",
                      "var_type=SNP,recal=" + varCalRecal() + ",tranches_file=%,sensitivity=99", kVcfOut};
       }},
      {"TNModelTrain", "--param", madeBy(tnParamFile),
       cmd({"-r", tnmodel("ref.fa"), "--algo", "TNModelTrain", "-p", "%"})},
      {"TNModelTrain", "TruthVCF", fixture(tnmodel("truth.vcf.gz")),
       cmd({"-r", tnmodel("ref.fa"), "--algo", "TNModelTrain", "-p", "@/param.json"}),
       [](const std::string& copy, const std::string& out) {
         writeFile(out + "/param.json", tnParams(copy, tnmodel("calls.vcf.gz"), out));
       }},
      {"TNModelTrain", "InputVCF", fixture(tnmodel("calls.vcf.gz")),
       cmd({"-r", tnmodel("ref.fa"), "--algo", "TNModelTrain", "-p", "@/param.json"}),
       [](const std::string& copy, const std::string& out) {
         writeFile(out + "/param.json", tnParams(tnmodel("truth.vcf.gz"), copy, out));
       }},
      {"TNModelApply", "--model", madeBy(tnModel),
       cmd({"-r", tnmodel("ref.fa"), "--algo", "TNModelApply", "-m", "%", "-v", tnmodel("calls.vcf.gz"), kVcfOut})},
      {"TNModelApply", "--vcf", fixture(tnmodel("calls.vcf.gz")),
       [] {
         return Words{"-r", tnmodel("ref.fa"), "--algo", "TNModelApply", "-m", tnModel(), "-v", "%", kVcfOut};
       }},
      {"DNAModelTrain", "--vcf", fixture(training("calls.vcf.gz")),
       [] {
         return Words{"-r", training("ref.fa"), "--algo", "DNAModelTrain", "--vcf", "%", "--model",
                      dnaStencil(), "--hyper_param", training("hyper.json"), "@/out.model"};
       }},
      {"DNAModelTrain", "--truth", fixture(training("compare.vcf.gz")),
       [] {
         return Words{"-r", training("ref.fa"), "--algo", "DNAModelTrain", "--vcf", training("calls.vcf.gz"), "--truth",
                      "%", "--model", dnaStencil(), "--hyper_param", training("hyper.json"), "@/out.model"};
       }},
      {"DNAModelTrain", "--model", madeBy(dnaStencil),
       cmd({"-r", training("ref.fa"), "--algo", "DNAModelTrain", "--vcf", training("calls.vcf.gz"), "--model", "%",
            "--hyper_param", training("hyper.json"), "@/out.model"})},
      {"DNAModelTrain", "--hyper_param", fixture(training("hyper.json")),
       [] {
         return Words{"-r", training("ref.fa"), "--algo", "DNAModelTrain", "--vcf", training("calls.vcf.gz"),
                      "--model", dnaStencil(), "--hyper_param", "%", "@/out.model"};
       }},
      {"DNAModelTrain", "--param", madeBy(featureLists),
       [] {
         return Words{"-r", training("ref.fa"), "--algo", "DNAModelTrain", "--vcf", training("calls.vcf.gz"), "--model",
                      dnaStencil(), "--hyper_param", training("hyper.json"), "--param", "%", "@/out.model"};
       }},
      {"DNAModelTrain", "--param (packaging)", fixture(training("stencil.json")),
       cmd({"-r", training("ref.fa"), "--passthru", "--algo", "DNAModelTrain", "--param", "%", "@/stencil.model"})},
      {"DNAModelTrain", "SNP_model (packaging)", [] { return boosterText("SNP_model"); },
       cmd({"-r", training("ref.fa"), "--passthru", "--algo", "DNAModelTrain", "--param", "@/pack.json",
            "@/pack.model"}),
       [](const std::string& copy, const std::string& out) {
         writeFile(out + "/pack.json", packageJson(copy, boosterText("INDEL_model")));
       }},
      {"DNAModelTrain", "INDEL_model (packaging)", [] { return boosterText("INDEL_model"); },
       cmd({"-r", training("ref.fa"), "--passthru", "--algo", "DNAModelTrain", "--param", "@/pack.json",
            "@/pack.model"}),
       [](const std::string& copy, const std::string& out) {
         writeFile(out + "/pack.json", packageJson(boosterText("SNP_model"), copy));
       }},
      {"DNAModelApply", "--model", madeBy(dnaModel),
       cmd({"-r", training("ref.fa"), "--algo", "DNAModelApply", "-m", "%", "-v", training("calls.vcf.gz"), kVcfOut})},
      {"DNAModelApply", "--vcf", fixture(training("calls.vcf.gz")),
       [] {
         return Words{"-r", training("ref.fa"), "--algo", "DNAModelApply", "-m", dnaModel(), "-v", "%", kVcfOut};
       }},
      // Copy number.
      {"CNV", "--target", fixture(tncnv("targets.bed")),
       cmd(with(cnvPairReads(), {"--algo", "CNV", "--target", "%", "--create_pon", "@/pon.h5"}))},
      {"CNV", "--coverage", madeBy(cnvCoverage),
       cmd({"-r", tncnv("ref.fa"), "--algo", "CNV", "--coverage", "%", "--create_pon", "@/pon.h5"})},
      {"CNV", "--pon", madeBy(cnvPanel),
       cmd(with(cnvPairReads(), {"--algo", "CNV", "--pon", "%", "@/out"}))},
      {"TNcnv", "--tan_normal", fixture(tncnv("tn.tsv")), [] { return naming(tncnvRun(), tncnv("tn.tsv")); }},
      {"TNcnv", "--cnv", fixture(tncnv("seg.tsv")), [] { return naming(tncnvRun(), tncnv("seg.tsv")); }},
      {"TNcnv", "--tumor_het", fixture(tncnv("expected_tumor.het")),
       cmd(with({"-r", tncnv("ref.fa"), "--interval", tncnv("targets.bed"), "--algo"},
                with(tncnvWords(), {"--tumor_het", "%", "@/out"})))},
      // The metrics.
      {"HsMetricAlgo", "--targets_list", fixture(metrics("targets.interval_list")),
       cmd({"-r", metrics("metrics.fa"), "-i", metrics("metrics.bam"), "--algo", "HsMetricAlgo", "--targets_list", "%",
            "--baits_list", metrics("exome.baits.interval_list"), "@/out.txt"})},
      {"HsMetricAlgo", "--baits_list", fixture(metrics("exome.baits.interval_list")),
       cmd({"-r", metrics("metrics.fa"), "-i", metrics("metrics.bam"), "--algo", "HsMetricAlgo", "--targets_list",
            metrics("targets.interval_list"), "--baits_list", "%", "@/out.txt"})},
      {"CollectVCMetrics", "--vcf", fixture(metrics("vc/calls.vcf.gz")),
       cmd({"-r", bamData("ref.fa"), "--algo", "CollectVCMetrics", "-v", "%", "-d", metrics("vc/dbsnp.vcf.gz"),
            "@/out"})},
      {"CollectVCMetrics", "--dbsnp", fixture(metrics("vc/dbsnp.vcf.gz")),
       cmd({"-r", bamData("ref.fa"), "--algo", "CollectVCMetrics", "-v", metrics("vc/calls.vcf.gz"), "-d", "%",
            "@/out"})},
      {"ContaminationAssessment", "--pop_vcf", [] { return contamination().popVcf(); },
       [] { return naming(contaminationRun(), contamination().popVcf()); }},
      {"ContaminationAssessment", "--genotype_vcf", [] { return contamination().genotypeVcf(); },
       [] { return naming(contaminationRun(), contamination().genotypeVcf()); }},
      {"SequenceArtifactMetricsAlgo", "--dbsnp", fixture(genotyper("dbsnp.vcf.gz")),
       cmd(with(genotyperReads(), {"--algo", "SequenceArtifactMetricsAlgo", "--dbsnp", "%", "@/out"}))},
      {"CoverageMetrics", "--gene_list", madeBy(geneList),
       cmd(with(genotyperReads(), {"--algo", "CoverageMetrics", "--gene_list", "%", "@/out"}))},
      {"VariantEvaluator", "--eval", fixture(genotyper("given.vcf.gz")),
       cmd({"-r", genotyper("ref.fa"), "--algo", "VariantEvaluator", "--eval", "%", "@/out.txt"})},
      {"VariantEvaluator", "--comp", fixture(genotyper("dbsnp.vcf.gz")),
       cmd({"-r", genotyper("ref.fa"), "--algo", "VariantEvaluator", "--eval", genotyper("given.vcf.gz"), "--comp", "%",
            "@/out.txt"})},
      {"VariantEvaluator", "--dbsnp", fixture(genotyper("dbsnp.vcf.gz")),
       cmd({"-r", genotyper("ref.fa"), "--algo", "VariantEvaluator", "--eval", genotyper("given.vcf.gz"), "--dbsnp",
            "%", "@/out.txt"})},
  };
  return all;
}

// `words` with "%" (anywhere in a word) turned into `file` and "@" (starting a
// word) into `out`.
Words resolved(const Words& words, const std::string& file, const std::string& out) {
  Words result;
  for (std::string w : words) {
    if (w.starts_with("@")) w = out + w.substr(1);
    for (std::size_t at; (at = w.find('%')) != std::string::npos;) w.replace(at, 1, file);
    result.push_back(w);
  }
  return result;
}

// Copies `path` into `dir` with the files named after it that readers open
// beside it (its index, its .fai); returns the copy's path.
std::string copyWithIndexes(const std::string& path, const std::string& dir) {
  const fs::path from(path);
  const std::string name = from.filename().string();
  for (const auto& e : fs::directory_iterator(from.parent_path())) {
    const std::string other = e.path().filename().string();
    if (other == name || (other.starts_with(name + ".") && e.is_regular_file()))
      fs::copy_file(e.path(), fs::path(dir) / other);
  }
  return dir + "/" + name;
}

// Every file of `dir` with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> bytes;
  for (const auto& e : fs::directory_iterator(dir)) bytes[e.path().filename().string()] = readFile(e.path().string());
  return bytes;
}

std::string testName(const testing::TestParamInfo<std::size_t>& info) {
  const Row& row = rows()[info.param];
  return asTestName(std::string(row.algo) + "_" + row.option);
}

class InputClashRunTest : public testing::TestWithParam<std::size_t> {};

// A script that declares its word as its output and writes it at close, in
// a run of any mode, with or without reads.
const char kWriter[] =
    "class Out:\n"
    "    def __init__(self, context, out):\n"
    "        self.out = context.output(out)\n"
    "    def open(self):\n"
    "        pass\n"
    "    def engine(self, context):\n"
    "        return Idle()\n"
    "    def accumulate(self, *values):\n"
    "        pass\n"
    "    def run(self):\n"
    "        pass\n"
    "    def close(self):\n"
    "        with open(self.out, 'w') as f:\n"
    "            f.write('written\\n')\n"
    "class Idle:\n"
    "    def start(self):\n"
    "        pass\n"
    "    def step(self, start, end):\n"
    "        pass\n"
    "    def stop(self):\n"
    "        return None\n";

// A run that reads the file, joined by a script that would write it, is
// refused at start-up.
TEST_P(InputClashRunTest, AnotherAlgorithmsOutputOfThatNameIsRefused) {
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(std::string(row.algo) + " " + row.option);
  TempDir in("input_clash_in"), out("input_clash_out"), scripts("input_clash_script");
  const std::string copy = copyWithIndexes(row.file(), in.path());
  if (row.prepare) row.prepare(copy, out.path());
  const std::string script = scripts.write("writer.py", kWriter);
  const auto before = contents(in.path());
  const Words words = with(resolved(row.words(), copy, out.path()), {"--algo", "Python", script, "Out", copy});
  const ToolResult r = runTool(KESTROVA_BINARY, words);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Python: output file " + copy + " is also an input file"), std::string::npos) << r.err;
  EXPECT_EQ(contents(in.path()), before);
}

INSTANTIATE_TEST_SUITE_P(EveryInputOption, InputClashRunTest, testing::Range<std::size_t>(0, rows().size()), testName);

// A VCF of a header and no records (no contig lines either), bgzipped and
// indexed.
const std::string& headerOnlyVcf() {
  static const std::string vcf =
      bgzipped(madeText("header_only.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"),
               madeInputs().file("header_only.vcf.gz"));
  return vcf;
}
// The same header and one record whose POS tabix cannot read: it leaves the
// line out, and the index lists nothing, as the header-only file's does.
const std::string& unlistedOnlyVcf() {
  static const std::string vcf = bgzipped(
      madeText("unlisted_only.vcf",
               "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\ng1\t.\t.\tA\tC\t.\t.\t.\n"),
      madeInputs().file("unlisted_only.vcf.gz"));
  return vcf;
}

// The rows whose file is a resource VCF: sites an algorithm looks up beside
// its reads or calls, which may hold none (CNV's --pon is a panel file).
std::vector<std::size_t> resourceRows() {
  static const std::set<std::string> options = {"--dbsnp",       "--given",       "--cosmic",   "--pon",
                                                "--germline_vcf", "--known_sites", "--resource", "--comp",
                                                "--pop_vcf",     "--genotype_vcf"};
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < rows().size(); ++i)
    if (options.count(rows()[i].option) && std::string(rows()[i].algo) != "CNV") picked.push_back(i);
  return picked;
}

class EmptyResourceRunTest : public testing::TestWithParam<std::size_t> {};

// An empty resource is read as empty: the run ends as it does when the
// resource holds no site of its stretch, which for a few is a failure of
// their own. The tumor-normal callers run over the first 2 kb of their
// fixture, the rest over the whole of theirs. A header followed by a record
// that its index leaves out is no empty resource, though its index lists
// nothing either: it is refused, naming the file and the line, where reading
// it as empty would drop the record without a word.
TEST_P(EmptyResourceRunTest, AHeaderWithoutRecordsReadsAsEmpty) {
  struct Outcome {
    int status;
    const char* text;
  };
  static const std::map<std::string, Outcome> kNoSites = {
      {"ContaminationAssessment --pop_vcf", {1, "WARN :no valid site having variant for population"}},
      {"ContaminationAssessment --genotype_vcf", {2, "WARN :no valid hom variant site from genotype vcf"}},
      // Its one resource gives no training call.
      {"VarCal --resource", {255, "There is no training data for annotation QD for var_type SNP."}},
  };
  const Row& row = rows()[GetParam()];
  const std::string name = std::string(row.algo) + " " + row.option;
  SCOPED_TRACE(name);
  TempDir out("empty_resource_out");
  auto run = [&](const std::string& vcf) {
    Words words = resolved(row.words(), vcf, out.path());
    if (std::find(words.begin(), words.end(), somatic("ref.fa")) != words.end())
      words = with({"--interval", "h1:1-2000"}, words);
    return runTool(KESTROVA_BINARY, words);
  };
  const ToolResult r = run(headerOnlyVcf());
  const auto expected = kNoSites.find(name);
  if (expected == kNoSites.end()) {
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    EXPECT_EQ(r.status, expected->second.status) << r.err;
    EXPECT_NE(r.err.find(expected->second.text), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find("not compatible"), std::string::npos) << r.err;

  ASSERT_EQ(commandOutput("tabix -l '" + unlistedOnlyVcf() + "'"), "");
  const ToolResult unlisted = run(unlistedOnlyVcf());
  EXPECT_NE(unlisted.status, 0) << unlisted.err;
  EXPECT_NE(unlisted.err.find("Malformed record at line 3 of vcf file " + unlistedOnlyVcf() +
                              ": POS '.' is not a valid position"),
            std::string::npos)
      << unlisted.err;
}

INSTANTIATE_TEST_SUITE_P(EveryResourceOption, EmptyResourceRunTest, testing::ValuesIn(resourceRows()),
                         testName);

// The rows whose file is a VCF read through its index (or appended from its
// index's ranges, by a merge): every resource above, the callers' and the
// joint caller's inputs, partial files, models' and metrics' inputs.
std::vector<std::size_t> indexedVcfRows() {
  static const std::set<std::string> options = {
      "--dbsnp",      "--given",       "--cosmic",       "--pon",          "--germline_vcf",
      "--known_sites", "--resource",   "--comp",         "--pop_vcf",      "--genotype_vcf",
      "-v",           "input file",    "--vcf",          "--eval",         "--recal",
      "--truth",      "TruthVCF",      "InputVCF",       "--pre_output",   "--sv_data_tmp_output",
      "--sv_mate_tmp_output", "--aggregate_data", "--vqsr_model recal", "--score_info",
      "--merge partial file", "--merge_sv_data partial file", "--merge_sv_mate partial file"};
  // A copy-number panel, and partial files that are no VCF.
  static const std::set<std::string> others = {"CNV --pon", "Dedup --merge partial file",
                                               "QualCal --merge partial file"};
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < rows().size(); ++i)
    if (options.count(rows()[i].option) && !others.count(std::string(rows()[i].algo) + " " + rows()[i].option))
      picked.push_back(i);
  return picked;
}

class UnlistedRecordRunTest : public testing::TestWithParam<std::size_t> {};

// The row's file with its header and one record whose POS tabix cannot read
// (its first record, or one made for the header's first contig and samples
// when it has none), indexed by tabix, which leaves that line out: its index
// lists nothing. Read as empty, the record would be lost without a word; the
// run is refused, naming the file and the line, as any read of the line
// refuses it.
TEST_P(UnlistedRecordRunTest, ARecordItsIndexLeavesOutIsRefused) {
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(std::string(row.algo) + " " + row.option);
  TempDir in("unlisted_record_in"), out("unlisted_record_out");
  const std::string original = row.file();
  ASSERT_TRUE(fs::exists(original + ".tbi")) << original;
  std::string header, record, contig;
  int lines = 0, samples = 0;
  for (const std::string& line : splitLines(commandOutput("bgzip -dc '" + original + "'"))) {
    if (line.starts_with("#")) {
      header += line + "\n";
      ++lines;
      if (contig.empty() && line.starts_with("##contig=<ID="))
        contig = line.substr(13, line.find_first_of(",>", 13) - 13);
      if (line.starts_with("#CHROM")) samples = std::max(0, static_cast<int>(tabFields(line).size()) - 9);
    } else if (record.empty() && !line.empty()) {
      const std::size_t pos = line.find('\t') + 1;
      record = line.substr(0, pos) + "." + line.substr(line.find('\t', pos)) + "\n";
    }
  }
  if (record.empty()) {
    ASSERT_FALSE(contig.empty()) << original;
    record = contig + "\t.\t.\tA\tC\t.\t.\t." + (samples > 0 ? "\tGT" : "");
    for (int i = 0; i < samples; ++i) record += "\t0/1";
    record += "\n";
  }
  const std::string plain = in.write(fs::path(original).filename().string() + ".txt", header + record);
  const std::string copy = bgzipped(plain, in.file(fs::path(original).filename().string()));
  ASSERT_EQ(commandOutput("tabix -l '" + copy + "'"), "");
  if (row.prepare) row.prepare(copy, out.path());
  const ToolResult r = runTool(KESTROVA_BINARY, resolved(row.words(), copy, out.path()));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(copy), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("POS '.' is not a valid position"), std::string::npos) << r.err;
  // Readers through the index count the line; a merge quotes it, and
  // Somalyx's final merge names it by its place.
  const std::string chrom = record.substr(0, record.find('\t'));
  const std::string line = "line " + std::to_string(lines + 1);
  EXPECT_TRUE(r.err.find(line + " ") != std::string::npos || r.err.find(line + ":") != std::string::npos ||
              r.err.find(": " + chrom + "\t.\t") != std::string::npos ||
              r.err.find("the line at " + chrom + ":0:") != std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(EveryIndexedVcf, UnlistedRecordRunTest, testing::ValuesIn(indexedVcfRows()), testName);

// Packaging a stencil writes the model once the run has checked its files,
// under the model's temporary name: named as the reference, it is refused
// and the reference stays; a write that fails leaves an older model as it
// was; one that succeeds replaces it whole.
TEST(DNAModelPackagingRunTest, TheModelIsWrittenOnlyAfterTheStartUpCheck) {
  TempDir dir("input_clash_packaging");
  const std::string ref = copyWithIndexes(training("ref.fa"), dir.path());
  const std::string json = copyWithIndexes(training("stencil.json"), dir.path());
  auto before = contents(dir.path());
  ToolResult r = runTool(KESTROVA_BINARY, {"-r", ref, "--passthru", "--algo", "DNAModelTrain", "--param", json, ref});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("DNAModelTrain: output file " + ref + " is also an input file"), std::string::npos) << r.err;
  EXPECT_EQ(contents(dir.path()), before);

  // No file may grow past 0 bytes: the run still makes its output's
  // temporary file, empty, and the model's write fails.
  const std::string model = dir.write("stencil.model", "old model\n");
  before = contents(dir.path());
  const std::string words = std::string("'") + KESTROVA_BINARY + "' -r '" + training("ref.fa") +
                            "' --passthru --algo DNAModelTrain --param '" + json + "' '" + model + "'";
  const CommandResult failed = runCommand("ulimit -f 0; trap '' XFSZ; exec " + words + " 2>&1");
  EXPECT_NE(failed.status, 0) << failed.out;
  EXPECT_NE(failed.out.find("Failed to save the model to file."), std::string::npos) << failed.out;
  EXPECT_EQ(contents(dir.path()), before);

  r = runTool(KESTROVA_BINARY,
              {"-r", training("ref.fa"), "--passthru", "--algo", "DNAModelTrain", "--param", json, model});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header, payload;
  ASSERT_TRUE(loadModelFile(model, header, payload));
  EXPECT_EQ(nlohmann::json::parse(payload).at("model_ID"), nlohmann::json::parse(readFile(json)).at("model_ID"));
  EXPECT_EQ(contents(dir.path()).size(), before.size());
}

// CNV at any debug level writes its processed targets to processed.bed in the
// working directory: a target file of that name is refused, and stays.
TEST(CNVDebugDumpRunTest, ATargetFileNamedAsTheDumpIsRefused) {
  TempDir dir("input_clash_cnv_dump");
  fs::copy_file(tncnv("targets.bed"), dir.file("processed.bed"));
  const auto before = contents(dir.path());
  const CommandResult r = runCommand("cd '" + dir.path() + "' && exec '" + KESTROVA_BINARY + "' -r '" +
                                     tncnv("ref.fa") + "' -i '" + tncnv("pair.bam") +
                                     "' --algo CNV --target processed.bed --create_coverage cov.tsv --debug 1 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("CNV: debug dump processed.bed is also an input file"), std::string::npos) << r.out;
  EXPECT_EQ(contents(dir.path()), before);
}

}  // namespace
