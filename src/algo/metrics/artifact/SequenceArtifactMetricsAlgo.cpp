// SequenceArtifactMetricsAlgo.cpp: options, the per-window counting of
// aligned bases in their reference context, the merge of shard tables and the
// writing of the six artifact tables.
#include "algo/metrics/artifact/SequenceArtifactMetricsAlgo.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/MetricOptions.h"
#include "algo/metrics/framework/MetricReads.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/reads/Read.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

using namespace metricflags;

namespace {

// Unmapped and secondary alignments are never counted.
constexpr std::uint32_t kReadMask = kUnmapped | kSecondary;

// Maps a byte to its base code, with -1 for everything but capital A, C, G and T. The code order
// makes 3 - code the complement, which the context and counting code relies on.
struct CodeTable {
  std::int8_t code[256];
  CodeTable() {
    for (std::int8_t& c : code) c = -1;
    code['A'] = 0, code['C'] = 1, code['G'] = 2, code['T'] = 3;
  }
};
const CodeTable kCodes;

// Entry t heads the table written to the file with suffix kSuffixes[t]. The columns have to match
// the fields that the row methods of LibraryArtifacts join, in the same order.
const char* const kHeaders[6] = {
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\tCON_REF_BASES\tCON_ALT_BASES\t"
    "ERROR_RATE\tQSCORE",
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
    "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME\t",
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_CXT_ALT_BASES\tREV_CXT_REF_BASES\t"
    "REV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_ERROR_RATE\tERROR_RATE\tQSCORE",
    "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
    "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME\t",
    "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\t",
    "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\tREF_TOTAL_BASES\t"
    "ALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\t"
    "C_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_OXO_Q",
};

}  // namespace

// The position in this array also selects the header in kHeaders, the open file in files_ and the
// row list in close(), so all four have to change together.
const char* const SequenceArtifactMetricsAlgo::kSuffixes[6] = {
    ".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
    ".bait_bias_summary_metrics",  ".error_summary_metrics",       ".oxog_metrics"};

// Counts bases into tables of its own, one per library. beginShard clears them, process adds one
// window at a time, and endShard hands out a copy that processResult adds to the algo's totals.
// Options and the read-group mapping are only referenced, so the algo has to outlive its engines.
class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
 public:
  // flanks_ is computed from options_, which works because options_ is declared before it.
  Engine(AlgoContext* threadContext, SequenceArtifactMetricsAlgo* algo)
      : Algo::Engine(threadContext, algo),
        algo_(algo),
        options_(algo->options_),
        libraryOf_(algo->libraryOfReadGroup_),
        flanks_(std::int64_t{1} << (4 * options_.contextSize)) {
    // Each engine works on a VCFCache object of its own, since setContig and advance are called on
    // it as the engine moves along its shard.
    if (algo->knownSites_) knownSites_ = std::make_unique<VCFCache>(*algo->knownSites_);
    // Same record layout as LibraryArtifacts, so processResult can add the tables index by index.
    tables_.assign(algo->libraries_.size(), std::vector<ContextCounts>(12 * flanks_));
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    // The tables stay allocated from shard to shard; without this the counts of an earlier shard
    // would be added to the totals again.
    for (auto& table : tables_) std::fill(table.begin(), table.end(), ContextCounts{});
    if (knownSites_) knownSites_->setContig(context_->shard.contig);
  }
  void process(std::uint32_t from, std::uint32_t to) override;
  std::unique_ptr<Algo::Result> endShard() override {
    auto result = std::make_unique<Result>();
    // A copy, so the engine keeps its allocation for the next shard.
    result->tables = tables_;
    return result;
  }

 private:
  bool takesRead(const Read& read) const;

  SequenceArtifactMetricsAlgo* algo_;
  const Options& options_;
  const std::vector<std::int32_t>& libraryOf_;
  const std::int64_t flanks_;  // 16^k
  std::unique_ptr<VCFCache> knownSites_;
  std::vector<std::vector<ContextCounts>> tables_;
  std::vector<char> ref_;
  std::vector<char> excluded_;               // by position - m, for one window
  std::vector<std::int32_t> flank_, rcFlank_;  // by position - m; -1: no valid context
  std::vector<const VCFCache::Event*> events_;
};

