// TNhaplotyperNovoBase.cpp: construction and set-up of the small-variant
// detector, its init, header, close and the append of each shard's parts.
#include "algo/onco/ZIdeda/TNhaplotyperNovoBase.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/onco/common/SampleBinding.h"
#include "algo/onco/common/SomaticHeader.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/ErrorFormatCatalog.h"
#include "base/Log10Math.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/reads/InputHeaderSet.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace onco {

// The fclose result is dropped here, so close() takes the file out of the pointer first to see a
// failed flush. This path serves a detector destroyed without a completed close().
void TNhaplotyperNovoBase::FileCloser::operator()(std::FILE* f) const {
  if (f != nullptr) std::fclose(f);
}

TNhaplotyperNovoBase::Result::~Result() = default;

TNhaplotyperNovoBase::TNhaplotyperNovoBase(AlgoContext* context, const std::string& name, const Param& param,
                                           const TNhaplotyperNovoFiles& files)
    : VariantCallAlgo(context, name), param_(param) {
  normalSample_ = files.normalSample;
  tumorSample_ = files.tumorSample;
  dbsnpPath = files.dbsnp;
  areaInfoPath_ = files.areaInfo;
  bamOutput_ = files.bamOutput;
  cosmicPaths_ = files.cosmic;
  ponPaths_ = files.pon;
  outputPath = files.output;
  commandLine_ = files.commandLine;
  // Both masks replace whatever the caller's param held. They must be set before setup(), which
  // passes them to parseMask together with read_flag_mask_text and stores the answer in
  // read_flag_mask.
  param_.read_flag_mask = 0x40704;
  param_.read_flag_mask_pass = 0x40204;
  if (!commandLine_.empty()) addCommandLineHeader(commandLine_);
  setup();
  // Must follow setup(), which has already thrown if context->reads is null. The writer is only
  // built here; its file is opened in init().
  if (!bamOutput_.empty()) {
    OutputHeader header;
    header.inputSet = &context->reads->headerSet();
    header.addProgram("kestrova-" + this->name(), commandLine_, "");
    bamWriter_ = std::make_unique<activeregion::HapBamWriter>(context->reads->headerSet(), header,
                                                              activeregion::HapBamWriter::Options{});
  }
}

// Defined here because the header only forward-declares PairHMM, VCFCache and HapBamWriter, and
// unique_ptr needs the complete types to delete them.
TNhaplotyperNovoBase::~TNhaplotyperNovoBase() = default;

// Runs from the constructor, so bad inputs fail before init() creates an output. The null checks
// on reference and reads must precede bindSamples(), which dereferences context()->reads.
void TNhaplotyperNovoBase::setup() {
  const char* n = name().c_str();
  param_.read_flag_mask =
      FlagFilter::parseMask(param_.read_flag_mask, param_.read_flag_mask_text.c_str(), param_.read_flag_mask_pass);
  const AlgoContext* ctx = context();
  // The case with both inputs missing is tested first; otherwise the message would name the
  // reference alone.
  if (ctx->reference == nullptr && ctx->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  if (ctx->reference == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  if (ctx->reads == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));

  powerTable_.init(static_cast<std::uint32_t>(param_.power_max_depth), param_.power_error_rate, 0,
                   param_.power_lod_threshold, 0);
  // The loci are parsed from a copy: the environment's text stays as it was.
  debugLoci_ = activeregion::DebugLoci::fromEnvironment();
  // Must precede the pair-HMM, which is built with normalIndex_ (-1 for a tumor-only run).
  bindSamples();

  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model, normalIndex_);
  // Changed now, while no engine exists, because the engines later share this one pair-HMM without
  // locks.
  if (param_.noMapqCap()) hmm_->setParams({{"tumor:mapQualCap", 60}});
  emitMode = kEmitVariant;
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                          "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    removeInfoAnnotation(key);
}

// Resolves the two sample names against the read groups of the input headers and keeps the
// resulting input sample indices. The onco:: qualifier is required: this member hides the free
// function of the same name.
void TNhaplotyperNovoBase::bindSamples() {
  const SampleBinding b = onco::bindSamples(name(), context()->reads->headerSet().readGroups(), tumorSample_,
                                            normalSample_, false);
  tumorIndex_ = b.tumorIndex;
  normalIndex_ = b.normalIndex;
}

