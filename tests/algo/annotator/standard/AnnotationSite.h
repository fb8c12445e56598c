// AnnotationSite.h: a site under annotation built in memory for the annotator
// tests: alleles, samples with genotype likelihoods, reads (as a pileup or as
// scored reads with likelihood rows), the reference window, and the record.
#pragma once
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

// Tests name only the fields of a read they care about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace annottest {

struct ReadSpec {
  int sample = 0;
  int pos = 0;
  std::string cigar = "10M";
  std::string seq;                  // as many 'A's as the CIGAR reads when empty
  std::vector<std::uint8_t> quals;  // 30 for every base when empty
  std::uint8_t mapq = 60;
  std::uint16_t flag = 0;
  std::int32_t matePos = -1;
  std::int32_t insertSize = 0;
  std::vector<double> row;  // likelihood row (REF first); empty: no scored entry
};

// Owns everything the context points at. Fill the public fields, call
// finish(), then annotate; `c` is ready after finish().
struct AnnotationSite {
  AlgoContext run;
  std::string refText = "A";
  std::vector<std::string> altTexts{"G"};
  Allele ref;
  std::vector<Allele> alts;
  std::vector<std::string> samples;
  std::vector<std::int32_t> identity;
  std::vector<GenotypeLikelihoods> gls;
  std::vector<ReadGroup> groups;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> pileup;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  AlleleCountResult acResult;
  std::vector<char> window;
  AnnotationContext c;
  VCFRecord record;
  bool usePileup = true;
  bool useReads = false;

  explicit AnnotationSite(int nSamples = 1) {
    run.shard.contig = "c1";
    groups.resize(static_cast<std::size_t>(nSamples));
    for (int i = 0; i < nSamples; ++i) {
      samples.push_back("s" + std::to_string(i));
      identity.push_back(i);
      groups[static_cast<std::size_t>(i)].sampleIndex = i;
      GenotypeLikelihoods g;
      g.gl = {-5, 0, -5};  // a confident 0/1
      gls.push_back(g);
    }
  }

  Read* addRead(ReadSpec s) {
    if (s.seq.empty()) {
      auto ops = bamtest::parseCigar(s.cigar);
      s.seq.assign(static_cast<std::size_t>(cigarQueryLength(ops.data(), static_cast<int>(ops.size()))), 'A');
    }
    auto b = bamtest::makeRecord("r" + std::to_string(owned.size()), s.pos, s.cigar, s.seq, s.flag, {}, s.quals);
    auto read = std::make_unique<BAMRead>(b.get(), &groups[static_cast<std::size_t>(s.sample)], false, 0);
    read->mapq = s.mapq;
    read->flag = s.flag;
    read->matePos = s.matePos;
    read->insertSize = s.insertSize;
    Read* r = read.get();
    owned.push_back(std::move(read));
    pileup.push_back(r);
    if (!s.row.empty()) {
      ReadClip clip;
      clip.read = r;
      clip.soff = 0;
      clip.eoff = r->len;
      clips.push_back(clip);
      rows.insert(rows.end(), s.row.begin(), s.row.end());
    }
    return r;
  }

  // Points the context at everything; `position` is 0-based, `windowStart`
  // the position of window[0].
  void finish(std::uint32_t position, int varType = 1, std::uint32_t windowStart = 0) {
    ref = Allele(refText.c_str(), static_cast<std::int32_t>(refText.size()));
    alts.clear();
    for (const std::string& t : altTexts) {
      Allele a;
      a.bases = t.c_str();
      a.length = static_cast<std::int32_t>(t.size());
      alts.push_back(a);
    }
    pileup.sort([](const Read* a, const Read* b) { return a->pos < b->pos; });
    c.position = position;
    c.ref = &ref;
    c.alts = &alts;
    c.qual = 100;
    c.genotypeLikelihoods = &gls;
    c.pileup = usePileup ? &pileup : nullptr;
    c.reads = useReads ? &clips : nullptr;
    // Scored reads with no rows are still scored reads (a non-null pointer).
    static const double kNoRows = 0;
    c.readLikelihoods = !useReads ? nullptr : rows.empty() ? &kNoRows : rows.data();
    c.alleleCountResult = &acResult;
    c.refStart = windowStart;
    c.refEnd = windowStart + static_cast<std::uint32_t>(window.size());
    c.refBases = &window;
    c.samples = &samples;
    c.inputIndexOfSample = &identity;
    c.sampleOfInputIndex = &identity;
    c.varType = varType;
    c.context = &run;
  }

  // Runs the genotype step, then the annotator.
  void annotate(const Annotator& a) {
    c.fillSite(record);
    c.fillGenotypes(record);
    a.annotate(record, c);
  }

  // The INFO values of a key joined by ","; "-" when the key is absent.
  std::string info(const std::string& key) const {
    auto it = record.info.find(key);
    if (it == record.info.end()) return "-";
    std::string out;
    for (const std::string& v : it->second) out += (out.empty() ? "" : ",") + v;
    return out;
  }

  std::string format(std::size_t sample, const std::string& key) const {
    auto values = record.getFormat(samples[sample], key);
    if (values.empty()) return "-";
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
    return out;
  }
};

// v with `digits` decimals, as the annotators write it.
inline std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// An annotator of class T with the given keys enabled, its header step run.
template <class T>
std::unique_ptr<T> makeAnnotator(std::initializer_list<const char*> info,
                                 std::initializer_list<const char*> format = {}, bool gvcf = false) {
  auto a = std::make_unique<T>(T::kKeys, gvcf);
  for (const char* k : info) a->infoKeys.insert(k);
  for (const char* k : format) a->formatKeys.insert(k);
  return a;
}

// The answers of the statistics oracle (stat_oracle.py, scipy and exact
// fractions) to one question per line, in one run.
inline std::vector<double> askOracle(const std::vector<std::string>& questions) {
  TempDir dir("stat_oracle");
  std::string text;
  for (const std::string& q : questions) text += q + "\n";
  const std::string in = dir.write("questions.txt", text);
  std::string out = commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                  "/algo/annotator/stat_oracle.py < " + in);
  std::vector<double> answers;
  for (std::size_t from = 0, at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
    answers.push_back(std::stod(out.substr(from, at - from)));
  if (answers.size() != questions.size()) throw std::runtime_error("the oracle answered " + out);
  return answers;
}

}  // namespace annottest