// Applies the filters that depend on options; unmapped and secondary reads are already excluded by
// the kReadMask passed to getReads.
bool SequenceArtifactMetricsAlgo::Engine::takesRead(const Read& read) const {
  if ((read.flag & kQcFail) && !options_.includeNonPfReads) return false;
  if ((read.flag & kDuplicate) && !options_.includeDuplicates) return false;
  if (read.mapq < options_.minMapQual) return false;
  if (!options_.includeUnpaired) {
    // Unpaired reads and mates on another contig carry insert size 0.
    const std::int64_t a = std::llabs(static_cast<std::int64_t>(read.insertSize));
    // A maximum of 0 means no upper limit.
    if (options_.maxInsertSize != 0 && a > options_.maxInsertSize) return false;
    // An insert size of 0 fails here whenever the minimum is above 0, which is how reads without a
    // usable pair are dropped.
    if (a < options_.minInsertSize) return false;
  }
  return true;
}

// Counts the aligned bases of one window in three steps: the flank codes of each reference
// position, the positions hidden by known sites, then the reads. All per-position arrays are
// indexed by p - m. Each counted base goes into the record of its context and into the record of
// the reverse-complement context.
void SequenceArtifactMetricsAlgo::Engine::process(std::uint32_t from, std::uint32_t to) {
  neededStart_ = to;
  const std::uint32_t k = static_cast<std::uint32_t>(options_.contextSize);
  // The first k positions of a contig have no full left flank. Starting at k or later also keeps
  // the unsigned m - k from wrapping.
  const std::uint32_t m = std::max(from, k);
  if (to <= m) return;
  // Room for [m - k, to + k), the window plus k bases on each side: m = 100, to = 200 and k = 1
  // need 102 bytes.
  ref_.resize(to + 2 * k - m);
  // A read error ends the run; only a contig end gives a short fetch.
  const std::int32_t n =
      context_->reference->fetchOrThrow(algo_->name(), context_->shard.contig, m - k, to + k, ref_.data());
  // 2k of the fetched bases serve only as flanks; if nothing remains, no position has a full
  // context.
  if (n - static_cast<std::int32_t>(2 * k) < 1) return;
  // A short fetch pulls the end in. With m = 100, to = 200, k = 1 and a contig of 150 bases, 51
  // bases arrive and end is 149, so 148 is the last position with a right neighbour.
  const std::uint32_t end = m + static_cast<std::uint32_t>(n) - 2 * k;
  const std::uint32_t span = end - m;
  const char* ref = ref_.data() + k;  // ref[p - m] is the base at p

  // Contexts once per position: flank codes of the context and of its
  // reverse complement.
  flank_.assign(span, -1);
  rcFlank_.assign(span, -1);
  const std::int8_t* code = kCodes.code;
  for (std::uint32_t i = 0; i < span; ++i) {
    std::int32_t left = 0, right = 0, rcLeft = 0, rcRight = 0;
    // One letter other than A, C, G or T, at the centre or in a flank, rules the position out.
    bool valid = code[static_cast<unsigned char>(ref[i])] >= 0;
    // Builds the left flank code and, from the complements, the right flank of the reverse
    // complement. For k = 2 and left flank AC, left is 0 * 4 + 1 = 1, and rcRight is 3 + (2 << 2)
    // = 11, the code of GT.
    for (std::uint32_t d = k; d >= 1 && valid; --d) {
      // The cast makes the index signed; the unsigned i - d would wrap for the first k positions,
      // whose flank lies before `ref`.
      const int c = code[static_cast<unsigned char>(ref[static_cast<std::int64_t>(i) - d])];
      if (c < 0) valid = false;
      left = left * 4 + c;              // p - k .. p - 1
      rcRight = rcRight + ((3 - c) << (2 * (k - d)));  // complemented, read backwards
    }
    // The mirror case: for k = 2 and right flank CT, right is 1 * 4 + 3 = 7, and rcLeft is 2 + 0 =
    // 2, the code of AG.
    for (std::uint32_t d = 1; d <= k && valid; ++d) {
      const int c = code[static_cast<unsigned char>(ref[i + d])];
      if (c < 0) valid = false;
      right = right * 4 + c;
      rcLeft = rcLeft + ((3 - c) << (2 * (d - 1)));
    }
    // Leaves both codes at -1, so partial sums made with a code of -1 are never used.
    if (!valid) continue;
    // The left flank is the more significant half, as in the table order. For context ACG with k =
    // 1 the code is 0 * 4 + 2 = 2, and its reverse complement CGT gets 1 * 4 + 3 = 7.
    flank_[i] = (left << (2 * k)) + right;
    rcFlank_[i] = (rcLeft << (2 * k)) + rcRight;
  }

  excluded_.assign(span, 0);
  if (knownSites_) {
    knownSites_->advance(from, to);
    events_.clear();
    knownSites_->getEvents(from, to, events_);
    for (const VCFCache::Event* e : events_) {
      // An event can reach beyond the window on either side, so it is clipped to [m, end) before
      // it indexes excluded_.
      const std::int64_t lo = std::max<std::int64_t>(e->pos, m);
      const std::int64_t hi = std::min<std::int64_t>(e->end, end);
      for (std::int64_t t = lo; t < hi; ++t) excluded_[t - m] = 1;
    }
  }

  ReadList reads;
  context_->reads->getReads(m, end, kReadMask, reads);
  // Distance between the records of two reference bases: three alternatives of flanks_ records
  // each.
  const std::int64_t n3 = 3 * flanks_;
  for (Read* read : reads) {
    if (!takesRead(*read)) continue;
    // A read without the paired flag is treated as a first read, whatever its second-in-pair bit
    // says.
    const bool second = (read->flag & kPaired) && (read->flag & kSecond);
    const bool reverse = read->flag & kReverse;
    // Pro: the read's strand is the library fragment's original top strand.
    const bool pro = options_.tandemReads || !second ? !reverse : reverse;
    // Exactly one weight is 1, so the loop can add both without branching. Without tandem reads, a
    // forward first read and a reverse second read are pro; a forward second read is con.
    const std::int64_t proW = pro, conW = !pro;
    // Read groups of one library lead to the same table.
    std::vector<ContextCounts>& table = tables_[libraryOf_[read->readGroup->index]];
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    CigarBlockIter it;
    // The blocks are requested for [m, end) because p - m indexes arrays of just `span` entries.
    read->beginBlocks(it, m, end, Read::SNP);
    while (read->nextBlock(it)) {
      for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) {
        // Within a block, read and reference advance together, so the read position is the block's
        // start plus the same offset.
        const std::int32_t q = it.queryStart + static_cast<std::int32_t>(p - it.refStart);
        if (quals[q] < options_.minBaseQual) continue;
        const std::uint32_t i = p - m;
        const std::int32_t f = flank_[i];
        // Skips positions without a valid context and those covered by a known site.
        if (f < 0 || excluded_[i]) continue;
        const char b = bases[q];
        // Since flank_[i] is valid, the centre has a code from 0 to 3, and z is its complement.
        const int y = code[static_cast<unsigned char>(ref[i])];
        const int z = 3 - y;
        const std::int32_t rf = rcFlank_[i];
        // A matching base is no evidence for one particular alternative, so it counts as a
        // reference base in all three substitutions from that base; their records lie flanks_
        // apart.
        if (b == ref[i]) {
          ContextCounts* fwd = &table[y * n3 + f];
          // Seen from the other strand the read has the opposite orientation, so pro and con swap
          // and the reverse count goes up instead of the forward one.
          ContextCounts* rev = &table[z * n3 + rf];
          for (int s = 0; s < 3; ++s) {
            fwd[s * flanks_].proRef += proW, fwd[s * flanks_].conRef += conW, ++fwd[s * flanks_].fwdRef;
            rev[s * flanks_].proRef += conW, rev[s * flanks_].conRef += proW, ++rev[s * flanks_].revRef;
          }
          continue;
        }
        // N, "=" and IUPAC letters have no slot and are not counted.
        const int x = code[static_cast<unsigned char>(b)];
        if (x < 0) continue;
        // A mismatch touches one record per strand. With k = 1, a T read at the centre of ACG adds
        // to C>T at 1 * 48 + 2 * 16 + 2 = 82.
        ContextCounts& fwd = table[LibraryArtifacts::recordIndex(y, x, f, flanks_)];
        fwd.proAlt += proW, fwd.conAlt += conW, ++fwd.fwdAlt;
        // The same mismatch from the other strand: in the example above, G>A in context CGT,
        // record 2 * 48 + 0 + 7 = 103.
        ContextCounts& rev = table[LibraryArtifacts::recordIndex(z, 3 - x, rf, flanks_)];
        rev.proAlt += conW, rev.conAlt += proW, ++rev.revAlt;
      }
    }
  }
}

