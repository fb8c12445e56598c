// AlignmentStat.cpp: the alignment-summary metric, its four read categories
// and the algorithm.
#include "algo/metrics/read/AlignmentStat.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"
#include "base/http/HTTPText.h"
#include "readdata/record/BamRecord.h"

using namespace metricflags;

namespace {

// Sorts each primary read into a category, counts how it aligned, and turns the counts into the
// rows of one table. MultiCategroyReadMetric::handleRead passes the read to one
// AlignmentSummaryMetric, whose handleRead leaves early for failed, unmapped or baseless reads, so
// later counters cover fewer reads. The objects share one options struct, whose adapter k-mers the
// algorithm's constructor builds before handing it to the factory. The calls must run in order:
// handleRead, merge, finalize once, then lines. Merge adds counts only, so ratios exist only after
// finalize.
constexpr std::size_t kAdapterKmer = 16;
// Applied to the read's own mapping quality and to its mate's MQ tag; 20 itself passes.
constexpr int kHighMapq = 20;
constexpr int kQ20 = 20;

bool isNoCall(char b) { return b == 'N' || b == 'n' || b == '.'; }

// N stays N, so the reverse complement of a k-mer with one N also holds one.
char complement(char b) {
  switch (b) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'N';
  }
}

// Letters above 'Z' are compared as their upper-case forms.
unsigned char upper(unsigned char c) { return c > 'Z' ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

// One sequence stands in the list three times; this adds no work later, because setAdapters keeps
// each k-mer once.
std::vector<std::string> AlignmentSummaryOptions::defaultAdapters() {
  const std::string first = "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT";
  return {first,
          "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
          first,
          "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
          first,
          "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG"};
}

void AlignmentSummaryOptions::setAdapters(const std::vector<std::string>& adapters) {
  std::set<std::string> kmers;
  for (const std::string& adapter : adapters) {
    // Adding to i instead of subtracting from the unsigned size keeps a short adapter from
    // wrapping around: under 16 bases it yields no k-mer, while 20 bases yield five, at offsets 0
    // to 4.
    for (std::size_t i = 0; i + kAdapterKmer <= adapter.size(); ++i) {
      std::string kmer = adapter.substr(i, kAdapterKmer);
      // isAdapter compares an N literally, so one N uses up the single difference allowed against
      // a called base. With two, the k-mer could not match a read made of A, C, G and T.
      if (std::count(kmer.begin(), kmer.end(), 'N') > 1) continue;
      // Reversed here and complemented in place below: AACG becomes GCAA, then CGTT.
      std::string reverse(kmer.rbegin(), kmer.rend());
      for (char& b : reverse) b = complement(b);
      kmers.insert(kmer);
      kmers.insert(reverse);
    }
  }
  adapterKmers.assign(kmers.begin(), kmers.end());
}

// Compares only the first 16 bases of the read, so the caller must make sure that many exist. One
// difference is tolerated and the second ends the comparison. Case is not folded, and an empty
// k-mer list matches nothing.
bool AlignmentSummaryMetric::isAdapter(const char* bases) const {
  for (const std::string& kmer : options_->adapterKmers) {
    int differences = 0;
    for (std::size_t i = 0; i < kAdapterKmer && differences <= 1; ++i) differences += kmer[i] != bases[i];
    if (differences <= 1) return true;
  }
  return false;
}

void AlignmentSummaryMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  // The extra alignment records of a read are dropped before any counter moves, so they do not
  // inflate the totals.
  if (read.flag & (kSecondary | kSupplementary)) return;
  ++totalReads;
  // Counted apart from totalReads because the mean length and the bad-cycle share are taken over
  // reads that have bases.
  if (!read.lacksBases()) {
    ++readsWithBases;
    totalReadBases += read.len;
  }
  // A read failing the filter still counts in the totals and in the bad cycles, but in none of the
  // pf counters.
  if (read.flag & kQcFail) {
    countNoCalls(read);
    return;
  }
  ++pfReads;
  // The record may be null, in which case the XN tag is simply not looked at.
  if (const bam1_t* record = bamRecordOf(read)) {
    const std::uint8_t* xn = findAuxTag(record, "XN");
    if (xn && auxToInt(xn) == 1) ++pfNoiseReads;
  }
  if (read.flag & kUnmapped) {
    // Adapters are looked for in unmapped reads only. The length test must come first, since
    // isAdapter reads 16 bases unchecked.
    if (read.len >= static_cast<std::int32_t>(kAdapterKmer) && isAdapter(read.getBases())) ++adapterReads;
    countNoCalls(read);
    return;
  }
  ++pfReadsAligned;
  if (!(read.flag & kReverse)) ++forwardAlignedReads;
  // Needs flags, positions and tags but no bases, so it runs before the return for baseless reads.
  countChimera(read);
  if (read.mapq >= kHighMapq) ++pfHqAlignedReads;
  // A read stored without bases counts as a read only: no base of it can be
  // compared, so it adds no aligned base, mismatch or indel event.
  if (read.lacksBases()) return;
  // This also records the bad cycles of an aligned read, so countNoCalls is not called here;
  // calling both would count a no-call twice.
  countAlignedBases(read, ref, refStart);
  // One event per element of the read's CIGAR as it is read (Read): split or
  // padded runs are one element, and a deletion at either end, read as a
  // skip, is no event.
  for (std::int32_t i = 0; i < read.cigarLen; ++i) {
    // The low four bits of a CIGAR element hold the operation and the rest its length, so 3I is
    // one event, not three.
    const std::uint32_t op = read.cigarOp(i) & 15;
    if (op == kCigarIns || op == kCigarDel) ++indelEvents;
  }
}

