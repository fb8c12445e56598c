// ZIdedaSite.h: a site of the tumor-normal annotator family built in memory:
// reads with their CIGARs, qualities, status words and likelihood rows, the
// position's longest REF and event alleles, and the record to annotate.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/annotators/AnnotationContextZIdeda.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace zsite {

// These index `groups` and `columnOfInput`, and are the values stored in `inputOfColumn`, so the
// three must keep the same order.
inline constexpr int kTumor = 0;  // input sample indices
inline constexpr int kNormal = 1;

// One read: 100 bases at 40 ("100M") by default, so the site at 50 is its
// query offset 10.
struct ReadSpec {
  int sample = kTumor;
  // Needs one value for REF and one per ALT: two ALTs take a row of three. Rows are joined end to
  // end without a length check, so all reads of a site must use the same count.
  std::vector<double> row{-3, 0};  // REF first
  std::uint16_t flag = 0;
  std::uint8_t mapq = 60;
  int pos = 40;
  std::string cigar = "100M";
  std::vector<std::uint8_t> quals;  // 30 each unless given
  std::uint32_t status = 0x80 | 0x47;
  int matePos = -1;
  int insertSize = 0;
  int soff = 0, eoff = -1;  // clip; eoff -1: the read's length
};

// Owns everything the context points at: add reads, finish(), annotate.
struct ZIdedaSite {
  AlgoContext run;
  std::string refText = "A";               // the record's REF
  std::vector<std::string> altTexts{"G"};  // the record's ALTs
  std::string longestRefText;              // "": refText
  // When given, it needs at least as many entries as `altTexts`, because finish() reads both with
  // the same index.
  std::vector<std::string> eventAltTexts;  // per ALT; empty: altTexts
  int calledAlt = 0;
  std::uint32_t position = 50;
  std::string window = std::string(200, 'T');  // reference from 0
  // Columns follow input order here, so both index maps are the identity.
  std::vector<std::string> samples{"T", "N"};
  std::vector<std::int32_t> inputOfColumn{kTumor, kNormal};
  std::vector<std::int32_t> columnOfInput{0, 1};
  std::vector<ReadGroup> groups = std::vector<ReadGroup>(2);
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  std::vector<std::uint32_t> status;
  std::vector<char> refBases;
  bool useReads = true;

  Allele ref, longestRef;
  std::vector<Allele> alts;
  std::vector<std::pair<Allele, Allele>> events;
  onco_annotation::AnnotationContextZIdeda c;
  VCFRecord record;

  ZIdedaSite() {
    run.shard.contig = "c1";
    groups[kTumor].sampleIndex = kTumor;
    groups[kNormal].sampleIndex = kNormal;
  }

  // Appends to `clips`, `rows`, `status`, `owned` and `records` together, so entry i of each
  // belongs to read i.
  void add(const ReadSpec& s) {
    int len = 0;
    for (std::uint32_t op : bamtest::parseCigar(s.cigar)) {
      const int code = static_cast<int>(op & 15);
      // A packed CIGAR operation holds its code in the low 4 bits and its length above them. Only
      // M, I, S, = and X use up read bases, so "10M2D5I" gives 15, not 17.
      if (code == 0 || code == 1 || code == 4 || code == 7 || code == 8) len += static_cast<int>(op >> 4);
    }
    std::vector<std::uint8_t> quals = s.quals;
    if (quals.empty()) quals.assign(static_cast<std::size_t>(len), 30);
    // The bases are T whatever allele the read stands for; its support is expressed by the
    // likelihood row alone.
    auto b = bamtest::makeRecord("r" + std::to_string(owned.size()), s.pos, s.cigar,
                                 std::string(static_cast<std::size_t>(len), 'T'), s.flag, {}, quals);
    auto read = std::make_unique<BAMRead>(b.get(), &groups[static_cast<std::size_t>(s.sample)], false, 0);
    read->mapq = s.mapq;
    read->flag = s.flag;
    read->matePos = s.matePos;
    read->insertSize = s.insertSize;
    ReadClip clip;
    // The clip holds a raw pointer. The read is on the heap, so its address survives the move into
    // `owned` and any growth of that vector.
    clip.read = read.get();
    clip.soff = s.soff;
    clip.eoff = s.eoff < 0 ? read->len : s.eoff;
    clips.push_back(clip);
    rows.insert(rows.end(), s.row.begin(), s.row.end());
    status.push_back(s.status);
    owned.push_back(std::move(read));
    records.push_back(std::move(b));
  }

