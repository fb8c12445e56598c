// TNhaplotyperNovoEngine.cpp: the engine frame: per-shard parts and result.
#include "algo/onco/ZIdeda/TNhaplotyperNovoEngine.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "algo/activeregion/HapBamWriter.h"
#include "algo/onco/ZIdeda/NovoAssemblyOptions.h"
#include "base/ErrorFormatCatalog.h"
#include "base/TemporaryFiles.h"
#include "readdata/vcf/VCFCache.h"

namespace onco {

// Takes its own copy of the record and builds the per-thread state from it.
TNhaplotyperNovo::Engine::Engine(AlgoContext* context, TNhaplotyperNovo* detector)
    : VariantCallAlgo::Engine(context, detector),
      param_(detector->param()),
      detector_(detector),
      rules_(RegionRules::forSomalyx(param_.syn_mode)),
      assemblyOptions_(novoAssemblyOptions(param_)),
      loci_(std::make_unique<LocusStatistics>(param_, detector->tumorIndex(), !detector->normalSample().empty())),
      profile_(50, 17.0, 1e-5) {
  // Each engine needs its own cache objects because beginShard() points them at its shard's
  // contig; threads on different contigs would disturb each other through shared ones.
  for (const auto& c : detector->cosmicCaches()) cosmicCaches_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& c : detector->ponCaches()) ponCaches_.push_back(std::make_unique<VCFCache>(*c));
  if (detector->hapBamWriter() != nullptr)
    bamWriter_ = std::make_unique<activeregion::HapBamWriter>(*detector->hapBamWriter());
}

// Closes a part left open when a shard is abandoned before endShard(), which otherwise sets
// areaInfo_ to null.
TNhaplotyperNovo::Engine::~Engine() {
  if (areaInfo_ != nullptr) std::fclose(areaInfo_);
}

void TNhaplotyperNovo::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  beginRegions();
  for (auto& c : cosmicCaches_) c->setContig(context_->shard.contig);
  for (auto& c : ponCaches_) c->setContig(context_->shard.contig);
  if (!detector_->areaInfoPath().empty()) {
    TemporaryFileScope scope;
    // The path is kept in a member because endShard() names it in its error text and hands it to
    // the detector.
    areaInfoPart_ = tempfile(detector_->areaInfoPath(), 0);
    areaInfo_ = std::fopen(areaInfoPart_.c_str(), "w");
    if (areaInfo_ == nullptr)
      throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s: %s\n", detector_->name().c_str(),
                                                  areaInfoPart_.c_str(), std::strerror(errno)));
    scope.add(areaInfoPart_);
  }
  // tempfile records the part, so a failed run removes it.
  if (bamWriter_) bamWriter_->open(tempfile(detector_->hapBamOutput(), 4));
}

void TNhaplotyperNovo::Engine::process(std::uint32_t from, std::uint32_t to) {
  callRegions(from, to);
}

// Finishes the open regions first, since they may still write to the area-info part, the BAM part
// or the temporary VCF, all of which are closed afterwards.
std::unique_ptr<Algo::Result> TNhaplotyperNovo::Engine::endShard() {
  finishRegions();
  auto result = std::make_unique<TNhaplotyperNovoBase::Result>();
  if (areaInfo_ != nullptr) {
    const bool failed = std::fclose(areaInfo_) != 0;
    // Cleared before the possible throw; the stream is gone even after a failed fclose, and the
    // destructor would otherwise close it a second time.
    areaInfo_ = nullptr;
    if (failed)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n",
                                                  detector_->name().c_str(), areaInfoPart_.c_str(),
                                                  std::strerror(errno)));
    result->areaInfoPath = areaInfoPart_;
  }
  if (bamWriter_ && bamWriter_->isOpen()) {
    result->bamPath = bamWriter_->path();
    bamWriter_->close();
  }
  // Comes after finishRegions() so that the last regions' records still reach the shard's VCF.
  result->inner = VariantCallAlgo::Engine::endShard();
  return result;
}

}  // namespace onco
