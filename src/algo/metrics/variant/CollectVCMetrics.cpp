// CollectVCMetrics.cpp: the variant-calling metrics: options and files, the
// reading of both VCF files window by window, the classification and counting
// of each calls record, and the two tables.
#include "algo/metrics/variant/CollectVCMetrics.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/metrics/framework/ReadMetricsAlgo.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/text/FieldParse.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "base/text/UrlText.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Compares the records of a calls VCF with a dbSNP VCF and writes a summary table and a per-sample
// table. The constructor parses the options and opens both files; each engine works on its own
// copies of the two caches. For every window, process looks up which calls dbSNP knows and
// addRecord classifies and counts them; endShard hands over the raw counts, which processResult
// adds to the totals. Ratios are computed only in close, after all results are merged, because
// ratios of parts cannot be added.
const char kUsage[] =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] --vcf/-v input.vcf \\\n"
    "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n";

// Callers read the result as a C string, so a field in the event's line must end in a null
// character; the sample columns are the exception and are split at tabs by SampleColumns.
const char* column(const VCFCache::Event& e, std::uint32_t offset) { return e.line + offset; }

bool sameBase(char a, char b) {
  // The casts matter: toupper is undefined for a negative char value.
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// A→G, G→A, C→T and T→C. VCF bases are case-insensitive (VCF 4.2 §1.4.1).
bool isTransition(char ref, char alt) {
  const char r = static_cast<char>(std::toupper(static_cast<unsigned char>(ref)));
  const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(alt)));
  return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

// A breakend in the VCF's own notation (VCF 4.2 §5.4): brackets around the
// mate's position, or a dot before or after the bases of a single breakend.
bool isBreakend(std::string_view a) {
  if (a.find('[') != std::string_view::npos || a.find(']') != std::string_view::npos) return true;
  // A lone "." is the missing allele, not a breakend, hence the size test; "G." and ".G" pass it.
  return a.size() > 1 && (a.front() == '.' || a.back() == '.');
}

// At least one character must stand between the brackets: "<DEL>" is a symbolic name, "<>" is not.
bool isSymbolicName(std::string_view a) { return a.size() > 2 && a.front() == '<' && a.back() == '>'; }

// The allele index at p, or -1 when p holds no digit; p moves past it.
int readAllele(const char*& p) {
  // p stays where it was when there is no digit, so "." is reported as -1 without being consumed.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  int value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10 + (*p - '0');
  return value;
}

bool endsField(char c) { return c == ':' || c == '\t' || c == '\0'; }

// The genotype code of one sample column (at its first character). Two
// alleles joined by "/" or "|" give hom-ref, hom-var or het; a lone allele
// (a haploid call) hom-ref or hom-var; a no-call, a half call or anything
// else is missing.
int genotypeCode(const char* p) {
  // For example, "0/1:12" reads a = 0, steps over the slash, reads b = 1 and gives het; "1/2" is
  // het as well, since only the difference of the alleles counts.
  const int a = readAllele(p);
  if (a < 0) return CollectVCMetrics::kMissing;
  // The field ends after one allele, so "1:35" is a haploid hom-var.
  if (endsField(*p)) return a == 0 ? CollectVCMetrics::kHomRef : CollectVCMetrics::kHomVar;
  if (*p != '/' && *p != '|') return CollectVCMetrics::kMissing;
  ++p;
  const int b = readAllele(p);
  if (b < 0) return CollectVCMetrics::kMissing;
  if (a != b) return CollectVCMetrics::kHet;
  return a == 0 ? CollectVCMetrics::kHomRef : CollectVCMetrics::kHomVar;
}

// The sample columns of a record, one at a time (they stay tab-separated in
// the event's line). A line without samples has one empty column.
struct SampleColumns {
  const char* next;
  bool done = false;
  explicit SampleColumns(const VCFCache::Event& e) : next(column(e, e.sampleOffset)) {}
  // The start of the next column, or null after the last.
  const char* take() {
    // The flag is set while the last column is handed out, so that column is still returned and
    // the call after it gives null.
    if (done) return nullptr;
    const char* start = next;
    const char* tab = std::strchr(next, '\t');
    if (tab)
      next = tab + 1;
    else
      done = true;
    // The column is not cut off at its tab; whoever parses it has to stop at endsField.
    return start;
  }
};

