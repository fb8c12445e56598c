// ClipTestUtil.h: reads for the clip tests, built in memory, and the clips the
// pysam oracle (tests/data/readdata/reads/clip_oracle.py) expects of the reads of a BAM.
#pragma once
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"

#include "readdata/bam/BamTestUtil.h"
#include "testutil/ShellCommand.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cliptest {

struct PairFields {
  uint16_t flag = 0;
  int32_t matePos = -1;
  int32_t insertSize = 0;
};

// A read at `pos` with the CIGAR; its bases are `seq` or, when empty, as many
// 'A's as the CIGAR reads. Qualities 30 unless given.
inline std::unique_ptr<BAMRead> makeRead(const std::string& name, int pos, const std::string& cigar,
                                         std::string seq = "", std::vector<uint8_t> quals = {},
                                         PairFields pair = {}) {
  if (seq.empty()) {
    auto ops = bamtest::parseCigar(cigar);
    seq.assign(static_cast<std::size_t>(cigarQueryLength(ops.data(), static_cast<int>(ops.size()))), 'A');
  }
  auto b = bamtest::makeRecord(name, pos, cigar, seq, pair.flag, {}, std::move(quals));
  b->mate_tid = pair.matePos >= 0 ? 0 : -1;
  b->mate_pos = pair.matePos;
  b->tlen = pair.insertSize;
  return std::make_unique<BAMRead>(b.get(), nullptr, false, 0);
}

// One record of the oracle's output with our reading of it.
struct OracleRead {
  std::unique_ptr<BAMRead> read;
  std::vector<std::string> checks;  // the C/T/G lines that follow its R line
};

struct OracleOutput {
  std::vector<OracleRead> reads;
  std::vector<std::string> overlapQuals;  // the Q lines
};

// Runs the oracle on `bam` and reads the records it describes (the mapped ones
// with a CIGAR) with our BAM reader. Throws when either fails or they disagree.
inline OracleOutput runOracle(const std::string& bam) {
  std::string cmd = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/readdata/reads/clip_oracle.py " + bam;
  OracleOutput out;
  std::istringstream lines(commandOutput(cmd));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == 'R') {
      out.reads.push_back({nullptr, {line}});
    } else if (line[0] == 'Q') {
      out.overlapQuals.push_back(line);
    } else if (!out.reads.empty()) {
      out.reads.back().checks.push_back(line);
    }
  }
  std::unique_ptr<BAMHandle> in = BAMHandle::open(bam, nullptr, false);
  in->readHeader();
  bam1_t* b = nullptr;
  std::size_t next = 0;
  while (in->readRecord(b) > 0) {
    if ((b->flag & 0x4) || b->n_cigar == 0) continue;
    if (next == out.reads.size()) throw std::runtime_error("more records than the oracle saw in " + bam);
    OracleRead& o = out.reads[next++];
    o.read = std::make_unique<BAMRead>(b, nullptr, false, 0);
    std::istringstream fields(o.checks.front().substr(2));
    std::string name;
    int flag, tid, pos;
    fields >> name >> flag >> tid >> pos;
    if (name != o.read->name || flag != o.read->flag || pos != static_cast<int>(o.read->pos))
      throw std::runtime_error("the oracle's record " + name + " is not ours: " + o.read->name);
    o.checks.erase(o.checks.begin());
  }
  freeBamRecord(b);
  if (next != out.reads.size()) throw std::runtime_error("fewer records than the oracle saw in " + bam);
  return out;
}

inline std::string describe(bool ok, const ReadClip& c) {
  if (!ok) return "-";
  return std::to_string(c.soff) + " " + std::to_string(c.eoff) + " " + std::to_string(c.sloc) + " " +
         std::to_string(c.eloc);
}

}  // namespace cliptest
