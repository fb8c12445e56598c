// VariantCallAlgo.cpp: construction, header, annotators, writer and the
// per-shard merge of the variant-caller base.
#include "algo/vcalgo/VariantCallAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "algo/RunPart.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/RunFiles.h"
#include "base/math/Log10Math.h"
#include "base/text/UrlText.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFSplitWriter.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Accepted when some builder of the key claims this algorithm.
bool accepted(const AnnotatorRegistry& registry, const std::string& key, const Algo* algo) {
  return chooseAnnotatorBuilder(registry, key, algo) != nullptr;
}

// A header value inside double quotes: backslash and quote are escaped, so
// that readers of the header (htslib among them) find the value's end.
std::string quoted(const std::string& text) {
  // The escapes keep an inner quote from ending the value early: the text a"b comes out as "a\"b",
  // with the outer quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The words are searched for in the whole path, directories included, and the first hit in this
// order wins. The h38 test is not covered by the hg38 one: a name such as GRCh38 contains h38 but
// not hg38. A null path gives "unknown".
const char* guessAssembly(const char* path) {
  std::string p = path ? path : "";
  auto has = [&](const char* word) { return p.find(word) != std::string::npos; };
  if (has("hg18")) return "hg18";
  if (has("hg19")) return "hg19";
  if (has("b36")) return "b36";
  if (has("b37") || has("v37")) return "b37";
  if (has("hg38")) return "hg38";
  if (has("h38")) return "hg38";
  return "unknown";
}

// Log10 priors for 0..n ALT copies, kept per n and variant kind. Count i has prior h / i and count
// 0 takes the remainder: with h = 0.001 and n = 2 the linear values are 0.9985, 0.001 and 0.0005.
// The reference returned is to the cached vector itself.
const std::vector<double>& AlleleCountPriors::getLog10Priors(int n, bool snp) {
  std::vector<double>& v = (snp ? snpPriorCache : indelPriorCache)[n];
  // A computed vector holds n + 1 entries, so an empty one means not yet computed. The slot is
  // filled only at the end, so a call that throws leaves it empty.
  if (!v.empty()) return v;
  const double h = snp ? snpHeterozygosity : indelHeterozygosity;
  std::vector<double> p(n + 1);
  double sum = 0;
  for (int i = 1; i <= n; ++i) {
    p[i] = std::log10(h / i);
    sum += h / i;
  }
  // Past 1 nothing is left for count 0 and its log10 would be NaN. The sum is h times 1 + 1/2 +
  // ... + 1/n, so h / sum is the highest heterozygosity that fits: about 0.667 for n = 2.
  if (sum > 1) {
    std::fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n",
                 h / sum);
    throw std::runtime_error(formatErrorMessage("Invalid sum of priors"));
  }
  p[0] = std::log10(1 - sum);
  v = std::move(p);
  return v;
}

void AlleleCountPriors::computePseudoCounts() {
  // The other two counts are fractions of this one, so it has to be set first. With a SNP
  // heterozygosity of 0.001 and a deviation of 0.01 it is 10, and the SNP count is then 0.01.
  refPseudoCount = snpHeterozygosity / (heterozygosityStdev * heterozygosityStdev);
  snpPseudoCount = snpHeterozygosity * refPseudoCount;
  indelPseudoCount = refPseudoCount * indelHeterozygosity;
}

VariantCallAlgo::VariantCallAlgo(AlgoContext* ctx, const std::string& name) : Algo(ctx, name) {
  addSupportedModes(modeBit(kModeNormal));
  if (ctx->reference != nullptr) {
    std::vector<Contig> contigs;
    ctx->reference->getContigs(contigs);
    const std::string& path = ctx->reference->path();
    const char* assembly = guessAssembly(path.c_str());
    header.reserveEntries("contig", contigs.size());
    for (const Contig& c : contigs) {
      std::string length = std::to_string(c.end);
      header.addEntry("contig", c.name, "length", length.c_str(), "assembly", assembly, nullptr);
    }
    header.addLine("reference", "file://" + path);
  }
  if (ctx->reads != nullptr) {
    const std::vector<const char*>& names = ctx->reads->headerSet().samples();
    // Both index tables start as the identity: sample i is input sample i, in the order of the
    // read headers.
    for (std::size_t i = 0; i < names.size(); ++i) {
      samples.emplace_back(names[i]);
      inputIndexOfSample.push_back(static_cast<std::int32_t>(i));
      sampleOfInputIndex.push_back(static_cast<std::int32_t>(i));
    }
  }
  // The default keys are enabled on first use of the key sets (below): while
  // this constructor runs the object is no derived caller yet, so builders
  // made for a caller's class would not accept their keys.
  defaultsPending_ = true;
}

