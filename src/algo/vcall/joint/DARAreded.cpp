// DARAreded.cpp: the joint genotyper's options, inputs, set-up, run
// properties and registration.
#include "algo/vcall/joint/DARAreded.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/vcall/joint/DARAredEngine.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/LineInput.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Turns a command line into a set-up joint genotyping run. The constructor parses the options,
// splits the remaining words into one output and the inputs, and refuses bad combinations before
// any header is merged. init then merges the input headers, filling the lists that the engines
// from newEngine read, so it has to finish before they start work. addProperties later reports on
// the same input list.
TemplateAlgoBuilder<DARAreded> daraBuilder("DARAreded", "DARAreded");

// Whether the existing regular file `path` is a gVCF: its header declares the
// <NON_REF> allele of reference blocks, or its first record has one. Plain or
// gzip (BGZF) by its first bytes; nothing past the first record is read.
bool isGvcf(const std::string& path) {
  struct stat st;
  // A path that does not exist yet, the usual case for an output, is simply not a gVCF. Pipes and
  // devices stop here too, so none of their data is consumed.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  unsigned char magic[2];
  // The two bytes are put back by the seek, since the plain or gzip reader must start at the
  // file's beginning. A file shorter than two bytes counts as no gVCF.
  if (!in || in->read(magic, 2) != 2 || in->seek(0, SEEK_SET) < 0) return false;
  if (magic[0] == 0x1f && magic[1] == 0x8b) in = std::make_unique<GzipHandle>(std::move(in), -1);
  std::string line;
  while (vcfline::read(in.get(), line) > 0) {
    if (line[0] != '#') {
      // The record's ALT column, the fifth.
      std::size_t at = 0;
      // Stops on the fourth tab: in "chr1\t100\t.\tA\t<NON_REF>\t." the tabs are at 4, 8, 10 and
      // 12, so ALT starts at 13. With fewer than four tabs the record has no ALT column.
      for (int tabs = 0; tabs < 4 && at != std::string::npos; ++tabs) at = line.find('\t', at + 1);
      if (at == std::string::npos) return false;
      return line.substr(at + 1, line.find('\t', at + 1) - at - 1).find("<NON_REF>") != std::string::npos;
    }
    if (line.starts_with("##ALT=<ID=NON_REF")) return true;
  }
  return false;
}

}  // namespace

DARAreded::DARAreded(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  recordCommandLine(argc, argv);
  CallerWords words;
  OptionRows rows(name());
  addCallerRows(rows, words, kPriorRows);
  rows.action(
      "vcf",
      [this](const char* text) {
        inputs.emplace_back(text);
        noteInput("vcf", text);
      },
      "Input gVCF file")
      .letter('v');
  rows.moveAfter("vcf", "dbsnp");
  rows.whole("max_alt_alleles", &param.maxAltAlleles, "Maximum number of alternate alleles (default: 100)")
      .atLeast(0)
      .message("invalid max_alt_alleles");
  rows.action("split_by_sample", [this](const char* text) {
    loadSplitConfig(text);
    noteInput("split_by_sample", text);
  });
  rows.flag("uniquify_samples", &param.uniquifySamples);
  const char* n = argv[0];
  // Help ends here, before parsing, so it needs neither an output name nor inputs or a reference.
  if (context->mode == kModeHelp) {
    addSupportedModes(modeBit(kModeHelp));
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n",
                 n, n);
    std::fprintf(stderr, "Or,\n");
    std::fprintf(stderr,
                 "  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\n",
                 n);
    rows.table().printHelp(stderr, "Options for %s:\n", n);
    return;
  }

  // The rows write into the local words during this call, so the annotations can only be moved out
  // afterwards. The result is the index of the output name; the words after it are inputs.
  const int first = rows.parse(argc, argv);
  noteInput("dbsnp", dbsnpPath);
  annotations = std::move(words.annotations);
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  outputPath = argv[first];
  noteOutput("output file", outputPath, IndexBeside::kVariants);

  // A merge takes the words after the output as its own and skips the input, reference and gVCF
  // checks below.
  if (words.merge) {
    prepareMerge(context->mode, argv + first + 1, argv + argc);
    return;
  }

  // Inputs given with -v were noted as they were parsed. With two of them and three positional
  // files this is 2, and the loop further down notes only indexes 2 to 4.
  const std::size_t positional = inputs.size();
  inputs.insert(inputs.end(), argv + first + 1, argv + argc);
  if (!inputs.empty() && inputs.back() == "-") {
    // The paths come from standard input, one per line, each whole.
    inputs.pop_back();
    std::string line;
    while (std::getline(std::cin, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      inputs.push_back(line);
    }
  }
  if (inputs.empty()) throw std::invalid_argument(name() + ": missing input vcf files");
  // A repeat only earns a warning, one per distinct path however often it occurs; the list itself
  // is left as it is.
  std::map<std::string, int> seen;
  for (const std::string& path : inputs) ++seen[path];
  for (const auto& [path, count] : seen)
    if (count > 1)
      std::fprintf(stderr, "Warning: %s: input file %s specified more than once\n", n, path.c_str());
  if (context->reference == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  for (std::size_t i = positional; i < inputs.size(); ++i) noteInput("input file", inputs[i]);
  // A forgotten output name makes the first gVCF the output: no identity
  // clash, yet the run would replace that sample's calls.
  if (isGvcf(outputPath))
    throw std::invalid_argument(name() + ": output file " + outputPath +
                                " would replace a gVCF; name a new output file first");
  noteSplitOutputs();
  openDbsnp();
}

// Defined here, where VCFCache is a complete type: the header only declares it, and destroying the
// caches' unique_ptrs needs the full definition.
DARAreded::~DARAreded() = default;

void DARAreded::init() {
  const int mode = context()->mode;
  if (mode != kModePassthru && mode != kModeHelp) {
    // The limit must be raised before the merge, which opens every input.
    reserveFileDescriptors();
    mergeVCFHeaders();
  }
  VariantCallAlgo::init();
}

std::unique_ptr<Algo::Engine> DARAreded::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

void DARAreded::addProperties(RunProperties& properties) {
  std::vector<std::string>& sizes = properties["input file size"];
  for (const std::string& path : inputs) {
    // A 64-bit value takes at most 20 characters with its sign, plus the terminator, so 32 is
    // enough.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(getFileSize(path.c_str())));
    sizes.push_back(text);
  }
  VariantCallAlgo::addProperties(properties);
}
