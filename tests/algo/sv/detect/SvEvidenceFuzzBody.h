// SvEvidenceFuzzBody.h: feeds bytes as the lines of an SV evidence file
// through the data and mate line checks, what the SV calling does with a line
// each takes (the packed breakpoint sequence, the read classifier), and the
// whole-file check of a merge. Shared by the libFuzzer target and the
// deterministic mutation test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/detect/DetectSVs.h"
#include "algo/sv/detect/EvidenceLine.h"
#include "algo/sv/detect/MateReadClassifier.h"
#include "algo/sv/detect/PackedSeqArena.h"
#include "algo/sv/detect/PointMtStruct.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "testutil/FuzzFile.h"
#include "testutil/VcfEventLines.h"

namespace svtest {

// The lines taken, as data lines and as mate lines.
struct EvidenceTaken {
  int data = 0, mates = 0;
};

inline EvidenceTaken exerciseEvidenceLines(const std::uint8_t* bytes, std::size_t size) {
  static const sv::ContigLengths contigs = {{"chrA", 250000}, {"chrB", 150000}};
  static const std::vector<Contig> order = {{"chrA", 0, 250000}, {"chrB", 0, 150000}};
  EvidenceTaken taken;
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  sv::PackedSeqArena arena;
  sv::MateEvents grouped;
  std::vector<const VCFCache::Event*> mates;
  const fuzzutil::VcfEventLines lines = fuzzutil::vcfEventLines(text);
  for (const VCFCache::Event* line : lines.parsed) {
    const VCFCache::Event& e = *line;
    try {
      const sv::DataEvidence d = sv::parseDataEvidence(e, "fuzz", contigs);
      ++taken.data;
      sv::PointMtStruct p;
      p.pos = static_cast<std::uint32_t>(e.pos + 1);
      p.side = d.type;
      p.support = d.rct;
      p.mapqSum = d.tmapq;
      p.depth = d.rd;
      (void)sv::keepsEvidence(d.tmapq, d.rct, 6.0f, false);
      try {
        sv::packEvidence(p, d.alt, d.ref, arena);
        (void)sv::evidenceSequence(p);
        (void)sv::clippedPart(p);
        (void)sv::anchoredPart(p);
        (void)sv::breakOffset(p);
      } catch (const std::length_error&) {
      }
    } catch (const std::runtime_error&) {
    }
    try {
      (void)sv::parseMateEvidence(e, "fuzz", contigs);
      ++taken.mates;
      grouped[std::string(e.line + e.idOffset)].push_back(&e);
      mates.push_back(&e);
    } catch (const std::runtime_error&) {
    }
  }
  // Each mate line taken classifies the read whose mate wrote it.
  ReadGroup group;
  group.sampleIndex = 1;
  const sv::ReadNameFilter filter;
  for (const VCFCache::Event* e : mates) {
    Read read;
    read.name = e->line + e->idOffset;
    read.pos = static_cast<std::uint32_t>(e->pos);
    read.end = read.pos + 100;
    read.flag = 0x61;
    read.mapq = 60;
    read.matePos = 1000;
    read.readGroup = &group;
    sv::ClassifiedRead out;
    (void)sv::classifyRead(read, 0, 4000000000u, e->line, filter, grouped, 1, 6, out);
  }
  // The whole text as a partial file of a merge, of either kind.
  const std::string path = fuzzutil::fuzzFile(bytes, size);
  for (bool mate : {false, true}) {
    try {
      sv::checkEvidenceFile(path, mate, order, "the list");
    } catch (const std::runtime_error&) {
    }
  }
  return taken;
}

}  // namespace svtest
