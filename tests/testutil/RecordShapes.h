// RecordShapes.h: the record-shapes fixture (data/readdata/shapes), shared by
// the runs of every algorithm that reads BAM or CRAM: one simulated tumor and
// normal (read groups T and N, samples TUMOR and NORMAL) spelled in every way
// the format allows, beside the records it forbids.
//
//   plain      the reads as an aligner usually writes them
//   respelled  the same alignments spelled otherwise, lane by lane of chrA:
//              every algorithm finds in it what it finds in plain
//   baseless   plain and records stored without bases (SEQ "*"): no base
//              evidence; they count only where reads count without bases
//   counted    plain and valid records of unusual shapes that count as
//              themselves, away from every planted variant
//   iupac      plain with bases stored as IUPAC codes (R, Y, M...), read as N:
//              every algorithm finds in it what it finds in iupac_n, the
//              same reads with N there
//   noref      plain and mapped reads that place no reference base (150I,
//              75S75I): they count and are written, and give no evidence
//   unpaired_stale  plain with every third pair as reads of one segment (0x1
//              clear) that keep the pair's other bits (0x2, 0x8, 0x20, 0x40,
//              0x80), which mean nothing: every algorithm finds in it what it
//              finds in unpaired, the same reads without them
//   bad_*      one record or header line each that a run must refuse,
//              naming the file and the read (or contig), or records out of
//              the coordinate order their header states
//
// shapes.tsv lists every shape with its set, where it lies and what it is.
//
//   for (const shapes::Shape& s : shapes::ofKind("invalid")) { ... shapes::file(s.file) ... }
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"

namespace shapes {

inline std::string dir() { return KESTROVA_SHAPES_FIXTURE; }
inline std::string file(const std::string& name) { return dir() + "/" + name; }
inline std::string ref() { return file("ref.fa"); }
inline std::string bam(const std::string& set) { return file(set + ".bam"); }
inline std::string cram(const std::string& set) { return file(set + ".cram"); }

// The sets of valid records, each also as CRAM.
inline const std::vector<std::string>& validSets() {
  static const std::vector<std::string> sets{"plain", "respelled", "baseless", "counted"};
  return sets;
}

// The sets read as another spelling (shapes.tsv class "read_as"), each with
// that spelling: the set an algorithm's outputs are compared with.
inline const std::vector<std::pair<std::string, std::string>>& readAsSets() {
  static const std::vector<std::pair<std::string, std::string>> sets{
      {"iupac", "iupac_n"}, {"noref", "plain"}, {"unpaired_stale", "unpaired"}};
  return sets;
}

// One line of shapes.tsv. `kind` is the set's class: "respelled",
// "baseless", "counted" or "invalid"; `what` names, for an invalid shape, the
// read or contig a run's error must name.
struct Shape {
  std::string label, file, kind, where, what;
};

inline std::vector<Shape> table() {
  std::ifstream in(file("shapes.tsv"));
  if (!in) throw std::runtime_error("cannot read " + file("shapes.tsv"));
  std::vector<Shape> rows;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Shape s;
    std::getline(fields, s.label, '\t');
    std::getline(fields, s.file, '\t');
    std::getline(fields, s.kind, '\t');
    std::getline(fields, s.where, '\t');
    std::getline(fields, s.what, '\t');
    rows.push_back(s);
  }
  return rows;
}

// What a run says once, after their count, when it left reads stored without
// bases out of base evidence.
inline constexpr const char* kLeftOut = " mapped reads stored without bases (SEQ \"*\") gave no base evidence";

// The records of a BAM by name and place in their template ("N12/64": first
// or second, secondary, supplementary; FLAG & 0x9c0): one each in every set.
inline std::map<std::string, std::vector<std::string>> recordsByName(const std::string& bam) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& line : splitLines(commandOutput("samtools view '" + bam + "'"))) {
    std::vector<std::string> f = tabFields(line);
    out[f[0] + "/" + std::to_string(std::stoi(f[1]) & 0x9c0)] = std::move(f);
  }
  return out;
}

inline std::vector<Shape> ofKind(const std::string& kind) {
  std::vector<Shape> out;
  for (const Shape& s : table())
    if (s.kind == kind) out.push_back(s);
  return out;
}

}  // namespace shapes