// Decides whether a mapped read can be judged at all (chimeraCandidates) and whether it looks
// chimeric (chimeras); finalize divides the second by the first.
void AlignmentSummaryMetric::countChimera(Read& read) {
  const bam1_t* record = bamRecordOf(read);
  const bool hasSa = record && findAuxTag(record, "SA");
  if ((read.flag & kPaired) && !(read.flag & kMateUnmapped)) {
    ++readsAlignedInPairs;
    const std::uint8_t* mq = record ? findAuxTag(record, "MQ") : nullptr;
    // With an MQ tag, both ends need a mapping quality of 20 or more. Without one the read stays a
    // candidate whatever its own quality. A read that leaves here still counts in
    // readsAlignedInPairs.
    if (mq && !(read.mapq >= kHighMapq && auxToInt(mq) >= kHighMapq)) return;
    ++chimeraCandidates;
    const bool reverse = read.flag & kReverse;
    // Widened to 64 bits before abs, because the smallest 32-bit value has no positive
    // counterpart. Any one of these suffices: too large an insert, another reference sequence,
    // both ends on the same strand, or an SA tag.
    bool chimera = std::abs(static_cast<std::int64_t>(read.insertSize)) > options_->maxInsertSize ||
                   read.tid != read.mateTid || reverse == static_cast<bool>(read.flag & kMateReverse) || hasSa;
    // Only opposite strands on one sequence get here. A reverse read ending at 200 with its mate
    // at 300 points away and is chimeric; so is a forward read at 1000 with insert size -300,
    // since 700 <= 1000.
    if (!chimera) {
      // The read must point toward its mate.
      if (reverse)
        chimera = read.end <= static_cast<std::uint32_t>(read.matePos);
      else
        chimera = read.pos + static_cast<std::uint32_t>(read.insertSize) <= read.pos;
    }
    if (chimera) ++chimeras;
  } else if (read.mapq >= kHighMapq) {
    // Unpaired reads and those whose mate is unmapped have no geometry to test, so the SA tag
    // alone decides.
    ++chimeraCandidates;
    if (hasSa) ++chimeras;
  }
}

