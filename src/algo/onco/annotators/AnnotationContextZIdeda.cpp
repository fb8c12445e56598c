// AnnotationContextZIdeda.cpp: the context's out-of-line members.
#include "algo/onco/annotators/AnnotationContextZIdeda.h"

namespace onco_annotation {

AnnotationContextZIdeda::AnnotationContextZIdeda() = default;
AnnotationContextZIdeda::~AnnotationContextZIdeda() = default;

}  // namespace onco_annotation
