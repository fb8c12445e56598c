// StrandBiasAnnotator.h: strand bias of the reads of a site: FS, SOR and their
// allele-specific forms, the per-sample tables SB and SAC, and the raw
// allele-specific table AS_SB_TABLE of gVCF output.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

namespace standard_annotation {

class StrandBiasAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];

  StrandBiasAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  // gVCF output trades FS and SOR for SB, and AS_FS and AS_SOR for
  // AS_SB_TABLE; other output the reverse.
  void addHeaderLines(VCFHeader& header) override;
  // From a pileup (SNP sites), from read likelihoods, or, with neither, from
  // the SB and AS_SB_TABLE values the record already holds (joint calling).
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);

  std::int32_t fisherCap = 200;  // reads the Fisher test keeps (see fisherExactTest)

 private:
  void fromPileup(VCFRecord& record, const AnnotationContext& c) const;
  void fromReads(VCFRecord& record, const AnnotationContext& c) const;
  void fromRecord(VCFRecord& record, const AnnotationContext& c) const;
  // FS from the p-value, SOR from the table of every counted read.
  void writeSiteValues(VCFRecord& record, double p, const std::int64_t all[4]) const;
  void writeAlleleValues(VCFRecord& record, const std::int64_t table[4]) const;
  double fisher(const std::int64_t table[4]) const;
};

}  // namespace standard_annotation
