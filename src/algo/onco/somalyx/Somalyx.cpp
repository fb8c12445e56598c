// Somalyx.cpp: Somalyx's construction into one of its four shapes, its
// registration, and the phases it forwards to its two detectors.
#include "algo/onco/somalyx/Somalyx.h"

#include <cstdio>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/RunPart.h"
#include "algo/TNsv/TNsv.h"
#include "algo/onco/somalyx/SomalyxEngine.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovo.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VcfPartLine.h"

namespace onco::somalyx {
namespace {

TemplateAlgoBuilder<Somalyx> somalyxBuilder("Somalyx", "Somalyx");

}  // namespace

Somalyx::Result::~Result() = default;

Somalyx::Somalyx(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  o_ = parseSomalyxOptions(name(), context->mode, context->reference, context->commandLine, argc, argv);
  if (o_.help) {
    addSupportedModes(modeBit(kModeHelp));
    return;
  }
  if (o_.mergeKind != SomalyxOptions::kNoMerge) {
    // Joined at init, after the run checked that the output is none of them.
    for (const std::string& part : o_.partialFiles) noteInput("partial file", part);
    noteOutput("output file", o_.outputPath, IndexBeside::kVariants);
    return;
  }
  const TNhaplotyperNovoFiles& f = o_.snvFiles;
  if (!f.dbsnp.empty()) noteInput("dbsnp", f.dbsnp);
  for (const std::string& path : f.cosmic) noteInput("cosmic", path);
  for (const std::string& path : f.pon) noteInput("pon", path);
  if (!f.given.empty()) noteInput("given", f.given);
  if (o_.svSolver) {
    noteInput("pre_output", o_.preOutput);
    noteInput("sv_data_tmp_output", o_.svDataTmpOutput);
    noteInput("sv_mate_tmp_output", o_.svMateTmpOutput);
  } else {
    if (!f.output.empty() && f.output != o_.outputPath) noteOutput("pre_output", f.output, IndexBeside::kVariants);
    if (!o_.svDisabled) {
      if (!o_.svDataTmpOutput.empty())
        noteOutput("sv_data_tmp_output", o_.svDataTmpOutput, IndexBeside::kVariants);
      if (!o_.svMateTmpOutput.empty())
        noteOutput("sv_mate_tmp_output", o_.svMateTmpOutput, IndexBeside::kVariants);
    }
    if (!f.areaInfo.empty()) noteOutput("area_info", f.areaInfo);
    if (!f.bamOutput.empty()) noteOutput("bam_output", f.bamOutput, IndexBeside::kReads);
  }
  noteOutput("output file", o_.outputPath, IndexBeside::kVariants);
  if (!o_.svSolver) {
    // Built even when disabled: it still writes the header of an empty small-variant part.
    snvDetector_ = std::make_unique<TNhaplotyperNovo>(context, name(), o_.param, o_.snvFiles);
    if (!o_.svDisabled) svDetector_ = std::make_unique<sv::TNsv>(context, name().c_str(), o_.svParam, o_.svFiles);
  }
  addSupportedModes(modeBit(kModeSharded));
}

Somalyx::~Somalyx() = default;

void Somalyx::init() {
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  if (o_.mergeKind != SomalyxOptions::kNoMerge) {
    mergePartialFiles();
    return;
  }
  if (mode == kModePassthru) return;
  Algo::init();
  if (o_.svSolver) refuseParts();
  // The detectors write this run's parts: each says what part it is.
  if (const RunPart* mine = part()) {
    if (snvDetector_) snvDetector_->setPart(std::make_unique<RunPart>(*mine));
    if (svDetector_) svDetector_->setPart(std::make_unique<RunPart>(*mine));
  }
  if (snvDetector_) snvDetector_->init();
  if (svDetector_) svDetector_->init();
}

void Somalyx::refuseParts() const {
  // The SV solver reads each file as the whole run's: a part given in place
  // of the merged file would lose every stretch the other parts hold.
  const struct {
    const std::string& path;
    const char* option;
    const char* merge;
  } inputs[] = {{o_.preOutput, "--pre_output", "--merge"},
                {o_.svDataTmpOutput, "--sv_data_tmp_output", "--merge_sv_data"},
                {o_.svMateTmpOutput, "--sv_mate_tmp_output", "--merge_sv_mate"}};
  for (const auto& in : inputs)
    if (readVcfPartLine(in.path))
      throw std::runtime_error(name() + ": " + in.path + ", given to " + in.option +
                               ", is a part of a split run, not the merged whole: merge the parts with " + in.merge +
                               " first");
}

void Somalyx::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  if (o_.svSolver) return;
  auto* pair = dynamic_cast<Result*>(result.get());
  if (pair == nullptr) return;
  if (snvDetector_ && pair->snvResult) snvDetector_->processResult(shard, std::move(pair->snvResult), algoIndex);
  if (svDetector_ && pair->svResult) svDetector_->processResult(shard, std::move(pair->svResult), algoIndex);
}

std::unique_ptr<Algo::Engine> Somalyx::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void Somalyx::addProperties(RunProperties& properties) {
  char size[32];
  std::snprintf(size, sizeof size, "%ld", static_cast<long>(getFileSize(o_.outputPath.c_str())));
  properties["output file size"].push_back(size);
}

}  // namespace onco::somalyx
