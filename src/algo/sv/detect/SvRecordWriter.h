// SvRecordWriter.h: the data lines of the SV VCF (breakend pairs, insertions,
// imprecise deletions, duplications, inversions and fusions), the FASTQ
// records that go to the external aligner, and the parser of SV type names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// SV type bits.
constexpr int kSvDel = 1;
constexpr int kSvInv = 2;
constexpr int kSvDup = 4;
constexpr int kSvFus = 8;
constexpr int kSvAll = -1;

// Read-name prefixes of the realignment FASTQ.
inline constexpr const char* kSingleInversionPrefix = "IS";
inline constexpr const char* kDoubleInversionPrefix = "ID";
inline constexpr const char* kSingleDelDupPrefix = "DS";
inline constexpr const char* kDoubleDelDupPrefix = "DD";
inline constexpr const char* kRecordPrefix = "RS";

// The writer state of one detection run. It travels with the run rather than
// living in the process, so two runs that write at once keep their own sample
// columns.
struct SvWriterState {
  bool normalColumn = false;  // the header ends with a normal sample column
};

// Counts of one breakpoint for its GT:AD column.
struct BreakpointCounts {
  std::int64_t support = 0;  // alt-count
  std::int64_t depth = 0;    // ref-count is depth - support, 0 when negative
};

// Both lines of a breakend pair. `joinedBefore1`: the sequence kept at
// breakpoint 1 continues to the right of position 1 (its record is 'L');
// `joinedAfter2`: the sequence kept at breakpoint 2 continues to its left (its
// record is 'R'). ALTs are built as growing strings, whatever the lengths of
// contig names and inserted bases.
void writeBndPair(std::string& out, const SvWriterState& state, bool joinedBefore1,
                  bool joinedAfter2, std::string_view inserted1, std::string_view inserted2,
                  std::string_view contig1, double score, double threshold,
                  std::string_view contig2, std::int64_t pos1, std::int64_t pos2, char ref1,
                  char ref2, BreakpointCounts counts1, BreakpointCounts counts2);

// One "<INS>" line whose counts add both breakpoints; counter + 1.
void writeInsertion(std::string& out, const SvWriterState& state, std::string_view contig,
                    std::int64_t pos, char ref, BreakpointCounts counts1, double score,
                    double threshold, BreakpointCounts counts2, std::uint64_t& counter);

// One imprecise line of type `type` ("DEL", "DUP", "INV", "FUS") from
// min(x, y) to max(x, y); `ref` should be the reference base at that first
// position (the record's own base only when there is no reference); counter + 1.
void writeImpreciseSV(std::string& out, const SvWriterState& state, std::string_view type,
                      std::string_view contig, std::uint32_t x, std::uint32_t y,
                      std::uint64_t& counter, char ref);

// One FASTQ record whose quality line repeats the bases, which aligners accept.
void writeFastqRecord(std::string& out, std::string_view name, std::string_view bases);
// Read name prefix "_" middle "_" index; split back by `splitReadName`.
std::string readName(std::string_view prefix, std::string_view middle, std::int64_t index);
// Splits a read name at its first and last '_', so a middle part (a contig
// name) may itself hold '_'. False when the name has fewer than two '_'.
bool splitReadName(std::string_view name, std::string& prefix, std::string& middle,
                   std::int64_t& index);

// The bit of one type name (case-insensitive), every bit for "ALL", or 0 after
// "Error: unrecognized SV Type: NAME" on standard error.
int parseSvType(std::string_view text);
// A comma-separated list; "-NAME" removes from every bit when "ALL" occurs.
int parseSvTypeMask(std::string_view text);

}  // namespace sv