// The 0-based position of "AD" among the FORMAT keys, or -1.
int adIndex(const VCFCache::Event& e) {
  // In "GT:AD:DP" the index is 1. An empty FORMAT skips the loop and gives -1.
  const char* p = column(e, e.formatOffset);
  for (int index = 0; *p; ++index) {
    const char* colon = std::strchr(p, ':');
    const std::size_t length = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
    // The length is compared too, so that longer keys beginning with AD do not match.
    if (length == 2 && p[0] == 'A' && p[1] == 'D') return index;
    if (!colon) break;
    p = colon + 1;
  }
  return -1;
}

// The AD values of one sample column, whose field `index` holds them; "."
// reads as 0. A value that is no count is refused ("AD: value ..."), never
// read as 0 or up to trailing text.
void columnDepths(const char* p, int index, std::vector<int>& out) {
  // The output is cleared first, so each early return below leaves an empty list, which addRecord
  // skips as having no depths.
  out.clear();
  for (int field = 0;; ++field) {
    // The test runs at the start of each field up to the wanted one, so a column opening with the
    // no-call "./." ends here without depths.
    if (std::strncmp(p, "./.", 3) == 0) return;
    if (field == index) break;
    while (!endsField(*p)) ++p;
    if (*p != ':') return;  // fewer fields than the AD index needs
    ++p;
  }
  if (endsField(*p)) return;
  for (;;) {
    const char* start = p;
    while (*p != ',' && !endsField(*p)) ++p;
    const std::string_view piece(start, static_cast<std::size_t>(p - start));
    // "12,.,3" becomes 12, 0, 3: a dot keeps its place, so the position of a value still tells its
    // allele.
    out.push_back(piece == "." ? 0 : static_cast<int>(fieldInteger(piece, 0, INT32_MAX, "AD", "value")));
    if (*p != ',') return;
    ++p;
  }
}

}  // namespace

// The order of these columns must match the arguments of summaryLine, and the trailing tab matches
// the one at the end of its row.
const char* const CollectVCMetrics::kSummaryHeader =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS\t";
// After the sample name and the het/hom-var ratio come the columns of kSummaryHeader in the same
// order, because detailLine appends summaryLine.
const char* const CollectVCMetrics::kDetailHeader =
    "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\tTOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\t"
    "NOVEL_TITV\tTOTAL_INDELS\tNOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\t"
    "DBSNP_INS_DEL_RATIO\tNOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\t"
    "TOTAL_COMPLEX_INDELS\tNUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS\t";

// ---------------------------------------------------------------- counts

void CollectVCMetrics::Counts::merge(const Counts& o) {
  // Only raw counts are added. The novel totals, percentages and ratios are left out, since
  // finalize derives them from the merged counts.
  totalSnps += o.totalSnps;
  numInDbSnp += o.numInDbSnp;
  filteredSnps += o.filteredSnps;
  totalIndels += o.totalIndels;
  filteredIndels += o.filteredIndels;
  numInDbSnpIndels += o.numInDbSnpIndels;
  totalMultiallelicSnps += o.totalMultiallelicSnps;
  numInDbSnpMultiallelic += o.numInDbSnpMultiallelic;
  totalComplexIndels += o.totalComplexIndels;
  numInDbSnpComplexIndels += o.numInDbSnpComplexIndels;
  numSingletons += o.numSingletons;
  refDepth += o.refDepth;
  altDepth += o.altDepth;
  novelDeletions += o.novelDeletions;
  novelInsertions += o.novelInsertions;
  novelTransitions += o.novelTransitions;
  novelTransversions += o.novelTransversions;
  dbSnpDeletions += o.dbSnpDeletions;
  dbSnpInsertions += o.dbSnpInsertions;
  dbSnpTransitions += o.dbSnpTransitions;
  dbSnpTransversions += o.dbSnpTransversions;
}

