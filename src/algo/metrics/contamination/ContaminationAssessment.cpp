// ContaminationAssessment.cpp: options and set-up, the per-window site
// selection, pileups and site records, the merge of shard results and base
// report parts, and the report written at close.
#include "algo/metrics/contamination/ContaminationAssessment.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/contamination/ContaminationData.h"
#include "algo/metrics/contamination/SparseEvents.h"
#include "algo/metrics/framework/MetricReads.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/log/Logger.h"
#include "base/log/LoggerEngine.h"
#include "base/files/OutputStream.h"
#include "base/timing/ProfileTimer.h"
#include "base/text/StringFormat.h"
#include "base/timing/TimerScope.h"
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/filter/FlagFilter.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/reads/Read.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

using namespace metricflags;

namespace {

const Logger logger("ContaminationAssessment");

// Unmapped and QC-failed reads stay out whatever read_flag_mask says.
constexpr std::uint32_t kProtectedBits = 0x204;

// Its eight columns must stay in step with the row format in close(), which fills population_fit
// with the fixed text n/a.
constexpr char kReportHeader[] =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\t"
    "confidence_interval_95_high\tsites";
// Must match the fifteen fields that calcSiteEstimates() formats. rs_id is left empty there, and
// geli_gt is the minor letter written twice, since the sites used are homozygous for it.
constexpr char kBaseReportHeader[] =
    "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\tmajor_allele_counts\t"
    "minor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts";

// Base letter -> 0-3 for A, C, G, T and 4 for any other.
constexpr std::array<std::uint8_t, 256> kLetterCode = [] {
  std::array<std::uint8_t, 256> code{};
  // Lower-case letters get 4 as well, so a soft-masked base would count as no allele.
  code.fill(4);
  code['A'] = 0, code['C'] = 1, code['G'] = 2, code['T'] = 3;
  return code;
}();

// Phred quality -> error probability; made on first use, not at every start.
const std::array<double, 257>& phredError() {
  // Entry q is 10^(-q/10): quality 20 gives 0.01 and quality 30 gives 0.001. A function-local
  // static is initialized once even when several engine threads arrive together.
  static const std::array<double, 257> error = [] {
    std::array<double, 257> e{};
    e[0] = 1.0;
    for (int q = 1; q <= 256; ++q) e[q] = std::pow(10.0, -q / 10.0);
    return e;
  }();
  return error;
}
// Inverse of kLetterCode: codes 0 to 3 give back their letter and 4 gives N.
constexpr char kLetters[] = "ACGTN";

// One read base lying over a selected site. Entries that fail the quality filters are kept with
// bit 0 clear, so that the debug dump can show them; the counting skips them. The read pointer is
// borrowed from the window's read list, so an entry has no use after process() returns.
struct PileupEntry {
  Read* read;
  std::uint8_t base;
  std::uint8_t quality;
  std::uint32_t flags;  // bit 0: passes the filters; bit 1: counted in the current category
};

// One per window position, at index position - first_. ref comes from the reference, frequency
// from the population VCF and alt from the genotype VCF; alt stays N unless the site is selected.
struct SiteInfo {
  char ref = 'N';
  char alt = 'N';
  PopulationFrequency frequency;
};

void warn(const std::string& text) { logger.log(kLogWarn, text.c_str()); }

}  // namespace