// Walks the aligned blocks and sorts every base into match, C-to-T conversion or mismatch.
// Inserted and clipped bases lie outside the blocks and are not seen. The reference string must
// begin at or before the read's position, or the index into it would wrap.
void AlignmentSummaryMetric::countAlignedBases(Read& read, const std::string& ref, std::uint32_t refStart) {
  const bool hq = read.mapq >= kHighMapq;
  const std::int32_t n = read.len > 0 ? read.len : 0;
  const char* bases = read.getBases();
  // Null when there are no bases or no qualities; the bases then count as aligned but never as
  // Q20.
  const std::uint8_t* quals = n && !lacksQualities(read) ? read.getQuals() : nullptr;
  const bool reverse = read.flag & kReverse;
  const std::uint32_t refEnd = refStart + static_cast<std::uint32_t>(ref.size());
  std::int64_t hqMismatches = 0;
  CigarBlockIter it;
  // Clipping to refEnd keeps ref[x - refStart] inside the string when the read runs past the
  // loaded reference.
  read.beginBlocks(it, read.pos, std::min(read.end, refEnd), Read::SNP);
  while (read.nextBlock(it)) {
    for (std::uint32_t x = it.refStart; x < it.refEnd; ++x) {
      const std::int32_t q = it.queryStart + static_cast<std::int32_t>(x - it.refStart);
      if (q >= n) break;  // a CIGAR that reads more bases than the read holds
      const unsigned char r = static_cast<unsigned char>(ref[x - refStart]);
      const unsigned char b = static_cast<unsigned char>(bases[q]);
      const bool q20 = quals && quals[q] >= kQ20;
      // Cycles are 1-based in sequencing order, and reverse reads are stored flipped: of 100
      // bases, q = 0 is cycle 100 and q = 99 is cycle 1.
      const int cycle = reverse ? n - q : q + 1;
      ++pfAlignedBases;
      if (r == b || upper(r) == upper(b)) {
        ++mismatchRateBases;
        if (hq) {
          ++pfHqAlignedBases;
          ++errorRateBases;
          if (q20) ++pfHqAlignedQ20Bases;
        }
        // An N read over an N in the reference is a match for the rates, yet still a bad base for
        // its cycle.
        if (isNoCall(static_cast<char>(b))) ++badBaseCycles[cycle];
      } else if (!reverse && upper(r) == 'C' && upper(b) == 'T') {
        // A forward C read as T is taken for a conversion, not an error.
        if (hq) {
          // Enters the aligned-base counts but neither mismatchRateBases nor errorRateBases, so a
          // conversion changes neither the top nor the bottom of those rates.
          ++pfHqAlignedBases;
          if (q20) ++pfHqAlignedQ20Bases;
        }
        if (isNoCall(static_cast<char>(b))) ++badBaseCycles[cycle];
      } else {
        ++mismatches;
        ++mismatchRateBases;
        if (hq) {
          ++pfHqAlignedBases;
          ++errorRateBases;
          if (q20) ++pfHqAlignedQ20Bases;
          ++hqMismatches;
        }
        // Every mismatch marks its cycle, no-calls among them.
        ++badBaseCycles[cycle];
      }
    }
  }
  // Each read that gets this far adds one entry, under key 0 if it has no mismatch or its mapping
  // quality is below 20.
  ++mismatchHistogram[hqMismatches];
}

// For reads that failed the filter or are unmapped: there is no alignment to compare, so only
// no-calls make a cycle bad.
void AlignmentSummaryMetric::countNoCalls(Read& read) {
  const std::int32_t n = read.len > 0 ? read.len : 0;
  if (n == 0) return;
  const char* bases = read.getBases();
  const bool reverse = read.flag & kReverse;
  for (std::int32_t q = 0; q < n; ++q)
    if (isNoCall(bases[q])) ++badBaseCycles[reverse ? n - q : q + 1];
}

// Adds raw counts only. The cast throws std::bad_cast if the other metric is of a different type.
void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
  adapterReads += o.adapterReads;
  forwardAlignedReads += o.forwardAlignedReads;
  chimeraCandidates += o.chimeraCandidates;
  chimeras += o.chimeras;
  totalReadBases += o.totalReadBases;
  readsWithBases += o.readsWithBases;
  indelEvents += o.indelEvents;
  mismatches += o.mismatches;
  mismatchRateBases += o.mismatchRateBases;
  errorRateBases += o.errorRateBases;
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  pfNoiseReads += o.pfNoiseReads;
  pfReadsAligned += o.pfReadsAligned;
  pfAlignedBases += o.pfAlignedBases;
  pfHqAlignedReads += o.pfHqAlignedReads;
  pfHqAlignedBases += o.pfHqAlignedBases;
  pfHqAlignedQ20Bases += o.pfHqAlignedQ20Bases;
  readsAlignedInPairs += o.readsAlignedInPairs;
  for (const auto& [cycle, count] : o.badBaseCycles) badBaseCycles[cycle] += count;
  for (const auto& [key, count] : o.mismatchHistogram) mismatchHistogram[key] += count;
}

