// ReadSequenceList.h: the sequences one region hands to the k-mer graph
// builder: the reference haplotype, given-allele haplotypes and the usable
// stretches of the reads.
#pragma once
#include <cstdint>
#include <vector>

class Read;

namespace GRAPH {

// Every pointer is borrowed and must outlive the builders that read the entry.
struct SequenceForKmers {
  const char* sample;  // grouped by pointer identity, never by text
  const char* name;    // "ref", "activeAllele" or the read name
  const char* bases;   // for a read: its bases from the start of the window given to addRead
  int32_t start;       // first usable position, relative to bases
  int32_t stop;        // end (exclusive) of the usable positions
  int32_t count;       // weight added to each edge the sequence passes
  bool isRef;
};

// The sample name of the reference and of the given-allele haplotypes.
inline constexpr char kUnnamedSample[] = "XXX_UNNAMED_XXX";

class ReadSequenceList {
 public:
  ReadSequenceList(int32_t minLength, int8_t minBaseQuality) : minLength(minLength), minBaseQuality(minBaseQuality) {}

  // Appends one entry as given; the read statistics are left alone.
  void addSequence(const char* name, const char* sample, const char* bases, int32_t start, int32_t stop,
                   int32_t count, bool isRef);
  // Appends the stretches of read bases [from, to) that are not 'N' and whose
  // quality (quals is indexed like the read's bases, compared as signed bytes)
  // reaches minBaseQuality, each at least minLength long. The read must outlive
  // the list; reads without a read-group sample share one sample.
  void addRead(Read& read, int32_t from, int32_t to, const uint8_t* quals);

  int32_t minLength;
  int8_t minBaseQuality;
  int32_t maxLength = 0;    // longest read stretch added
  int64_t totalLength = 0;  // sum of the read stretches' lengths
  int32_t count = 0;        // read stretches added
  std::vector<SequenceForKmers> sequences;
};

}  // namespace GRAPH