// Declares the options, lets startConstruction process the arguments, then takes the output prefix
// and assigns each read group a library table. The tables are created last, because their size
// depends on the parsed context size and their number on the libraries found.
SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(AlgoContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argv[0]) {
  OptionRows rows(name());
  rows.action(
      "dbsnp",
      [this, context](const char* text) {
        // The contig check comes before the cache is created, so an incompatible file is refused
        // with an error naming it.
        options_.dbsnp = text;
        if (!checkVcfContigs(context->reference, options_.dbsnp, true))
          throw std::invalid_argument(name() + ": Contigs in vcf " + options_.dbsnp +
                                      " are not compatible with reference");
        knownSites_ = std::make_unique<VCFCache>(options_.dbsnp);
      },
      "Exclude regions around known polymorphisms");
  rows.whole("min_base_qual", &options_.minBaseQual,
             "Minimum base quality score for a base to be included\n(default: 20)")
      .range(0, 255);
  rows.whole("min_map_qual", &options_.minMapQual, "Minimum mapping quality to include a read\n(default: 30)")
      .range(0, 255);
  rows.whole("min_insert_size", &options_.minInsertSize, "Minimum insert size to include a read (default: 60)")
      .atLeast(0);
  rows.whole("max_insert_size", &options_.maxInsertSize, "Maximum insert size to include a read (default: 600)")
      .atLeast(0);
  rows.inOrder("min_insert_size", "max_insert_size");
  trueFalseRow(rows, "include_unpaired", &options_.includeUnpaired, "Include unpaired reads (default: false)");
  trueFalseRow(rows, "include_duplicates", &options_.includeDuplicates, "Include duplicate reads (default: false)");
  trueFalseRow(rows, "include_non_pf_reads", &options_.includeNonPfReads, "Include non-PF reads (default: false)");
  trueFalseRow(rows, "tandem_reads", &options_.tandemReads,
               "If mate pairs are being sequenced from the same strand\n(default: false)");
  // The tables hold 12 x 16^k rows per library.
  rows.whole("context_size", &options_.contextSize, "Number of context bases to include on each side\n(default: 1)")
      .range(0, 5);
  refuseUnknownAsInvalidOption(rows);
  // When this returns false, construction stops before an output prefix is taken or any library
  // table exists.
  if (!startConstruction(argc, argv,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s  artifact_metrics\n\n"
                         "  artifact_metrics is a prefix: the run writes its\n"
                         "  .pre_adapter_summary_metrics, .pre_adapter_detail_metrics,\n"
                         "  .bait_bias_summary_metrics, .bait_bias_detail_metrics,\n"
                         "  .error_summary_metrics and .oxog_metrics files.\n\n",
                         rows, EmptyWord::kBlank))
    return;
  if (!options_.dbsnp.empty()) noteInput("dbsnp", options_.dbsnp);
  base_ = takeOutputPath(argc, argv);
  for (const char* suffix : kSuffixes) noteOutput("output file", base_ + suffix);

  // Read groups of one library share its table; the alias lists each sample once.
  std::unordered_map<std::string, std::int32_t> libraryIndex;
  // Serves as a set of the sample names already listed; the mapped value is never read.
  std::unordered_map<std::string, bool> samples;
  for (const ReadGroup& rg : context->reads->headerSet().readGroups()) {
    // Read groups without a library name all share one table under this name.
    const std::string library = rg.library ? rg.library : "UnknownLibrary";
    // emplace leaves an existing entry alone, so found->second is the right table index for both
    // new and known libraries.
    auto [found, added] = libraryIndex.emplace(library, static_cast<std::int32_t>(libraryNames_.size()));
    if (added) libraryNames_.push_back(library);
    // Grows by read-group index, so the groups need not arrive in index order.
    if (static_cast<std::size_t>(rg.index) >= libraryOfReadGroup_.size()) libraryOfReadGroup_.resize(rg.index + 1, 0);
    libraryOfReadGroup_[rg.index] = found->second;
    const std::string sample = rg.sample ? rg.sample : "UnknownSample";
    // Joins the distinct sample names in read-group order, such as "S1,S2". The rows of every
    // library carry this whole list.
    if (samples.emplace(sample, true).second) {
      if (!sampleAlias_.empty()) sampleAlias_ += ',';
      sampleAlias_ += sample;
    }
  }
  // One empty set of counts per library, in the order of libraryNames_. The engine constructor
  // takes the number of its tables from here.
  libraries_.assign(libraryNames_.size(), LibraryArtifacts(options_.contextSize));
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() {
  for (std::FILE* f : files_)
    if (f) std::fclose(f);
}

SequenceArtifactMetricsAlgo::Result::~Result() = default;

// Opens all six files up front; in help mode it opens none, which close() recognises by the empty
// files_[0].
void SequenceArtifactMetricsAlgo::init() {
  Algo::init();
  if (context()->mode == kModeHelp) return;
  for (int i = 0; i < 6; ++i) files_[i] = openMetricFile(*this, base_ + kSuffixes[i], commandLineText());
}

std::unique_ptr<Algo::Engine> SequenceArtifactMetricsAlgo::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

// Adds one shard's tables to the library totals. The counts are plain sums, so the order in which
// shards arrive does not change the result.
void SequenceArtifactMetricsAlgo::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result,
                                                int algoIndex) {
  auto& part = dynamic_cast<Result&>(*result);
  for (std::size_t i = 0; i < libraries_.size() && i < part.tables.size(); ++i) {
    std::vector<ContextCounts>& total = libraries_[i].counts();
    const std::vector<ContextCounts>& add = part.tables[i];
    for (std::size_t j = 0; j < total.size() && j < add.size(); ++j) total[j].add(add[j]);
  }
}

