// Evaluator.cpp: the out-of-line destructors of the evaluator interfaces.
#include "algo/vareval/Evaluator.h"

namespace vareval {

Evaluation::~Evaluation() = default;
Evaluator::~Evaluator() = default;

}  // namespace vareval
