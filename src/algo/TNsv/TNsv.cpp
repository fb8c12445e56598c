// TNsv.cpp: options, the tumor and normal samples, the naming of the two
// evidence files, and the sorting of the shards' evidence into them.
#include "algo/TNsv/TNsv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/TNsv/TNsvEngine.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace sv {

namespace {

// Unmapped, QC-failed, duplicate and mapping quality 255; the mate mask lacks
// the duplicate bit.
constexpr std::uint32_t kReadFlagMask = 0x40604;
constexpr std::uint32_t kMateFlagMask = 0x40204;

// The header of an evidence file: the contigs, the "*" FILTER and the INFO
// keys its lines carry, so that VCF readers take the lines without a word.
// The readers of the SV detection key on the INFO names alone.
VCFHeader evidenceHeader(const std::vector<Contig>& contigs, bool mates) {
  VCFHeader h;
  h.reserveEntries("contig", contigs.size());
  for (const Contig& c : contigs)
    h.addEntry("contig", c.name, "length", std::to_string(c.end).c_str(), "assembly", "unknown", nullptr);
  h.addEntry("FILTER", "*", "Description", "\"Evidence line, not a call\"", nullptr);
  struct Key {
    const char* id;
    const char* type;
    const char* description;
  };
  static const Key dataKeys[] = {
      {"end", "Integer", "\"Position after the breakpoint\""},
      {"rct", "Integer", "\"Tumor reads clipped at the breakpoint\""},
      {"type", "String", "\"Side of the breakpoint that the clipped bases lie on: L or R\""},
      {"ref", "String", "\"Reference-side bases next to the breakpoint, in reference order\""},
      {"alt", "String", "\"Clipped bases, in read order\""},
      {"tmapq", "Integer", "\"Sum of the mapping qualities of the supporting reads\""},
      {"rd", "Integer", "\"Tumor read depth at the breakpoint\""},
  };
  static const Key mateKeys[] = {
      {"AR", "Integer", "\"Abnormal pair kind: 0 insert distance out of range, 1 same orientation, 2 mate unmapped\""},
      {"TN", "Integer", "\"1 for a tumor read, 0 for a normal read\""},
      {"OR", "Integer", "\"1 for a read on the forward strand, 0 on the reverse strand\""},
      {"aprrname", "String", "\"Contig of the read\""},
      {"aprpos", "Integer", "\"Start of the read, 0-based\""},
      {"aprmapq", "Integer", "\"Mapping quality of the read\""},
      {"aprend", "Integer", "\"End of the read, 0-based and exclusive\""},
  };
  for (const Key& k : mates ? mateKeys : dataKeys) h.addInfo(k.id, "1", k.type, k.description);
  return h;
}

// Hidden from help: the caller that embeds TNsv is how users meet it.
TemplateAlgoBuilder<TNsv> tnsvBuilder("TNsv", "_TNsv");

}  // namespace

TNsv::TNsv(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  standalone_ = true;
  param_.read_flag_mask = kReadFlagMask;
  param_.mate_flag_mask = kMateFlagMask;
  OptionRows rows(name());
  rows.text("normal_sample", &normalSample_);
  rows.text("tumor_sample", &tumorSample_);
  // Negative values would turn the scan's unsigned arithmetic into huge ones.
  rows.whole("max_locus_gap", &param_.max_locus_gap).atLeast(0);
  rows.whole("min_read_support", &param_.min_read_support).atLeast(0);
  rows.whole("max_seq_padding", &param_.max_seq_padding).atLeast(0);
  rows.whole("min_mut_len", &param_.min_mut_len).atLeast(0);
  rows.whole("init_min_read_support", &param_.init_min_read_support).atLeast(0);
  rows.whole("min_maq_sv", &param_.min_maq_sv).range(0, 255);
  rows.text("data_tmp_output", &dataPath_);
  std::string ignored;
  rows.text("bam_tmp_output", &ignored);
  rows.text("mate_tmp_output", &matePath_);
  rows.text("read_flag_mask", &param_.read_flag_mask_text)
      .andThen([this]() { FlagFilter::checkMask(param_.read_flag_mask_text.c_str()); });
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta -i tumor.bam -i normal.bam [driver_options] \\\n"
                 "         --algo %s --tumor_sample TUMOR --normal_sample NORMAL output\n\n",
                 name().c_str(), name().c_str());
    std::fprintf(stderr,
                 "  output is only the stem of the two evidence files written,\n"
                 "  output.data.vcf.gz and output.mat.vcf.gz (each with its .tbi); TNsv\n"
                 "  makes no calls. --tumor_sample is required; --normal_sample when the\n"
                 "  input holds a normal sample.\n");
    return;
  }
  const int first = rows.parse(argc, argv);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath_ = argv[first];
  // Run alone, the two evidence files are the user's outputs: named after the
  // output, never hidden in the temporary directory.
  if (dataPath_.empty()) dataPath_ = outputPath_ + ".data.vcf.gz";
  if (matePath_.empty()) matePath_ = outputPath_ + ".mat.vcf.gz";
  checkSamples();
  noteOutput("data_tmp_output", dataPath_, IndexBeside::kVariants);
  noteOutput("mate_tmp_output", matePath_, IndexBeside::kVariants);
}

TNsv::TNsv(AlgoContext* context, const char* name, const OncoSVAlgoParam& param, const std::string names[5])
    : Algo(context, name), param_(param) {
  addSupportedModes(modeBit(kModeNormal));
  param_.read_flag_mask = kReadFlagMask;
  param_.mate_flag_mask = kMateFlagMask;
  normalSample_ = names[0];
  tumorSample_ = names[1];
  outputPath_ = names[2];
  dataPath_ = names[3];
  matePath_ = names[4];
  checkSamples();
}

