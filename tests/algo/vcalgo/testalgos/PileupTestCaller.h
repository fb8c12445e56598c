// PileupTestCaller.h: a small pileup SNP caller on the variant-caller base,
// registered as "_PileupCaller" in the test builds only, so that whole runs
// of the driver exercise VariantCallAlgo, its engine and the annotators.
//
// Per position: the REF base and up to two ALT bases (the most frequent
// non-REF bases over all samples), genotype likelihoods of every sample from
// its bases and qualities, calcQual, and annotate (or gVCF blocks).
// Options: --emit_mode, --call_conf, --emit_conf, --annotation (comma list),
// --gq_bands, --genotype_model, --ploidy, --dbsnp/-d, --split_by_sample,
// --model, --evidence pileup|reads (reads: allele likelihoods per read, no
// pileup), --merge (the positional words are partial outputs to merge into
// the output named first).
#pragma once
#include <memory>

#include "algo/vcalgo/VariantCallAlgo.h"

class PileupTestCaller : public VariantCallAlgo {
 public:
  PileupTestCaller(AlgoContext* context, int argc, char** argv);
  ~PileupTestCaller() override;

  std::unique_ptr<Algo::Engine> newEngine(AlgoContext* threadContext, int algoIndex) override;

  int ploidy = 2;
  bool readEvidence = false;
  std::vector<std::string> mergeInputs;
};