// Works through one shard: beginShard() makes the result, each process() call adds one window to
// it, and endShard() hands it over. Within a window, process() selects the sites, collectPileups()
// gathers the bases over them and calcSiteEstimates() turns them into records. The constructor
// copies the VCF caches that init() creates, so engines can be made only after init(), and
// options_ refers into the algorithm, which must outlive the engine.
class ContaminationAssessment::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* threadContext, ContaminationAssessment* algo)
      : Algo::Engine(threadContext, algo),
        algo_(algo),
        options_(algo->options_),
        bins_(contaminationBins(algo->options_.precision)),
        population_(std::make_unique<VCFCache>(*algo->population_)),
        genotypes_(std::make_unique<VCFCache>(*algo->genotypes_)) {}
  ~Engine() override {
    // Reached with an open file only when a shard stopped before endShard(), which sets temp_ to
    // null.
    if (temp_) std::fclose(temp_);
  }

  void beginShard() override;
  void process(std::uint32_t first, std::uint32_t end) override;
  std::unique_ptr<Algo::Result> endShard() override;

 private:
  void collectPileups(std::uint32_t first, std::uint32_t end, ReadList& reads, const SparseEvents& sites);
  void calcSiteEstimates(const SparseEvents& sites);
  void printPileup(std::FILE* out, const std::vector<PileupEntry>& pileup, std::uint32_t mask) const;

  ContaminationAssessment* algo_;
  const Options& options_;
  const int bins_;
  std::unique_ptr<VCFCache> population_, genotypes_;
  std::FILE* temp_ = nullptr;
  std::unique_ptr<Result> result_;
  // Bounds of the current window, end exclusive. calcSiteEstimates() needs first_ to get from a
  // position to its info_ entry.
  std::uint32_t first_ = 0, end_ = 0;
  std::vector<char> ref_;
  // Per window position. Bit 0: the population record gave a frequency; bit 1: the sample is also
  // homozygous variant there. Bit 1 is set only where bit 0 is, so a selected site holds 3.
  std::vector<int> flags_;
  std::vector<SiteInfo> info_;
  // Indexed like SparseEvents::positions(), by site rather than by window offset.
  std::vector<std::vector<PileupEntry>> pileups_;
  // Scratch list, filled first with population records and then with genotype records.
  std::vector<const VCFCache::Event*> events_;
  std::int64_t alike_[2][256];  // counted bases by allele (major 0, minor 1) and quality
};

// Points both VCF caches at the shard's contig before a window asks them for records. A temp file
// is opened only when a base report was asked for; otherwise tempPath stays empty, which tells
// processResult() that there is nothing to append.
void ContaminationAssessment::Engine::beginShard() {
  Algo::Engine::beginShard();
  population_->setContig(context_->shard.contig);
  genotypes_->setContig(context_->shard.contig);
  result_ = std::make_unique<Result>(algo_->categories_.size());
  if (options_.baseReport.empty()) return;
  result_->tempPath = tempfile(options_.baseReport, 0);
  temp_ = openOutputStream(result_->tempPath);
  if (!temp_)
    throw std::runtime_error(formatErrorMessage("%s: Failed to open file %s: %s\n", algo_->name().c_str(),
                                                result_->tempPath.c_str(), std::strerror(errno)));
}

