// NovoAssemblyOptions.h: how Somalyx's small-variant detector assembles an
// active region: the shared region assembly with the detector's settings.
#pragma once
#include "algo/activeregion/RegionAssembly.h"

struct Logger;

namespace onco::somalyx {

struct TNhaplotyperNovoParam;

// The assembly settings of every region of the detector: assemble_mode,
// resample_depth, kmer_sizes, prune_factor, min_base_qual_asm and the
// feature-graph block from `param`; mode 4's feature-graph fall-back only
// without the multi-k-mer bit, and with given alleles too; the trimmer's
// settings of the detector's region rules. No debug lock: the caller holds
// its own for the whole piece.
activeregion::RegionAssemblyOptions novoAssemblyOptions(const TNhaplotyperNovoParam& param);

// The logger of the assembly's level-2 debug lines ("Rari2Vida").
const Logger& novoAssemblyLogger();

}  // namespace onco::somalyx
