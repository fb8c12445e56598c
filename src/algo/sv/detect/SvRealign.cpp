// SvRealign.cpp: the FASTQ of pending candidates, the aligner run and the
// read-back of its SAM output.
#include "algo/sv/detect/SvRealign.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "algo/sv/detect/SvRecordWriter.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/process/ChildProcesses.h"
#include "base/text/FieldParse.h"

namespace sv {
namespace {

// Writes pending candidates and still unused records into one FASTQ, runs the aligner on it
// through the shell, and moves the candidates' breakpoints to where the reads mapped before the
// calls are written. realignCandidates drives this, and ReadRealignedSAM updates the shared lists
// in place. A read name carries the list's code and an index, so no list may be reordered or
// shortened between writing the reads and reading the hits. Left and right flanks are separate
// reads: left hits are collected in a FlankCollection, and right hits are then paired with them. A
// failed aligner or unreadable output ends the stage before any record is written.
constexpr std::int64_t kNone = 2147483647;

// POSIX shell single quotes: nothing inside is special but the quote itself.
std::string shellQuote(const std::string& text) {
  std::string q = "'";
  // A quote inside the text closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Second sample over first, tumor over normal, so a value below 1 means coverage lost in the
// tumor. Without exactly two samples the result is -1, which is no real ratio.
float ratioOf(const std::vector<float>& v) { return v.size() == 2 ? v[1] / v[0] : -1.0f; }

// Positions implied by the flank reads of the current double candidate, per
// contig and strand (0 reverse, 1 forward).
struct FlankCollection {
  std::int64_t index = -1;  // the candidate whose "L" reads were collected
  std::map<std::string, std::vector<std::int64_t>> positions[2];
  // The left hit of lowest coverage ratio on one contig and strand. While pos is kNone, coverage
  // holds only the candidate's own values, and no left hit has beaten them yet.
  struct Slot {
    std::vector<float> coverage;
    std::int64_t pos = kNone;
  };
  std::map<std::string, Slot> slots[2];
  float best = 0;  // the running score of the coverage choice
  void reset(std::int64_t i) {
    index = i;
    for (auto& p : positions) p.clear();
    for (auto& s : slots) s.clear();
  }
};

// Among the collected "L" positions of `contig` and strand `side`, the one
// whose pairing with `b` lies closest and agrees with the coverage change.
void nearestConsistentHit(SVCandidate& c, const FlankCollection& flanks, std::int64_t b, int side,
                          const RealignSetup& setup, const std::string& contig) {
  auto found = flanks.positions[side].find(contig);
  if (found == flanks.positions[side].end()) return;
  // The candidate's present span is the distance to beat, and a success narrows posA and posB, so
  // later right hits must come closer still. Ties keep the earlier pairing.
  std::int64_t best = std::llabs(std::int64_t(c.posB) - std::int64_t(c.posA));
  for (std::int64_t f : found->second) {
    // On the forward strand the left hit is the first breakpoint; on the reverse strand the two
    // swap roles.
    const std::int64_t h = side == 1 ? f : b, g = side == 1 ? b : f;
    if (setup.stems && setup.stems->size() == 2) {
      const std::vector<float> cov = sampleCoverage(*setup.coverage, *setup.stems, h, g, contig, contig);
      const float x = ratioOf(cov);
      // h before g is a deletion and must not show a gain; g before h is a duplication and must
      // not show a loss. With a ratio of 1.2, h = 1000 and g = 1500 is skipped, while h = 1500 and
      // g = 1000 may stand.
      if ((h < g && x > 1) || (g < h && x < 1)) continue;
    }
    if (std::llabs(f - b) < best) {
      c.posA = std::uint32_t(h);
      c.posB = std::uint32_t(g);
      c.contig = contig;
      best = std::llabs(f - b);
    }
  }
}

// The pairing of a right flank hit with the collected left one of lowest
// coverage ratio, when their ratios sum below the best so far.
void pairHitsByCoverage(SVCandidate& c, FlankCollection& flanks, const std::vector<float>& values,
                        std::int64_t m, int side, const std::string& contig) {
  const float x = ratioOf(values);
  if (x >= c.ratio2) return;
  auto found = flanks.slots[side].find(contig);
  if (found == flanks.slots[side].end()) return;
  const FlankCollection::Slot& stored = found->second;
  const std::int64_t e = stored.pos;
  // A slot still at kNone has no left hit to pair. Otherwise the flanks must lie in strand order:
  // left before right when forward, right before left when reverse.
  if (e == kNone || !(side == 0 ? m < e : e < m)) return;
  const float f = ratioOf(stored.coverage);
  // The sum starts at the candidate's own ratio1 + ratio2 and only falls. From 0.9 + 0.8 = 1.7, a
  // pair with 0.7 + 0.6 = 1.3 is taken, and the next must stay below 1.3. ratio1 and ratio2
  // themselves are left unchanged.
  if (f + x < flanks.best) {
    flanks.best = f + x;
    c.posA = std::uint32_t(e);
    c.posB = std::uint32_t(m);
    c.orientation = side;
    c.contig = contig;
    c.cov1 = stored.coverage;
    c.cov2 = values;
  }
}

// Samples 50 bases to each side of m, with the lower end held at 0: m = 30 gives 0 to 80.
std::vector<float> coverageAround(const RealignSetup& setup, std::int64_t m, const std::string& contig) {
  if (!setup.stems || setup.stems->empty()) return {};
  return sampleCoverage(*setup.coverage, *setup.stems, std::max<std::int64_t>(m - 50, 0), m + 50,
                        contig, contig);
}

// Empty fields are kept, so column numbers stay fixed: two tabs in a row yield an empty field
// between them, and a trailing tab yields an empty last one.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t s = 0;
  for (;;) {
    const std::size_t t = line.find('\t', s);
    f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
    if (t == std::string::npos) break;
    s = t + 1;
  }
  return f;
}


// Runs the aligner's shell command as a terminal would start it, in a
// process group that a run ending early ends (base/process/ChildProcesses.h); empty
// when it exited with status 0, else what went wrong.
std::string runAligner(const std::string& cmd) {
  const int status = runChildCommand(cmd);
  if (status < 0) return std::string("Error in realigning: the shell could not be started: ") + std::strerror(errno);
  if (WIFSIGNALED(status)) return "Error in realigning: command killed by signal " + std::to_string(WTERMSIG(status));
  // An aligner program that does not exist is reported here, since the shell itself starts and
  // then exits with 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "Error in realigning: command exited with status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
  return {};
}

}  // namespace

// The command goes in unquoted, so the shell splits it into program and options, while the paths
// are quoted to survive spaces. The .fq and .sam names must agree with the files realignCandidates
// makes from the same stem.
std::string realignCommand(const RealignSetup& setup) {
  std::string cmd = setup.command;
  cmd += ' ';
  cmd += shellQuote(setup.reference);
  cmd += " < " + shellQuote(setup.stem + ".fq") + " > " + shellQuote(setup.stem + ".sam");
  if (!setup.verbose) cmd += " 2>/dev/null";
  return cmd;
}

// Throws on an unreadable file or a malformed line. Updates made before the throw stay in the
// lists, so the caller must not write them out afterwards.
int ReadRealignedSAM(const std::string& path, RealignLists& lists, const RealignSetup& setup) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s: %s", path.c_str(), std::strerror(errno)));
  const bool twoStems = setup.stems && setup.stems->size() == 2;
  FlankCollection flanks;
  std::string line;
  std::int64_t lineNo = 0;
  auto malformed = [&](const std::string& what) {
    throw std::runtime_error("Error in realigning: " + path + " line " + std::to_string(lineNo) +
                             ": " + what);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '@') continue;
    const std::string place = "Error in realigning: " + path + " line " + std::to_string(lineNo);
    requirePlainLine(line, place);
    const std::vector<std::string> f = splitTabs(line);
    if (f.size() < 11) malformed("fewer than 11 fields");
    // SAM 1.4: the ranges of FLAG, POS and MAPQ.
    const std::int64_t flag = fieldInteger(f[1], 0, 65535, place, "FLAG");
    const std::int64_t pos = fieldInteger(f[3], 0, 2147483647, place, "POS");
    (void)fieldInteger(f[4], 0, 255, place, "MAPQ");
    // Unmapped reads leave before the contig check, because they may carry * as RNAME and 0 as
    // POS, which that check would reject.
    if (flag & 4) continue;
    if (setup.contigs) {
      // A hit elsewhere than on the reference would be written as a call there.
      auto c = setup.contigs->find(f[2]);
      if (c == setup.contigs->end())
        malformed("RNAME " + quotedField(f[2]) + " of a mapped read is not in the reference");
      if (pos < 1 || pos > std::int64_t(c->second))
        malformed("POS " + std::to_string(pos) + " is out of range (from 1 to " + std::to_string(c->second) +
                  ", the length of " + c->first + ")");
    }
    const bool reverse = flag & 16;
    std::string prefix, middle;
    std::int64_t i = 0;
    if (!splitReadName(f[0], prefix, middle, i)) malformed("read name " + f[0] + " is not ours");
    static const std::map<std::string, int> kCodes = {{"RS", 0}, {"DS", 1}, {"IS", 2}, {"DD", 3},
                                                      {"ID", 4}, {"FS", 5}, {"FD", 6}};
    auto code = kCodes.find(prefix);
    if (code == kCodes.end()) {
      std::cerr << "Unrecognized SV prefix: " << prefix << "\n";
      continue;
    }
    const std::string& rname = f[2];
    // Single candidates accept only forward hits on their own contig, so their cases below need no
    // strand handling.
    if ((code->second == 1 || code->second == 2) && (reverse || rname != middle)) continue;
    switch (code->second) {
      case 0: {
        auto records = lists.records.find(middle);
        auto hits = lists.hits.find(middle);
        if (records == lists.records.end() || hits == lists.hits.end() || i < 0 ||
            std::size_t(i) >= records->second.size() || std::size_t(i) >= hits->second.size())
          break;
        const std::int64_t p = records->second[std::size_t(i)]->pos;
        ReadHit& s = hits->second[std::size_t(i)];
        // For a record at 1000, a hit on another contig gives way to an own-contig hit at 9000,
        // and that one to a hit at 1200.
        const bool a = s.contig == middle, b = rname == middle;
        // An own-contig hit wins over hits elsewhere, the nearest one among
        // those; among hits elsewhere the first stays.
        if (s.pos == kNone || (a && b && std::llabs(pos - p) < std::llabs(std::int64_t(s.pos) - p)) ||
            (b && !a)) {
          s.contig = rname;
          s.pos = std::int32_t(pos);
        }
        break;
      }
      case 1: {
        if (i < 0 || std::size_t(i) >= lists.DS.size()) break;
        SVCandidate& c = lists.DS[std::size_t(i)];
        // posB ends at the hit nearest posA, or stays if none is nearer. With posA 5000 and posB
        // 9000, a hit at 6000 is taken, and a later one at 3000 is not.
        if (std::llabs(pos - std::int64_t(c.posA)) < std::llabs(std::int64_t(c.posB) - std::int64_t(c.posA)))
          c.posB = std::uint32_t(pos);
        break;
      }
      case 2: {
        if (i < 0 || std::size_t(i) >= lists.IS.size()) break;
        SVCandidate& c = lists.IS[std::size_t(i)];
        const std::int64_t h = pos + c.shift;
        const std::int64_t anchor = c.posB;
        // The distance from posB, counted in the direction of the orientation; a negative value
        // lies on the wrong side. With posB 5000, shift 20 and orientation -1, a hit at 4000 gives
        // h = 4020 and g = 980, while one at 5100 gives -120 and is dropped.
        const std::int64_t g = (h - anchor) * (c.orientation < 0 ? -1 : 1);
        if (g < 0 || g > setup.maxSvSize) break;
        if (twoStems) {
          const std::vector<float> v = coverageAround(setup, h, middle);
          const float r = ratioOf(v);
          // With two samples the lowest coverage ratio decides instead of the distance, starting
          // from the candidate's own ratio1.
          if (r < c.ratio1) {
            c.ratio1 = r;
            c.posA = std::uint32_t(h);
            (c.orientation < 0 ? c.cov1 : c.cov2) = v;
          }
        } else if (g < c.shift + std::int64_t(c.posA) - anchor) {
          c.posA = std::uint32_t(h);
        }
        break;
      }
      case 3:
      case 4: {
        std::vector<SVCandidate>& list = code->second == 3 ? lists.DD : lists.ID;
        if (i < 0 || std::size_t(i) >= list.size()) break;
        SVCandidate& c = list[std::size_t(i)];
        const bool left = middle == "L";
        if (!left && middle != "R") break;
        const int strand = reverse ? 0 : 1;
        std::int64_t m;
        if (code->second == 3) {
          // Takes the flank's edge that faces the break. A left flank of 60 bases at 1000 gives
          // 1060 forward and 1000 reverse; a right flank does the opposite.
          m = left ? pos + (reverse ? 0 : std::int64_t(c.seq.size()))
                   : pos + (reverse ? std::int64_t(c.seq2.size()) : 0);
        } else {
          const std::int64_t offset = left ? c.shift : c.len2;
          const std::int64_t flank = std::int64_t((left ? c.seq : c.seq2).size());
          // The break lies inside the flank, so a reverse hit mirrors its offset: for 80 bases at
          // 1000 with offset 30, forward gives 1030 and reverse 1050.
          m = reverse ? pos + (flank - offset) : pos + offset;
        }
        const bool coverageChoice = code->second == 4 && twoStems;
        if (left) {
          // Pairing relies on line order: a candidate's left hits must all come before its right
          // hits, since only one candidate's flanks are held at a time.
          if (i != flanks.index) {
            flanks.reset(i);
            flanks.best = c.ratio1 + c.ratio2;
          }
          if (coverageChoice) {
            const std::vector<float> v = coverageAround(setup, m, rname);
            auto [slot, fresh] = flanks.slots[strand].try_emplace(rname);
            // A new slot starts from the candidate's own left coverage, so a hit is stored only if
            // it improves on that.
            if (fresh) slot->second.coverage = c.cov1;
            if (ratioOf(v) < ratioOf(slot->second.coverage)) slot->second = {v, m};
          } else {
            flanks.positions[strand][rname].push_back(m);
          }
        } else if (coverageChoice) {
          pairHitsByCoverage(c, flanks, coverageAround(setup, m, rname), m, strand, rname);
        } else {
          nearestConsistentHit(c, flanks, m, strand, setup, rname);
        }
        break;
      }
      default:
        break;
    }
  }
  // getline stops alike at the end of the file and on a read error; only bad() tells them apart.
  if (in.bad())
    throw std::runtime_error(
        formatErrorMessage("Failed to read file %s: %s", path.c_str(), std::strerror(errno)));
  return 0;
}

