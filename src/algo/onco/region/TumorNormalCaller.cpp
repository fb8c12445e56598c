// TumorNormalCaller.cpp: the front end the haplotype-based tumor-normal
// callers share.
#include "algo/onco/region/TumorNormalCaller.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algo/OptionRows.h"
#include "algo/RunPart.h"
#include "algo/activeregion/HapBamWriter.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/InputHeaderSet.h"
#include "readdata/header/OutputHeader.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace onco {

// Takes a tumor-normal caller from its command line to its finished output files. At set-up the
// options are replayed in sorted order, the output word is taken and the sample columns are
// mapped; openOutputs then opens the VCF, the haplotype BAM and the area-info table. Each shard's
// result passes through processResult, which appends its parts to those outputs in call order, and
// close finishes them. The BAM writer and the area-info stream stay null when their paths are
// empty, and the later steps test for that instead of looking at the options again.
const char* const TumorNormalCaller::kAreaInfoHeader =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\t"
    "entropy\thap_cnt\tphase_span\n";

TumorNormalCaller::Result::~Result() = default;

TumorNormalCaller::TumorNormalCaller(AlgoContext* context, const std::string& name)
    : VariantCallAlgo(context, name) {}

// Defined here because the header only forward-declares HapBamWriter, and destroying its
// unique_ptr needs the full type. The stream is still set only if close did not get to it, for
// instance after a failed run; a write error at this point goes unreported.
TumorNormalCaller::~TumorNormalCaller() {
  if (areaInfo_ != nullptr) std::fclose(areaInfo_);
}

// Parses twice: a first pass over a copy of the option specs only collects the values by name,
// then a rebuilt command line goes through the real rows. Since std::map iterates in key order,
// "--b=1 --a=2 --b=3" is replayed as "--a=2 --b=3", or with both values of b, in their given
// order, if b is in everyValue.
int TumorNormalCaller::applyInNameOrder(OptionRows& rows, int argc, char** argv,
                                        std::initializer_list<const char*> everyValue) {
  OptionTable gather;
  for (const OptionSpec& spec : rows.table().specs()) gather.add(spec);
  std::map<std::string, std::vector<std::string>> given;
  int index = 0;
  for (int c; (c = gather.parse(argc, argv, &index)) != -1;) {
    if (c == '?') throw std::invalid_argument(name() + ": unknown option ");
    const OptionSpec& spec = gather.specs()[static_cast<std::size_t>(index)];
    given[spec.name].emplace_back(spec.hasArg != 0 && optarg != nullptr ? optarg : "");
  }
  // Saved before the second parse, which walks a different word list; the index returned must
  // refer to the caller's argv.
  const int first = optind;
  std::vector<std::string> words{argv[0]};
  for (auto& [option, values] : given) {
    const bool hasArg = rows.row(option.c_str()).spec.hasArg != 0;
    const bool all = std::any_of(everyValue.begin(), everyValue.end(),
                                 [&option](const char* o) { return option == o; });
    // An entry exists only once a value was added, so size() - 1 cannot wrap. With three values
    // the loop starts at 2 and replays just the last, or at 0 and replays all three.
    for (std::size_t i = all ? 0 : values.size() - 1; i < values.size(); ++i)
      words.push_back("--" + option + (hasArg ? "=" + values[i] : std::string()));
  }
  std::vector<char*> sorted;
  // The pointers are taken only after words is complete, since a growing vector would move its
  // strings and leave them dangling.
  for (std::string& w : words) sorted.push_back(w.data());
  sorted.push_back(nullptr);
  rows.parse(static_cast<int>(words.size()), sorted.data());
  return first;
}

// In a merge the words after the output are the parts: with first = 3 and argc = 6, argv[3] is the
// output and argv[4] and argv[5] are joined into it.
bool TumorNormalCaller::takeOutput(bool merge, int first, int argc, char** argv) {
  if (first >= argc) throw std::invalid_argument(name() + ": missing output file");
  if (argc - first > 1 && !merge) throw std::invalid_argument(name() + ": extra argument after output");
  outputPath = argv[first];
  noteOutput("output file", outputPath, IndexBeside::kVariants);
  if (!merge) return false;
  prepareMerge(context()->mode, argv + first + 1, argv + argc);
  return true;
}

