// TNhaplotyperNovo.cpp: the detector's given-alleles file, pair-HMM setting,
// temporary output and the header keys of its own engine.
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovo.h"

#include <stdexcept>

#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"
#include "algo/pairhmm/PairHMM.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {

// Adds to the base detector a given-alleles cache, one pair-HMM setting, extra header lines and a
// temporary output path. The base constructor runs first and builds the pair-HMM and sample
// indexes that the body here relies on. Later init fixes the output path and hands over to the
// base's init, which calls back into initHeader through the virtual. Each engine is then created
// with a pointer to this one detector, whose settings they share.
TNhaplotyperNovo::TNhaplotyperNovo(AlgoContext* context, const std::string& name, const Param& param,
                                   const TNhaplotyperNovoFiles& files)
    : TNhaplotyperNovoBase(context, name, param, files), tempOutputName_(files.tempOutputName) {
  if (!files.given.empty()) {
    givenCache = std::make_unique<VCFCache>(files.given);
    // Without a reference there is nothing to compare with, so the contig check is skipped and the
    // cache is kept as opened.
    if (FAHandle* reference = context->reference) {
      std::vector<Contig> contigs;
      ContigNameIndex names;
      reference->getContigs(contigs, names);
      if (!givenCache->checkContigs(contigs, names, false))
        throw std::invalid_argument(this->name() + ": contigs in vcf " + files.given +
                                    " are not compatible with the reference");
    }
  }
  // Possible only here, after the base's setup has created the pair-HMM; engines later get it
  // through a const accessor.
  mutableHmm().setParams({{"filterPoorlyModeledRead", 0}});
}

TNhaplotyperNovo::~TNhaplotyperNovo() = default;

// The path has to be set before the base's init, whose last step opens the outputs. An empty name
// leaves the configured output path untouched.
void TNhaplotyperNovo::init() {
  if (!tempOutputName_.empty()) outputPath = Algo::tempfile(context()->tempDir, tempOutputName_, 7);
  TNhaplotyperNovoBase::init();
}

// Runs from inside the base's init, before the annotators are set up and the outputs opened, so
// keys added here take part in both steps.
void TNhaplotyperNovo::initHeader() {
  TNhaplotyperNovoBase::initHeader();
  for (const char* key : {"FS", "SOR"}) addInfoAnnotation(key);
  static const char* const kDepths[][3] = {
      {"AFDP", "Integer", "\"Read depth to calculate AF\""},
      {"DPHC", "Integer", "\"Read depth of high confidence alt and ref\""},
      {"ALTHC", "Integer", "\"Depth of high confidence alt\""},
      {"AFLOWMQ", "Float", "\"Allele fraction of the event in the tumor with low mapq reads\""},
      {"AFDPLOWMQ", "Integer", "\"Read depth to calculate AF with low mapq reads\""},
      {"DPHCLOWMQ", "Integer", "\"Read depth of high confidence alt and ref with low mapq reads\""},
      {"ALTHCLOWMQ", "Integer", "\"Depth of high confidence alt with low mapq reads\""},
  };
  for (const auto& d : kDepths) header.addFormat(d[0], "1", d[1], d[2]);
  header.addInfo("NLODF", "1", "Float", "\"Normal LOD score at tumor frac\"");
  header.addInfo("PV", "1", "Float", "\"Fisher's exact test p-value\"");
  header.addInfo("PV2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads\"");
  // Matches keepRecord, which writes the low-mapq p-values in modes 3 and 4 but not in mode 2.
  if (param_.syn_mode > 2) {
    header.addInfo("NLODLOWMQ", "1", "Float", "\"Normal LOD score with low mapq reads\"");
    header.addInfo("NLODFLOWMQ", "1", "Float", "\"Normal LOD score at tumor frac with low mapq reads\"");
    header.addInfo("TLODLOWMQ", "1", "Float", "\"Tumor LOD score with low mapq reads\"");
    header.addInfo("PVLOWMQ", "1", "Float", "\"Fisher's exact test p-value for reads with lowmq\"");
    header.addInfo("PVLOWMQ2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads with lowmq\"");
  }
}

// The engine works on the context it is given here and reaches the shared settings through the
// detector pointer, so the detector must outlive it.
std::unique_ptr<Algo::Engine> TNhaplotyperNovo::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

}  // namespace onco::somalyx
