// RunPart.h: what one part of a run split over machines (--shard) says of
// itself in every output it writes, and the one check every merge, and every
// run that reads another run's parts, makes of the parts it is given.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/PartLines.h"  // where each kind of part file holds it

class ReadGroup;
struct Contig;


// A stretch of the genome a part covers. The genome of an algorithm's run is
// its list of regions (every contig, or the --interval set clamped to the
// contigs, and "NO_COOR" last when the algorithm reads unmapped reads); a
// place in it is (region, offset from the region's start), and the end of a
// region is the start of the next, so that stretches of two parts that meet
// compare equal across a region's border whatever the regions' bounds.
struct PartStretch {
  std::uint32_t fromRegion = 0;
  std::uint32_t fromOffset = 0;
  std::uint32_t toRegion = 0;  // exclusive: (toRegion, toOffset) is just past it
  std::uint32_t toOffset = 0;
  // As users write places: "chrA:700001" (1-based, the first base) and
  // "chrA:1400000" (the last base), or "NO_COOR".
  std::string fromContig;
  std::uint32_t fromPos = 0;
  std::string toContig;
  std::uint32_t toPos = 0;

  std::string from() const;
  std::string to() const;
  bool startsBefore(const PartStretch& o) const {
    return fromRegion != o.fromRegion ? fromRegion < o.fromRegion : fromOffset < o.fromOffset;
  }
};

// Copyable value. Every text field is free of control bytes once parsed.
struct RunPart {
  std::string algo;                     // the algorithm that wrote the part
  // Which of the run's outputs the file is a part of, where the algorithm
  // writes parts of several outputs in one format (named as its option, say
  // "sv_data_tmp_output"); empty for its output file, the positional output.
  std::string output;
  std::vector<std::string> readGroups;  // the inputs' read groups: "ID SM LB PL", in order
  std::vector<std::string> samples;     // the output's samples, in order
  std::string contigs;                  // "<count>:<digest>" of the names and lengths
  std::string sequence;                 // digest of sampled reference bases; "-" without one
  std::vector<std::string> options;     // the words of the run that change records
  std::string intervals;                // "-" for every contig, else "<count>:<digest>"
  std::uint32_t regions = 0;            // regions of the genome, NO_COOR counted
  std::string genomeFrom, genomeTo;     // the genome's first and last place, as users write them
  std::vector<PartStretch> stretches;   // in genome order, none touching another

  // One line of printable text without tab or blank.
  std::string text() const;
  // std::nullopt with `fault` set for a text that is no description.
  static std::optional<RunPart> parse(std::string_view text, std::string& fault);
};

// One file given to a merge, with the description it carries (std::nullopt
// when it carries none).
struct GivenPart {
  std::string path;
  std::optional<std::string> description;
};

// How the parts of a merge must be given.
enum class PartOrder {
  kGenome,  // appended as given: in genome order
  kAny,     // read as one set
};

// The one check of a merge: every file is a part, of the output `output`
// (RunPart::output) of one run of algorithm `algo`, and together they cover
// its genome once, in genome order when `order` says so. Throws
// std::runtime_error beginning "<who>: " naming the part and what is wrong.
// Returns the parts' descriptions, in the order given.
std::vector<RunPart> checkRunParts(const std::string& who, const std::string& algo,
                                   const std::vector<GivenPart>& parts, PartOrder order,
                                   const std::string& output = "");

// Why `part` is not of the same run as `other` (the file `otherPath` holds),
// or empty: what differs of the algorithm and output, the read groups and
// samples, the reference, the options and the genome.
std::string differentRun(const RunPart& part, const RunPart& other, const std::string& otherPath);

// The parts among a run's read inputs (one input may hold several): of one
// run for each set of read groups (parts over other read groups, a tumor's
// beside a normal's, are another run's; a part sharing a read group with
// another run's is refused), no stretch held twice, and together the whole
// of their run's genome, in any order. Throws as checkRunParts.
void checkInputParts(const std::string& who, const std::vector<GivenPart>& parts);

// A run's inputs as a part names them: its read groups ("ID SM LB PL", in
// header order) and its contigs ("<count>:<digest>" of names and lengths),
// for the parts a run writes and for a run that checks another run's parts
// against its own inputs.
std::vector<std::string> partReadGroups(const std::vector<ReadGroup>& groups);
std::string partContigs(const std::vector<Contig>& contigs);

// 64-bit FNV-1a: a digest that tells files apart, not a guard against forgery.
std::uint64_t partDigest(std::string_view bytes, std::uint64_t seed = 14695981039346656037ull);
std::string digestText(std::uint64_t digest);  // 16 hex digits
