// AlgoFiles.h: what a run reads and writes, as its context and its
// algorithms declared it, handed at start-up to the run's file layer
// (base/files/RunFiles.h), which checks that no output reaches an input or
// another output and makes the files the outputs are written under.
#pragma once

class Algo;
struct AlgoContext;

// The reference and the read inputs of `context`.
void declareContextFiles(const AlgoContext& context);
// Every file `algo` declared (Algo::namedFiles), its outputs with the
// indexes their kind puts beside them. A read output's "-" is standard
// output, as the read writers take it; any other "-" is a file of that name.
void declareAlgoFiles(const Algo& algo);
