// DetectSVs.cpp: the SV detection driver, stage by stage.
#include "algo/sv/detect/DetectSVs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "algo/Algo.h"
#include "algo/sv/detect/BndPartnerSearch.h"
#include "algo/sv/detect/EvidenceLine.h"
#include "algo/sv/detect/ClusterPairs.h"
#include "algo/sv/detect/QualScore.h"
#include "algo/sv/detect/SeedIndex.h"
#include "algo/sv/detect/SvRealign.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/system/SystemInfo.h"
#include "base/files/RunFiles.h"
#include "base/threads/ThreadCoop.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

namespace sv {

// Drives structural variant detection from evidence files to one sorted VCF. DetectSVs loads the
// breakpoint evidence, derives support thresholds from it, and makes local inversion, deletion and
// duplication calls. It then pairs distant breakends, finds insertions, and optionally clusters
// read pairs and realigns candidates. The stages share the evidence vectors, the groups that track
// which breakpoints are still available, and one text buffer flushed to an unsorted file. That
// file is sorted into the output at the end, and a sweeper removes the intermediates, plus the
// output if a stage throws.
int automaticReadSupport(std::size_t n) {
  if (n <= 100000) return 3;
  if (n <= 1000000) return 5;
  if (n <= 1500000) return 7;
  if (n <= 1800000) return 10;
  return 12;
}

// Takes the same count as automaticReadSupport but sets the bar for the clustering seed index:
// exactly 1,000,000 breakpoints still give 2, one more gives 5.
int seedSupport(std::size_t n) { return n <= 1000000 ? 2 : 5; }

// Caps the length at 20 and rounds it up to a multiple of 4, so the result does not exceed 20: 13
// gives 16, 18 gives 20 and 50 gives 20. The seed placement in DetectSVs relies on that limit.
int kmerSizeFor(int minMatchLen) {
  const int k = std::min(minMatchLen, 20);
  return (k + 3) / 4 * 4;
}

// Compares the mean mapping quality with the threshold, strictly: a sum of 300 over 50 reads is
// 6.0 and is dropped at threshold 6.
bool keepsEvidence(unsigned tmapq, unsigned rct, float threshold, bool synthesis) {
  if (synthesis) return true;
  // 0/0 is NaN and fails the comparison; x/0 is infinite and passes.
  return float(tmapq) / float(rct) > threshold;
}

namespace {

// The unsorted output: the record writers fill a string that goes out after
// each stage.
class SvOutput {
 public:
  explicit SvOutput(std::string path) : path_(std::move(path)) {
    file_ = openOutputStream(path_);
    if (!file_)
      throw std::runtime_error(
          formatErrorMessage("Failed to open file %s: %s", path_.c_str(), std::strerror(errno)));
  }
  ~SvOutput() {
    // Reached with an open file only when close was not called, as when a stage throws. Text still
    // in the buffer is then dropped, not written.
    if (file_) std::fclose(file_);
  }
  SvOutput(const SvOutput&) = delete;
  SvOutput& operator=(const SvOutput&) = delete;
  std::string text;
  void flush() {
    // An empty buffer is skipped, so stages may flush whether or not they wrote something. A short
    // write throws and leaves the text in place.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
      throw std::runtime_error(
          formatErrorMessage("Failed to write to file %s: %s", path_.c_str(), std::strerror(errno)));
    text.clear();
  }
  void close() {
    flush();
    // The exchange clears the member before the close, so the destructor cannot close the stream a
    // second time even when this throws. The close result is checked because buffered data may
    // fail to reach the disk only here.
    if (const int error = closeOutputStream(std::exchange(file_, nullptr)))
      throw std::runtime_error(
          formatErrorMessage("Failed to close file %s: %s", path_.c_str(), std::strerror(error)));
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// Removes the intermediates when DetectSVs returns or throws, and the output
// too unless kept: no partial output survives a failure. Only files the run
// made go (RunFiles::discardOutput); an interrupted run, which runs no
// destructor, removes them with its folders (base/files/RunFiles.h).
struct FileSweeper {
  // Emptied on success to keep the output; a name still set here at destruction means the run
  // failed.
  std::string output;
  std::vector<std::string> intermediates;
  ~FileSweeper() {
    if (!output.empty()) runFiles().discardOutput(output);
    for (const std::string& p : intermediates) runFiles().discardOutput(p);
  }
};

void printMemory(const char* lead) {
  // The shift by 20 turns bytes into mebibytes.
  std::cerr << lead << "Current mem: " << (residentMemoryBytes() >> 20)
            << "; peak mem: " << (peakMemoryBytes() >> 20) << "\n";
}

// Builds the header for the given contigs. The sample columns run tumor first, samples[1], then
// normal, samples[0], which is left out when its name is empty. The record writer's normalColumn
// must follow the same test, or records and header would differ in column count.
std::string headerText(bool synthesis, const std::vector<const Contig*>& contigs,
                       const std::string samples[2]) {
  std::string h =
      "##fileformat=VCFv4.1\n"
      "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise variants\">\n"
      "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise variants\">\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
      "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
      "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
      "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
      "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
      "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
      "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
      "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      // Records carry GT:AD.
      "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles\">\n";
  if (!synthesis)
    h += "##ALT=<ID=BND,Description=\"Breakend\">\n"
         "##ALT=<ID=INS,Description=\"Insertion\">\n"
         // Realignment writes these in either mode.
         "##ALT=<ID=INV,Description=\"Inversion\">\n"
         "##ALT=<ID=DUP,Description=\"Duplication\">\n"
         "##ALT=<ID=DEL,Description=\"Deletion\">\n";
  else
    h += "##ALT=<ID=INV,Description=\"Inversion\">\n"
         "##ALT=<ID=DUP,Description=\"Duplication\">\n"
         "##ALT=<ID=DEL,Description=\"Deletion\">\n"
         "##ALT=<ID=INS,Description=\"Insertion\">\n";
  h += "##ALT=<ID=FUS,Description=\"Fusion: breakends joining two distant places\">\n"
       "##FILTER=<ID=q30,Description=\"Call score below 30\">\n";
  for (const Contig* c : contigs)
    h += std::string("##contig=<ID=") + c->name + ",length=" + std::to_string(c->end) + ">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples[1];
  if (!samples[0].empty()) h += "\t" + samples[0];
  h += "\n";
  return h;
}

struct Settings {
  long maxSvSize = 2147483647;
  int types = 0;
  float mapqThreshold = 6.0f;
};

// Explicit parameters win over the mode's defaults. Synthesis mode defaults to a size limit of
// 1,000,000 and to deletions, inversions and duplications. The other mode defaults to 2147483647,
// a mapping quality of 6 and fusions alone, so localCalls then finds nothing to do unless sv_type
// asks for it.
Settings settingsOf(const OncoSVAlgoParam& p) {
  Settings s;
  s.maxSvSize = p.max_sv_size_set ? p.MaxSVSize : p.syn_mode ? 1000000 : 2147483647;
  if (!p.sv_type.empty()) s.types = parseSvTypeMask(p.sv_type);
  else s.types = p.syn_mode ? (kSvDel | kSvInv | kSvDup) : kSvFus;
  s.mapqThreshold = p.min_map_qual_set ? float(p.min_maq_sv) : p.syn_mode ? -1.0f : 6.0f;
  return s;
}

// Reads the data evidence of every listed contig, window by window; every
// line is checked as it is read (EvidenceLine.h).
std::size_t loadEvidence(VCFCache& data, const std::string& path,
                         const std::vector<const Contig*>& contigs, const ContigLengths& lengths,
                         const Settings& settings, bool synthesis, PackedSeqArena& arena,
                         EvidenceMap& evidence) {
  std::size_t read = 0;
  std::vector<const VCFCache::Event*> events;
  for (const Contig* c : contigs) {
    data.setContig(c->name);
    // Restarts for each contig, since positions are ordered only within one.
    std::int64_t last = -1;
    for (std::uint64_t s = c->start; s < c->end; s += 1000) {
      events.clear();
      data.advance(std::uint32_t(s), std::uint32_t(s + 1000));
      data.getEvents(std::uint32_t(s), std::uint32_t(s + 1000), events);
      for (const VCFCache::Event* e : events) {
        // An event starting before this window was either counted in an earlier window or starts
        // before the contig's range. Without the skip, an event spanning 990 to 1010 that both
        // windows return would be loaded twice.
        if (std::uint64_t(std::max(e->pos, 0)) < s) continue;
        // Equal positions are allowed, as several breakpoints may share one. A step backwards
        // stops the run, because the later stages work on neighbouring entries.
        if (e->pos < last)
          throw std::runtime_error(path + ": position " + std::to_string(e->pos + 1) + " on " +
                                   c->name + " comes after position " + std::to_string(last + 1) +
                                   ": the evidence file is not sorted");
        last = e->pos;
        // Counts lines before the quality filter, so the total can exceed the number of
        // breakpoints kept.
        ++read;
        const DataEvidence d = parseDataEvidence(*e, evidencePlace(path, *e), lengths);
        if (!keepsEvidence(d.tmapq, d.rct, settings.mapqThreshold, synthesis)) continue;
        PointMtStruct p;
        // Event positions count from 0 and the breakpoints from 1, so both ends move up by one.
        p.pos = std::uint32_t(e->pos + 1);
        p.end = e->end + 1;
        p.side = d.type;
        p.support = d.rct;
        p.mapqSum = d.tmapq;
        p.depth = d.rd;
        try {
          // The packed sequences go to the arena, which therefore has to outlive the evidence. A
          // sequence too long to pack is reported with its file and position.
          packEvidence(p, d.alt, d.ref, arena);
        } catch (const std::length_error& x) {
          throw std::runtime_error(path + ": line at " + c->name + ":" + std::to_string(p.pos) +
                                   ": " + x.what());
        }
        evidence[c->name].push_back(p);
      }
    }
  }
  return read;
}

// Makes the calls that need one contig's breakpoints alone, inversions first and then deletions
// and duplications. Each search starts from breakpoint i and stops at the first partner j for
// which the call succeeds, so nearer partners in the sorted list are tried before farther ones.
void localCalls(EvidenceMap& evidence, const OncoSVAlgoParam& p, const Settings& settings,
                LocalCallSink& inv, LocalCallSink& delDup) {
  for (auto& [name, r] : evidence) {
    const std::size_t n = r.size();
    if (!(settings.types & kSvInv)) break;
    GroupList& g = inv.groups;
    InversionOptions o;
    o.minSize = p.MinSVSize;
    o.maxSize = settings.maxSvSize;
    // The first pass needs four breakpoints: neighbours i and i + 1 on opposite sides form one
    // end, j and j + 1 the other. Starting j at i + 2 keeps the two ends from sharing a
    // breakpoint.
    if (n > 3) {
      o.distance = p.gaptolinit;
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (!adjacentOppositeSideWithin(r, i, g, std::uint32_t(p.gaptolinit))) continue;
        for (std::size_t j = i + 2; j + 2 <= n; ++j)
          if (adjacentOppositeSideWithin(r, j, g, std::uint32_t(p.gaptolinit)) &&
              callInversion(r, i, j, name, "INV", inv, o))
            break;
      }
    }
    // Weaker evidence comes second: one end may be a single breakpoint while the other is still a
    // pair, so three entries are enough. Both scans use a fixed distance of 10 in place of
    // gaptolinit.
    if (n > 2) {
      o.distance = 10;
      o.firstAlone = true;
      for (std::size_t i = 0; i + 3 <= n; ++i) {
        if (!isAvailable(r[i], g)) continue;
        for (std::size_t j = i + 1; j + 2 <= n; ++j)
          if (adjacentOppositeSide(r, j, g) && callInversion(r, i, j, name, "INV", inv, o)) break;
      }
      // Mirrors the scan above, with the pair at i and the single breakpoint at j. Both flags have
      // to change, as the options object is reused.
      o.firstAlone = false;
      o.secondAlone = true;
      for (std::size_t i = 0; i + 3 <= n; ++i) {
        if (!adjacentOppositeSide(r, i, g)) continue;
        for (std::size_t j = i + 2; j < n; ++j)
          if (callInversion(r, i, j, name, "INV", inv, o)) break;
      }
    }
  }
  if (!(settings.types & (kSvDel | kSvDup))) return;
  DelDupOptions o;
  o.realign = true;
  o.minSize = p.MinSVSize;
  o.maxSize = settings.maxSvSize;
  for (auto& [name, r] : evidence) {
    const std::size_t n = r.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (!isAvailable(r[i], delDup.groups)) continue;
      for (std::size_t j = i + 1; j < n; ++j)
        if (callDelDup(r[i], r[j], name, "=", delDup, o)) break;
    }
    // Repeats the search towards lower positions for breakpoints that are still available. The
    // decrement inside the condition lets an unsigned index reach 0: i = 3 tries 2, 1 and 0.
    for (std::size_t i = 1; i < n; ++i) {
      if (!isAvailable(r[i], delDup.groups)) continue;
      for (std::size_t j = i; j-- > 0;)
        if (callDelDup(r[i], r[j], name, "=", delDup, o)) break;
    }
  }
}

}  // namespace

int DetectSVs(const std::string& algoName, thread_coop* pool, const std::string& dataPath,
              const std::string& matePath, const char* output,
              const OncoSVAlgoParam& param, const std::string samples[2],
              const char* mapCmd, const char* refPath, const char* realignStem,
              const std::vector<std::string>& coverageStems,
              const std::vector<const Contig*>& contigArg, bool verbose, FAHandle* reference,
              const ReadCache* reads, int tumorIndex, const OncoSVAlgoParam* detectorParam,
              const std::string& tempDir, EvidenceTotals* scanTotals) {
  // Declared before the output stream so that it is destroyed after it, and the unsorted file is
  // closed by the time it is removed.
  FileSweeper sweeper;
  sweeper.output = output;
  if (realignStem) sweeper.intermediates.push_back(realignStem);
  // Made by the run rather than named after the output, so that a user's
  // file of such a name is never written or removed.
  const std::string unsortedPath = Algo::tempfile(tempDir, std::string(output) + ".unsorted", 9);
  sweeper.intermediates.push_back(unsortedPath);
  std::string stem = realignStem ? realignStem : "";
  // A temporary stem is made only if a mapping command is given and the caller named none; one
  // that is made is removed with the other intermediates.
  if (mapCmd && stem.empty()) {
    stem = Algo::tempfile(tempDir, std::string(output) + "_map_tmp", 0);
    sweeper.intermediates.push_back(stem);
  }
  const bool synthesis = param.syn_mode != 0;
  double mark = wallClockSeconds();
  // Returns the seconds since the previous call and restarts the clock, so each printed time
  // covers one stage.
  auto elapsed = [&mark] {
    const double now = wallClockSeconds();
    const double e = now - mark;
    mark = now;
    return e;
  };

  // S1, S2: settings.
  const Settings settings = settingsOf(param);
  if (verbose) {
    const auto u = [](int v) { return std::uint32_t(v); };
    std::cerr << "Input params: \n\tsyn_mode=" << param.syn_mode << "\n\tpairend_mode=" << param.pairend_mode
              << "\n\tsv_type=" << param.sv_type << "\n\tmin_mapQ=" << param.min_maq_sv
              << "\n\tNormal sample=" << samples[0] << "\n\tTumor_sample=" << samples[1]
              << "\n\tgaptolinit=" << u(param.gaptolinit) << "\n\tMinSVSize=" << u(param.MinSVSize)
              << "\n\tMaxSVSize=" << std::uint32_t(settings.maxSvSize) << "\n\tMinMutLen=" << u(param.MinMutLen)
              << "\n\tMinReadSupport=" << u(param.MinReadSupport) << "\n\tInitMinMutLen=" << u(param.InitMinMutLen)
              << "\n\tInitMinReadSupport=" << u(param.InitMinReadSupport)
              << "\n\tminMatchLen=" << u(param.minMatchLen) << "\n\tMaxGap=" << param.max_isize
              << "\n\tMinGap=" << param.min_isize << "\n\tisize_margin=" << u(param.isize_margin)
              << "\n\tminReadPairSupport=" << u(param.minReadPairSupport)
              << "\n\tmin_read_support=" << param.detect_min_read_support << "\n";
    printMemory("");
    mark = wallClockSeconds();
  }
  {
    std::string line = "SV detections with ";
    const std::pair<int, const char*> names[] = {{kSvDel, "DEL"}, {kSvInv, "INV"}, {kSvDup, "DUP"}, {kSvFus, "FUS"}};
    for (const auto& [bit, name] : names)
      if (settings.types & bit) line += std::string(name) + " ";
    std::cerr << line << "\n";
  }

  // S3 to S5: load.
  VCFCache data(dataPath);
  std::vector<Contig> indexContigs;
  std::vector<const Contig*> contigs = contigArg;
  if (verbose) {
    indexContigs = data.getContigs();
    contigs.clear();
    for (const Contig& c : indexContigs) contigs.push_back(&c);
  }
  {
    VCFHeader header;
    data.readHeader(header);
  }
  // Evidence lines stand on the reference's contigs; a run without one (no
  // caller has none) takes the file's own.
  std::vector<Contig> ownContigs;
  if (contigArg.empty()) ownContigs = data.getContigs();
  ContigLengths lengths;
  // A repeated name keeps its first length. The coverage handles, the clustering and the
  // realignment all hold pointers to this map, so it must stay alive and unchanged until the run
  // ends.
  for (const Contig* c : contigArg) lengths.emplace(c->name, c->end);
  for (const Contig& c : ownContigs) lengths.emplace(c.name, c.end);
  checkEvidenceContigs(data, dataPath, lengths);
  PackedSeqArena arena;
  EvidenceMap evidence;
  const std::size_t read = loadEvidence(data, dataPath, contigs, lengths, settings, synthesis, arena, evidence);
  std::vector<Contig> contigValues;
  // This one list sets the contig numbers here and later the order in which the records are
  // sorted.
  for (const Contig* c : contigs) contigValues.push_back(*c);
  ContigIndex contigIndex = buildContigIndex(evidence, contigValues);
  if (verbose) std::cerr << "Read " << read << " records\n";

  // S6: the mate evidence, read by the clustering alone.
  VCFCache mates(matePath);
  // Checked whether or not clustering will run, so a mate file on foreign contigs stops the run
  // before the calling begins.
  checkEvidenceContigs(mates, matePath, lengths);

  // S7: read support.
  std::size_t loaded = 0, above3 = 0;
  for (const auto& [name, r] : evidence)
    for (const PointMtStruct& p : r) {
      ++loaded;
      above3 += p.support > 3;
    }
  // The default bar rises with the number of breakpoints backed by more than 3 reads: 100,000 of
  // them give 3, 100,001 give 5 and 2,000,000 give 12.
  const int autoSupport = automaticReadSupport(above3);
  if (verbose) {
    std::size_t aboveAuto = 0;
    for (const auto& [name, r] : evidence)
      for (const PointMtStruct& p : r) aboveAuto += long(p.support) > autoSupport;
    std::cerr << "With default min_read_support (3), there are " << above3 << " breaking points\n"
              << "With min_read_support " << autoSupport << ", there are " << aboveAuto << " breaking points\n"
              << "With MapQ threshold " << double(settings.mapqThreshold) << ", there are " << loaded
              << " breaking points\n";
    printMemory("");
    std::cerr << "\rLoad " << loaded << ".                     ";
  }

  // S8: dedup in synthesis mode.
  GroupList groups;
  if (synthesis && !evidence.empty()) {
    // Visits each unordered pair of breakpoints once, across contigs too: b starts at a, and
    // within one contig j starts after i. Contig A with two entries and B with one give A0-A1,
    // A0-B0 and A1-B0. The work grows with the square of the evidence. Entries are identified by
    // contig and index, so the vectors must not be reordered afterwards.
    for (auto a = evidence.begin(); a != evidence.end(); ++a) {
      if (verbose) std::cerr << "\rDedup " << a->first << "........              ";
      for (std::size_t i = 0; i < a->second.size(); ++i)
        for (auto b = a; b != evidence.end(); ++b)
          for (std::size_t j = b == a ? i + 1 : 0; j < b->second.size(); ++j)
            mergeEvidencePair(a->second[i], b->second[j], groups, {a->first, std::uint32_t(i)},
                              {b->first, std::uint32_t(j)}, arena);
    }
  }
  if (verbose) std::cerr << "\rDetecting                                 ";

  // S9: the output and its header.
  SvOutput out(unsortedPath);
  SvWriterState writer;
  writer.normalColumn = !samples[0].empty();
  out.text = headerText(synthesis, contigs, samples);
  out.flush();

  // S10, S11: local calls.
  std::vector<CoverageHandles> coverage(coverageStems.size());
  // The vector already has one handle per stem, so sampleCoverage does not grow it and no file
  // escapes the length check.
  for (CoverageHandles& h : coverage) h.setContigs(&lengths);
  std::vector<UsedSequence> used;
  std::uint64_t svCount = 0;
  RealignLists lists;
  // The two sinks share the text, groups and used sequences but fill different candidate lists,
  // which the realignment stage reads later.
  LocalCallSink invSink{out.text, writer, used, groups, evidence, svCount, lists.IS, lists.ID,
                        reference, &coverage, &coverageStems};
  LocalCallSink delDupSink{out.text, writer, used, groups, evidence, svCount, lists.DS, lists.DD,
                           reference, &coverage, &coverageStems};
  localCalls(evidence, param, settings, invSink, delDupSink);
  out.flush();

  // S12: scoring.
  UsedPositionTable usedPositions;
  const QualScore score;
  // A value below -999 stands for "not set" and selects the automatic bar. The pairing below
  // compares strictly, so a minimum of 3 asks for at least 4 reads.
  const int minSupport =
      param.detect_min_read_support >= -999 ? param.detect_min_read_support : autoSupport;
  if (verbose) std::cerr << "\rmin_read_support = " << minSupport << "                \n";
  IntervalTable intervals;
  std::uint32_t largestSpan = 0;
  PairWriteContext ctx{out.text, writer, groups, score, 0, 30, reference, contigIndex.contigs};
  Recording recording{usedPositions, 30};
  const bool intervalMode = param.pairend_mode != 0;

  // S13: breakend pairs.
  BreakendPairMap pairs;
  const int k = kmerSizeFor(param.minMatchLen);
  if (settings.types & kSvFus) {
    BndCandidateList candidates;
    std::uint64_t m = 0, words = 0;
    for (auto& [name, r] : evidence)
      for (PointMtStruct& p : r) {
        const int a = p.anchorLen, c = p.clipLen, len = a + c;
        // A breakpoint with too little sequence on either side gets offset -1, the mark for no
        // seed, and takes no part in the pairing.
        if (len < param.minMatchLen || c < 10 || a < 10 || c < k / 2) {
          p.seedOffset = -1;
          continue;
        }
        // Places the seed across offset c. With k = 20 and c = 30 the offset is 20, and 20 bases
        // from there cover 20 to 39, ten on each side of 30. Both parts have at least 10 bases and
        // k is at most 20, so the seed stays inside the sequence.
        p.seedOffset = std::int16_t(c - k / 2);
        if (long(p.support) > minSupport) {
          p.midSeed = seedAt(p, p.seedOffset, k);
          // Stores a pointer into the evidence vector, which must not grow while the candidates
          // are in use.
          candidates[name].push_back(&p);
          ++m;
          words = std::max<std::uint64_t>(words, packedWords(std::size_t(len)));
        }
      }
    if (verbose) {
      std::cerr << "Elapsed time in preparation " << elapsed() << " seconds; KmerSize = " << k << "; ";
      printMemory("After setassem: ");
    }
    PartnerSearch search(candidates, groups, contigIndex.index, pairs);
    search.minSupport = minSupport;
    search.minMatchLen = unsigned(param.minMatchLen);
    search.k = k;
    search.minSvSize = param.MinSVSize;
    // The number of unordered candidate pairs: 4 candidates give 6. The inner test keeps the
    // unsigned m - 1 from wrapping at zero.
    search.pairTotal = m * (m ? m - 1 : 0) / 2;
    search.wordCount = words;
    {
      static ProfileTimer* timer = ProfileTimer::get("BRNTrav");
      TimerScope t(timer);
      search.startTime = wallClockSeconds();
      std::vector<std::future<void>> futures;
      for (const auto& [name, list] : candidates)
        for (std::size_t i = 0; i < list.size(); ++i) {
          // The task refers to search and to the map's key but copies i, which changes with the
          // loop. The candidates must stay as they are until the tasks end.
          if (pool)
            futures.push_back(pool->submit([&search, &name, i] { TraverseBNDPairs(search, name, i); }));
          else
            TraverseBNDPairs(search, name, i);
        }
      // The tasks have to finish before the pairs are read below, and before search and candidates
      // go out of scope.
      if (pool) waitFutures(pool, futures);
    }
    static ProfileTimer* resolTimer = ProfileTimer::get("BRNResol1");
    TimerScope t(resolTimer);
    // With pairend_mode set, the pairs only yield intervals here, and the clustering stage takes
    // both as input. Otherwise the connected pairs are written at once.
    if (intervalMode) intervals = pairIntervals(pairs, groups, 100, largestSpan);
    else writeConnectedPairs(pairs, ctx, recording, true);
    out.flush();
  }
  if (verbose) {
    const auto u = [](int v) { return std::uint32_t(v); };
    std::cerr << "Final params: \n\tsyn_mode=" << param.syn_mode << "\n\tpairend_mode=" << param.pairend_mode
              << "\n\tmin_mapQ=" << double(settings.mapqThreshold) << "\n\tgaptolinit=" << u(param.gaptolinit)
              << "\n\tMinSVSize=" << u(param.MinSVSize) << "\n\tMaxSVSize=" << std::uint32_t(settings.maxSvSize)
              << "\n\tMinMutLen=" << u(param.MinMutLen) << "\n\tMinReadSupport=" << u(param.MinReadSupport)
              << "\n\tInitMinMutLen=" << u(param.InitMinMutLen)
              << "\n\tInitMinReadSupport=" << u(param.InitMinReadSupport)
              << "\n\tminMatchLen=" << u(param.minMatchLen) << "\n\tMaxGap=" << param.max_isize
              << "\n\tMinGap=" << param.min_isize << "\n\tisize_margin=" << param.isize_margin
              << "\n\tminReadPairSupport=" << u(param.minReadPairSupport) << "\n\tmin_read_support=" << minSupport
              << "\n";
    printMemory("After BND pairng: ");
    std::cerr << "Elapsed time in BND pairing " << elapsed() << " seconds; \n\r";
  }

  // S15: insertions.
  InsertionMap insertions;
  std::uint64_t insertionCount = 0;
  if (!synthesis) {
    static ProfileTimer* timer = ProfileTimer::get("INSTrav");
    TimerScope t(timer);
    for (auto& [name, r] : evidence) {
      auto c = contigIndex.index.find(name);
      // A contig without a number is skipped, because the candidate needs the number to name its
      // place.
      if (c == contigIndex.index.end()) continue;
      for (std::size_t i = 1; i < r.size(); ++i) {
        // An insertion is sought between two neighbours on opposite sides that are both still
        // available. The result is stored under the index of the left one, not under its position.
        if (!adjacentOppositeSide(r, i - 1, groups)) continue;
        std::vector<BNDIndex> found;
        if (insertionCandidate(r[i - 1], r[i], std::uint32_t(c->second), std::uint32_t(minSupport), found))
          insertions[name][std::uint32_t(i - 1)] = std::move(found);
      }
    }
    // Adds to the intervals already made from the breakend pairs and may widen the largest span,
    // so it has to follow that stage.
    if (intervalMode) insertionIntervals(insertions, groups, 100, intervals, largestSpan);
    else writeConnectedInsertions(insertions, ctx, recording, true, insertionCount);
    out.flush();
    if (verbose) printMemory("After INS pairng: ");
  }

  // S16: read-pair clustering.
  if (!synthesis && intervalMode) {
    // A caller error rather than bad input: without reads there is nothing to scan, so the run
    // stops instead of returning fewer calls.
    if (!reads) throw std::invalid_argument("SV detection: read-pair clustering needs the run's reads");
    if (verbose) {
      std::cerr << "Cluster pairs\nElapsed time before clustering " << elapsed() << " seconds; ";
      printMemory("After INS pairng: ");
    }
    ReadNameFilter filter;
    ClusterSetup cs;
    cs.pool = pool;
    cs.mates = &mates;
    cs.mateContigs = &lengths;
    cs.reads = reads;
    cs.reference = reference;
    cs.contigs = &contigIndex.contigs;
    cs.contigNumbers = &contigIndex.index;
    cs.filter = &filter;
    cs.evidence = &evidence;
    cs.groups = &groups;
    // Without fusions the clustering forms no breakend pairs and skips their passes; insertions
    // stay on by default.
    cs.pairs = settings.types & kSvFus;
    cs.gapMargin = param.isize_margin;
    cs.minPairDistance = unsigned(param.MinSVSize);
    cs.maxPairDistance = unsigned(settings.maxSvSize);
    cs.minSeqLength = unsigned(param.minMatchLen);
    // Uses the seed bar of 2 or 5, not minSupport, so the clustering can find breakpoints that
    // were too weak for the pairing above.
    cs.minSupport = unsigned(seedSupport(above3));
    cs.minGap = param.min_isize;
    cs.maxGap = param.max_isize;
    // Final only now that both interval builders have run; the scan looks back at least this far.
    cs.maxIntervalSpan = largestSpan;
    cs.minReadPairSupport = unsigned(param.minReadPairSupport);
    cs.tumorIndex = tumorIndex;
    // The detector's own parameters, if given, replace just the read flag mask and the minimum
    // mapping quality; the size and support limits still come from param.
    const OncoSVAlgoParam& dp = detectorParam ? *detectorParam : param;
    cs.readFlagMask = dp.read_flag_mask;
    cs.minMapq = std::uint8_t(dp.min_maq_sv & 0xFF);
    cs.verbose = verbose;
    cs.scanTotals = scanTotals;
    ClusterInputs in{pairs, insertions, intervals, ctx, recording, insertionCount};
    static ProfileTimer* timer = ProfileTimer::get("DCResolve");
    TimerScope t(timer);
    ClusterPairs(cs, in);
    out.flush();
    if (verbose) std::cerr << "Elapsed time during clustering " << elapsed() << " seconds; \n";
  }

  // S17: realignment.
  if (mapCmd) {
    if (verbose) std::cerr << "\rRealigning...   \r";
    RealignSetup rs;
    rs.command = mapCmd;
    rs.reference = refPath ? refPath : "";
    rs.stem = stem;
    rs.coverage = &coverage;
    rs.stems = &coverageStems;
    rs.maxSvSize = settings.maxSvSize;
    rs.contigs = &lengths;
    rs.verbose = verbose;
    RealignWrite rw{out.text, writer, svCount, groups, evidence, used, false, 0, 0, {}, nullptr};
    rw.crossContig = settings.types & kSvFus;
    rw.minSize = param.MinSVSize;
    rw.maxSize = settings.maxSvSize;
    rw.thresholds = {param.MinMutLen, param.MinReadSupport, param.InitMinMutLen, param.InitMinReadSupport};
    rw.reference = reference;
    realignCandidates(rs, lists, evidence, rw);
    out.flush();
  }

  // S18: sort.
  out.close();
  sortVcfFiles(algoName, contigValues, {unsortedPath}, output, tempDir, nullptr, pool);
  if (verbose) {
    // The total joins three counters: local and realigned calls, insertions, and breakend pairs.
    std::cerr << "\rIdentified " << svCount + insertionCount + ctx.pairsWritten << " SVs             \n";
    printMemory("");
  }
  // Comes after the sort so that a failure up to that point still removes the output. The
  // intermediates go in both cases.
  sweeper.output.clear();
  return 0;
}

}  // namespace sv
