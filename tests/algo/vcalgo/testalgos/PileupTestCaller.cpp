// PileupTestCaller.cpp: the test pileup caller (see PileupTestCaller.h).
#include "PileupTestCaller.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <string>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/pairhmm/ReadMarks.h"
#include "algo/vcalgo/VariantCallEngine.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/Allele.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Calls SNPs one reference position at a time from the bases piled up there. The constructor turns
// the command line into settings, and newEngine makes engines that read them back through a caller
// pointer. An engine's process loads the reference, reads and dbSNP events of a window, then site
// counts bases, picks ALT candidates, computes genotype likelihoods per sample and lets calcQual
// decide whether annotate gets the site. In gvcf mode, a position without a call goes to
// addBlockSite instead. Sites depend on the buffers that process fills, so the loading has to come
// first.
const OptionSpec kOptions[] = {
    {"emit_mode", 1, 0, "variant, confident, all or gvcf"},
    {"call_conf", 1, 0, "Call confidence (Phred)"},
    {"emit_conf", 1, 0, "Emit confidence (Phred)"},
    {"annotation", 1, 0, "Annotation keys, comma separated"},
    {"gq_bands", 1, 0, "GQ bands of the gvcf mode"},
    {"genotype_model", 1, 0, "coalescent or multinomial"},
    {"ploidy", 1, 0, "Ploidy of every sample"},
    {"dbsnp", 1, 'd', "dbSNP VCF"},
    {"split_by_sample", 1, 0, "Sample split configuration"},
    {"evidence", 1, 0, "pileup or reads"},
    {"merge", 0, 0, "Merge partial outputs"},
    {nullptr, 0, 0, nullptr},
};

// Supplementary alignments (0x800) are not in the mask.
constexpr std::uint32_t kReadMask = 0x704;  // unmapped, secondary, QC fail, duplicate
const char kBases[] = "ACGT";

