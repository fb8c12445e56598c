// TumorNormalReads.h: the read rules shared by the annotators of the callers
// that filter on their annotators' results (AnnotationContextZIdeda): which
// reads of a sample take part, the mapping-quality rule, and which allele an
// informative read supports.
#pragma once
#include <cstddef>
#include <cstdint>

class AnnotationContext;
class Read;

namespace onco_annotation {

class AnnotationContextZIdeda;

// The context as the family's; std::bad_cast for any other kind.
const AnnotationContextZIdeda& asZIdeda(const AnnotationContext& context);

// Read i of the context's clips takes part for input sample `sample`: its REF
// likelihood is not NaN, its status word has the context's mask bits, and it
// is a read of that sample.
bool takesPart(const AnnotationContextZIdeda& c, std::size_t i, std::int32_t sample);

// Reads of the normal always pass; others need a mapping quality of 1..254
// (0 and 255 say the aligner knows none).
bool passesMapQual(const Read& read, bool normal);

// The allele read i is informative for: its best allele by mostLikelyAlleles
// over the whole row, when that beats the second best by more than 0.2; else -1.
int informativeBest(const AnnotationContextZIdeda& c, std::size_t i);

// The informative read's side: 0 for REF, 1 for the called ALT, -1 for
// neither (another ALT, or not informative).
int supportedSide(const AnnotationContextZIdeda& c, std::size_t i);

// The trace lines of AD, QSS and the read offsets: off at start, switched on
// for the rest of the process by the first debugged site; any thread.
void switchOnAnnotatorTraces();
bool annotatorTracesOn();

}  // namespace onco_annotation
