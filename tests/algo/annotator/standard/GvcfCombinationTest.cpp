// GvcfCombinationTest.cpp: the raw values that the annotators write into the
// gVCF records of single samples, combined by the registered combiners and
// finished by the same annotators in joint calling, equal the values of the
// samples' reads annotated together.
#include <gtest/gtest.h>

#include <random>

#include "AnnotationSite.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/RawData.h"
#include "readdata/vcf/VCFHeader.h"

using namespace annottest;

namespace {

// Draws random reads for three samples over one site and annotates them twice. One pass sees all
// reads together; the other annotates each sample alone for gVCF output, merges the raw INFO
// values, copies SB and AD per sample, and lets the non-gVCF annotators finish a site that holds
// no reads. Both passes must print the same text for each of these keys.
const char* const kKeys[] = {"DP", "MQ", "AS_MQ", "QD", "MQ0", "FS", "SOR", "AS_FS", "AS_SOR",
                             "AS_MQRankSum", "AS_ReadPosRankSum", "AS_BaseQRankSum"};

// The registered annotators of kKeys, made for gVCF or other output.
std::vector<std::unique_ptr<Annotator>> annotators(bool gvcf) {
  // Keyed by builder, so keys that share a builder end up in one annotator's infoKeys.
  std::map<AnnotatorBuilder*, std::unique_ptr<Annotator>> chosen;
  for (const char* key : kKeys) {
    AnnotatorBuilder* b = chooseAnnotatorBuilder(annotationInfoRegistry(), key, nullptr);
    EXPECT_NE(b, nullptr) << key;
    if (b == nullptr) continue;
    auto& a = chosen[b];
    if (!a) a = b->create(gvcf);
    a->infoKeys.insert(key);
  }
  std::vector<std::unique_ptr<Annotator>> out;
  VCFHeader header;
  for (auto& [b, a] : chosen) {
    // Needs the complete infoKeys: for gVCF output this call can replace them with raw names, such
    // as AS_RAW_MQRankSum for AS_MQRankSum.
    a->addHeaderLines(header);
    out.push_back(std::move(a));
  }
  return out;
}

struct SampleRead {
  int sample;
  bool reverse;
  int allele;  // 0 REF, 1 G, 2 T
  std::uint8_t mapq, qual;
  int pos;
};

// With onlySample -1 all reads are kept; otherwise one sample's reads are kept and renumbered 0,
// since that site has a single sample.
void addReads(AnnotationSite& site, const std::vector<SampleRead>& reads, int onlySample) {
  site.altTexts = {"G", "T"};
  site.usePileup = false;
  site.useReads = true;
  for (const SampleRead& s : reads) {
    if (onlySample >= 0 && s.sample != onlySample) continue;
    ReadSpec r;
    r.sample = onlySample >= 0 ? 0 : s.sample;
    r.cigar = "30M";
    r.pos = s.pos;
    r.seq.assign(30, 'A');
    // The site is at 20 and pos runs from 0 to 20, so the offset stays within the 30 bases: pos 5
    // gives offset 15.
    r.seq[static_cast<std::size_t>(20 - s.pos)] = "AGT"[s.allele];
    r.quals.assign(30, 30);
    r.quals[static_cast<std::size_t>(20 - s.pos)] = s.qual;
    r.mapq = s.mapq;
    r.flag = s.reverse ? 0x10 : 0;
    r.row = {-4, -4, -4};
    r.row[static_cast<std::size_t>(s.allele)] = 0;
    site.addRead(r);
  }
  // Six diploid genotypes of REF, G and T; index 1 is 0/1, so the call does not depend on the
  // reads drawn.
  for (GenotypeLikelihoods& g : site.gls) g.gl = {-9, 0, -9, -9, -9, -9};
  site.finish(20);
}

}  // namespace

TEST(GvcfCombinationTest, RawValuesOfSamplesAddUpToTheJointValues) {
  std::mt19937 rng(23);
  std::vector<SampleRead> reads;
  for (int i = 0; i < 150; ++i) {
    const int allele = rng() % 5 < 3 ? 0 : rng() % 3 == 0 ? 2 : 1;
    // Braced initializers are evaluated left to right, which keeps the draws reproducible for the
    // fixed seed.
    reads.push_back({static_cast<int>(rng() % 3), rng() % 3 == 0, allele,
                     static_cast<std::uint8_t>(rng() % 5 == 0 ? 0 : 20 + rng() % 41),
                     static_cast<std::uint8_t>(10 + rng() % 30), static_cast<int>(rng() % 21)});
  }
  // All samples at once, to a VCF.
  auto direct = annotators(false);
  AnnotationSite all(3);
  addReads(all, reads, -1);
  all.c.fillSite(all.record);
  all.c.fillGenotypes(all.record);
  for (const auto& a : direct) a->annotate(all.record, all.c);

  // Each sample alone, to a gVCF; INFO values combined by their builders'
  // combiners, FORMAT values kept per sample.
  auto raw = annotators(true);
  std::map<std::string, std::unique_ptr<Annotator::RawData>> combined;
  // Gets no reads, so its values can come only from the record filled below.
  AnnotationSite joint(3);
  joint.altTexts = {"G", "T"};
  joint.usePileup = false;
  for (GenotypeLikelihoods& g : joint.gls) g.gl = {-9, 0, -9, -9, -9, -9};
  joint.finish(20);
  for (int s = 0; s < 3; ++s) {
    AnnotationSite one(1);
    addReads(one, reads, s);
    one.c.fillSite(one.record);
    one.c.fillGenotypes(one.record);
    for (const auto& a : raw) a->annotate(one.record, one.c);
    EXPECT_EQ(one.info("MQ"), "-");
    EXPECT_NE(one.info("RAW_MQ"), "-");
    for (const auto& [key, values] : one.record.info) {
      auto& c = combined[key];
      if (!c) c = chooseAnnotatorBuilder(annotationInfoRegistry(), key, nullptr)->newRawData(key);
      if (!c) {  // not combined: recomputed in joint calling
        // Removes the empty slot that combined[key] created, which the format loop would otherwise
        // dereference; c dangles from here on.
        combined.erase(key);
        continue;
      }
      // The allele map is the identity because every sample lists the same REF, G and T.
      ASSERT_TRUE(c->accumulate({0, 1, 2}, values.front().data(), values.front().size())) << key;
    }
    for (const char* key : {"SB", "AD"})
      joint.record.samples[joint.samples[static_cast<std::size_t>(s)]][key] = one.record.getFormat("s0", key);
  }
  EXPECT_EQ(combined.count("QD"), 0u);
  EXPECT_EQ(combined.count("RAW_MQ"), 1u);
  for (const auto& [key, c] : combined) {
    std::string k, v;
    ASSERT_TRUE(c->format(k, v));
    joint.record.info[k] = {v};
  }
  joint.c.fillSite(joint.record);
  joint.c.fillGenotypes(joint.record);
  for (const auto& a : direct) a->annotate(joint.record, joint.c);

  for (const char* key : {"DP", "MQ", "AS_MQ", "MQ0", "FS", "SOR", "AS_FS", "AS_SOR", "AS_MQRankSum",
                          "AS_ReadPosRankSum", "AS_BaseQRankSum", "QD"}) {
    // Without this check, a key missing from both sites would compare equal as "-".
    EXPECT_NE(all.info(key), "-") << key;
    EXPECT_EQ(joint.info(key), all.info(key)) << key;
  }
  for (const char* key : {"RAW_MQ", "AS_RAW_MQ", "AS_SB_TABLE", "AS_RAW_MQRankSum"})
    EXPECT_EQ(joint.info(key), "-") << key;
}