// The numbers index both kBases and the per-site counts, so the two orders must agree. Lower-case
// letters, N and the 0 from baseAt all give -1, which is why bases are upper-cased before they get
// here.
int baseIndex(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// One read's usable base at one position. Only reads with a sample number of at least 0 and a base
// among A, C, G and T become observations; error is a probability, not a Phred value.
struct Observation {
  Read* read;
  int sample;
  char base;
  double error;
};

class PileupEngine : public VariantCallAlgo::Engine {
 public:
  PileupEngine(AlgoContext* context, PileupTestCaller* algo)
      : Engine(context, algo), caller_(algo), nonRef_("<NON_REF>", 9) {}

  void process(std::uint32_t from, std::uint32_t to) override {
    const std::uint32_t contigEnd = context_->contig->end;
    const std::uint32_t refTo = std::min(to + 1, contigEnd);
    refBases.resize(refTo - from);
    std::int32_t got = context_->reference->fetch(context_->shard.contig, from, refTo, refBases.data());
    // A failed or empty fetch leaves no bases, so refEnd equals from and the loop over positions
    // below does not run. A short fetch ends the loop at the last base loaded.
    refBases.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    refStart = from;
    refEnd = from + static_cast<std::uint32_t>(refBases.size());
    ReadList reads;
    context_->reads->getReads(from, to, kReadMask, reads);
    if (dbsnpCache) {
      dbsnpCache->advance(from, to);
      std::vector<const VCFCache::Event*> events;
      dbsnpCache->getEvents(from, to, events);
      dbsnpEvents.assign(events.begin(), events.end());
    }
    for (std::uint32_t p = from; p < to && p < refEnd; ++p) site(p, reads);
    neededStart_ = to;
  }

 private:
  // A result of -1 means the read belongs to no sample; callers must test for it before using the
  // number as an index.
  int sampleOf(const Read& read) const {
    if (read.readGroup == nullptr || read.readGroup->sampleIndex < 0) return -1;
    return (*sampleOfInputIndex)[read.readGroup->sampleIndex];
  }

  // The base of `read` at p inside the part that counts, or 0.
  static char baseAt(Read& read, std::uint32_t p, double& error) {
    // overlapWindow may narrow this one-base window; when nothing is left of it, the read does not
    // count at p.
    std::uint32_t start = p, end = p + 1;
    overlapWindow(read, start, end);
    if (start >= end) return 0;
    CigarBlockIter it;
    read.beginBlocks(it, start, end, Read::SNP);
    while (read.nextBlock(it)) {
      if (it.refStart <= p && p < it.refEnd) {
        // Offset within the aligned block: with refStart 100, queryStart 7 and p 105, the base is
        // at query index 12.
        int q = it.queryStart + static_cast<int>(p - it.refStart);
        // Phred to probability, so quality 20 gives 0.01. Quality 0 is raised to 1 (about 0.79),
        // because an error of 1 would make log10(1 - e) minus infinity.
        error = std::pow(10.0, -std::max<int>(read.getQuals()[q], 1) / 10.0);
        return static_cast<char>(std::toupper(read.getBases()[q]));
      }
    }
    return 0;
  }

  // log10 P(base | allele); allele -1 stands for any base but REF.
  static double alleleLikelihood(char base, int allele, char ref, double e) {
    // For allele -1 the roles are swapped: with e = 0.01, seeing REF has probability 0.01 and each
    // of the other three bases 0.33. A real allele gives 0.99 for its own base and 0.0033 for
    // another.
    if (allele < 0) return std::log10(base == ref ? e : (1 - e) / 3);
    return std::log10(kBases[allele] == base ? 1 - e : e / 3);
  }

  void fillLikelihoods(const std::vector<Observation>& obs, const std::vector<int>& alleles, char ref,
                       std::vector<GenotypeLikelihoods>& gls) {
    // The number of ALT alleles; alleles[0] is REF. A sample without observations keeps an empty
    // gl but still gets its ploidy, and addBlockSite relies on that emptiness to detect missing
    // coverage.
    const int n = static_cast<int>(alleles.size()) - 1;
    gls.assign(samples->size(), {});
    for (GenotypeLikelihoods& g : gls) g.ploidy = caller_->ploidy;
    for (std::size_t s = 0; s < gls.size(); ++s) {
      GenotypeLikelihoods& g = gls[s];
      bool any = false;
      for (const Observation& o : obs) any |= o.sample == static_cast<int>(s);
      if (!any) continue;
      g.gl.assign(GenotypeIndex::count(n + 1, g.ploidy), 0.0);
      for (const Observation& o : obs) {
        if (o.sample != static_cast<int>(s)) continue;
        for (GenotypeIndex gi(n, g.ploidy); gi.index >= 0; gi.next()) {
          double sum = 0;
          for (int a = 0; a <= n; ++a)
            if (gi.counts[a] > 0)
              sum += gi.counts[a] * std::pow(10.0, alleleLikelihood(o.base, alleles[a], ref, o.error));
          // Each read is drawn from one of the ploidy copies, so allele probabilities are averaged
          // before the log, and reads then add up as independent. For a diploid REF/ALT genotype
          // and a REF base with e = 0.01, that is log10((0.99 + 0.0033) / 2), about -0.304.
          g.gl[gi.index] += std::log10(sum / g.ploidy);
        }
      }
    }
  }

  void site(std::uint32_t p, const ReadList& reads) {
    const char ref = static_cast<char>(std::toupper(refBases[p - refStart]));
    const int refIndex = baseIndex(ref);
    if (refIndex < 0) return;
    std::list<Read*> pileup;
    std::vector<Observation> obs;
    int counts[4] = {0, 0, 0, 0};
    for (Read* r : reads) {
      if (r->pos > p || r->end <= p) continue;
      // Added before the sample and base checks, so the pileup given to annotate can hold reads
      // that contribute no observation.
      pileup.push_back(r);
      int s = sampleOf(*r);
      if (s < 0) continue;
      double e = 0;
      char b = baseAt(*r, p, e);
      int bi = baseIndex(b);
      if (bi < 0) continue;
      obs.push_back({r, s, b, e});
      ++counts[bi];
    }
    const bool gvcf = emitMode == VariantCallAlgo::kEmitGvcf;
    std::vector<int> order;
    for (int b = 0; b < 4; ++b)
      if (b != refIndex && counts[b] > 0) order.push_back(b);
    // Stable, so equally frequent bases stay in A, C, G, T order and the choice of ALT is
    // reproducible.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return counts[x] > counts[y]; });
    // A second ALT needs at least two observations, while the first needs only one. With REF A,
    // one C and one G, only C remains.
    if (order.size() > 1 && counts[order[1]] < 2) order.resize(1);
    if (order.size() > 2) order.resize(2);

    // This order (REF, ALTs, then -1 for <NON_REF> in gvcf mode) is shared by the genotype counts,
    // by the columns of rows and, shifted by one, by alts. Changing it in one place breaks the
    // others.
    std::vector<int> alleles{refIndex};
    alleles.insert(alleles.end(), order.begin(), order.end());
    if (gvcf) alleles.push_back(-1);
    Allele refAllele(refBases.data() + (p - refStart), 1);
    if (order.empty()) {
      if (gvcf) addBlockSite(p, ref, obs);
      return;
    }
    std::vector<Allele> alts;
    for (std::size_t a = 1; a < alleles.size(); ++a)
      alts.push_back(alleles[a] < 0 ? nonRef_ : Allele(kBases + alleles[a], 1));
    std::vector<GenotypeLikelihoods> gls;
    fillLikelihoods(obs, alleles, ref, gls);
    double qual = std::nan("");
    // A result of 0 means the site is not emitted as a variant; in gvcf mode it still has to be
    // covered by a reference block.
    int emit = calcQual(refAllele, alts, gls, qual, emitMode, callConf, emitConf, genotypeModel, true);
    if (emit == 0) {
      if (gvcf) addBlockSite(p, ref, obs);
      return;
    }
    if (!caller_->readEvidence) {
      annotate(p, refAllele, alts, gls, &pileup, qual, nullptr, nullptr);
      return;
    }
    // Allele likelihoods per read, with the reads left out marked.
    std::vector<ReadClip> clips;
    // One flat matrix with a row per entry of clips and a column per allele. With three alleles,
    // the third read's row starts at index 6, so clips and rows must grow together.
    std::vector<double> rows;
    for (Read* r : pileup) {
      if (sampleOf(*r) < 0) continue;
      ReadClip clip;
      clip.read = r;
      clips.push_back(clip);
      // With no base at p, e stays 0 and the row can hold log10(0), minus infinity. Such rows are
      // marked below as poorly modelled, unless low mapping quality already marks them unusable.
      double e = 0;
      char b = baseAt(*r, p, e);
      std::size_t at = rows.size();
      rows.resize(at + alleles.size());
      for (std::size_t a = 0; a < alleles.size(); ++a)
        rows[at + a] = alleleLikelihood(b, alleles[a], ref, e);
      if (r->mapq < 10)
        pairhmm::markUnusableRead(&rows[at]);
      else if (baseIndex(b) < 0)
        pairhmm::markPoorlyModelledRead(&rows[at]);
    }
    // The row pointer is taken only after the loop, since each resize may move the storage.
    annotate(p, refAllele, alts, gls, nullptr, qual, &clips, rows.data());
  }

  // One reference-confidence position of the gVCF (REF against any other base).
  void addBlockSite(std::uint32_t p, char ref, const std::vector<Observation>& obs) {
    std::vector<GenotypeLikelihoods> gls;
    fillLikelihoods(obs, {baseIndex(ref), -1}, ref, gls);
    // The highest genotype index for two alleles, one less than the number of values in the row. A
    // diploid has three genotypes, so n is 2.
    const int n = static_cast<int>(GenotypeIndex::count(2, caller_->ploidy)) - 1;
    // Without coverage the row is all zeros, which makes every genotype equally likely.
    std::vector<double> row = gls[0].gl.empty() ? std::vector<double>(n + 1, 0.0) : gls[0].gl;
    std::int32_t depth = static_cast<std::int32_t>(obs.size());
    addGVCFSites(p, p + 1, &refBases[p - refStart], &depth, row.data(), n);
  }

  // Not owned. The caller must outlive the engine, which reads ploidy and readEvidence through it
  // at each site.
  PileupTestCaller* caller_;
  Allele nonRef_;
};

// The position in the list is the returned mode, so its order must match the emit constants of
// VariantCallAlgo that site compares against. Case is ignored.
int parseEmitMode(const char* text) {
  const char* modes[] = {"variant", "confident", "all", "gvcf"};
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(text, modes[i]) == 0) return i;
  throw std::invalid_argument(std::string("_PileupCaller: invalid emit_mode ") + text);
}