void CollectVCMetrics::Counts::finalize() {
  // A zero denominator gives 0 instead of infinity or NaN.
  auto ratio = [](std::int64_t a, std::int64_t b) {
    return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
  };
  novelSnps = totalSnps - numInDbSnp;
  // Despite the column's name this is a fraction: 90 known of 100 gives 0.9.
  if (totalSnps > 0) pctDbSnp = static_cast<float>(numInDbSnp) / static_cast<float>(totalSnps);
  // The share of reference reads at heterozygous SNPs: depths of 60 and 40 give 0.6, and 0.5 means
  // no bias.
  snpReferenceBias = ratio(refDepth, refDepth + altDepth);
  dbSnpTiTv = ratio(dbSnpTransitions, dbSnpTransversions);
  novelTiTv = ratio(novelTransitions, novelTransversions);
  if (totalIndels > 0) pctDbSnpIndels = static_cast<float>(ratio(numInDbSnpIndels, totalIndels));
  novelIndels = totalIndels - numInDbSnpIndels;
  dbSnpInsDelRatio = ratio(dbSnpInsertions, dbSnpDeletions);
  novelInsDelRatio = ratio(novelInsertions, novelDeletions);
}

// The multiallelic and complex counts are printed with %g, so their fields must stay
// floating-point; the format and the argument types have to change together.
std::string CollectVCMetrics::Counts::summaryLine() const {
  // "%g" is the general notation of a default text stream: six significant digits.
  return formatText("%ld\t%ld\t%ld\t%ld\t%g\t%g\t%g\t%ld\t%ld\t%ld\t%g\t%ld\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%ld\t",
                    totalSnps, numInDbSnp, novelSnps, filteredSnps, static_cast<double>(pctDbSnp), dbSnpTiTv,
                    novelTiTv, totalIndels, novelIndels, filteredIndels, static_cast<double>(pctDbSnpIndels),
                    numInDbSnpIndels, dbSnpInsDelRatio, novelInsDelRatio, totalMultiallelicSnps,
                    numInDbSnpMultiallelic, totalComplexIndels, numInDbSnpComplexIndels, snpReferenceBias,
                    numSingletons);
}

void CollectVCMetrics::SampleCounts::merge(const SampleCounts& o) {
  Counts::merge(o);
  hetCount += o.hetCount;
  homVarCount += o.homVarCount;
}

void CollectVCMetrics::SampleCounts::finalize() {
  Counts::finalize();
  // Without any hom-var genotype the ratio keeps the value it had before.
  if (homVarCount > 0) hetHomVarRatio = static_cast<double>(hetCount) / static_cast<double>(homVarCount);
}

std::string CollectVCMetrics::SampleCounts::detailLine(const std::string& sample) const {
  return formatText("%s\t%g\t", sample.c_str(), hetHomVarRatio) + summaryLine();
}

// ---------------------------------------------------------------- record helpers

int CollectVCMetrics::getVarType(const VCFCache::Event& e, std::vector<std::string_view>& alts) {
  // The views put into alts point into the event's line and are valid only as long as that line
  // is. The result is a set of bits, one per kind of allele found.
  alts.clear();
  const std::string_view ref = column(e, e.refOffset);
  std::string_view alt = column(e, e.altOffset);
  for (;;) {
    const std::size_t comma = alt.find(',');
    // At the last allele comma is npos, and substr then takes the rest of the text.
    alts.push_back(alt.substr(0, comma));
    if (comma == std::string_view::npos) break;
    alt.remove_prefix(comma + 1);
  }
  int type = 0;
  for (std::string_view a : alts) {
    // Such an allele adds no bit but stays in alts, so the result is 0 when no real alternate is
    // present.
    if (a == "." || a == ref) continue;
    // This test comes before the length comparison, which would otherwise take "<DEL>" for an
    // indel.
    if (isSymbolicName(a) || isBreakend(a))
      type |= kSymbolic;
    else if (a.size() == ref.size())
      type |= a.size() == 1 ? kSnp : kMnp;
    else
      type |= kIndel;
  }
  // REF "A" with ALT "G,AT" gives kSnp and kIndel together; addRecord compares with single kinds,
  // so a mixed record enters none of its SNP or indel counts.
  return type;
}

