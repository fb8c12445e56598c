// OutputHeader.h: the description of a BAM/CRAM output's header (contigs, read
// groups, programs, comments, other lines), by default taken from the merged
// input header, and its conversion into a BamHeader.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "readdata/ref/Contig.h"

class InputHeaderSet;
struct BamHeader;

// A plain record filled on one thread while an algorithm sets up its output.
// Lines are stored without their line end. Every list left empty is taken
// from `inputSet`, except programLines, which addProgram fills.
class OutputHeader {
 public:
  OutputHeader();
  ~OutputHeader();

  // A BamHeader (targets and the whole SAM header text) owned by the caller,
  // released with freeBamHeader and then free. Changes nothing; may be called
  // more than once.
  [[nodiscard]] BamHeader* build() const;

  // Carries the inputs' @PG lines over (merging programs that several inputs
  // share with the same history, giving each an ID unique in the output) when
  // programLines is empty, then appends this program's line, linked by PP to
  // the last program of every input chain. Callers pass "kestrova-" and their
  // algorithm's name as idBase and an empty programName. Throws
  // std::runtime_error naming the input for a @PG line without ID, a
  // duplicated ID, a PP naming no program of that input, or a PP cycle.
  void addProgram(const std::string& idBase, const std::string& commandLine, const std::string& programName);
  // The merge step of addProgram alone.
  void mergeInputPrograms();

  const InputHeaderSet* inputSet = nullptr;  // not owned; must outlive build()
  std::string headerLine;  // the @HD line; empty: "@HD\tVN:1.5\tSO:coordinate"
  std::vector<Contig> contigs;  // name and length (end) are used
  std::vector<std::string> readGroupLines;
  std::vector<std::string> programLines;  // no fallback: empty means no @PG line
  std::vector<std::string> commentLines;
  std::vector<std::string> otherLines;
  // Set when the output is a part of a run split over machines: its
  // description, written as the comment line after every other one. The
  // inputs' own descriptions never reach an output (InputHeaderSet).
  std::string partDescription;
  std::set<std::string> programIds;  // IDs of the lines mergeInputPrograms placed
  std::set<std::string> chainEnds;   // merged programs that no program of the same input follows
};