// Clears counts and derived values alike, since finalize skips a ratio whose divisor is zero and
// would leave an old one standing. The options stay.
void AlignmentSummaryMetric::reset() {
  adapterReads = forwardAlignedReads = chimeraCandidates = chimeras = 0;
  totalReadBases = readsWithBases = indelEvents = mismatches = mismatchRateBases = errorRateBases = 0;
  badBaseCycles.clear();
  mismatchHistogram.clear();
  totalReads = pfReads = pfNoiseReads = pfReadsAligned = pfAlignedBases = 0;
  pfHqAlignedReads = pfHqAlignedBases = pfHqAlignedQ20Bases = readsAlignedInPairs = 0;
  pctPfReads = pctPfReadsAligned = pfHqMedianMismatches = pfMismatchRate = pfHqErrorRate = 0;
  pfIndelRate = meanReadLength = pctReadsAlignedInPairs = strandBalance = pctChimeras = pctAdapter = 0;
  badCycles = 0;
}

void AlignmentSummaryMetric::finalize() {
  // An empty category keeps its zeros, so its row prints without any division by zero.
  if (totalReads == 0) return;
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  pctPfReads = d(pfReads) / d(totalReads);
  // Lengths and cycles are those of the reads stored with bases.
  if (readsWithBases > 0) meanReadLength = d(totalReadBases) / d(readsWithBases);
  pctAdapter = pfReads > 0 ? d(adapterReads) / d(pfReads) : 0;
  badCycles = 0;
  // A cycle is bad when at least 80% of the reads with bases have a bad base there: 80 of 100
  // counts, 79 does not.
  for (const auto& entry : badBaseCycles)
    if (d(entry.second) / d(readsWithBases) >= 0.8) ++badCycles;
  if (pfReads > 0) pctPfReadsAligned = d(pfReadsAligned) / d(pfReads);
  if (pfReadsAligned > 0) {
    pctReadsAlignedInPairs = d(readsAlignedInPairs) / d(pfReadsAligned);
    strandBalance = d(forwardAlignedReads) / d(pfReadsAligned);
  }
  if (chimeraCandidates > 0) pctChimeras = d(chimeras) / d(chimeraCandidates);
  if (mismatchRateBases > 0) pfMismatchRate = d(mismatches) / d(mismatchRateBases);

  // Besides the number of reads, this sums the high-quality mismatches (key times count), which
  // the error rate below uses.
  std::int64_t reads = 0, weighted = 0;
  for (const auto& [key, count] : mismatchHistogram) {
    reads += count;
    weighted += key * count;
  }
  if (reads == 1) {
    pfHqMedianMismatches = d(mismatchHistogram.begin()->first);
  } else if (reads > 1) {
    // Ranks of the two middle reads: 3 and 3 for five reads, 2 and 3 for four. With the histogram
    // {0: 2, 3: 2}, k1 is 0 and k2 is 3, giving a median of 1.5. Keys are not negative, so -1 can
    // mark k1 as unset.
    const std::int64_t lower = reads % 2 ? reads / 2 + 1 : reads / 2, upper = reads / 2 + 1;
    std::int64_t running = 0, k1 = -1, k2 = 0;
    for (const auto& [key, count] : mismatchHistogram) {
      running += count;
      if (k1 < 0 && running >= lower) k1 = key;
      if (running >= upper) {
        k2 = key;
        break;
      }
    }
    pfHqMedianMismatches = d(k1 + k2) * 0.5;
  }
  if (errorRateBases > 0) pfHqErrorRate = d(weighted) / d(errorRateBases);
  if (pfAlignedBases > 0) pfIndelRate = d(indelEvents) / d(pfAlignedBases);
}

// One string holds all 21 column names. Their order and the closing tab must match what lines
// prints.
void AlignmentSummaryMetric::titles(std::vector<std::string>& out) {
  out.push_back(
      "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\tPF_ALIGNED_BASES\t"
      "PF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\t"
      "PF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\t"
      "BAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER\t");
}

// The four pieces print 7, 5, 5 and 4 columns; a column added here needs its name at the same
// place in titles.
void AlignmentSummaryMetric::lines(std::vector<std::vector<std::string>>& out) {
  out.push_back({formatText("%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", totalReads, pfReads, pctPfReads, pfNoiseReads,
                            pfReadsAligned, pctPfReadsAligned, pfAlignedBases) +
                 formatText("%ld\t%ld\t%ld\t%lf\t%lf\t", pfHqAlignedReads, pfHqAlignedBases, pfHqAlignedQ20Bases,
                            pfHqMedianMismatches, pfMismatchRate) +
                 formatText("%lf\t%lf\t%lf\t%ld\t%lf\t", pfHqErrorRate, pfIndelRate, meanReadLength,
                            readsAlignedInPairs, pctReadsAlignedInPairs) +
                 formatText("%ld\t%lf\t%lf\t%lf\t", badCycles, strandBalance, pctChimeras, pctAdapter)});
}