std::unique_ptr<Algo::Result> ContaminationAssessment::Engine::endShard() {
  if (temp_) {
    // temp_ is cleared before the outcome of the close is known, so the destructor cannot close
    // the same stream again after the throw.
    if (const int error = closeOutputStream(std::exchange(temp_, nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", algo_->name().c_str(),
                                                  result_->tempPath.c_str(), std::strerror(error)));
  }
  return std::move(result_);
}

// Selects sites in two passes: the population VCF marks positions with a usable frequency, then
// the genotype VCF keeps those where the sample is homozygous variant. The order matters, because
// the second pass tests the mark left by the first.
void ContaminationAssessment::Engine::process(std::uint32_t first, std::uint32_t end) {
  static ProfileTimer* const execTimer = ProfileTimer::get("Engine_exec");
  static ProfileTimer* const refTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* const estTimer = ProfileTimer::get("calcReadEst");
  TimerScope timing(execTimer);
  neededStart_ = end;
  // Counted before the early return below, so bases includes windows without reads.
  result_->bases += end - first;
  first_ = first, end_ = end;
  const std::uint32_t length = end - first;
  // Both arrays restart for each window; a mark left over from the window before would select a
  // wrong position.
  flags_.assign(length, 0);
  info_.assign(length, SiteInfo{});
  {
    TimerScope fetching(refTimer);
    ref_.assign(length, 'N');
    // Bases past the contig's end stay N; a read error ends the run.
    context_->reference->fetchOrThrow(algo_->name(), context_->shard.contig, first, end, ref_.data());
  }
  for (std::uint32_t i = 0; i < length; ++i) info_[i].ref = ref_[i];

  ReadList reads;
  {
    TimerScope fetching(fetchTimer);
    context_->reads->getReads(first, end, options_.readMask, reads);
  }
  // Leaves before the VCFs are consulted, so the site totals cover only windows with reads.
  // close() treats a windowsWithReads of zero as an error.
  if (reads.empty()) return;
  ++result_->windowsWithReads;

  // True for a field of exactly one character. "A" passes, while "AT" (an indel) and "A,C" (two
  // alternate alleles) fail, so both VCFs contribute single-base, two-allele records only.
  auto single = [](const char* text) { return text[0] != '\0' && text[1] == '\0'; };
  population_->advance(first, end);
  events_.clear();
  population_->getEvents(first, end, events_);
  for (const VCFCache::Event* e : events_) {
    // Records that start outside the window are dropped: pos - first would index past the arrays,
    // and a record reaching over a window border would be taken twice.
    if (e->pos < static_cast<std::int64_t>(first) || e->pos >= static_cast<std::int64_t>(end)) continue;
    if (!single(e->line + e->refOffset) || !single(e->line + e->altOffset)) continue;
    const std::uint32_t i = e->pos - first;
    bool found;
    try {
      // Writes straight into the position's slot, so a second record at the same position works on
      // the same entry, and each one found adds to populationSites.
      found = parsePopulationFrequency(e->line + e->infoOffset, options_.population, info_[i].frequency);
    } catch (const std::runtime_error& error) {
      // The parser's message has no location, so the contig and the 1-based position are put in
      // front of it.
      throw std::runtime_error("the population record at " + std::string(e->line) + ":" +
                               std::to_string(e->pos + 1) + ": " + error.what());
    }
    if (!found) continue;
    flags_[i] |= 1;
    ++result_->populationSites;
  }
  genotypes_->advance(first, end);
  events_.clear();
  genotypes_->getEvents(first, end, events_);
  for (const VCFCache::Event* e : events_) {
    if (e->pos < static_cast<std::int64_t>(first) || e->pos >= static_cast<std::int64_t>(end)) continue;
    if (!single(e->line + e->refOffset) || !single(e->line + e->altOffset)) continue;
    const std::uint32_t i = e->pos - first;
    if (!(flags_[i] & 1) || !isHomVariant(e->line + e->formatOffset, e->line + e->sampleOffset, 0)) continue;
    flags_[i] |= 2;
    ++result_->homVariantSites;
    // Kept for calcSiteEstimates(), which drops the site if this letter is not the population's
    // minor allele.
    info_[i].alt = e->line[e->altOffset];
  }
  // Walking the offsets upwards gives sorted positions without duplicates, even if two records
  // marked the same one.
  std::vector<std::uint32_t> positions;
  for (std::uint32_t i = 0; i < length; ++i)
    if (flags_[i] & 2) positions.push_back(first + i);
  const SparseEvents sites(first, end, positions);
  pileups_.resize(positions.size());
  // clear() keeps the capacity, so a pileup's memory is reused from window to window; the reserve
  // spares a fresh one its early regrowth.
  for (auto& pileup : pileups_) {
    pileup.clear();
    if (pileup.capacity() < 1000) pileup.reserve(1000);
  }
  TimerScope estimating(estTimer);
  collectPileups(first, end, reads, sites);
  calcSiteEstimates(sites);
}

// Goes read by read rather than site by site. Each read is cut to the window and to its fragment,
// and the running site count at both ends of an aligned block then gives the range of site indexes
// it covers. Bases below the quality limits are still added, with bit 0 clear.
void ContaminationAssessment::Engine::collectPileups(std::uint32_t first, std::uint32_t end, ReadList& reads,
                                                     const SparseEvents& sites) {
  for (Read* read : reads) {
    std::uint32_t a = std::max(read->pos, first), b = std::min(end, read->end);
    // Equal counts at both ends mean no site in [a, b), which rejects a read before its bases are
    // fetched.
    if (a >= b || sites.getEventCntBefore(b) == sites.getEventCntBefore(a)) continue;
    // A fragment shorter than its reads reads into the adapter: keep only
    // the bases inside the fragment.
    const std::int32_t t = read->insertSize;
    const bool opposite = ((read->flag & kReverse) != 0) != ((read->flag & kMateReverse) != 0);
    // The limit is on the signed size, so a negative one passes whatever its length. Zero is left
    // out, and both mates must be mapped in opposite directions for the mate's position to mark a
    // fragment end.
    if (t <= 100 && t != 0 && (read->flag & kPaired) && !(read->flag & (kUnmapped | kMateUnmapped)) && opposite &&
        read->matePos >= 0) {
      const std::uint32_t mate = static_cast<std::uint32_t>(read->matePos);
      if (read->flag & kReverse) {
        // On the reverse strand the adapter lies to the left of the mate's start. A read covering
        // 980 to 1080 with its mate at 1000 keeps 1000 to 1080.
        if (read->end > mate + 1) a = std::max(a, mate);
      } else if (static_cast<std::int64_t>(read->pos) <= static_cast<std::int64_t>(mate) + t) {
        // On the forward strand the fragment ends |t| bases after the read's start. A read
        // covering 1000 to 1100 with size 80 keeps 1000 to 1080. abs() is needed because t can be
        // negative here too.
        b = std::min<std::uint32_t>(b, read->pos + static_cast<std::uint32_t>(std::abs(t)));
      }
      // The cut can leave nothing, for instance when the mate starts at or past b.
      if (a >= b) continue;
    }
    const char* bases = read->getBases();
    const std::uint8_t* quals = read->getQuals();
    const std::uint32_t pass = read->mapq >= options_.minMapQual;
    CigarBlockIter it;
    read->beginBlocks(it, a, b, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      const std::uint32_t bs = std::max(it.refStart, a), be = std::min(it.refEnd, b);
      if (bs >= be) continue;
      // lo and hi index both positions() and pileups_. With sites at 105, 120 and 150, a block
      // from 110 to 140 gives lo = 1 and hi = 2, so only the site at 120 is visited. Deletion
      // blocks have no read base and are passed over.
      const std::uint64_t lo = sites.getEventCntBefore(bs), hi = sites.getEventCntBefore(be);
      if (lo == hi || it.type != Read::SNP) continue;
      for (std::uint64_t s = lo; s < hi; ++s) {
        const std::uint32_t p = sites.positions()[s];
        // Carries the offset within the block over to the read: a block at reference 110 and read
        // base 10 has position 120 at read base 20.
        const std::int32_t q = it.queryStart + static_cast<std::int32_t>(p - it.refStart);
        const std::uint8_t qual = quals[q];
        pileups_[s].push_back({read, kLetterCode[static_cast<unsigned char>(bases[q])], qual,
                               pass && qual >= options_.minBaseQual ? 1u : 0u});
      }
    }
  }
}

// Takes each site once per category: marks and counts that category's bases, tests depth and
// allele, then stores one record. The sample is homozygous for the minor allele at these sites, so
// minor bases count as matching it and major bases as mismatching, the possible sign of another
// person's DNA.
void ContaminationAssessment::Engine::calcSiteEstimates(const SparseEvents& sites) {
  const bool dump = algo_->debugLevel_ & 1;
  const std::vector<std::string>& categories = algo_->categories_;
  for (std::size_t s = 0; s < sites.positions().size(); ++s) {
    std::vector<PileupEntry>& pileup = pileups_[s];
    if (pileup.empty()) continue;
    const std::uint32_t position = sites.positions()[s];
    const SiteInfo& site = info_[position - first_];
    if (dump) {
      std::fprintf(stderr, "Locus: %d\n", static_cast<int>(position + 1));
      std::fprintf(stderr, "org pileup:\n");
      printPileup(stderr, pileup, 0);
    }
    for (std::size_t c = 0; c < categories.size(); ++c) {
      std::int64_t counts[4] = {0, 0, 0, 0};
      std::int64_t depth = 0;
      for (PileupEntry& e : pileup) {
        // The mark belongs to one category at a time. Without this reset, bases of the category
        // before would show up in this one's evidence and dump.
        e.flags &= ~2u;
        // The base test also guards counts[], which has no slot for code 4. Reads without a
        // category return -1 and match no c.
        if (e.base <= 3 && (e.flags & 1) && algo_->readCategory(*e.read) == static_cast<int>(c)) {
          e.flags |= 2;
          ++counts[e.base];
          ++depth;
        }
      }
      if (dump) {
        std::fprintf(stderr, "Category: %s\n", categories[c].c_str());
        std::fprintf(stderr, "filtered pileup:\n");
        printPileup(stderr, pileup, 2);
      }
      // Depth takes in all four letters, not just the site's two alleles.
      if (depth < options_.minDepth) continue;
      // Counted before the allele check, so status 3 in close() stands for missing depth alone,
      // not for alleles that disagree.
      ++result_->coveredSiteCategories;
      const PopulationFrequency& pf = site.frequency;
      // The two files must agree on the allele: if the sample is homozygous for some other letter,
      // the population frequency says nothing about its bases.
      if (pf.minor != site.alt) continue;
      const int majorCode = kLetterCode[static_cast<unsigned char>(pf.major)];
      const int minorCode = kLetterCode[static_cast<unsigned char>(pf.minor)];
      // An allele letter other than A, C, G or T has code 4 and counts as zero instead of reading
      // past counts[].
      const std::int64_t major = majorCode < 4 ? counts[majorCode] : 0;
      const std::int64_t minor = minorCode < 4 ? counts[minorCode] : 0;
      if (temp_ || dump) {
        const std::string line =
            formatText("%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n", categories[c].c_str(),
                         context_->shard.contig, static_cast<int>(position + 1), site.ref, pf.major, pf.minor,
                         pf.minor, pf.minor, pf.minorFrequency, static_cast<int>(major), static_cast<int>(minor),
                         static_cast<int>(counts[0]), static_cast<int>(counts[1]), static_cast<int>(counts[2]),
                         static_cast<int>(counts[3]));
        if (temp_) std::fputs(line.c_str(), temp_);
        if (dump) std::fputs(line.c_str(), stderr);
      }
      auto record = std::make_unique<ContaminationData>();
      record->contig = context_->shard.contig;
      record->position = static_cast<std::int32_t>(position);
      record->bins.assign(bins_, 0.0);
      // Bases of one allele and quality add the same terms: count them first.
      std::fill(std::begin(alike_[0]), std::end(alike_[0]), 0);
      std::fill(std::begin(alike_[1]), std::end(alike_[1]), 0);
      for (const PileupEntry& e : pileup) {
        // Takes just the bases marked above, so the evidence rests on the same bases as counts and
        // depth.
        if (!(e.flags & 2)) continue;
        const char letter = kLetters[e.base];
        if (letter == pf.minor)
          ++alike_[1][e.quality];
        else if (letter == pf.major)
          ++alike_[0][e.quality];
      }
      const std::array<double, 257>& error = phredError();
      // Thirty minor bases of quality 30 become one call with error 0.001 and count 30. The calls
      // run in a fixed order of allele and quality, so the order of reads in the pileup cannot
      // alter the floating-point sums.
      for (int minorAllele = 1; minorAllele >= 0; --minorAllele)
        for (int q = 0; q < 256; ++q)
          if (alike_[minorAllele][q] != 0)
            addBaseEvidence(*record, minorAllele == 1, error[q], pf.minorFrequency, alike_[minorAllele][q]);
      record->basesMatching = static_cast<std::uint64_t>(minor);
      record->basesMismatching = static_cast<std::uint64_t>(major);
      // Bases that passed but carry neither allele: depth 50 with 46 minor and 3 major leaves 1.
      record->other = depth - major - minor;
      record->p = majorHalfProbability(record->basesMismatching, record->basesMatching);
      if (dump) {
        std::fprintf(stderr, "pop fit: %1.4f\n", record->popFit);
        for (double x : record->bins) std::fprintf(stderr, "%1.4f,", x);
        std::fprintf(stderr, "\n");
      }
      result_->sites[c].push_back(std::move(record));
      ++result_->records;
    }
  }
}

// Prints the entries that have every bit of mask set: 0 prints the whole pileup, 2 the bases
// counted for the current category. The base appears as its character code (65 for A), or 0 if it
// is not one of the four letters.
void ContaminationAssessment::Engine::printPileup(std::FILE* out, const std::vector<PileupEntry>& pileup,
                                                  std::uint32_t mask) const {
  std::vector<std::string> lines;
  for (const PileupEntry& e : pileup)
    if ((e.flags & mask) == mask)
      lines.push_back(formatText("%s %d %d %d", e.read->name ? e.read->name : "", static_cast<int>(e.read->mapq),
                                   e.base < 4 ? static_cast<int>(kLetters[e.base]) : 0, static_cast<int>(e.quality)));
  // Sorted so that dumps can be compared whatever order the reads came in.
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
  std::fprintf(out, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
}

// ---------------------------------------------------------------- the algorithm

ContaminationAssessment::ContaminationAssessment(AlgoContext* context, int argc, char** argv)
    : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  OptionRows rows(name());
  rows.action(
      "type",
      [this](const char* text) {
        const std::string v = text;
        if (v == "SAMPLE")
          options_.type = Type::kSample;
        else if (v == "READGROUP")
          options_.type = Type::kReadGroup;
        else if (v == "META")
          options_.type = Type::kMeta;
        else
          throw std::invalid_argument(name() + ": invalid type (must be SAMPLE, READGROUP or META) " + v);
      },
      "Estimate type SAMPLE,READGROUP or META (default: META)");
  rows.whole("min_base_qual", &options_.minBaseQual, "Min base qual (default: 20)").range(0, 255);
  rows.whole("min_map_qual", &options_.minMapQual, "Min mapping qual (default: 20)").range(0, 255);
  rows.real("trim_frac", &options_.trimFrac, "Most fraction of sites should be trimmed (default: 0.01)").range(0, 1);
  // Sets the same field as trim_thresh below; the two names are one option.
  rows.real("beta_thresh", &options_.trimThresh).range(0, 1);
  rows.real("trim_thresh", &options_.trimThresh, "Threshold for p(f>=0.5) to trim (default: 0.95)").range(0, 1);
  // Every site holds one value per step of the grid, 100 / precision of them.
  rows.real("precision", &options_.precision, "Estimation precision on percent (default: 0.1)\n(0.01 to 100)")
      .range(0.01, 100);
  rows.whole("min_basecount", &options_.minBasecount, "Minimal base count in a lane/sample (default: 500)")
      .atLeast(0);
  rows.text("population", &options_.population, "Select the population name (default: CEU)");
  rows.whole("trim_interval", &options_.trimInterval).atLeast(0);
  rows.whole("min_depth", &options_.minDepth).atLeast(0);
  rows.whole("min_genotype_depth", &options_.minGenotypeDepth).atLeast(0);
  rows.real("min_genotype_ratio", &options_.minGenotypeRatio).range(0, 1);
  rows.real("min_ug_likelihood", &options_.minUgLikelihood);
  rows.text("pop_vcf", &options_.popVcf, "Population vcf");
  rows.text("genotype_vcf", &options_.genotypeVcf, "Genotype vcf for input samples");
  rows.text("base_report", &options_.baseReport, "Base report file name");
  rows.action("read_flag_mask", [this](const char* value) {
    options_.readMask = FlagFilter::parseMask(options_.readMask, value, kProtectedBits);
  });
  rows.onUnknown([this] { throw std::invalid_argument(name() + ": unknown option "); });

  // Help returns before any path is required or the input header is touched. Categories stay empty
  // and total_ is never made, which is why init(), processResult() and close() each have an exit
  // for this mode.
  if (context->mode == kModeHelp) {
    rows.row("pop_vcf").note(
        "(required) bgzipped and indexed; INFO holds, per\npopulation, the minor allele with its frequency, then\n"
        "the major allele: CEU={A=0.30,G}");
    rows.row("genotype_vcf").note("(required) bgzipped and indexed: the sample's own\ngenotypes (its 1/1 and 1|1 sites are used)");
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.txt\n\n",
                 name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  options_.output = takeMetricOutputPath(*this, rows.parse(argc, argv), argc, argv);
  if (options_.output.empty()) throw std::invalid_argument(name() + ": must provide valid output file name");
  if (options_.popVcf.empty()) throw std::invalid_argument(name() + ": must provide population vcf name");
  if (options_.genotypeVcf.empty()) throw std::invalid_argument(name() + ": must provide genotype vcf name");
  noteInput("pop_vcf", options_.popVcf);
  noteInput("genotype_vcf", options_.genotypeVcf);
  noteOutput("output file", options_.output);
  if (!options_.baseReport.empty()) noteOutput("base_report", options_.baseReport);

  const InputHeaderSet& header = context->reads->headerSet();
  // A category's index here is also its index in categories_ and in Result::sites, so the three
  // must be built in the same order. For SAMPLE that rests on sampleIndex following the order of
  // header.samples().
  categoryOfReadGroup_.assign(header.readGroups().size(), -1);
  switch (options_.type) {
    case Type::kSample:
      for (const char* sample : header.samples()) categories_.push_back(sample);
      for (const ReadGroup& rg : header.readGroups()) categoryOfReadGroup_[rg.index] = rg.sampleIndex;
      break;
    case Type::kReadGroup:
      for (const ReadGroup& rg : header.readGroups()) {
        categoryOfReadGroup_[rg.index] = static_cast<int>(categories_.size());
        categories_.push_back(rg.id);
      }
      break;
    case Type::kMeta:
      categories_.push_back("META");
      std::fill(categoryOfReadGroup_.begin(), categoryOfReadGroup_.end(), 0);
      break;
  }
}

ContaminationAssessment::~ContaminationAssessment() {
  // For a run that ends before close() has dealt with the base report.
  if (baseReport_) std::fclose(baseReport_);
}

ContaminationAssessment::Result::~Result() = default;

// META takes reads without a read group too. The other types return -1 for them, which keeps such
// reads out of every category.
int ContaminationAssessment::readCategory(const Read& read) const {
  if (options_.type == Type::kMeta) return 0;
  return read.readGroup ? categoryOfReadGroup_[read.readGroup->index] : -1;
}

void ContaminationAssessment::init() {
  if (context()->mode == kModeHelp) return;
  Algo::init();
  // Bit 0 dumps pileups and records from the engines, bit 1 the estimation in close(); a value of
  // 3 gives both.
  if (const char* level = std::getenv("dbglevel")) debugLevel_ = static_cast<int>(std::strtol(level, nullptr, 10));
  population_ = std::make_unique<VCFCache>(options_.popVcf);
  genotypes_ = std::make_unique<VCFCache>(options_.genotypeVcf);
  // Besides holding the merged result, total_ tells close() that init() ran outside help mode.
  total_ = std::make_unique<Result>(categories_.size());
  // Opened now because shards append to it during the run, whereas the main report waits until
  // close().
  if (!options_.baseReport.empty()) baseReport_ = openMetricFile(*this, options_.baseReport, kBaseReportHeader);
}

std::unique_ptr<Algo::Engine> ContaminationAssessment::newEngine(AlgoContext* threadContext, int algoIndex) {
  return std::make_unique<Engine>(threadContext, this);
}

// Appends the shard's base report part, adds its counters and takes over its site records. Report
// lines and records end up in the order of these calls.
void ContaminationAssessment::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result,
                                            int algoIndex) {
  if (context()->mode == kModeHelp) return;
  auto& r = dynamic_cast<Result&>(*result);
  if (baseReport_ && !r.tempPath.empty()) {
    const AppendFailure failure = appendFile(r.tempPath, baseReport_);
    if (failure.kind == AppendFailure::kOpen) {
      // perror() reads errno, which may have changed since the failed open, so the saved error is
      // put back first.
      errno = failure.error;
      std::perror(r.tempPath.c_str());
      throw std::runtime_error(name() + ": failed to open temp file");
    }
    // Removed before a write failure is thrown, so that the error does not leave the temp file
    // behind.
    runFiles().removeOwnFile(r.tempPath);
    if (failure.kind != AppendFailure::kNone)
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  options_.baseReport.c_str(), std::strerror(failure.error)));
  }
  total_->bases += r.bases;
  total_->populationSites += r.populationSites;
  total_->homVariantSites += r.homVariantSites;
  total_->coveredSiteCategories += r.coveredSiteCategories;
  total_->records += r.records;
  total_->windowsWithReads += r.windowsWithReads;
  for (std::size_t c = 0; c < total_->sites.size() && c < r.sites.size(); ++c)
    for (auto& record : r.sites[c]) total_->sites[c].push_back(std::move(record));
}