TNsv::~TNsv() = default;

void TNsv::checkSamples() {
  if (!param_.read_flag_mask_text.empty())
    param_.read_flag_mask =
        FlagFilter::parseMask(param_.read_flag_mask, param_.read_flag_mask_text.c_str(), param_.mate_flag_mask);
  const AlgoContext* c = context();
  if (!c->reference) {
    if (c->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", name().c_str()));
  }
  if (!c->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  // What a sample mistake needs to be mended: the samples the inputs hold.
  auto samplesHeld = [&] {
    std::set<std::string> held;
    for (const ReadGroup& rg : c->reads->headerSet().readGroups()) held.insert(rg.sample ? rg.sample : "");
    std::string text;
    for (const std::string& s : held) text += (text.empty() ? "" : ", ") + (s.empty() ? "(none)" : s);
    return "; the inputs' read groups hold the samples (SM) " + text + ": name them with --tumor_sample TUMOR" +
           " and --normal_sample NORMAL (given: \"" + tumorSample_ + "\" and \"" + normalSample_ + "\")";
  };
  for (const ReadGroup& rg : c->reads->headerSet().readGroups()) {
    // Several read groups of one sample share its index: seen once is enough.
    if (rg.sampleIndex == tumorIndex_ || rg.sampleIndex == normalIndex_) continue;
    const std::string sample = rg.sample ? rg.sample : "";
    if (sample == tumorSample_) {
      if (tumorIndex_ >= 0) throw std::invalid_argument(name() + ": multiple tumor sample id");
      tumorIndex_ = rg.sampleIndex;
    } else if (sample != normalSample_) {
      throw std::invalid_argument(name() + ": unmatched sample name " + sample + samplesHeld());
    } else {
      if (normalIndex_ >= 0) throw std::invalid_argument(name() + ": multiple normal sample id");
      normalIndex_ = rg.sampleIndex;
    }
  }
  if (tumorIndex_ < 0) throw std::invalid_argument(name() + ": tumor sample id not initialized" + samplesHeld());
  if (!normalSample_.empty() && normalIndex_ < 0)
    throw std::invalid_argument(name() + ": normal sample id not initialized" + samplesHeld());
  addSupportedModes(modeBit(kModeSharded));
}

void TNsv::init() {
  Algo::init();
  if (outputPath_.empty()) return;
  const AlgoContext* c = context();
  // A parent caller's evidence files are its own intermediates: they live in
  // the run's temporary directory when there is one.
  if (dataPath_.empty()) dataPath_ = Algo::tempfile(c->tempDir, outputPath_ + ".data.vcf.gz", 7);
  if (matePath_.empty()) matePath_ = Algo::tempfile(c->tempDir, outputPath_ + ".mat.vcf.gz", 7);
  const std::vector<Contig>& contigs = c->reads->headerSet().contigs();
  dataSorter_ = std::make_unique<VcfSorter>(name(), contigs, dataPath_, 1000000, 256);
  dataSorter_->pool = c->pool;
  dataSorter_->tempDir = c->tempDir;
  dataSorter_->setHeader(partHeader(evidenceHeader(contigs, false), false));
  mateSorter_ = std::make_unique<VcfSorter>(name(), contigs, matePath_, 1000000, 256);
  mateSorter_->pool = c->pool;
  mateSorter_->tempDir = c->tempDir;
  mateSorter_->setHeader(partHeader(evidenceHeader(contigs, true), true));
}

const char* TNsv::partOutput(bool mates, bool standalone) {
  if (standalone) return mates ? "mate_tmp_output" : "data_tmp_output";
  return mates ? "sv_mate_tmp_output" : "sv_data_tmp_output";
}

VCFHeader TNsv::partHeader(VCFHeader header, bool mates) const {
  if (const RunPart* mine = part()) {
    // A part of a split run says which run and which of its two files it is.
    RunPart described = *mine;
    described.output = partOutput(mates, standalone_);
    header.addLine(kPartLineKey, described.text());
  }
  return header;
}

void TNsv::appendShardFile(const std::string& path, VcfSorter& sorter) {
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  if (!in) throw std::invalid_argument(name() + ": cannot open file " + path + ", " + openFailureText(path));
  sorter.add(*in);
  (void)in->close();
  in.reset();
  runFiles().removeOwnFile(path);
}

void TNsv::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto* mine = dynamic_cast<Result*>(result.get());
  if (!mine) return;
  if (!mine->dataPath.empty() && dataSorter_) appendShardFile(mine->dataPath, *dataSorter_);
  if (!mine->matePath.empty() && mateSorter_) appendShardFile(mine->matePath, *mateSorter_);
}

void TNsv::close() {
  // Both files are written even without a line: the readers expect them. The
  // two sorts share nothing, so they run side by side.
  VcfSorter* sorters[2] = {dataSorter_.get(), mateSorter_.get()};
  const std::string* paths[2] = {&dataPath_, &matePath_};
  bool finished[2] = {false, false};
  try {
    runTasks(context()->pool, 2, [&](std::size_t k) {
      if (!sorters[k]) return;
      sorters[k]->finish();
      finished[k] = true;
    });
  } catch (...) {
    // A failed sort removes its own output; the other's, finished alongside,
    // is no result of a failed run either.
    for (int k = 0; k < 2; ++k) {
      if (!finished[k] || !runFiles().writesToFile(*paths[k])) continue;
      runFiles().discardOutput(*paths[k]);
      runFiles().discardOutput(*paths[k] + (hasGzExtension(paths[k]->c_str()) ? ".tbi" : ".idx"));
    }
    throw;
  }
  dataSorter_.reset();
  mateSorter_.reset();
}

std::unique_ptr<Algo::Engine> TNsv::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace sv
