// ClipTestUtil.h: reads for the clip tests, built in memory, and the clips the
// pysam oracle (tests/data/readdata/clip_oracle.py) expects of the reads of a BAM.
#pragma once
#include "readdata/BAMRead.h"
#include "readdata/ReadClip.h"

#include "BamTestUtil.h"

#include <cstdio>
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

// One record of the oracle's output with the reads it describes.
struct OracleRead {
  std::unique_ptr<BAMRead> read;
  std::vector<std::string> checks;  // the C/T/G lines that follow its R line
};

struct OracleOutput {
  std::vector<OracleRead> reads;
  std::vector<std::string> overlapQuals;  // the Q lines
};

inline std::unique_ptr<BAMRead> readFromOracle(std::istringstream& in) {
  std::string name, cigar, seq, quals;
  int flag, tid, pos, mapq, mtid, mpos, tlen;
  in >> name >> flag >> tid >> pos >> mapq >> cigar >> mtid >> mpos >> tlen >> seq >> quals;
  auto ops = bamtest::parseCigar(cigar);
  int n = seq == "*" ? 0 : static_cast<int>(seq.size());
  std::vector<uint8_t> q(static_cast<std::size_t>(n), 0xff);
  if (quals != "*")
    for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i)] = static_cast<uint8_t>(quals[static_cast<std::size_t>(i)] - 33);
  bamtest::RecordPtr b(newBamRecord());
  if (setBamRecord(b.get(), name.c_str(), static_cast<int>(name.size()), static_cast<uint16_t>(flag), tid, pos,
                   pos + 1, static_cast<uint8_t>(mapq), static_cast<int>(ops.size()), ops.data(), mtid, mpos, tlen,
                   n, n ? seq.c_str() : "", q.data(), 0, nullptr) != 0)
    throw std::runtime_error("setBamRecord failed for " + name);
  return std::make_unique<BAMRead>(b.get(), nullptr, false, 0);
}

// Runs the oracle on `bam`. Throws when it cannot be run.
inline OracleOutput runOracle(const std::string& bam) {
  std::string cmd = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/readdata/clip_oracle.py " + bam;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  OracleOutput out;
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == 'R') {
      std::istringstream in(line.substr(2));
      out.reads.push_back({readFromOracle(in), {}});
    } else if (line[0] == 'Q') {
      out.overlapQuals.push_back(line);
    } else if (!out.reads.empty()) {
      out.reads.back().checks.push_back(line);
    }
  }
  return out;
}

inline std::string describe(bool ok, const ReadClip& c) {
  if (!ok) return "-";
  return std::to_string(c.soff) + " " + std::to_string(c.eoff) + " " + std::to_string(c.sloc) + " " +
         std::to_string(c.eloc);
}

}  // namespace cliptest
