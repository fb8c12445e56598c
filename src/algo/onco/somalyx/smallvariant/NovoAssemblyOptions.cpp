// NovoAssemblyOptions.cpp: the detector's region assembly settings.
#include "algo/onco/somalyx/smallvariant/NovoAssemblyOptions.h"

#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "algo/onco/region/RegionRules.h"
#include "base/log/Logger.h"

namespace onco::somalyx {

// Gathers what the shared region assembly needs into one options object: most values are copied
// from the detector's parameters, while the trimmer's paddings are looked up by syn_mode in the
// region rules.
activeregion::RegionAssemblyOptions novoAssemblyOptions(const TNhaplotyperNovoParam& param) {
  activeregion::RegionAssemblyOptions o;
  o.kmer_sizes = param.kmer_sizes;
  o.prune_factor = param.prune_factor;
  // Short dangling branches are reconnected too.
  o.minDanglingLength = 0;
  o.min_base_qual_asm = param.min_base_qual_asm;
  o.assemble_mode = param.assemble_mode;
  o.resample_depth = param.resample_depth;
  o.useTumorNormalMultiKmer();
  o.fallBackWithGiven = true;
  const RegionRules rules = RegionRules::forSomalyx(param.syn_mode);
  o.trimIndelPadding = rules.trimIndelPadding;
  o.trimSnpPadding = rules.trimSnvPadding;
  o.trimMaxExtension = rules.trimMaxExtension;
  o.fg = param.fg;
  // Only the address is stored; it stays valid for the rest of the run because the logger is a
  // function-local static.
  o.logger = &novoAssemblyLogger();
  o.debugLock = nullptr;
  return o;
}

const Logger& novoAssemblyLogger() {
  // Built on the first call, and once only even if several threads arrive together.
  static const Logger logger("Rari2Vida");
  return logger;
}

}  // namespace onco::somalyx
