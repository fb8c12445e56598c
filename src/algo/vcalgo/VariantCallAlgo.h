// VariantCallAlgo.h: the base of every algorithm that writes a VCF of small
// variants: output header and writer, samples, annotation keys and
// annotators, thresholds and emit mode, gVCF bands, dbSNP, priors, and the
// model option, merge mode and sample split groups.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/OptionTable.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFHeader.h"

class Annotator;
class OptionRows;
class VCFCache;
class VCFWriter;
struct Allele;

// Heterozygosity settings and the log10 prior vectors built from them. The
// algorithm holds one; each engine a copy with caches of its own.
struct AlleleCountPriors {
  double snpHeterozygosity = 0.001;
  double indelHeterozygosity = 0.000125;
  double heterozygosityStdev = 0.01;
  // Multinomial model only; set by computePseudoCounts.
  double refPseudoCount = 0;
  double snpPseudoCount = 0;
  double indelPseudoCount = 0;
  std::map<std::int32_t, std::vector<double>> snpPriorCache;  // by chromosome count
  std::map<std::int32_t, std::vector<double>> indelPriorCache;

  // The log10 prior of each total ALT count 0..chromosomes: h / i for i > 0,
  // the rest for 0. Cached. Throws std::runtime_error "Invalid sum of priors"
  // (after a hint on standard error) when the priors of i > 0 exceed 1.
  const std::vector<double>& getLog10Priors(int chromosomes, bool snp);
  void computePseudoCounts();
};