bool realignCandidates(const RealignSetup& setup, RealignLists& lists, EvidenceMap& evidence,
                       RealignWrite& w) {
  // Both files are made before the aligner runs: the shell's redirections
  // then write only into files this run made, never into one that stood
  // beside the stem.
  struct Cleanup {
    std::string fq, sam;
    // Runs on every way out, exceptions included. An empty name marks a file that was not made, so
    // a failure on the .sam still removes the .fq.
    ~Cleanup() {
      if (!fq.empty()) runFiles().removeOwnFile(fq);
      if (!sam.empty()) runFiles().removeOwnFile(sam);
    }
  } made;
  auto makeBeside = [&setup](const char* suffix) {
    std::string path = runFiles().makeCompanion(setup.stem, suffix);
    if (path.empty())
      throw std::runtime_error(formatErrorMessage("Failed to open file %s: %s", (setup.stem + suffix).c_str(),
                                                  std::strerror(errno)));
    return path;
  };
  made.fq = makeBeside(".fq");
  made.sam = makeBeside(".sam");
  const std::string& fq = made.fq;
  const std::string& sam = made.sam;

  for (auto& [name, records] : evidence)
    for (PointMtStruct& r : records) {
      if (!isAvailable(r, w.groups)) continue;
      bool seen = false;
      for (const UsedSequence& key : evidenceKeys(r)) {
        for (const UsedSequence& u : w.used)
          if (matchesUsedSequence(u, key)) {
            seen = true;
            break;
          }
        if (seen) break;
      }
      // The lists keep pointers into `evidence`, so its vectors must not grow or move until
      // writeHitRecords is done. The position in this list becomes the index in the read name.
      if (!seen) lists.records[name].push_back(&r);
    }

  std::string text;
  writeCandidateFastq(lists.IS, text, kSingleInversionPrefix);
  writeCandidatePairFastq(lists.ID, text, kDoubleInversionPrefix);
  writeCandidateFastq(lists.DS, text, kSingleDelDupPrefix);
  writeCandidatePairFastq(lists.DD, text, kDoubleDelDupPrefix);
  // Indexing `hits` creates the contig's slots, without which its RS hits would be ignored on
  // read-back.
  for (const auto& [name, records] : lists.records)
    writeRecordFastq(records, name, w.groups, evidence, lists.hits[name], text, w.thresholds);
  std::FILE* f = openOutputStream(fq);
  if (!f)
    throw std::runtime_error(
        formatErrorMessage("Failed to open file %s: %s", fq.c_str(), std::strerror(errno)));
  std::fwrite(text.data(), 1, text.size(), f);  // a failed write fails the close, with its cause
  // Closing must come before the aligner starts, or reads still in the buffer would be missing
  // from its input.
  if (const int error = closeOutputStream(f))
    throw std::runtime_error(formatErrorMessage("Failed to close file %s: %s", fq.c_str(), std::strerror(error)));

  std::string failure = runAligner(realignCommand(setup));
  if (failure.empty()) {
    // A read-back error becomes the same kind of failure as a bad exit status, so both end in the
    // dropped candidates below.
    try {
      ReadRealignedSAM(sam, lists, setup);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    // What the aligner gave back cannot be trusted: the candidates it was to
    // confirm go, every other call stays.
    std::cerr << (failure.starts_with("Error in realigning") ? "" : "Error in realigning: ") << failure
              << "; the candidates it was to confirm are dropped\n";
    return false;
  }

  // The writers share one output string and one counter, so the order of these calls sets the
  // order of the records.
  writeCandidateList(lists.IS, w.out, w.writer, "INV", w.counter, w.minSize, w.maxSize, w.reference);
  writeCandidateList(lists.ID, w.out, w.writer, "INV", w.counter, w.minSize, w.maxSize, w.reference);
  writeDelDupList(lists.DS, w.out, w.writer, w.counter, w.minSize, w.maxSize, w.reference);
  writeDelDupList(lists.DD, w.out, w.writer, w.counter, w.minSize, w.maxSize, w.reference);
  writeHitRecords(lists.records, lists.hits, w.out, w.writer, w.counter, w.groups, w.used,
                  w.crossContig, w.minSize, w.maxSize, w.reference);
  return true;
}

}  // namespace sv