  // Call once, after the fields are set and every read is added. The context receives pointers
  // into this object, so a later add() may reallocate `rows` under it, and the site must stay
  // where it is. `record.alts` is appended to, not cleared.
  void finish(bool tumorOnly = false) {
    ref = Allele(refText.c_str(), static_cast<std::int32_t>(refText.size()));
    if (longestRefText.empty()) longestRefText = refText;
    longestRef = Allele(longestRefText.c_str(), static_cast<std::int32_t>(longestRefText.size()));
    if (eventAltTexts.empty()) eventAltTexts = altTexts;
    alts.clear();
    events.clear();
    for (std::size_t j = 0; j < altTexts.size(); ++j) {
      Allele a;
      a.bases = altTexts[j].c_str();
      // Only the called ALT keeps its length. With ALTs "G" and "C" and `calledAlt` 1, the lengths
      // are 0 and 1; the record below still gets both in full.
      a.length = static_cast<int>(j) == calledAlt ? static_cast<std::int32_t>(altTexts[j].size()) : 0;
      alts.push_back(a);
      Allele e;
      e.bases = eventAltTexts[j].c_str();
      e.length = static_cast<std::int32_t>(eventAltTexts[j].size());
      events.emplace_back(longestRef, e);
    }
    record.ref = ref;
    for (const std::string& t : altTexts) record.alts.push_back(Allele(t.c_str(), static_cast<std::int32_t>(t.size())));
    if (tumorOnly) {
      samples = {"T"};
      inputOfColumn = {kTumor};
      // The normal input now has no column, which -1 marks.
      columnOfInput = {0, -1};
    }
    refBases.assign(window.begin(), window.end());
    c.position = position;
    c.ref = &ref;
    c.alts = &alts;
    // Computed from `alts` after the uncalled ones were given length 0, not from the record's
    // ALTs.
    c.varType = getVarType(ref, alts);
    c.reads = useReads ? &clips : nullptr;
    c.readLikelihoods = rows.empty() ? nullptr : rows.data();
    // The window starts at 0, so a contig position is also its index in `refBases`.
    c.refStart = 0;
    c.refEnd = static_cast<std::uint32_t>(refBases.size());
    c.refBases = &refBases;
    c.samples = &samples;
    c.inputIndexOfSample = &inputOfColumn;
    c.sampleOfInputIndex = &columnOfInput;
    c.context = &run;
    c.tumorSample = kTumor;
    c.normalSample = tumorOnly ? -1 : kNormal;
    c.longestRef = &longestRef;
    c.eventRefs = &events;
    c.readStatus = &status;
    c.calledAlt = calledAlt;
  }

  // A key's values joined by ","; "-" when absent.
  std::string format(const std::string& sample, const std::string& key) const {
    return joined(record.getFormat(sample, key));
  }
  std::string info(const std::string& key) const {
    auto it = record.info.find(key);
    // A key present without values reads "flag", which tells it apart from an absent one.
    return it == record.info.end() ? "-" : (it->second.empty() ? "flag" : joined(it->second));
  }
  static std::string joined(const std::vector<std::string>& values) {
    if (values.empty()) return "-";
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
    return out;
  }

 private:
  std::vector<bamtest::RecordPtr> records;
};

// An annotator of class T with every key of its table enabled.
template <class T>
std::unique_ptr<Annotator> makeAnnotator() {
  auto a = std::make_unique<T>(T::kKeys, false);
  // The table ends at the entry whose id is null.
  for (const AnnotationDescriptor* d = T::kKeys; d->id != nullptr; ++d)
    (d->kind == AnnotationDescriptor::kInfo ? a->infoKeys : a->formatKeys).insert(d->id);
  return a;
}

}  // namespace zsite
