// MetricTestReads.h: reads for the metric tests: built in memory for the
// metrics themselves, or written as a small BAM over the fixture's reference
// for whole runs.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

// Tests name only the fields of a read they care about (designated
// initializers); the others keep their defaults, which GCC 12 warns about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace metrictest {

struct ReadSpec {
  std::string cigar = "10M";
  std::string seq;  // as many 'A's as the CIGAR reads when empty
  int pos = 0;
  std::uint16_t flag = 0;
  std::uint8_t mapq = 60;
  int tid = 0;
  int mateTid = -1;
  int matePos = -1;
  int tlen = 0;
  std::vector<std::uint8_t> quals;  // 30 for every base when empty
  std::vector<std::uint8_t> aux;
};

// An integer aux field ("MQ", "XN") of type 'i'.
inline std::vector<std::uint8_t> auxInt(const char tag[2], std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(tag[0]), static_cast<std::uint8_t>(tag[1]), 'i',
          static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

// A text aux field ("SA").
inline std::vector<std::uint8_t> auxText(const char tag[2], const std::string& text) {
  std::string field = std::string(tag, 2) + "Z" + text;
  field.push_back('\0');
  return std::vector<std::uint8_t>(field.begin(), field.end());
}

inline std::unique_ptr<BAMRead> makeRead(ReadSpec s) {
  if (s.seq.empty()) {
    auto ops = bamtest::parseCigar(s.cigar);
    s.seq.assign(static_cast<std::size_t>(cigarQueryLength(ops.data(), static_cast<int>(ops.size()))), 'A');
  }
  auto b = bamtest::makeRecord("r", s.pos, s.cigar, s.seq, s.flag, s.aux, s.quals);
  b->tid = s.tid;
  b->mapq = s.mapq;
  b->mate_tid = s.mateTid;
  b->mate_pos = s.matePos;
  b->tlen = s.tlen;
  return std::make_unique<BAMRead>(b.get(), nullptr, false, 0);
}

// The reference of the fixture, whose contigs (chr1 of 4000 and chr2 of 2000
// bases) the BAMs below refer to.
inline std::string fixtureReference() { return std::string(KESTROVA_TEST_DATA) + "/algo/metrics/metrics.fa"; }

// Writes `records` (SAM lines, "\t"-separated, RG:Z:rg1 added to each) as a
// sorted, indexed BAM over the fixture's contigs; returns its path.
inline std::string writeBam(const TempDir& dir, const std::string& name, const std::vector<std::string>& records) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:4000\n@SQ\tSN:chr2\tLN:2000\n"
                    "@RG\tID:rg1\tSM:s1\tLB:lib1\tPU:pu1\n";
  for (const std::string& r : records) sam += r + "\tRG:Z:rg1\n";
  const std::string samPath = dir.write(name + ".sam", sam), bam = dir.file(name + ".bam");
  commandOutput("samtools sort -o '" + bam + "' '" + samPath + "' 2>/dev/null && samtools index '" + bam + "'");
  return bam;
}

}  // namespace metrictest