// One code per sample column, in column order; a line without samples has one empty column and so
// yields a single kMissing.
void CollectVCMetrics::getGenotypes(const VCFCache::Event& e, std::vector<int>& codes) {
  codes.clear();
  SampleColumns columns(e);
  while (const char* p = columns.take()) codes.push_back(genotypeCode(p));
}

void CollectVCMetrics::getAlleleDepths(const VCFCache::Event& e, std::vector<std::vector<int>>& depths) {
  // FORMAT belongs to the whole record, so the index is looked up once for all columns.
  const int index = adIndex(e);
  SampleColumns columns(e);
  std::size_t n = 0;
  while (const char* p = columns.take()) {
    // The inner vectors are reused from record to record to save allocations; the resize at the
    // end drops those left over from a wider record.
    if (depths.size() <= n) depths.emplace_back();
    if (index < 0)
      depths[n].clear();
    else
      try {
        columnDepths(p, index, depths[n]);
      } catch (const std::runtime_error& error) {
        // The line begins with the contig name. Position and column are held 0-based and shown
        // 1-based, so the message can be matched with the file.
        throw std::runtime_error(std::string("the record at ") + e.line + ":" + std::to_string(e.pos + 1) +
                                 ", sample column " + std::to_string(n + 1) + ": " + error.what());
      }
    ++n;
  }
  depths.resize(n);
}

// ---------------------------------------------------------------- the algorithm

CollectVCMetrics::CollectVCMetrics(AlgoContext* context, int argc, char** argv) : Algo(context, argv[0]) {
  addSupportedModes(modeBit(kModeNormal));
  OptionRows rows(name());
  // A file's contigs are checked as soon as it is named; a later path replaces
  // an earlier one.
  auto vcfPath = [this, context](std::string* path) {
    return [this, context, path](const char* text) {
      *path = text;
      // The check runs while the options are parsed and uses the reference from the context, which
      // must already be set by then.
      if (!checkVcfContigs(context->reference, *path, false))
        throw std::invalid_argument(name() + ": Contigs in vcf " + *path + " are not compatible with reference");
    };
  };
  rows.action("dbsnp", vcfPath(&dbSnpPath_), "dbSNP file").letter('d');
  rows.action("vcf", vcfPath(&callsPath_), "Input VCF file for analysis").letter('v');
  // Help mode stops here, before any argument is parsed or file opened, and leaves the caches
  // null.
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr, kUsage, name().c_str(), name().c_str());
    rows.table().printHelp(stderr, "Options for %s:\n", name().c_str());
    return;
  }
  commandLineText_ = "#KestrovaCommandLine: " + context->commandLine + " --algo";
  // The text goes into the head of both output files, so the arguments pass through maskUrlSecrets
  // first.
  for (int i = 0; i < argc; ++i) (commandLineText_ += ' ') += maskUrlSecrets(argv[i]);

  const int first = rows.parse(argc, argv);
  noteInput("dbsnp", dbSnpPath_);
  noteInput("vcf", callsPath_);
  // first is the index of the first argument that is not an option; exactly one must remain, the
  // output prefix.
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1) throw std::invalid_argument(name() + ": extra argument after output");
  if (!context->reference)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));

  const std::string prefix = argv[first];
  // A prefix "out" gives "out.variant_calling_summary_metrics" and
  // "out.variant_calling_detail_metrics".
  summaryPath_ = prefix + ".variant_calling_summary_metrics";
  detailPath_ = prefix + ".variant_calling_detail_metrics";
  noteOutput("output file", summaryPath_);
  noteOutput("output file", detailPath_);

  if (dbSnpPath_.empty()) throw std::invalid_argument(name() + ": no reference dbSNP file");
  if (callsPath_.empty()) throw std::invalid_argument(name() + ": no vcf file for analysis");
  calls_ = std::make_unique<VCFCache>(callsPath_);
  dbSnp_ = std::make_unique<VCFCache>(dbSnpPath_);
  VCFHeader header;
  // The header of the calls file fixes the number and order of the samples; counters, genotype
  // columns and detail rows are all matched by that index.
  calls_->readHeader(header);
  sampleNames_ = header.samples;
}

