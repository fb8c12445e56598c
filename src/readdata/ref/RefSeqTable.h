// RefSeqTable.h: a RefSeq gene table (UCSC refGene layout) and the genes whose exons
// overlap a range.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The code of a cdsStartStat/cdsEndStat text.
enum CdsStatus : std::int32_t { kCdsNone = 0, kCdsUnknown = 1, kCdsIncomplete = 2, kCdsComplete = 3 };

struct RefSeqGene;

// One kept line of the table. Coordinates are 0-based, half-open, as in the file.
struct RefSeqTranscript {
  std::int32_t bin = 0;
  std::int32_t strand = 0;  // -1 for "+", +1 for anything else
  std::int32_t txStart = 0;
  std::int32_t txEnd = 0;
  std::int32_t cdsStart = 0;
  std::int32_t cdsEnd = 0;
  std::int32_t exonCount = 0;
  std::vector<std::int32_t> exonStarts;  // exactly exonCount values each
  std::vector<std::int32_t> exonEnds;
  std::vector<std::int32_t> exonFrames;
  std::int32_t score = 0;
  CdsStatus cdsStartStat = kCdsNone;
  CdsStatus cdsEndStat = kCdsNone;
  std::string name;
  const char* contig = nullptr;  // the table's key text
  RefSeqGene* gene = nullptr;

  // Whether some exon overlaps [start, end); touching ranges do not overlap.
  bool overlaps(std::int32_t start, std::int32_t end) const;
};

struct RefSeqGene {
  std::int32_t id = -1;  // dense, in order of each gene's first kept transcript
  std::string name;
  std::vector<RefSeqTranscript*> transcripts;  // in file order
};

// Cuts `text` in place at every "," and appends the value of every piece, the
// one after the last comma included: "100,200," gives 100, 200, 0, and "" gives
// 0. Every other piece must be a whole decimal number in [low, high]: anything
// else throws std::runtime_error "<place>: <what> ..." (base/text/FieldParse.h).
void parseIntList(char* text, std::vector<std::int32_t>& out, std::int32_t low, std::int32_t high,
                  std::string_view place, std::string_view what);

// Loaded once by its owner, then only read: queries from several threads need no lock.
// Pointers into the table (genes, transcripts, contig names) live as long as it does.
class RefSeqTable {
 public:
  RefSeqTable();
  ~RefSeqTable();
  RefSeqTable(const RefSeqTable&) = delete;
  RefSeqTable& operator=(const RefSeqTable&) = delete;

  // Reads a local file into the empty table. Keeps only transcripts with a coding
  // region of complete or incomplete status at both ends. On failure writes the reason
  // to stderr and returns false; the table then holds a part and should be discarded.
  // Every number is a whole decimal field in its range (coordinates and counts not
  // negative, frames -1 to 2); a start past its end, an exon list whose values are
  // not exonCount many (a comma after the last one aside), and a line holding a NUL
  // or control byte fail the load, naming the file, the line and the value.
  bool load(const std::string& path);

  // Fills `out` (emptied first) with the genes of the transcripts that have an exon
  // overlapping [start, end) on `contig`: each gene once, in order of its first such
  // transcript, or once per transcript with `withRepeats`. False when there is none.
  bool findTranscripts(const char* contig, std::int32_t start, std::int32_t end,
                       std::vector<RefSeqGene*>& out, bool withRepeats) const;
  // The overlapping transcripts themselves, in file order (`out` emptied first).
  bool overlappingTranscripts(const char* contig, std::int32_t start, std::int32_t end,
                              std::vector<RefSeqTranscript*>& out) const;

  const std::map<std::string, std::vector<RefSeqTranscript*>>& byContig() const { return byContig_; }
  const std::map<std::string, RefSeqGene>& byGene() const { return byGene_; }
  // Gene id -> gene.
  const std::vector<RefSeqGene*>& genesById() const { return genesById_; }
  std::int32_t transcriptCount() const { return transcriptCount_; }
  std::int32_t exonCount() const { return exonCount_; }

 private:
  std::map<std::string, std::vector<RefSeqTranscript*>> byContig_;
  std::map<std::string, RefSeqGene> byGene_;
  std::vector<RefSeqGene*> genesById_;
  std::int32_t transcriptCount_ = 0;
  std::int32_t exonCount_ = 0;
  std::vector<std::unique_ptr<RefSeqTranscript>> owned_;
};
