// TumorNormalSite.h: a tumor-normal site under annotation built in memory:
// ALTs, the two samples (columns ordered by name, so a column is not its
// input sample), scored reads with their likelihood rows, and the record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/annotators/AnnotationContextMutect2.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace tnsite {

inline constexpr int kTumor = 0;   // input sample indices
inline constexpr int kNormal = 1;

// Owns everything the context points at: add reads, finish(), annotate.
struct TumorNormalSite {
  AlgoContext run;
  std::string refText = "A";
  std::vector<std::string> altTexts{"G"};  // "" is an ALT that failed
  Allele ref;
  std::vector<Allele> alts;
  // Columns: "N" (the normal, input 1) before "T" (the tumor, input 0).
  std::vector<std::string> samples{"N", "T"};
  std::vector<std::int32_t> inputOfColumn{kNormal, kTumor};
  std::vector<std::int32_t> columnOfInput{1, 0};
  std::vector<ReadGroup> groups = std::vector<ReadGroup>(2);
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<char> window = std::vector<char>(40, 'A');
  bool useReads = true;
  onco_annotation::AnnotationContextMutect2 c;
  VCFRecord record;

  TumorNormalSite() {
    run.shard.contig = "c1";
    groups[kTumor].sampleIndex = kTumor;
    groups[kNormal].sampleIndex = kNormal;
  }

  // One scored read of `sample` with likelihood row `row` (REF first).
  void add(int sample, std::vector<double> row, std::uint16_t flag = 0, std::uint8_t mapq = 60) {
    auto b = bamtest::makeRecord("r" + std::to_string(owned.size()), 5, "10M", std::string(10, 'A'), flag);
    auto read = std::make_unique<BAMRead>(b.get(), &groups[static_cast<std::size_t>(sample)], false, 0);
    read->mapq = mapq;
    read->flag = flag;
    ReadClip clip;
    clip.read = read.get();
    clip.eoff = read->len;
    clips.push_back(clip);
    rows.insert(rows.end(), row.begin(), row.end());
    owned.push_back(std::move(read));
  }

  void finish(bool tumorOnly = false) {
    ref = Allele(refText.c_str(), static_cast<std::int32_t>(refText.size()));
    alts.clear();
    for (const std::string& t : altTexts) {
      Allele a;
      a.bases = t.c_str();
      a.length = static_cast<std::int32_t>(t.size());
      alts.push_back(a);
    }
    if (tumorOnly) {
      samples = {"T"};
      inputOfColumn = {kTumor};
      columnOfInput = {0, -1};
    }
    c.position = 10;
    c.ref = &ref;
    c.alts = &alts;
    c.varType = getVarType(ref, alts);
    c.reads = useReads ? &clips : nullptr;
    c.readLikelihoods = rows.empty() ? nullptr : rows.data();
    c.refStart = 0;
    c.refEnd = static_cast<std::uint32_t>(window.size());
    c.refBases = &window;
    c.samples = &samples;
    c.inputIndexOfSample = &inputOfColumn;
    c.sampleOfInputIndex = &columnOfInput;
    c.context = &run;
    c.tumorSample = kTumor;
    c.normalSample = tumorOnly ? -1 : kNormal;
  }

  // A key's values joined by ","; "-" when absent.
  std::string format(const std::string& sample, const std::string& key) const {
    return joined(record.getFormat(sample, key));
  }
  std::string info(const std::string& key) const {
    auto it = record.info.find(key);
    return it == record.info.end() ? "-" : joined(it->second);
  }
  static std::string joined(const std::vector<std::string>& values) {
    if (values.empty()) return "-";
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
    return out;
  }
};

// An annotator of class T with every key of its table enabled.
template <class T>
std::unique_ptr<Annotator> makeAnnotator() {
  auto a = std::make_unique<T>(T::kKeys, false);
  for (const AnnotationDescriptor* d = T::kKeys; d->id != nullptr; ++d)
    (d->kind == AnnotationDescriptor::kInfo ? a->infoKeys : a->formatKeys).insert(d->id);
  return a;
}

}  // namespace tnsite