CollectVCMetrics::~CollectVCMetrics() = default;

void CollectVCMetrics::closeOutput(File& file, const std::string& path) {
  // Ownership is released before closing, so the File wrapper does not close the same stream a
  // second time.
  std::FILE* f = file.release();
  closeMetricFile(*this, f, path);
}

void CollectVCMetrics::init() {
  Algo::init();
  // In help mode the files stay null, and close recognises the mode by that.
  if (context()->mode == kModeHelp) return;
  summaryFile_.reset(openMetricFile(*this, summaryPath_, commandLineText_, name() + ": "));
  detailFile_.reset(openMetricFile(*this, detailPath_, commandLineText_, name() + ": "));
  // The totals need one entry per sample before the first result arrives, because processResult
  // merges only into entries that exist.
  samples_.assign(sampleNames_.size(), SampleCounts());
}

void CollectVCMetrics::close() {
  if (!summaryFile_ || !detailFile_) return;  // help mode
  // All shard results must have been merged by now; the derived values are computed from the final
  // counts.
  summary_.finalize();
  for (SampleCounts& s : samples_) s.finalize();
  std::fprintf(summaryFile_.get(), "%s\n", kSummaryHeader);
  std::fprintf(summaryFile_.get(), "%s\n\n", summary_.summaryLine().c_str());
  closeOutput(summaryFile_, summaryPath_);
  std::fprintf(detailFile_.get(), "%s\n", kDetailHeader);
  for (std::size_t i = 0; i < samples_.size(); ++i)
    std::fprintf(detailFile_.get(), "%s\n", samples_[i].detailLine(sampleNames_[i]).c_str());
  std::fprintf(detailFile_.get(), "\n");
  closeOutput(detailFile_, detailPath_);
  calls_.reset();
  dbSnp_.reset();
}

void CollectVCMetrics::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto& part = dynamic_cast<CollectVCMetrics::Result&>(*result);
  summary_.merge(part.counts);
  // Entry i is the same sample on both sides, since engines size their list from the same names.
  for (std::size_t i = 0; i < samples_.size() && i < part.samples.size(); ++i) samples_[i].merge(part.samples[i]);
}

std::unique_ptr<Algo::Engine> CollectVCMetrics::newEngine(AlgoContext* threadContext, int algoIndex) {
  // The Engine constructor copies both caches, and the lock keeps threads from copying the shared
  // originals at the same time.
  std::lock_guard<std::mutex> lock(copyMutex_);
  return std::make_unique<Engine>(threadContext, this, *calls_, *dbSnp_);
}

// ---------------------------------------------------------------- the engine

CollectVCMetrics::Engine::Engine(AlgoContext* threadContext, CollectVCMetrics* algo, const VCFCache& calls,
                                 const VCFCache& dbSnp)
    : Algo::Engine(threadContext, algo),
      owner_(algo),
      calls_(std::make_unique<VCFCache>(calls)),
      dbSnp_(std::make_unique<VCFCache>(dbSnp)) {}

CollectVCMetrics::Engine::~Engine() = default;

// Puts both caches on the shard's contig and clears the counters, so that a result holds the
// counts of one shard only.
void CollectVCMetrics::Engine::beginShard() {
  Algo::Engine::beginShard();
  calls_->setContig(context_->shard.contig);
  dbSnp_->setContig(context_->shard.contig);
  counts_ = Counts();
  samples_.assign(owner_->sampleNames().size(), SampleCounts());
}

