// Germalyx.h: the second germline caller: the Haplotyper's engine with its
// own options and defaults (multi-k-mer assembly, its own assembly base
// quality, read cleaning, phasing in every emit mode) and single-breakend
// alleles from soft-clipped haplotype ends; registered as "Germalyx".
#pragma once
#include "algo/vcall/haplotyper/Haplotyper.h"

// Engine, Result, AssemblyTask and VarMap are the Haplotyper's: the caller's
// differences live in its option block and variant-type mask, which the
// shared engine reads.
class Germalyx : public Haplotyper {
 public:
  // argv[0] is the algorithm name, then the segment's words.
  Germalyx(AlgoContext* context, int argc, char** argv);
  ~Germalyx() override;

  // The variant-type mask of a var_type value: snp 1, indel 2, bnd 8, "all"
  // 11 (any case); std::invalid_argument naming `algo` for another item.
  static std::int32_t parseVarTypes(const std::string& algo, const char* value);

 private:
  static Variant variant();
};
