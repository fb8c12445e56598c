// TNhaplotyperNovoBase.cpp: construction and set-up of the small-variant
// detector, its init, header, close and the append of each shard's parts.
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoBase.h"

#include <stdexcept>

#include "algo/onco/common/SampleBinding.h"
#include "algo/onco/common/SomaticHeader.h"
#include "algo/pairhmm/PairHMM.h"
#include "base/math/Log10Math.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {

// Builds the detector in two stages. The constructor copies paths and options, then setup resolves
// read masks, binds the samples and creates the pair-HMM, each step feeding the next. init opens
// the resource caches, has the header filled through a virtual that derived classes extend, and
// opens the outputs last. The sample indexes found in the first stage steer the pair-HMM and the
// header columns, with a negative normal index standing for tumor-only.
TNhaplotyperNovoBase::TNhaplotyperNovoBase(AlgoContext* context, const std::string& name, const Param& param,
                                           const TNhaplotyperNovoFiles& files)
    : TumorNormalCaller(context, name), param_(param) {
  normalSample_ = files.normalSample;
  tumorSample_ = files.tumorSample;
  dbsnpPath = files.dbsnp;
  areaInfoPath_ = files.areaInfo;
  bamOutput_ = files.bamOutput;
  cosmicPaths_ = files.cosmic;
  ponPaths_ = files.pon;
  outputPath = files.output;
  commandLine_ = files.commandLine;
  // These replace whatever masks the parameter record came with. They must be in place before
  // setup, which parses the user's mask text on top of them.
  param_.read_flag_mask = 0x40704;
  param_.read_flag_mask_pass = 0x40204;
  if (!commandLine_.empty()) addCommandLineHeader(commandLine_);
  setup();
  makeHapBamWriter(commandLine_);
}

// Defined here because the header only forward-declares PairHMM and VCFCache, and destroying the
// unique_ptr members needs the complete types.
TNhaplotyperNovoBase::~TNhaplotyperNovoBase() = default;

void TNhaplotyperNovoBase::setup() {
  if (!param_.read_flag_mask_text.empty())
    param_.read_flag_mask =
        FlagFilter::parseMask(param_.read_flag_mask, param_.read_flag_mask_text.c_str(), param_.read_flag_mask_pass);
  // Comes before bindSamples, which dereferences the context's reads to get at the read groups.
  requireReferenceAndReads();

  powerTable_.init(static_cast<std::uint32_t>(param_.power_max_depth), param_.power_error_rate, 0,
                   param_.power_lod_threshold, 0);
  // The loci are parsed from a copy: the environment's text stays as it was.
  debugLoci_ = activeregion::DebugLoci::fromEnvironment();
  bindSamples();

  // Needs normalIndex_, so the samples must be bound first; built earlier it would get -1 and
  // treat every run as having no normal.
  hmm_ = std::make_unique<pairhmm::PairHMM>(param_.pcr_indel_model, normalIndex_);
  // Adjusts the tumor's setting only; the normal's is left as constructed.
  if (param_.noMapqCap()) hmm_->setParams({{"tumor:mapQualCap", 60}});
  useSomaticRecords();
}

void TNhaplotyperNovoBase::bindSamples() {
  const SampleBinding b = onco::bindSamples(name(), context()->reads->headerSet().readGroups(), tumorSample_,
                                            normalSample_, false);
  tumorIndex_ = b.tumorIndex;
  normalIndex_ = b.normalIndex;
}

// Passthru and help modes return before a cache or output is opened. In other modes the tables,
// caches and header are ready before openOutputs, and engines may read them only after this has
// finished.
void TNhaplotyperNovoBase::init() {
  const int mode = context()->mode;
  if (mode == kModePassthru || mode == kModeHelp) return;
  addSupportedModes(modeBit(kModeNormal) | modeBit(kModeSharded) | modeBit(kModePassthru));
  Algo::init();
  growLog10Tables(5);
  // Skipped when a cache is already in place, so one supplied earlier is kept.
  if (!dbsnpPath.empty() && !dbsnpCache) dbsnpCache = std::make_unique<VCFCache>(dbsnpPath);
  for (const std::string& path : cosmicPaths_)
    cosmicCaches_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
  for (const std::string& path : ponPaths_)
    ponCaches_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
  // A virtual call: the derived class adds its keys here. It precedes initAnnotators and
  // openOutputs, which come too late for new header keys.
  initHeader();
  initAnnotators();
  openOutputs();
}

void TNhaplotyperNovoBase::initHeader() {
  addSomaticFilters(header);
  header.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  for (const char* id : {"GQ", "GT", "PL"}) header.addFormat(id);
  addSomaticInfo(header);
  for (const char* key : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    addFormatAnnotation(key);
  for (const char* key : {"RPA", "RU", "STR"}) addInfoAnnotation(key);
  // The per-sample rank-sum keys are optional and are requested as FORMAT annotations, not INFO.
  if (param_.rank_sum_per_sample)
    for (const char* key :
         {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"})
      addFormatAnnotation(key);
  // Removed explicitly when phasing is off, so a key that was already registered does not stay in
  // the list.
  for (const char* key : {"PID", "PGT"}) {
    if (param_.phasing) addFormatAnnotation(key);
    else removeFormatAnnotation(key);
  }
  // Tumor first, then the normal when there is one.
  clearSampleColumns();
  addSampleColumn(tumorSample_, tumorIndex_);
  // An index of -1 means no normal, and the record then has a single sample column.
  if (normalIndex_ >= 0) addSampleColumn(normalSample_, normalIndex_);
  if (param_.ann_entropy) header.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
}

}  // namespace onco::somalyx