void ContaminationAssessment::close() {
  if (!total_) return;  // help mode
  // Without a read there is nothing to assess: an error, before any report
  // is written, rather than a header that looks like a report with no rows.
  if (total_->windowsWithReads == 0) {
    std::string inputs;
    if (ReadCache* reads = context()->reads)
      for (const BAMHandle* input : reads->headerSet().inputs())
        inputs += (inputs.empty() ? "" : ", ") + input->path();
    throw std::runtime_error(name() + ": no reads to assess in " + inputs +
                             " (none, or none passing the read mask): nothing to estimate contamination from");
  }
  closeMetricFile(*this, baseReport_, options_.baseReport);
  std::FILE* out = openMetricFile(*this, options_.output, kReportHeader);
  // Nothing to estimate from: the report keeps its header, the other
  // algorithms of the run still finish, and the run ends with the status.
  int status = 0;
  // The tests follow the order of selection, in which each stage draws on the one before. The
  // first zero therefore names the stage where the sites ran out.
  if (total_->populationSites == 0) {
    warn("no valid site having variant for population " + options_.population);
    status = 1;
  } else if (total_->homVariantSites == 0) {
    warn("no valid hom variant site from genotype vcf");
    status = 2;
  } else if (total_->coveredSiteCategories == 0) {
    warn("no valid site with enough read coverage");
    status = 3;
  }
  bool wrote = false;
  std::FILE* debug = debugLevel_ & 2 ? stderr : nullptr;
  const int bins = contaminationBins(options_.precision);
  // A non-zero status skips the loop, which leaves the report with its header alone.
  for (std::size_t c = 0; status == 0 && c < categories_.size(); ++c) {
    auto& owned = total_->sites[c];
    if (owned.empty()) {
      warn("no valid sites for category " + categories_[c]);
      continue;
    }
    std::int64_t valid = 0;
    // Bases of neither allele do not help to reach min_basecount. Two sites with 40 + 1 and 30 + 2
    // bases give 73, too few for the default of 500, and the category gets a warning but no row.
    for (const auto& d : owned) valid += static_cast<std::int64_t>(d->basesMismatching + d->basesMatching);
    if (valid < options_.minBasecount) {
      warn(formatText("cnt of total valid bases (%lld) is smaller than %d for category %s",
                        static_cast<long long>(valid), options_.minBasecount, categories_[c].c_str()));
      owned.clear();
      continue;
    }
    // These pointers do not own the records, so owned may be cleared only after the estimate is
    // done.
    std::vector<ContaminationData*> sites;
    for (const auto& d : owned) sites.push_back(d.get());
    const ContaminationEstimate e = estimateContamination(sites, bins, options_.trimFrac, options_.trimThresh, debug,
                                                          context()->pool);
    const std::string row = formatText("%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", categories_[c].c_str(),
                                         options_.population.c_str(), "n/a", e.contamination, e.width, e.low, e.high,
                                         e.sites);
    std::fputs(row.c_str(), out);
    if (debug) std::fputs(row.c_str(), stderr);
    owned.clear();
    wrote = true;
  }
  closeMetricFile(*this, out, options_.output);
  // Also makes a second call to close() return at its first line.
  total_.reset();
  population_.reset();
  genotypes_.reset();
  // Sites had enough depth, yet no category produced a row, either because no record was left
  // after the allele check or because there were too few bases.
  if (status == 0 && !wrote) status = 4;
  if (status != 0) deferExitStatus(status);
}

static TemplateAlgoBuilder<ContaminationAssessment> contaminationBuilder("ContaminationAssessment",
                                                                         "ContaminationAssessment");
