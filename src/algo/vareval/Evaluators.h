// Evaluators.h: the eight evaluation tables, in the order of the report.
// Each counts into its own Counters (defined in its .cpp).
#pragma once
#include <cstdint>

#include "algo/vareval/Evaluator.h"

namespace vareval {

// Eval records at comp sites, and with the comp record's alleles.
class CompOverlap : public Evaluator {
 public:
  const char* name() const override { return "CompOverlap"; }
  const char* description() const override { return "The overlap between eval and comp sites"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;
};

// Loci, variant classes and genotypes of the eval records. `processed` (the
// run's processed bases) must outlive it; read only by printRow.
class CountVariants : public Evaluator {
 public:
  explicit CountVariants(const std::uint64_t* processed) : processed_(processed) {}
  const char* name() const override { return "CountVariants"; }
  const char* description() const override { return "Counts different classes of variants in the sample"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;

 private:
  const std::uint64_t* processed_;
};

// Simple biallelic indels of -10 to 10 bases, one row per length.
class IndelLengthHistogram : public Evaluator {
 public:
  const char* name() const override { return "IndelLengthHistogram"; }
  const char* description() const override { return "Indel length histogram"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  int rowCount() const override { return 20; }
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;
};

class IndelSummary : public Evaluator {
 public:
  const char* name() const override { return "IndelSummary"; }
  const char* description() const override { return "Evaluation summary for indels"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;
};

// `processed` as for CountVariants.
class MultiallelicSummary : public Evaluator {
 public:
  explicit MultiallelicSummary(const std::uint64_t* processed) : processed_(processed) {}
  const char* name() const override { return "MultiallelicSummary"; }
  const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;

 private:
  const std::uint64_t* processed_;
};

// Transitions and transversions of biallelic SNPs, eval and comp apart.
class TiTvVariantEvaluator : public Evaluator {
 public:
  const char* name() const override { return "TiTvVariantEvaluator"; }
  const char* description() const override { return "Ti/Tv Variant Evaluator"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;
};

// Comp status (no call, filtered, monomorphic, polymorphic) against eval status.
class ValidationReport : public Evaluator {
 public:
  const char* name() const override { return "ValidationReport"; }
  const char* description() const override {
    return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
  }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;
};

// SNPs, indels and structural variants, all samples together and per sample.
// `processed` as for CountVariants.
class VariantSummary : public Evaluator {
 public:
  explicit VariantSummary(const std::uint64_t* processed) : processed_(processed) {}
  const char* name() const override { return "VariantSummary"; }
  const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }
  void update(Slot& slot, const SiteView& pair) const override;
  void merge(Slot& destination, Slot& source) const override;
  const std::vector<ColumnSpec>& columns() const override;
  void printRow(std::FILE* out, const Evaluation& counters, int row) const override;

 private:
  const std::uint64_t* processed_;
};

}  // namespace vareval