void CollectVCMetrics::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* timer = ProfileTimer::get("handleRead");
  neededStart_ = to;  // no reads are looked at
  callEvents_.clear();
  calls_->advance(from, to);
  calls_->getEvents(from, to, callEvents_);
  // Without calls there is nothing to look up, so the dbSNP file is not read for this window.
  if (callEvents_.empty()) return;
  dbEvents_.clear();
  dbSnp_->advance(from, to);
  dbSnp_->getEvents(from, to, dbEvents_);
  // -1 marks a record not yet classified; 0 would not do, as getVarType returns it for records
  // without a real alternate.
  dbTypes_.assign(dbEvents_.size(), -1);  // each dbSNP record is classified once

  // Timed per window: a clock reading per record would cost more than the
  // counting itself.
  TimerScope timing(timer);
  for (const VCFCache::Event* e : callEvents_) {
    // A record that starts before the window was counted in an earlier one;
    // one at POS 0 (a telomere) that reaches the window counts with the
    // contig's first base.
    if (std::max(e->pos, 0) < static_cast<std::int64_t>(from)) continue;
    bool snpKnown = false, indelKnown = false;
    for (std::size_t i = 0; i < dbEvents_.size(); ++i) {
      const VCFCache::Event* d = dbEvents_[i];
      // Stopping here relies on the events being in ascending order of position.
      if (d->pos > e->pos) break;
      // end is exclusive: a dbSNP record with pos 100 and end 103 still covers a call at 102 but
      // not one at 103.
      if (d->pos < e->pos && static_cast<std::int64_t>(e->pos) >= static_cast<std::int64_t>(d->end)) continue;
      // alts_ is only scratch space here; addRecord fills it again for the call itself.
      if (dbTypes_[i] < 0) dbTypes_[i] = getVarType(*d, alts_);
      // A known SNP must start at the call's own position, while for an indel it is enough that
      // the record overlaps it. Alleles are not compared, and a dbSNP record of mixed type matches
      // neither.
      if (d->pos == e->pos && dbTypes_[i] == kSnp) snpKnown = true;
      if (dbTypes_[i] == kIndel) indelKnown = true;
    }
    addRecord(*e, snpKnown, indelKnown);
  }
}