// All four categories keep the same options pointer, so the options must outlive this object.
MultiCategroyReadMetric::MultiCategroyReadMetric(const AlignmentSummaryOptions* options) {
  for (auto& c : categories_) c = std::make_unique<AlignmentSummaryMetric>(options);
}

void MultiCategroyReadMetric::handleRead(Read& read, const std::string& ref, std::uint32_t refStart) {
  Category c = kUnpaired;
  // A paired read without the first-of-pair flag goes to the second, even if it carries neither
  // flag.
  if (read.flag & kPaired) c = read.flag & kFirst ? kFirstOfPair : kSecondOfPair;
  categories_[c]->handleRead(read, ref, refStart);
}

void MultiCategroyReadMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const MultiCategroyReadMetric&>(other);
  for (std::size_t i = 0; i < categories_.size(); ++i) categories_[i]->merge(*o.categories_[i]);
}

void MultiCategroyReadMetric::reset() {
  for (auto& c : categories_) c->reset();
}

// PAIR must be summed before the ratios are derived, so that they come from the joint counts. A
// second call without reset would add both ends again.
void MultiCategroyReadMetric::finalize() {
  categories_[kPair]->merge(*categories_[kFirstOfPair]);
  categories_[kPair]->merge(*categories_[kSecondOfPair]);
  for (auto& c : categories_) c->finalize();
}

// PAIR is left out because after finalize it would count the paired reads twice.
std::int64_t MultiCategroyReadMetric::readCount() const {
  return categories_[kUnpaired]->readCount() + categories_[kFirstOfPair]->readCount() +
         categories_[kSecondOfPair]->readCount();
}

void MultiCategroyReadMetric::titles(std::vector<std::string>& out) {
  std::vector<std::string> inner;
  // The column names do not depend on the category, so the first one speaks for all.
  categories_[0]->titles(inner);
  if (static_cast<int>(inner.size()) != numTables()) throw std::runtime_error("inTitles.size() != nType");
  for (std::string& t : inner) out.push_back("CATEGORY\t" + t);
}

void MultiCategroyReadMetric::lines(std::vector<std::vector<std::string>>& out) {
  // Indexed by Category, so the order must follow that enum.
  static const char* const kNames[4] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
  std::array<std::vector<std::vector<std::string>>, 4> rows;
  for (int c = 0; c < 4; ++c) {
    categories_[c]->lines(rows[c]);
    if (static_cast<int>(rows[c].size()) != numTables()) throw std::runtime_error("inTextOutput[i].size() != nType");
  }
  const bool paired = categories_[kFirstOfPair]->readCount() > 0;
  std::vector<int> order;
  if (paired) order = {kFirstOfPair, kSecondOfPair, kPair};
  // Without first-of-pair reads the unpaired row is printed even if it is all zeros, so the table
  // always has a row.
  if (categories_[kUnpaired]->readCount() > 0 || !paired) order.push_back(kUnpaired);
  for (int t = 0; t < numTables(); ++t) {
    std::vector<std::string>& table = out.emplace_back();
    for (int c : order)
      for (const std::string& row : rows[c][static_cast<std::size_t>(t)])
        table.push_back(std::string(kNames[c]) + "\t" + row);
  }
}

AlignmentStat::AlignmentStat(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argv[0]) {
  // Must outlive startConstruction, where the option's action may replace the list through its
  // captured reference.
  std::vector<std::string> adapters = AlignmentSummaryOptions::defaultAdapters();
  OptionRows rows(name());
  refuseUnknownAsInvalidOption(rows);
  // Each list replaces the adapters before it; an empty one leaves none.
  rows.action(
      "adapter_seq",
      [&adapters](const char* text) { adapters = *text ? splitByChar(text, ',') : std::vector<std::string>{}; },
      "Comma separated list of adapters\n(default: 6 illumina adapters)");
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s [algo_options] aln_metrics.txt\n\n",
                         rows, EmptyWord::kQuoted))
    return;
  setOutput(takeOutputPath(argc, argv));
  AlignmentSummaryOptions options;
  // The k-mers must be built before the options are moved into the factory.
  options.setAdapters(adapters);
  addMetric(std::make_unique<MultiCategroyAlignmentSummaryMetricBuilder>(std::move(options)));
}

static TemplateAlgoBuilder<AlignmentStat> alignmentStatBuilder("AlignmentStat", "Metrics");
