// PhaserAnnotator.h: the FORMAT keys PGT and PID of phased records. The
// phasers write the values; this annotator only gives the keys their header
// lines and a place in the annotation registries.
#pragma once
#include <memory>
#include <string>

#include "algo/annotator/Annotator.h"

class PhaserAnnotator : public Annotator {
 public:
  static const AnnotationDescriptor kKeys[];
  PhaserAnnotator(const AnnotationDescriptor* table, bool gvcf) : Annotator(table, gvcf) {}
  void annotate(VCFRecord& record, const AnnotationContext& context) const override;
  static std::unique_ptr<RawData> newRawData(const std::string& key);
};
