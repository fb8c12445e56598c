// GCContentAnnotator.cpp: GC content of the engine's reference window.
#include "algo/annotator/standard/GCContentAnnotator.h"

#include <cstdint>

#include "algo/annotator/standard/AnnotationHelpers.h"

namespace standard_annotation {

// Counts the reference bases in the context's window in one pass and writes the G and C share to
// the record as a percentage.
const AnnotationDescriptor GCContentAnnotator::kKeys[] = {
    {AnnotationDescriptor::kInfo, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

void GCContentAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
  std::int64_t at = 0, gc = 0;
  if (c.refBases != nullptr) {
    for (char b : *c.refBases) {
      at += b == 'A' || b == 'T';
      gc += b == 'C' || b == 'G';
    }
  }
  // Characters such as N stay out of the divisor: 30 G or C and 20 A or T give 60, whatever else
  // the window holds. Testing gc first avoids dividing by zero when the window is absent or empty.
  double value = gc > 0 ? 100.0 * static_cast<double>(gc) / static_cast<double>(gc + at) : 0.0;
  setInfoDouble(record, "GC", &value);
}

}  // namespace standard_annotation
