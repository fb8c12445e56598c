// TestAnnotators.cpp: annotators registered only in the test builds: the
// allele counts of the called genotypes for the test caller (its own builder,
// over any general one of those keys), the raw genotype likelihoods, one key
// with a general and a caller-specific builder, and one key with only the
// latter.
#include <cstdio>
#include <memory>
#include <type_traits>

#include "PileupTestCaller.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

const AnnotationDescriptor kCountKeys[] = {
    {AnnotationDescriptor::kInfo, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {AnnotationDescriptor::kInfo, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {AnnotationDescriptor::kInfo, "AF", "A", "Float",
     "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// AN, AC and AF from the genotypes that fillGenotypes called.
class CallCountAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& c) const override {
    const std::size_t nAlleles = c.alts->size() + 1;
    std::vector<std::int64_t> ac(nAlleles, 0);
    std::int64_t an = 0;
    for (const std::vector<std::int32_t>& g : c.genotypes) {
      for (std::size_t a = 0; a < g.size(); ++a) {
        ac[a] += g[a];
        an += g[a];
      }
    }
    std::int32_t an32 = static_cast<std::int32_t>(an);
    setInfoInt(record, "AN", &an32);
    for (std::size_t a = 1; a < nAlleles; ++a) {
      if ((*c.alts)[a - 1].length == 0) continue;
      setInfo(record, "AC", "%lld", static_cast<long long>(ac[a]));
      if (an > 0) setInfo(record, "AF", "%g", static_cast<double>(ac[a]) / static_cast<double>(an));
    }
  }
};

const AnnotationDescriptor kLikelihoodKeys[] = {
    {AnnotationDescriptor::kFormat, "TGL", "G", "Float", "\"Genotype log10 likelihoods as computed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The genotype likelihoods of the called samples, in full precision.
class LikelihoodAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& c) const override {
    if (!isFormatEnabled("TGL")) return;
    const int nAlts = static_cast<int>(c.alts->size());
    for (std::size_t s = 0; s < c.samples->size(); ++s) {
      const GenotypeLikelihoods& g = (*c.genotypeLikelihoods)[s];
      if (g.gl.empty()) continue;
      // The genotypes of the record's alleles: those using a dropped ALT go.
      for (GenotypeIndex gi(nAlts, g.ploidy); gi.index >= 0; gi.next()) {
        bool dropped = false;
        for (int a = 1; a <= nAlts; ++a) dropped |= gi.counts[a] > 0 && (*c.alts)[a - 1].length == 0;
        if (!dropped) record.addFormat((*c.samples)[s], "TGL", "%.17g", g.gl[gi.index]);
      }
    }
  }
  static std::unique_ptr<RawData> newRawData(const std::string& key) { return newMedianRawData(key); }
};

const AnnotationDescriptor kProbeKeys[] = {
    {AnnotationDescriptor::kInfo, "TPRIO", "1", "String", "\"Which builder made the annotator\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The caller-specific builder has one key of its own, which no general
// builder serves.
const AnnotationDescriptor kSpecificProbeKeys[] = {
    {AnnotationDescriptor::kInfo, "TPRIO", "1", "String", "\"Which builder made the annotator\""},
    {AnnotationDescriptor::kInfo, "TSPECIFIC", "0", "Flag", "\"Made by the test caller's own builder\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

template <int kSpecific>
class ProbeAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext&) const override {
    setInfo(record, "TPRIO", "%s", kSpecific ? "specific" : "general");
  }
};

AlgoSpecificAnnotatorBuilder<CallCountAnnotator, PileupTestCaller> callCountBuilder(kCountKeys);
TemplateAnnotatorBuilder<LikelihoodAnnotator> likelihoodBuilder(kLikelihoodKeys);
TemplateAnnotatorBuilder<ProbeAnnotator<0>> generalProbeBuilder(kProbeKeys);
AlgoSpecificAnnotatorBuilder<ProbeAnnotator<1>, PileupTestCaller> specificProbeBuilder(kSpecificProbeKeys);
// Static builders with destructors of their own would add exit handlers.
static_assert(std::is_trivially_destructible_v<AlgoSpecificAnnotatorBuilder<CallCountAnnotator, PileupTestCaller>>);

}  // namespace