void CollectVCMetrics::Engine::addRecord(const VCFCache::Event& e, bool snpKnown, bool indelKnown) {
  // Fills alts_ with the call's alleles, which the branches below read.
  const int type = getVarType(e, alts_);
  getGenotypes(e, genotypes_);
  // Columns past the header's samples have no counters; a line without
  // samples keeps its one missing code, so that its sites count.
  const std::size_t nSamples = samples_.size();
  if (genotypes_.size() > nSamples && nSamples > 0) genotypes_.resize(nSamples);
  bool allHomRef = true;
  for (int g : genotypes_) allHomRef = allHomRef && g == kHomRef;
  // Records without a real alternate, or with every sample hom-ref, are not variants in these
  // samples. A missing genotype is not hom-ref, so a site with only missing codes still counts.
  if (type == 0 || genotypes_.empty() || allHomRef) return;

  // Applies one increment to the summary once per record and to each sample carrying an alternate
  // allele. The sample columns can therefore add up to more than the summary.
  auto carriers = [&](auto&& add) {
    add(counts_);
    for (std::size_t i = 0; i < genotypes_.size() && i < nSamples; ++i)
      if (genotypes_[i] == kHet || genotypes_[i] == kHomVar) add(samples_[i]);
  };

  const char* filter = column(e, e.filterOffset);
  // Filtered records are counted in the filtered columns alone; returning here keeps them out of
  // the genotype counts, singletons and depths.
  if (std::strcmp(filter, "PASS") != 0 && std::strcmp(filter, ".") != 0) {
    if (type == kSnp) carriers([](Counts& c) { ++c.filteredSnps; });
    if (type == kIndel) carriers([](Counts& c) { ++c.filteredIndels; });
    return;
  }

  int copies = 0;
  std::size_t hetSample = 0;
  for (std::size_t i = 0; i < genotypes_.size() && i < nSamples; ++i) {
    if (genotypes_[i] == kHet) {
      ++samples_[i].hetCount;
      ++copies;
      hetSample = i;
    } else if (genotypes_[i] == kHomVar) {
      ++samples_[i].homVarCount;
      copies += 2;
    }
  }
  // One copy in total can only come from a single het, so hetSample is set. One het among hom-ref
  // samples is a singleton; two hets make two copies and are not.
  if (copies == 1) {
    ++counts_.numSingletons;
    ++samples_[hetSample].numSingletons;
  }

  const std::string_view ref = column(e, e.refOffset);
  // kSnp alone with a single alternate means that REF and ALT are one base each, so taking their
  // first characters is enough.
  if (type == kSnp && alts_.size() == 1) {
    const bool transition = isTransition(ref[0], alts_[0][0]);
    carriers([&](Counts& c) {
      ++c.totalSnps;
      if (snpKnown) {
        ++c.numInDbSnp;
        ++(transition ? c.dbSnpTransitions : c.dbSnpTransversions);
      } else {
        ++(transition ? c.novelTransitions : c.novelTransversions);
      }
    });
    bool anyHet = false;
    for (int g : genotypes_) anyHet = anyHet || g == kHet;
    // Depths are used for het samples only, so without one the AD values are not parsed.
    if (!anyHet) return;
    getAlleleDepths(e, depths_);
    for (std::size_t i = 0; i < genotypes_.size() && i < nSamples && i < depths_.size(); ++i) {
      // Both a reference and an alternate depth are needed; columns with missing or shortened AD
      // are passed over.
      if (genotypes_[i] != kHet || depths_[i].size() < 2) continue;
      // Each het adds its depths to its sample and to the summary: AD "30,10" adds 30 to refDepth
      // and 10 to altDepth in both.
      for (Counts* c : {static_cast<Counts*>(&samples_[i]), &counts_}) {
        c->refDepth += depths_[i][0];
        c->altDepth += depths_[i][1];
      }
    }
  } else if (type == kIndel) {
    const std::string_view alt = alts_[0];
    // A simple indel has one alternate sharing its first base with REF, and one of the two is that
    // base alone: "A" to "ATG" or "ATG" to "A". "AT" to "GCC", or several alternates, count as
    // complex.
    const bool simple = alts_.size() == 1 && alt != "." && ref != "." && !ref.empty() && !alt.empty() &&
                        !isSymbolicName(alt) && !isBreakend(alt) && sameBase(alt[0], ref[0]) &&
                        (alt.size() == 1 || ref.size() == 1);
    if (simple) {
      // The lengths differ for this type, so a REF of one base means that ALT is longer.
      const bool insertion = ref.size() == 1;
      carriers([&](Counts& c) {
        ++c.totalIndels;
        if (indelKnown) {
          ++c.numInDbSnpIndels;
          ++(insertion ? c.dbSnpInsertions : c.dbSnpDeletions);
        } else {
          ++(insertion ? c.novelInsertions : c.novelDeletions);
        }
      });
    } else {
      // Complex indels are kept apart from totalIndels, so the dbSNP share and the
      // insertion/deletion ratios cover simple ones only.
      carriers([&](Counts& c) {
        c.totalComplexIndels += 1.0;
        if (indelKnown) c.numInDbSnpComplexIndels += 1.0;
      });
    }
  } else if (type == kSnp) {
    // Reached by SNP records with more than one entry in ALT. They are not part of totalSnps, nor
    // of the transition and transversion counts.
    carriers([&](Counts& c) {
      c.totalMultiallelicSnps += 1.0;
      if (snpKnown) c.numInDbSnpMultiallelic += 1.0;
    });
  }
}

std::unique_ptr<Algo::Result> CollectVCMetrics::Engine::endShard() {
  auto result = std::make_unique<Result>();
  result->counts = counts_;
  result->samples = std::move(samples_);
  // A moved-from vector has no specified content, so it is emptied explicitly; beginShard fills it
  // again.
  samples_.clear();
  return result;
}

CollectVCMetrics::Result::~Result() = default;

// The samples live on the heap outside sizeof(Result), so their size is added; the larger of this
// and the base class's figure is reported.
std::int64_t CollectVCMetrics::Result::size() const {
  return std::max<std::int64_t>(Algo::Result::size(),
                                static_cast<std::int64_t>(sizeof(Result) + samples.size() * sizeof(SampleCounts)));
}

static TemplateAlgoBuilder<CollectVCMetrics> collectVCMetricsBuilder("CollectVCMetrics", "Metrics");