void VariantCallAlgo::enableDefaultAnnotations() {
  if (!defaultsPending_) return;
  // Cleared before the loop because addInfoAnnotation calls back into this method; with the flag
  // still set the two would recurse without end.
  defaultsPending_ = false;
  // The result of each add is ignored, so a default key that no builder accepts for this algorithm
  // is left out without an error.
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR",
                          "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                          "InbreedingCoeff", "ExcessHet"})
    addInfoAnnotation(key);
}

VariantCallAlgo::~VariantCallAlgo() = default;

void VariantCallAlgo::openDbsnp() {
  // Does nothing without a path or when the cache is already open, so a call made ahead of init()
  // does not load the file twice.
  if (dbsnpPath.empty() || dbsnpCache) return;
  dbsnpCache = std::make_unique<VCFCache>(dbsnpPath);
  if (context()->reference != nullptr) {
    std::vector<Contig> contigs;
    ContigNameIndex names;
    context()->reference->getContigs(contigs, names);
    if (!dbsnpCache->checkContigs(contigs, names, false))
      throw std::invalid_argument(formatErrorMessage("%s: contigs in vcf %s are not compatible with the reference",
                                                     name().c_str(), dbsnpPath.c_str()));
  }
}

// Settings must be final before this runs, because the header is completed here and openWriter()
// writes it out as the last step. Help mode returns before an output is opened, and passthru mode
// runs only the merge action.
void VariantCallAlgo::init() {
  addSupportedModes(modeBit(kModeSharded) | modeBit(kModePassthru));
  Algo::init();
  const int mode = context()->mode;
  if (mode == kModeHelp) return;
  if (mode == kModePassthru) {
    mergeAction();  // an empty action throws std::bad_function_call
    return;
  }
  // The sample names have to be in the header before openWriter(), which copies them into the part
  // line and lets createVCFWriter match split groups against them.
  for (const std::string& s : samples) header.addSample(s);
  // The exact diploid computation looks up log10 of integers up to twice the number of samples;
  // three samples ask for 7 here.
  growLog10Tables(2 * static_cast<int>(samples.size()) + 1);
  // Only model 1 gets the linear pseudo-counts.
  if (genotypeModel == 1) priors.computePseudoCounts();

  if (callConf > emitConf || emitMode == kEmitAll || givenCache)
    header.addEntry("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  if (varTypes & 8) {
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
  }
  if (!dbsnpPath.empty()) {
    openDbsnp();
    header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
  }
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addFormat(id);
  if (emitMode == kEmitGvcf) {
    if (samples.size() != 1)
      throw std::invalid_argument(formatErrorMessage(
          "%s: Only a single sample is allowed in GVCF emit mode", name().c_str()));
    header.addEntry("ALT", "NON_REF", "Description",
                    "\"Represents any possible alternative allele at this location\"", nullptr);
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    // The default expands to the bounds 1, 2, ... 59, then 60, 70, 80, 90, then 99, and INT_MAX
    // closes the list.
    if (gqBands.empty()) parseGQBands(gqBands, "1-60,60-99/10,99");
    std::int32_t lo = 0;
    // Each bound ends one band and starts the next, from 0: bounds 1, 2, 3 give the lines
    // GVCFBlock0-1, GVCFBlock1-2 and GVCFBlock2-3, the upper end exclusive.
    for (std::int32_t b : gqBands) {
      char key[64], value[256];
      std::snprintf(key, sizeof key, "GVCFBlock%d-%d", lo, b);
      std::snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lo, b);
      header.addLine(key, value);
      lo = b;
    }
  }

  // Annotators add their own header lines, so they must be built before openWriter() writes the
  // header.
  initAnnotators();

  GenomeIndex::Param param;
  param.format = "vcf";
  // A full index also makes createVCFWriter ignore the split groups, so a sharded run writes
  // through one writer with all samples.
  param.fullIndex = mode == kModeSharded;
  param.coarse = emitMode == kEmitGvcf;
  openWriter(param);
}