// Life: the derived caller's constructor runs this constructor and parses
// its options into the fields below; then init, engines, processResult per
// shard in genome order (merge thread), close, addProperties. After init the
// engines read the fields without locks; nothing changes them.
class VariantCallAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // Contig and reference header lines, samples from the reads, defaults.
  VariantCallAlgo(AlgoContext* context, const std::string& name);
  ~VariantCallAlgo() override;

  void init() override;
  void close() override;
  void processResult(const Shard& shard, std::unique_ptr<Algo::Result> result,
                     int algoIndex) override;
  void addProperties(RunProperties& properties) override;

  // The header's command-line entry from the segment's words (argv[0] is the
  // algorithm name), after the driver's own command line.
  void recordCommandLine(int argc, char** argv);
  void addCommandLineHeader(const std::string& text);

  // Enable or disable one key; false when no registered builder accepts the
  // key for this algorithm.
  bool addInfoAnnotation(const std::string& key);
  bool addFormatAnnotation(const std::string& key);
  bool removeInfoAnnotation(const std::string& key);
  bool removeFormatAnnotation(const std::string& key);
  // The words of an `annotation` option: "none", "KEY", "!KEY". Throws
  // std::invalid_argument after reporting every unknown key.
  void setAnnotations(const std::vector<std::string>& words);
  // One annotator per chosen builder of the enabled keys; adds their header lines.
  void initAnnotators();
  // Enables the default INFO keys that builders accept for this algorithm,
  // once; every operation on the key sets above does it first, so that the
  // defaults are judged against the finished (derived) algorithm.
  void enableDefaultAnnotations();

  // Replaces a `--model FILE` (or `--model=FILE`) among the words by the
  // model's parameters; argv then points into modelArgv.
  void applyModelOption(int& argc, char**& argv);
  // The same from a model's JSON text (what the model file holds).
  void applyModelPayload(const std::string& payload, const std::string& file, int& argc,
                         char**& argv);
  // The merge mode: appends partial outputs, in the given order, into the output.
  void mergeFiles(int argc, char** argv);
  // The output's writer (see createVCFWriter), indexed over the header's
  // contigs and compressing on the pool, with the header written.
  void openWriter(const GenomeIndex::Param& param);
  // Sets the merge mode up for init: the partial files [first, last) after
  // the output name; refused with inputs or without partial files.
  void prepareMerge(int mode, char** first, char** last);
  // What the shared rows read for the caller's own construction to use.
  struct CallerWords {
    std::vector<std::string> annotations;  // the items of every --annotation
    std::vector<std::string> samples;      // the items of every --sample
    std::string givenPath;
    bool merge = false;
  };
  // The groups of shared rows that not every caller has.
  static constexpr unsigned kGvcfRows = 1;    // emit mode gvcf and gq_bands
  static constexpr unsigned kReadRows = 2;    // given and sample: callers of reads
  static constexpr unsigned kPriorRows = 4;   // snp_ and indel_heterozygosity
  // Adds the rows that every caller reads alike, declared once here:
  // annotation, dbsnp (-d), call_conf, emit_conf, emit_mode, genotype_model
  // and merge, with those of `groups`. A caller adds its own rows after them
  // (moving rows where its help orders them otherwise). Values land in the
  // fields below and in `words`; both must outlive the parse.
  void addCallerRows(OptionRows& rows, CallerWords& words, unsigned groups);
  // The rest of a caller of reads' construction that every such caller does
  // alike: parses the segment with `rows`, declares the dbSNP and given-allele
  // inputs and the output, and takes the output path, alone or, with
  // --merge, followed by the partial files, whose merge it sets up. True for
  // a merge, which ends the construction; std::invalid_argument for a
  // missing or extra word.
  bool parseReadCallerSegment(OptionRows& rows, const CallerWords& words, int argc, char** argv);
  // Opens the dbSNP file, when one is named and not yet open, and checks its
  // contigs against the reference: at construction, so that a file that
  // cannot be read is a start-up error, and from init otherwise.
  void openDbsnp();
  // Help mode of a caller of reads: allows the mode and prints the usage
  // line and the option table under the algorithm's name `n`.
  void printReadCallerHelp(const OptionTable& table, const char* n);
  // Reads the sample split configuration into splitGroups.
  void loadSplitConfig(const char* path);
  // Declares each split group's file as an output, outside a sharded run
  // (whose partial output holds every sample: the merge splits it). Call once
  // splitGroups is final.
  void noteSplitOutputs();
  // Keeps only the named samples, in the given order, as the output columns;
  // one line per unknown or repeated name, then std::invalid_argument.
  void selectSamples(const std::vector<std::string>& names);

  VCFHeader header;
  std::vector<std::unique_ptr<Annotator>> annotators;
  std::set<std::string> infoAnnotations;
  std::set<std::string> formatAnnotations;
  std::vector<std::string> samples;                // output column order
  std::vector<std::int32_t> inputIndexOfSample;   // output sample -> input-header sample
  std::vector<std::int32_t> sampleOfInputIndex;   // input-header sample -> output sample, or -1
  double callConf = 30;
  double emitConf = 30;
  std::int32_t emitMode = 0;       // kEmit*
  std::int32_t genotypeModel = 0;  // 0 coalescent, 1 multinomial
  std::int32_t varTypes = 3;       // 1 SNP, 2 indel, 4 MNP, 8 breakend
  std::unique_ptr<VCFWriter> writer;  // between init and close
  std::vector<std::int32_t> gqBands;  // ascending, last INT_MAX; empty: the default
  std::vector<std::string> inputFiles;  // merged partial files, for addProperties
  std::string outputPath;
  std::string dbsnpPath;
  std::map<std::string, std::vector<std::string>> splitGroups;  // group (output path) -> samples
  std::unique_ptr<VCFCache> dbsnpCache;
  std::unique_ptr<VCFCache> givenCache;  // opened by the derived caller
  AlleleCountPriors priors;
  std::function<void()> mergeAction;  // run by init in the non-traversal mode
  std::string modelPath;
  std::string modelId;
  std::vector<std::string> modelParams;
  std::vector<char*> modelArgv;

  static constexpr int kEmitVariant = 0;
  static constexpr int kEmitConfident = 1;
  static constexpr int kEmitAll = 2;
  static constexpr int kEmitGvcf = 3;

 private:
  bool defaultsPending_ = false;
  std::vector<std::string> mergeWords_;  // the partial files of the merge mode
};

// Parses "1-60,60-99/10,99" style bands (items lo, lo-hi or lo-hi/step,
// strictly increasing, first above 0) into band bounds ending with INT_MAX.
// A null spec gives {INT_MAX}. False when malformed; `bands` then keeps the
// bounds read before the bad item.
bool parseGQBands(std::vector<std::int32_t>& bands, const char* spec);

// The final writer: a GVCFWriter, or with split groups outside a sharded run
// a VCFSplitWriter after the groups were checked against the header's
// samples (std::invalid_argument, after one line per problem on standard
// error). `name` begins every message.
std::unique_ptr<VCFWriter> createVCFWriter(const std::string& name, const std::string& outputPath,
                                           const std::map<std::string, std::vector<std::string>>& groups,
                                           VCFHeader& header, const GenomeIndex::Param& param);

// Appends the comma-separated pieces of `text`, empty ones included.
void appendCommaPieces(const char* text, std::vector<std::string>& out);

// The assembly word of the contig lines, from the reference path.
const char* guessAssembly(const char* referencePath);

