// DARAreded.cpp: the joint genotyper's options, inputs, set-up, run
// properties and registration.
#include "algo/vcall/DARAreded.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "algo/AlgoBuilder.h"
#include "algo/OptionTable.h"
#include "algo/vcall/DARAredEngine.h"
#include "base/ErrorFormatCatalog.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reads a joint genotyper's command line into members, checks it, and prepares its gVCF inputs for
// the run. The constructor offers each option to parseCallOption first and handles the rest
// itself, then takes the first leftover word as the output and the others as further inputs. A
// merge run stops there with its action stored, while other runs go on to check the inputs, the
// reference and the output. init() later merges the input headers before the base class's init,
// and newEngine gives each engine a pointer to this object.
const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"vcf", 1, 'v', "Input gVCF file"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"max_alt_alleles", 1, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", 0, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"split_by_sample", 1, 0, nullptr},
    {"uniquify_samples", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Nothing refers to this object by name: constructing it at program start is what registers the
// algorithm.
TemplateAlgoBuilder<DARAreded> daraBuilder("DARAreded", "DARAreded");

// Whether the existing regular file `path` is a gVCF: its header declares the
// <NON_REF> allele of reference blocks, or its first record has one. Plain or
// gzip (BGZF) by its first bytes; nothing past the first record is read.
bool isGvcf(const std::string& path) {
  // A missing path is simply a new output. Pipes and devices are turned away before any read,
  // which could block or consume their data.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<IOHandle> in = openIOHandle(path.c_str(), "r");
  unsigned char magic[2];
  if (!in || in->read(magic, 2) != 2) return false;
  in = openIOHandle(path.c_str(), "r");
  // The file was opened afresh above, so decompression starts at the first byte and not after the
  // two already read.
  if (in && magic[0] == 0x1f && magic[1] == 0x8b) in = std::make_unique<GzipHandle>(std::move(in), -1);
  if (!in) return false;
  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = in->read_until(buf, sizeof buf, '\n');
    if (n <= 0) return false;
    line.append(buf, static_cast<std::size_t>(n));
    // A line longer than the buffer arrives in pieces, which are joined until its line end is
    // seen.
    if (buf[n - 1] != '\n') continue;
    if (line[0] != '#') {
      // The record's ALT column, the fifth.
      std::size_t at = 0;
      // Finds the fourth tab, after which ALT begins. In "chr1<tab>100<tab>.<tab>A<tab><NON_REF>"
      // the tabs are at 4, 8, 10 and 12, so ALT starts at 13. A line with fewer tabs ends the loop
      // with npos.
      for (int tabs = 0; tabs < 4 && at != std::string::npos; ++tabs) at = line.find('\t', at + 1);
      if (at == std::string::npos) return false;
      // The search covers the whole column, so "C,<NON_REF>" counts too. If ALT is the last
      // column, the length wraps to a huge value and substr stops at the end of the line.
      return line.substr(at + 1, line.find('\t', at + 1) - at - 1).find("<NON_REF>") != std::string::npos;
    }
    if (line.starts_with("##ALT=<ID=NON_REF")) return true;
    line.clear();
  }
}

}  // namespace

// Help returns before anything is parsed or checked, and a merge returns before the input and
// reference checks, so later methods cannot assume that `inputs` is filled.
DARAreded::DARAreded(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  recordCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  const char* n = argv[0];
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
    table.printHelp(stderr, "Options for %s:\n", n);
    return;
  }

  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0 && c != 'd' && c != 'v') throw std::invalid_argument(name() + ": unknown option");
    // Turns a letter into its long name, so the chain below needs to test only one spelling.
    const std::string option = c == 'd'   ? "dbsnp"
                               : c == 'v' ? "vcf"
                                          : table.specs()[static_cast<std::size_t>(index)].name;
    const char* value = optarg;
    // The chain below has no branch for call_conf, emit_conf, emit_mode or genotype_model, so they
    // have to be taken here.
    if (parseCallOption(option, value, false)) continue;
    if (option == "annotation") {
      appendCommaPieces(value, annotations);
    } else if (option == "dbsnp") {
      dbsnpPath = value;
      noteInput("dbsnp", value);
    } else if (option == "vcf") {
      inputs.emplace_back(value);
      noteInput("vcf", value);
    } else if (option == "indel_heterozygosity") {
      priors.indelHeterozygosity = std::strtod(value, nullptr);
    } else if (option == "snp_heterozygosity") {
      priors.snpHeterozygosity = std::strtod(value, nullptr);
    } else if (option == "max_alt_alleles") {
      // Whole numbers only: "1e3" or "5x" would otherwise read as 1 or 5.
      char* end = nullptr;
      // strtol sets errno only on failure, so an old ERANGE would otherwise refuse a good value.
      errno = 0;
      long v = std::strtol(value, &end, 10);
      // Refuses text without digits, trailing characters, and values outside 0 to INT32_MAX, so
      // the cast below keeps the value. "0" passes, while "-1" and "2147483648" do not.
      if (end == value || *end != '\0' || errno == ERANGE || v > INT32_MAX || v < 0)
        throw std::invalid_argument(name() + ": invalid max_alt_alleles " + value);
      param.maxAltAlleles = static_cast<std::int32_t>(v);
    } else if (option == "merge") {
      merge = true;
    } else if (option == "split_by_sample") {
      loadSplitConfig(value);
      noteInput("split_by_sample", value);
    } else if (option == "uniquify_samples") {
      param.uniquifySamples = true;
    }
  }

  if (optind >= argc) throw std::invalid_argument(name() + ": missing output file");
  outputPath = argv[optind];
  noteOutput("output file", outputPath, IndexBeside::kVariants);

  // In a merge the words after the output are partial files, not gVCFs, so they never enter
  // `inputs`.
  if (merge) {
    prepareMerge(context->mode, argv + optind + 1, argv + argc);
    return;
  }

  // Inputs given with -v were noted while parsing, so the later noting starts from this count. For
  // "-v a out b", `inputs` is {a, b}, `positional` is 1 and only b is noted there.
  const std::size_t positional = inputs.size();
  inputs.insert(inputs.end(), argv + optind + 1, argv + argc);
  // Only a "-" in last place means standard input; paths before it are kept and the lines read
  // follow them.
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
  // Counting in a map gives one warning per repeated path, however often it occurs. The repeats
  // stay in `inputs`.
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
  if (context->mode != kModeSharded)
    for (const auto& [group, members] : splitGroups) noteOutput("split_by_sample", group, IndexBeside::kVariants);
}

DARAreded::~DARAreded() = default;

// A merge runs in passthru mode and a help run has parsed no inputs, so neither has gVCF headers
// to merge. Descriptors are reserved before the headers are handled.
void DARAreded::init() {
  const int mode = context()->mode;
  if (mode != kModePassthru && mode != kModeHelp) {
    reserveFileDescriptors();
    mergeVCFHeaders();
  }
  VariantCallAlgo::init();
}

std::unique_ptr<Algo::Engine> DARAreded::newEngine(AlgoContext* threadContext, int) {
  return std::make_unique<Engine>(threadContext, this);
}

// The sizes follow the order of `inputs`, so entry i belongs to input i and a repeated path is
// listed again. A 64-bit long needs at most 20 characters, which fits the buffer.
void DARAreded::addProperties(RunProperties& properties) {
  std::vector<std::string>& sizes = properties["input file size"];
  for (const std::string& path : inputs) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(getFileSize(path.c_str())));
    sizes.push_back(text);
  }
  VariantCallAlgo::addProperties(properties);
}