void VariantCallAlgo::openWriter(const GenomeIndex::Param& param) {
  if (const RunPart* mine = part()) {
    // A part of a split run says so, with its samples, for the merge to check.
    RunPart described = *mine;
    described.samples = header.samples;
    // An earlier part line is dropped first, so the header describes only the present part.
    header.removeLine(kPartLineKey);
    header.addLine(kPartLineKey, described.text());
  }
  // This comes before writeHeader because creating a split writer adds the RECID line to the
  // header.
  writer = createVCFWriter(name(), outputPath, splitGroups, header, param);
  std::map<std::string, std::vector<Contig>> byAssembly = header.getContigs();
  // Only the first assembly in key order supplies the index's contigs.
  if (!byAssembly.empty()) writer->index()->setContigs(byAssembly.begin()->second);
  writer->enableAsync(context()->pool);
  writer->writeHeader(header);
}

void VariantCallAlgo::close() {
  if (!writer) return;
  // The member is emptied before closing, so a second close() returns at once, even if the first
  // one threw.
  std::unique_ptr<VCFWriter> w = std::move(writer);
  w->close();
}

void VariantCallAlgo::addProperties(RunProperties& properties) {
  std::vector<std::string>& in = properties["input file size"];
  for (const std::string& f : inputFiles) in.push_back(std::to_string(getFileSize(f.c_str())));
  properties["output file size"].push_back(std::to_string(getFileSize(outputPath.c_str())));
}

void VariantCallAlgo::recordCommandLine(int argc, char** argv) {
  std::string text = context()->commandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    text += ' ';
    // Arguments are masked one by one before they enter the text, since the line ends up in the
    // output header.
    text += maskUrlSecrets(argv[i]);
  }
  addCommandLineHeader(quoted(text));
}

// The text must arrive already quoted and escaped, as recordCommandLine() passes it; it is put
// into the header entry as it stands.
void VariantCallAlgo::addCommandLineHeader(const std::string& text) {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  // The UTC stamp takes 20 characters and a terminator, and the two quotes added below still fit
  // in the 32 of date.
  char stamp[24];
  std::strftime(stamp, sizeof stamp, "%FT%TZ", &utc);
  std::snprintf(date, sizeof date, "\"%s\"", stamp);
  std::string section = "KestrovaCommandLine." + name();
  header.addEntry(section.c_str(), name().c_str(), "Version", "\"kestrova-genomics-201808.07\"",
                  "Date", date, "CommandLine", text.c_str(), nullptr);
}

// False means that no INFO builder accepts the key for this algorithm. Adding a key twice changes
// nothing and still returns true.
bool VariantCallAlgo::addInfoAnnotation(const std::string& key) {
  enableDefaultAnnotations();
  if (!accepted(annotationInfoRegistry(), key, this)) return false;
  infoAnnotations.insert(key);
  return true;
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& key) {
  enableDefaultAnnotations();
  if (!accepted(annotationFormatRegistry(), key, this)) return false;
  formatAnnotations.insert(key);
  return true;
}

// The result tells whether the key is known, not whether it was enabled: removing an accepted key
// that is not in the set returns true.
bool VariantCallAlgo::removeInfoAnnotation(const std::string& key) {
  enableDefaultAnnotations();
  if (!accepted(annotationInfoRegistry(), key, this)) return false;
  infoAnnotations.erase(key);
  return true;
}

