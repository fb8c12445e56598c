// TNhaplotyperNovoEngine.cpp: the frame of the small-variant detector's engine:
// per-shard parts and result.
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoEngine.h"

#include "algo/onco/somalyx/smallvariant/NovoAssemblyOptions.h"
#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {

TNhaplotyperNovo::Engine::Engine(AlgoContext* context, TNhaplotyperNovo* detector)
    : RegionShardEngine(context, detector, detector->hapBamWriter(), detector->bamOutput()),
      param_(detector->param()),
      detector_(detector),
      rules_(RegionRules::forSomalyx(param_.syn_mode)),
      assemblyOptions_(novoAssemblyOptions(param_)),
      loci_(std::make_unique<LocusStatistics>(param_, detector->tumorIndex(), !detector->normalSample().empty())) {
  for (const auto& c : detector->cosmicCaches()) cosmicCaches_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : detector->ponCaches()) ponCaches_.push_back(std::make_unique<VCFCache>(*c));
}

TNhaplotyperNovo::Engine::~Engine() = default;

void TNhaplotyperNovo::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const char* contig = context_->shard.contig;
  beginFrame(0, param_.resample_read_len);
  if (dbsnpCache) dbsnpCache->setContig(contig);
  for (auto& c : cosmicCaches_) c->setContig(contig);
  for (auto& c : ponCaches_) c->setContig(contig);
  openParts(detector_->areaInfoPath());
}

std::unique_ptr<Algo::Result> TNhaplotyperNovo::Engine::endShard() {
  // The active stretch that crosses the shard end is called here whole, as
  // the next shard skips it, wherever the shards are cut.
  finishProfile();
  auto result = std::make_unique<TNhaplotyperNovoBase::Result>();
  closeParts(&result->areaInfoPath, &result->bamPath);
  result->inner = VariantCallAlgo::Engine::endShard();
  return result;
}

}  // namespace onco::somalyx