void SequenceArtifactMetricsAlgo::close() {
  if (!files_[0]) return;  // help mode
  // Rates cannot be summed over shards, so they are computed here, once, from the merged totals.
  // The row methods below depend on it.
  for (LibraryArtifacts& library : libraries_) library.finalize();
  // File index of each table in kSuffixes order.
  std::vector<std::string> rows[6];
  // Each table collects its rows library by library, in the order of libraryNames_.
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    const LibraryArtifacts& l = libraries_[i];
    const std::string& lib = libraryNames_[i];
    l.preAdapterDetailRows(sampleAlias_, lib, rows[0]);
    l.preAdapterSummaryRows(sampleAlias_, lib, rows[1]);
    l.baitBiasDetailRows(sampleAlias_, lib, rows[2]);
    l.baitBiasSummaryRows(sampleAlias_, lib, rows[3]);
    // These rows have no library column: each library adds its own six, told apart only by their
    // order.
    l.errorSummaryRows(rows[4]);
    l.oxoGRows(sampleAlias_, lib, rows[5]);
  }
  // Headers and rows go out table by table, so a table without rows still gets its header line.
  for (int t = 0; t < 6; ++t) {
    std::fprintf(files_[t], "%s\n", kHeaders[t]);
    for (const std::string& row : rows[t]) std::fprintf(files_[t], "%s\n", row.c_str());
  }
  for (int t = 0; t < 6; ++t) closeMetricFile(*this, files_[t], base_ + kSuffixes[t]);
}

// Nothing here refers to this object by name; it exists for what its constructor does with the
// algo's name and group.
static TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> artifactBuilder("SequenceArtifactMetricsAlgo", "Metrics");