bool VariantCallAlgo::removeFormatAnnotation(const std::string& key) {
  enableDefaultAnnotations();
  if (!accepted(annotationFormatRegistry(), key, this)) return false;
  formatAnnotations.erase(key);
  return true;
}

// Words act in order on top of the defaults: "none" then "DP" leaves DP alone, while "DP" then
// "none" leaves nothing. A leading ! removes a key. Unknown keys are reported one by one and the
// exception comes after the last, so a user sees them all at once.
void VariantCallAlgo::setAnnotations(const std::vector<std::string>& words) {
  enableDefaultAnnotations();
  int errors = 0;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (word == "none") {
      infoAnnotations.clear();
      formatAnnotations.clear();
      continue;
    }
    bool ok;
    std::string key = word;
    if (word[0] == '!') {
      key = word.substr(1);
      // The INFO registry is asked first, and the FORMAT one only when no INFO builder accepts the
      // key. Adding follows the same order.
      ok = removeInfoAnnotation(key) || removeFormatAnnotation(key);
    } else {
      ok = addInfoAnnotation(key) || addFormatAnnotation(key);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: unknown annotation %s\n", name().c_str(), key.c_str());
      ++errors;
    }
  }
  if (errors > 0)
    throw std::invalid_argument(formatErrorMessage("%s: unknown annotations", name().c_str()));
}

void VariantCallAlgo::initAnnotators() {
  enableDefaultAnnotations();
  const bool gvcf = emitMode == kEmitGvcf;
  // Keyed by builder, so keys served by the same builder share one annotator, even across INFO and
  // FORMAT.
  std::map<AnnotatorBuilder*, std::unique_ptr<Annotator>> chosen;
  auto enable = [&](const AnnotatorRegistry& registry, const std::set<std::string>& keys, bool info) {
    for (const std::string& key : keys) {
      AnnotatorBuilder* builder = chooseAnnotatorBuilder(registry, key, this);
      // Keys were checked when they were added, so a missing builder here is an internal
      // inconsistency and not a user's mistake.
      if (builder == nullptr)
        throw std::logic_error("void VariantCallAlgo::initAnnotators(): no builder for " + key);
      std::unique_ptr<Annotator>& a = chosen[builder];
      if (!a) a = builder->create(gvcf);
      (info ? a->infoKeys : a->formatKeys).insert(key);
    }
  };
  enable(annotationInfoRegistry(), infoAnnotations, true);
  enable(annotationFormatRegistry(), formatAnnotations, false);
  for (auto& [builder, annotator] : chosen) {
    annotator->addHeaderLines(header);
    annotators.push_back(std::move(annotator));
  }
}

void VariantCallAlgo::processResult(const Shard&, std::unique_ptr<Algo::Result> result, int) {
  // Results of another type, and null ones, are ignored.
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  // The shard's records are merged into the output first; its temporary file may be removed only
  // after that.
  writer->mergeTempFile(r, r->tempPath);
  runFiles().removeOwnFile(r->tempPath);
}