// Empty words are kept: "AC,,AN" gives three words, and an empty text gives one empty word.
std::vector<std::string> commaWords(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(',', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

TemplateAlgoBuilder<PileupTestCaller> pileupCallerBuilder("_PileupCaller", "_PileupCaller");

}  // namespace

PileupTestCaller::PileupTestCaller(AlgoContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argv[0]) {
  recordCommandLine(argc, argv);
  applyModelOption(argc, argv);
  OptionTable table;
  table.add(kOptions);
  // Help returns before the check for an output name, so it works without positional words.
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    table.printHelp(stderr, "Options for %s:\n", argv[0]);
    return;
  }
  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == '?') throw std::invalid_argument(name() + ": unknown option");
    // The short option is named directly; other options are looked up through the index that parse
    // fills in.
    const std::string option = c == 'd' ? "dbsnp" : table.specs()[static_cast<std::size_t>(index)].name;
    if (option == "emit_mode") emitMode = parseEmitMode(optarg);
    else if (option == "call_conf") callConf = std::atof(optarg);
    else if (option == "emit_conf") emitConf = std::atof(optarg);
    else if (option == "annotation") setAnnotations(commaWords(optarg));
    else if (option == "gq_bands") {
      if (!parseGQBands(gqBands, optarg))
        throw std::invalid_argument(name() + ": invalid GQ bands " + optarg);
    } else if (option == "genotype_model") genotypeModel = strcasecmp(optarg, "multinomial") == 0;
    else if (option == "ploidy") ploidy = std::atoi(optarg);
    else if (option == "dbsnp") dbsnpPath = optarg;
    else if (option == "split_by_sample") loadSplitConfig(optarg);
    else if (option == "evidence") readEvidence = std::string(optarg) == "reads";
    else if (option == "merge") merge = true;
  }
  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  outputPath = argv[optind];
  noteOutput("output file", outputPath, IndexBeside::kVariants);
  noteSplitOutputs();
  if (merge) {
    // The words after the output name are the partial files: "--merge out a b" stores a and b.
    mergeInputs.assign(argv + optind + 1, argv + argc);
    // The action captures this and reads mergeInputs when it runs, so the object must still exist
    // then. The word pointers refer to the member's own strings, which must not change during the
    // merge.
    mergeAction = [this]() {
      std::vector<char*> words;
      for (std::string& w : mergeInputs) words.push_back(w.data());
      mergeFiles(static_cast<int>(words.size()), words.data());
    };
  }
}

PileupTestCaller::~PileupTestCaller() = default;

std::unique_ptr<Algo::Engine> PileupTestCaller::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<PileupEngine>(threadContext, this);
}
