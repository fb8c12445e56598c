// SomalyxClose.cpp: what Somalyx does after the last shard (closing the
// detectors, the SV calling step, the final merge, its intermediates removed
// whatever fails) and the merge runs that join the parts of a split analysis.
#include "algo/onco/somalyx/Somalyx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "algo/RunPart.h"
#include "algo/TNsv/TNsv.h"
#include "algo/sv/detect/DetectSVs.h"
#include "algo/sv/detect/EvidenceLine.h"
#include "algo/onco/somalyx/merge/FinalMerge.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovo.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfMerge.h"
#include "readdata/vcf/VcfPartLine.h"

namespace onco::somalyx {

void Somalyx::close() {
  const int mode = context()->mode;
  if (mode == kModeHelp || mode == kModePassthru) return;
  sv::OncoSVAlgoParam closeParam;
  int tumorIndex = -1;
  bool svDue = false;
  if (svDetector_) {
    closeParam = svDetector_->param();
    tumorIndex = svDetector_->tumorIndex();
    svDetector_->close();
    o_.svDataPath = svDetector_->dataPath();
    o_.svMatePath = svDetector_->matePath();
    svDetector_.reset();
    svDue = true;
  } else if (o_.svSolver) {
    // Built only for its samples and parameters; never initialised, so the
    // evidence files the options name are neither written nor changed.
    sv::TNsv probe(context(), name().c_str(), o_.svParam, o_.svFiles);
    closeParam = probe.param();
    tumorIndex = probe.tumorIndex();
    svDue = true;
  }
  if (snvDetector_) {
    snvDetector_->close();
    o_.snvOutputPath = snvDetector_->outputPath;
    snvDetector_.reset();
  }
  // A sharded run leaves its parts where the options put them.
  if (mode == kModeSharded) return;
  if (svDue) runSVCalling(tumorIndex, closeParam);
  mergeSvVcf();
  if (o_.keepTmpOutput) keepIntermediates();
}

void Somalyx::keepIntermediates() {
  // The files the run made for itself, each with the name it is known by
  // beside the output; one whose name is taken stays under its own, named.
  const std::pair<std::string, std::string> files[] = {
      {o_.preOutput.empty() ? o_.snvOutputPath : std::string(), o_.snvFiles.tempOutputName},
      {svVcfPath_, o_.outputPath + "_sv.vcf.gz"},
      {o_.svDataTmpOutput.empty() ? o_.svDataPath : std::string(), o_.svFiles[2] + ".data.vcf.gz"},
      {o_.svMateTmpOutput.empty() ? o_.svMatePath : std::string(), o_.svFiles[2] + ".mat.vcf.gz"},
  };
  for (const auto& [made, name] : files) {
    if (made.empty() || !runFiles().isOwnFile(made)) continue;
    const std::string kept = runFiles().keep(made, name);
    const std::string index = made + ".tbi";
    if (runFiles().isOwnFile(index)) runFiles().keep(index, kept == name ? name + ".tbi" : std::string());
    if (kept.empty())
      std::fprintf(stderr, "%s: the intermediate file %s could not be kept: %s\n", this->name().c_str(),
                   name.c_str(), std::strerror(errno));
    else if (kept != name)
      std::fprintf(stderr, "%s: %s is taken: the intermediate file is kept as %s\n", this->name().c_str(),
                   name.c_str(), kept.c_str());
  }
}

void Somalyx::runSVCalling(int tumorIndex, const sv::OncoSVAlgoParam& closeParam) {
  if (o_.svDisabled) return;
  std::vector<std::string> pileups;
  if (o_.outputSvPileup) pileups = {"sv_normal_pileup", "sv_tumor_pileup"};
  const std::string& tempDir = context()->tempDir;
  svVcfPath_ = Algo::tempfile(tempDir, o_.outputPath + "_sv.vcf.gz", 7);
  const std::string scratch = Algo::tempfile(tempDir, svVcfPath_ + "_map_tmp", 0);
  FAHandle* reference = context()->reference;
  std::vector<Contig> contigs;
  ContigNameIndex names;
  if (reference != nullptr) reference->getContigs(contigs, names);
  std::vector<const Contig*> order;
  for (const Contig& c : contigs) order.push_back(&c);
  const std::string samples[2] = {o_.svFiles[0], o_.svFiles[1]};
  sv::DetectSVs(name(), context()->pool, o_.svDataPath, o_.svMatePath, svVcfPath_.c_str(), o_.svParam, samples,
                o_.hasSvMapCmd ? o_.svMapCmd.c_str() : nullptr,
                reference != nullptr ? reference->path().c_str() : nullptr, scratch.c_str(), pileups, order,
                o_.svDebug, reference, context()->reads, tumorIndex, &closeParam, tempDir);
}

void Somalyx::mergeSvVcf() {
  // Without SV calls the small-variant detector wrote the output itself.
  if (o_.svDisabled) return;
  SvMergeInputs in;
  in.algoName = name();
  in.outputPath = o_.outputPath;
  in.snvOutputPath = o_.snvOutputPath;
  in.svVcfPath = svVcfPath_;
  in.svDataPath = o_.svDataPath;
  in.svMatePath = o_.svMatePath;
  in.svMaskExt = o_.svMaskExt;
  in.keepTmpOutput = o_.keepTmpOutput;
  in.preOutput = o_.preOutput;
  in.svDataTmpOutput = o_.svDataTmpOutput;
  in.svMateTmpOutput = o_.svMateTmpOutput;
  in.pool = context()->pool;
  if (FAHandle* reference = context()->reference) {
    std::vector<Contig> contigs;
    ContigNameIndex names;
    reference->getContigs(contigs, names);
    for (const Contig& c : contigs) {
      in.contigs.emplace_back(c.name);
      in.lengths.push_back(c.end);
    }
  }
  mergeSvVcfFiles(in);
}

void Somalyx::mergePartialFiles() {
  const std::vector<std::string>& parts = o_.partialFiles;
  // Nothing is written until every file is known to be a part of one run, of
  // the output this kind of merge joins, and they cover its genome once, in
  // order. The three outputs are VCFs alike: their descriptions tell them
  // apart.
  std::vector<GivenPart> given;
  for (const std::string& part : parts) given.push_back({part, readVcfPartLine(part)});
  const bool evidence = o_.mergeKind != SomalyxOptions::kMergeVcf;
  checkRunParts(name(), name(), given, PartOrder::kGenome,
                evidence ? sv::TNsv::partOutput(o_.mergeKind == SomalyxOptions::kMergeSvMate, false) : "");
  if (o_.mergeKind == SomalyxOptions::kMergeVcf) {
    // The header comes from the first part only; the records follow in
    // argument order.
    VCFHeader header;
    GenomeIndex::Param index;
    index.format = "vcf";
    std::unique_ptr<VCFWriter> writer = createVCFWriter(name(), o_.outputPath, {}, header, index);
    for (const std::string& part : parts) writer->merge(part);
    writer->close();
    return;
  }
  const std::string& first = parts.front();
  std::unique_ptr<IOHandle> in = openIOHandleGz(first.c_str(), "r");
  if (!in)
    throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s", first.c_str(), openFailureText(first).c_str()));
  VCFHeader header;
  header.read(in.get());
  if (in->error() != 0)
    throw std::runtime_error(formatErrorMessage("Failed to read file %s: %s", first.c_str(), in->error_text()));
  const std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
  std::fprintf(stderr, "hdr contig set size %d\n", static_cast<int>(byAssembly.size()));
  // Without contig lines there is no order to merge the records in.
  if (byAssembly.empty())
    throw std::runtime_error(name() + ": no contig lines in the header of " + first);
  // Every part is checked whole before any is merged: the merge passes over
  // lines of contigs the first header lacks, and any damage would reach the
  // SV solver run as merged evidence.
  for (const std::string& part : parts)
    sv::checkEvidenceFile(part, o_.mergeKind == SomalyxOptions::kMergeSvMate, byAssembly.begin()->second,
                          "the contig lines of " + first);
  mergeVcfFiles(name(), byAssembly.begin()->second, parts, o_.outputPath.c_str(), nullptr, 1, nullptr);
}

}  // namespace onco::somalyx
