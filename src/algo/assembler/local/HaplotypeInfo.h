// HaplotypeInfo.h: a candidate path read off an assembly graph, handed from
// the path searches to the CIGAR steps.
#pragma once
#include <string>

struct HaplotypeInfo {
  double score = 0.0;  // base-10 log score of the path (0 for k-mer path graph paths)
  std::string seq;
  bool isRef = false;         // every edge of the path is a reference edge
  bool hasRefSource = true;   // the path begins at the reference source
  bool hasRefSink = true;     // the path ends at the reference sink

  // "bases=<seq>,<R><S><E>,score=<score x 1e8, rounded>*.00000001", cut at 1023 characters.
  std::string toString() const;
};
