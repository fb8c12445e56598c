// InputHeaderSet.h: the merged header of all aligned-read inputs of a run:
// contigs with per-input translation tables, read groups, samples and the
// header lines output headers carry forward.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/NameStore.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/ref/Contig.h"

class BAMHandle;
class ReadHeaderModifier;
struct bam1_t;

// The union of the fields other than SN and LN of all @SQ lines with one
// name (the first value of a tag wins): what an output's @SQ line carries
// beside its own SN and LN.
struct SequenceInfo {
  std::map<std::string, std::string> fields;
};

struct InputProgramLine {
  std::string line;
  std::int32_t inputIndex;
};

// A part's description of itself (a header line "@CO<TAB>KestrovaPart=..."
// of a part of a run split over machines): what follows the "=".
struct InputPartLine {
  std::string description;
  std::int32_t inputIndex;
};

// Built once on the driver's thread (by the driver's read cache) before any
// worker starts; checkReference may reorder the contigs right after. From then
// on the set is only read, by every worker thread at once, without locks. It
// does not own the input handles, which must outlive it. Not copyable or
// movable: read groups point back at it.
class InputHeaderSet {
 public:
  // Merges and checks the headers of `inputs` (reading them when not loaded).
  // Of the modifiers only the --replace_rg ones act here. Every problem is
  // printed on stderr; then one std::runtime_error "Invalid input BAM files" (CRAM
  // for CRAM inputs).
  InputHeaderSet(const std::vector<BAMHandle*>& inputs,
                 const std::vector<const ReadHeaderModifier*>& modifiers);
  ~InputHeaderSet();
  InputHeaderSet(const InputHeaderSet&) = delete;
  InputHeaderSet& operator=(const InputHeaderSet&) = delete;

  // Checks the merged contigs against the reference's (name and length), puts
  // them into the reference's order and renumbers the tables, then checks that
  // every input lists its contigs in that order. 0, or -1 after printing the
  // problems (the contigs are left as they were when one is missing from the
  // reference or has another length).
  int checkReference(const std::vector<Contig>& reference);

  // The read group of a record of input `inputIndex` and its position in
  // readGroups(). Throws std::runtime_error naming the read and the input when
  // the record has no RG tag or one the merged header lacks.
  std::pair<const ReadGroup*, int> findReadGroup(const bam1_t* record, int inputIndex) const;

  // In input order; a handle's position is its input index everywhere.
  const std::vector<BAMHandle*>& inputs() const { return inputs_; }
  // Per input, indexed by merged contig index: the input's own target id, or -1.
  const std::vector<std::vector<std::int32_t>>& inputTids() const { return inputTids_; }
  // Per input, indexed by the input's own target id: the merged contig's index.
  const std::vector<std::vector<std::int32_t>>& mergedTids() const { return mergedTids_; }
  // The position of a contig in contigs(), or -1.
  std::int32_t contigIndexOf(std::string_view name) const { return contigPositions_.find(name); }
  // {name, 0, the largest length any input gives}; the set owns the names.
  const std::vector<Contig>& contigs() const { return contigs_; }
  const std::map<std::string, std::string>& sequenceMd5() const { return sequenceMd5_; }
  // Only names whose @SQ lines carry more than SN and LN, so that a draft
  // assembly's plain contigs cost nothing here.
  const std::map<std::string, SequenceInfo>& sequenceInfo() const { return sequenceInfo_; }
  const std::map<std::string, std::int32_t, std::less<>>& readGroupIndex() const {
    return readGroupIndex_;
  }
  // In order of first appearance (input order, then line order).
  const std::vector<ReadGroup>& readGroups() const { return readGroups_; }
  // The @RG line of each read group, same order, without line end.
  const std::vector<std::string>& readGroupLines() const { return readGroupLines_; }
  // The inputs' @CO lines but the parts' descriptions, which describe their
  // own file only: no output carries them on.
  const std::vector<std::string>& commentLines() const { return commentLines_; }
  // Every part description of every input, in input and line order,
  // duplicates kept: one file may hold several parts' (samtools merge keeps
  // each part's line).
  const std::vector<InputPartLine>& inputPartLines() const { return inputPartLines_; }
  // Lines of record types other than HD, SQ, RG, PG and CO.
  const std::vector<std::string>& otherLines() const { return otherLines_; }
  const std::vector<InputProgramLine>& inputProgramLines() const { return inputProgramLines_; }
  const std::map<std::string, std::int32_t>& sampleIndex() const { return sampleIndex_; }
  // In order of first appearance; a sample's index is its position here.
  const std::vector<const char*>& samples() const { return samples_; }

 private:
  struct Builder;  // the state that lives only during construction

  std::vector<BAMHandle*> inputs_;
  std::vector<std::vector<std::int32_t>> inputTids_;
  std::vector<std::vector<std::int32_t>> mergedTids_;
  std::vector<Contig> contigs_;
  ContigPositions contigPositions_{contigs_};
  NameStore names_;  // the contig names
  std::map<std::string, std::string> sequenceMd5_;
  std::map<std::string, SequenceInfo> sequenceInfo_;
  std::map<std::string, std::int32_t, std::less<>> readGroupIndex_;
  std::vector<ReadGroup> readGroups_;
  std::vector<std::string> readGroupLines_;
  std::vector<std::string> commentLines_;
  std::vector<InputPartLine> inputPartLines_;
  std::vector<std::string> otherLines_;
  std::vector<InputProgramLine> inputProgramLines_;
  std::map<std::string, std::int32_t> sampleIndex_;
  std::vector<const char*> samples_;
};

// Keeps the first occurrence of each distinct text, in order.
void removeDuplicateLines(std::vector<std::string>& lines);