// Opens resources and outputs in dependency order. It is meant to run once: the COSMIC and panel
// caches are appended on each call, whereas a dbsnpCache that is already set is kept.
void TNhaplotyperNovoBase::init() {
  const int mode = context()->mode;
  // These modes return before any output is opened, which is why close() has to cope with a
  // haplotype BAM writer that was built but never opened.
  if (mode == kModePassthru || mode == kModeHelp) return;
  addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded) | modeBit(kModePassthru));
  // Qualified with Algo, so an override in VariantCallAlgo is not run; the resources, header and
  // writer are set up below instead.
  Algo::init();
  growLog10Tables(5);
  if (!dbsnpPath.empty() && !dbsnpCache) dbsnpCache = std::make_unique<VCFCache>(dbsnpPath);
  for (const std::string& path : cosmicPaths_)
    cosmicCaches_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
  for (const std::string& path : ponPaths_)
    ponCaches_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
  // The header must be complete before createVCFWriter and writeHeader take it, since a line added
  // later would be absent from the file. The annotation keys chosen in initHeader() must likewise
  // be in place before initAnnotators().
  initHeader();
  initAnnotators();
  GenomeIndex::Param index;
  index.format = "vcf";
  index.fullIndex = mode == kModeSharded;
  writer = createVCFWriter(name(), outputPath, {}, header, index);
  // Contigs come grouped by assembly name. The index takes the group whose name sorts first, and
  // is left as it is when the header lists no contigs.
  std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
  if (!byAssembly.empty()) writer->index()->setContigs(byAssembly.begin()->second);
  thread_coop* pool = context()->pool;
  // Asynchronous writing needs at least two workers; with one worker or no pool the writer stays
  // synchronous.
  if (pool != nullptr && pool->workerCount() >= 2) writer->enableAsync(pool);
  writer->writeHeader(header);
  if (bamWriter_) bamWriter_->open(bamOutput_);
  // Opened here rather than at set-up: the run has checked by now that it is
  // none of its inputs.
  if (!areaInfoPath_.empty()) {
    areaInfo_.reset(std::fopen(areaInfoPath_.c_str(), "w"));
    if (!areaInfo_) throw std::runtime_error(name() + ": failed to create area info file.");
    // The column line is written once, here. processResult() then appends the shards' parts below
    // it byte for byte, so a part must not carry a column line of its own.
    static const char kAreaHeader[] =
        "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
        "entropy\thap_cnt\tphase_span\n";
    std::fputs(kAreaHeader, areaInfo_.get());
  }
}

void TNhaplotyperNovoBase::initHeader() {
  addSomaticFilters(header);
  header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  for (const char* id : {"GQ", "GT", "PL"}) header.addFormat(id);
  addSomaticInfo(header);
  for (const char* key : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    addFormatAnnotation(key);
  for (const char* key : {"RPA", "RU", "STR"}) addInfoAnnotation(key);
  if (param_.rank_sum_per_sample)
    for (const char* key :
         {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
      addFormatAnnotation(key);
  // With phasing off the keys are actively removed, not just left out, so an earlier request for
  // them has no effect.
  for (const char* key : {"PID", "PGT"}) {
    if (param_.phasing) addFormatAnnotation(key);
    else removeFormatAnnotation(key);
  }
  // Tumor first, then the normal when there is one.
  samples.clear();
  inputIndexOfSample.clear();
  // Starts with -1 for every input sample, meaning it has no output column. With three input
  // samples, tumor at 2 and normal at 0, inputIndexOfSample becomes {2, 0} and sampleOfInputIndex
  // becomes {1, -1, 0}.
  sampleOfInputIndex.assign(context()->reads->headerSet().samples().size(), -1);
  auto addColumn = [this](const std::string& sample, std::int32_t index) {
    // Reads samples.size() before the push_back, so it is the number of the column about to be
    // added. Swapping the two lines would shift each entry by one.
    sampleOfInputIndex[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(samples.size());
    samples.push_back(sample);
    inputIndexOfSample.push_back(index);
    header.addSample(sample);
  };
  addColumn(tumorSample_, tumorIndex_);
  if (normalIndex_ >= 0) addColumn(normalSample_, normalIndex_);
  if (param_.ann_entropy) header.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
}

void TNhaplotyperNovoBase::close() {
  VariantCallAlgo::close();
  if (bamWriter_ && bamWriter_->isOpen()) bamWriter_->close();
  // Closed here, not at exit, so that a tail that cannot be written fails the run.
  if (areaInfo_) {
    // Released before fclose, so the pointer's deleter cannot close the same file again when the
    // throw below unwinds.
    std::FILE* f = areaInfo_.release();
    if (std::fclose(f) != 0)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  areaInfoPath_.c_str(), std::strerror(errno)));
  }
}

// Appends one shard's parts to the run's outputs: VCF records, then haplotype BAM, then area info.
// The parts land in call order, so the outputs are in genome order only if the shards arrive that
// way. A result of another type is ignored.
void TNhaplotyperNovoBase::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  if (r->inner) VariantCallAlgo::processResult(shard, std::move(r->inner), algoIndex);
  if (bamWriter_ && !r->bamPath.empty()) bamWriter_->merge(r->bamPath);
  if (!areaInfo_ || r->areaInfoPath.empty()) return;
  std::FILE* part = std::fopen(r->areaInfoPath.c_str(), "r");
  if (part == nullptr) {
    std::perror(r->areaInfoPath.c_str());
    throw std::runtime_error(name() + ": failed to open temp file");
  }
  char block[16384];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, part)) > 0;) {
    if (std::fwrite(block, 1, got, areaInfo_.get()) != got) {
      // Saved at once because the fclose that follows may overwrite errno.
      const int error = errno;
      std::fclose(part);
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  r->areaInfoPath.c_str(), std::strerror(error)));
    }
  }
  std::fclose(part);
  // The part is deleted and struck from the temporary-file record only after it was copied in
  // full; if a throw comes earlier, it stays recorded for the clean-up of a failed run.
  std::remove(r->areaInfoPath.c_str());
  dropTemporaryFile(r->areaInfoPath);
}

}  // namespace onco