// One bound or step of a GQ band: decimal digits that fit an int.
static bool readBand(const std::string& text, int& out) {
  // At most ten digits, the length of INT_MAX, so stoll cannot overflow; the comparison below then
  // refuses values such as 2147483648.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = std::stoll(text);
  if (v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Turns a band list into strictly ascending upper bounds ending in INT_MAX: "5,10-20/5" gives 5,
// 10, 15, INT_MAX, as a range leaves out its end. A null spec gives the single bound INT_MAX. On
// false, bands may hold the items read before the bad one.
bool parseGQBands(std::vector<std::int32_t>& bands, const char* spec) {
  bands.clear();
  if (spec == nullptr) {
    bands.push_back(INT_MAX);
    return true;
  }
  std::int64_t last = 0;
  const char* p = spec;
  while (*p) {
    const char* comma = std::strchr(p, ',');
    std::string item(p, comma ? comma : p + std::strlen(p));
    p = comma ? comma + 1 : p + item.size();
    // "lo", "lo-hi" or "lo-hi/step", each a whole decimal number and nothing
    // else: "10abc" or "1-6O" must not read as their leading digits.
    int lo = 0, hi = 0, step = 1;
    int got = 0;
    const std::size_t dash = item.find('-');
    const std::size_t slash = item.find('/');
    // npos is the largest value, so min picks whichever separator comes first, or the whole item
    // when there is none.
    if (!readBand(item.substr(0, std::min(dash, slash)), lo)) return false;
    got = 1;
    if (dash != std::string::npos) {
      if (slash != std::string::npos && slash < dash) return false;
      if (!readBand(item.substr(dash + 1, slash == std::string::npos ? slash : slash - dash - 1), hi)) return false;
      got = 2;
      if (slash != std::string::npos && !readBand(item.substr(slash + 1), step)) return false;
    } else if (slash != std::string::npos) {
      // A step needs a range to act on: "10/5" is refused.
      return false;
    }
    // 64 bits: the single bound INT_MAX has its end one past the int range.
    const std::int64_t end = got == 1 ? static_cast<std::int64_t>(lo) + 1 : hi;
    // last starts at 0, so a bound of 0 is refused, and so is "1-10,5", where 9 came before.
    // "1-60,60" passes because the range stops at 59. A step of 0 would never leave the loop
    // below.
    if (lo <= last || end <= lo || step <= 0) return false;
    for (std::int64_t v = lo; v < end; v += step) {
      bands.push_back(static_cast<std::int32_t>(v));
      last = v;
    }
  }
  // Left out when the list already ends there, which keeps the bounds strictly ascending.
  if (last != INT_MAX) bands.push_back(INT_MAX);
  return true;
}

// Opens one writer for all samples, or a split writer with the header columns of each group. For
// samples A, B, C and groups x = {A, C}, y = {B} the columns are x: 0, 2 and y: 1. The groups must
// cover each sample exactly once; violations are printed as they are found and one exception
// follows.
std::unique_ptr<VCFWriter> createVCFWriter(const std::string& name, const std::string& outputPath,
                                           const std::map<std::string, std::vector<std::string>>& groups,
                                           VCFHeader& header, const GenomeIndex::Param& param) {
  if (groups.empty() || param.fullIndex) {
    auto w = std::make_unique<GVCFWriter>(name);
    w->param() = param;
    w->open(outputPath);
    return w;
  }
  // This changes the caller's header, so the caller must write the header after this call.
  header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
  std::map<std::string, int> column;
  for (std::size_t i = 0; i < header.samples.size(); ++i)
    column.emplace(header.samples[i], static_cast<int>(i));
  std::map<std::string, std::string> groupOf;
  std::map<std::string, std::vector<int>> columns;
  int errors = 0;
  for (const auto& [group, members] : groups) {
    if (members.empty()) {
      std::fprintf(stderr, "%s: empty split group '%s'\n", name.c_str(), group.c_str());
      ++errors;
      continue;
    }
    for (const std::string& s : members) {
      auto c = column.find(s);
      if (c == column.end()) {
        std::fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", name.c_str(),
                     s.c_str(), group.c_str());
        ++errors;
      } else if (auto g = groupOf.find(s); g != groupOf.end()) {
        // A sample listed twice within the same group also ends up here, since its first mention
        // has already been recorded.
        std::fprintf(stderr, "%s: sample name '%s' in both split group '%s' and '%s'\n",
                     name.c_str(), s.c_str(), group.c_str(), g->second.c_str());
        ++errors;
      } else {
        groupOf.emplace(s, group);
        columns[group].push_back(c->second);
      }
    }
  }
  // The reverse check: a sample outside the groups would be missing from the split output.
  for (const std::string& s : header.samples) {
    if (groupOf.count(s) == 0) {
      std::fprintf(stderr, "%s: sample name '%s' not in any split group\n", name.c_str(), s.c_str());
      ++errors;
    }
  }
  if (errors > 0)
    throw std::invalid_argument(
        formatErrorMessage("%s: split group configuration error", name.c_str()));
  auto w = std::make_unique<VCFSplitWriter>(name);
  w->param() = param;
  w->open(outputPath, columns);
  return w;
}