void TumorNormalCaller::requireReferenceAndReads() const {
  const char* n = name().c_str();
  const AlgoContext* ctx = context();
  if (ctx->reference == nullptr && ctx->reads == nullptr)
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", n));
  if (ctx->reference == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", n));
  if (ctx->reads == nullptr) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", n));
}

void TumorNormalCaller::useSomaticRecords() {
  emitMode = kEmitVariant;
  for (const char* key : {"AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
                          "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
    removeInfoAnnotation(key);
}

std::unique_ptr<VCFCache> TumorNormalCaller::openResource(const std::string& path, bool checkContigs) const {
  auto cache = std::make_unique<VCFCache>(path);
  FAHandle* reference = context()->reference;
  if (!checkContigs || reference == nullptr) return cache;
  std::vector<Contig> contigs;
  ContigNameIndex names;
  reference->getContigs(contigs, names);
  // A resource whose records lie on none of the reference's contigs would
  // silently give nothing: refused like one whose contig lengths disagree.
  // One without records gives nothing because it holds nothing: it is read
  // as the empty resource it is.
  const std::vector<Contig> named = cache->getContigs();
  bool shared = named.empty();
  for (const Contig& c : named) shared = shared || names.count(c.name) > 0;
  if (!cache->checkContigs(contigs, names, false) || !shared)
    throw std::invalid_argument(name() + ": Contigs in vcf " + path + " are not compatible with reference");
  return cache;
}

// Every input sample starts at -1, meaning it has no output column. This also sizes the table that
// addSampleColumn indexes without a check, so it has to run first.
void TumorNormalCaller::clearSampleColumns() {
  samples.clear();
  inputIndexOfSample.clear();
  sampleOfInputIndex.assign(context()->reads->headerSet().samples().size(), -1);
}

// Keeps the two maps inverse to each other. The column number is the size before the push: if
// input sample 5 is added second, sampleOfInputIndex[5] becomes 1 and inputIndexOfSample[1]
// becomes 5.
void TumorNormalCaller::addSampleColumn(const std::string& sample, std::int32_t inputIndex) {
  sampleOfInputIndex[static_cast<std::size_t>(inputIndex)] = static_cast<std::int32_t>(samples.size());
  samples.push_back(sample);
  inputIndexOfSample.push_back(inputIndex);
  header.addSample(sample);
}

void TumorNormalCaller::makeHapBamWriter(const std::string& commandLine) {
  if (bamOutput_.empty()) return;
  OutputHeader bamHeader;
  bamHeader.inputSet = &context()->reads->headerSet();
  bamHeader.addProgram("kestrova-" + name(), commandLine, "");
  bamWriter_ = std::make_unique<activeregion::HapBamWriter>(context()->reads->headerSet(), bamHeader,
                                                            activeregion::HapBamWriter::Options{});
}

void TumorNormalCaller::openOutputs() {
  GenomeIndex::Param param;
  param.format = "vcf";
  param.fullIndex = context()->mode == kModeSharded;
  openWriter(param);
  // The merge thread writes it; its blocks are compressed on the pool,
  // where threads that ran out of shards help at the end of the run.
  if (bamWriter_ && part()) bamWriter_->describePart(part()->text());
  if (bamWriter_) bamWriter_->open(bamOutput_, context()->pool);
  // Opened here rather than at set-up: the run has checked by now that it is
  // none of its inputs.
  if (!areaInfoPath_.empty()) {
    areaInfo_ = openOutputStream(areaInfoPath_);
    // If writing the header fails, the stream stays in areaInfo_ and the destructor closes it.
    if (areaInfo_ == nullptr || std::fputs(kAreaInfoHeader, areaInfo_) < 0)
      throw std::runtime_error(name() + ": failed to create area info file.");
  }
}

void TumorNormalCaller::close() {
  VariantCallAlgo::close();
  if (bamWriter_ && bamWriter_->isOpen()) bamWriter_->close();
  // Closed here, not at exit, so that a tail that cannot be written fails the run.
  if (areaInfo_ != nullptr) {
    // The exchange clears the member before the error can throw, so the destructor does not close
    // the same stream a second time.
    if (const int error = closeOutputStream(std::exchange(areaInfo_, nullptr)))
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  areaInfoPath_.c_str(), std::strerror(error)));
  }
}

// Copies the part byte for byte, so a part must hold rows only: a header line in it would land in
// the middle of the table. The table must already be open, which processResult checks.
void TumorNormalCaller::appendAreaInfo(const std::string& part) {
  std::FILE* in = std::fopen(part.c_str(), "r");
  if (in == nullptr) {
    std::perror(part.c_str());
    throw std::runtime_error(name() + ": failed to open temp file");
  }
  char block[16384];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
    if (std::fwrite(block, 1, got, areaInfo_) != got) {
      // Taken before fclose, which may overwrite errno.
      const int error = errno;
      std::fclose(in);
      // The output failed, not the part: name the file the user gave.
      throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", name().c_str(),
                                                  areaInfoPath_.c_str(), std::strerror(error)));
    }
  }
  std::fclose(in);
  // Reached only after the copy loop ends without a write error; a failed write leaves the part on
  // disk.
  runFiles().removeOwnFile(part);
}

// The raw pointer borrows from result, which keeps ownership until the end, while inner is moved
// on to the base class. A null result or one of another type is ignored.
void TumorNormalCaller::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  auto* r = dynamic_cast<Result*>(result.get());
  if (r == nullptr) return;
  if (r->inner) VariantCallAlgo::processResult(shard, std::move(r->inner), algoIndex);
  if (bamWriter_ && !r->bamPath.empty()) bamWriter_->merge(r->bamPath);
  if (areaInfo_ != nullptr && !r->areaInfoPath.empty()) appendAreaInfo(r->areaInfoPath);
}

}  // namespace onco
