// FeatureGraphAssemblerTest.cpp: features from reads, soft-clip placement,
// scaffolds and colors, color haplotypes, and planted haplotypes recovered
// from simulated reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SWPairs.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/local/LocalAssemblyTestUtil.h"
#include "readdata/reads/ClipTestUtil.h"

namespace {

using asmtest::Reads;

std::string alleles(const Feature& f) {
  std::string s;
  for (const FeatureAllele& a : f.alleles) s += (a.bases.empty() ? "-" : a.bases) + ":" + std::to_string(a.count) + " ";
  return s;
}

}  // namespace

TEST(FeatureGraphTest, AddAllele) {
  Feature f;
  f.addAllele("A", 3);
  f.addAllele("A");
  f.addAllele("");
  EXPECT_EQ(alleles(f), "A:4 -:1 ");
  EXPECT_EQ(f.depth, 3);
}

TEST(FeatureGraphTest, CollectFeatures) {
  FeatureGraphParams params;
  params.min_read_len = 1;
  FeatureGraphAssembler fg(&params, 0);
  const std::string ref = "ACGTACGTAC";  // window 100..110
  Reads reads;
  // A base at the quality threshold is not counted; the one after it starts anew.
  reads.add(100, "4M", "ACGT", {30, 15, 16, 30});
  // A deletion of three bases: an empty allele at each.
  reads.add(101, "1M3D2M", "CAC");
  // T, then AG inserted, then a low-quality G: T, and AGG at the next position.
  reads.add(102, "2M2I2M", "GTAGGC", {30, 30, 30, 30, 2, 30});
  // An insertion at the window's end ends the walk.
  reads.add(108, "2M3I", "ACTTT");
  // A read the callers skip, and one below the mapping quality.
  Read* skipped = reads.add(100, "4M", "TTTT");
  skipped->status = 1;
  Read* lowMapq = reads.add(100, "4M", "TTTT");
  lowMapq->mapq = 5;
  std::vector<Feature> features;
  SoftClipTable clips;
  fg.collectFeatures(100, 110, reads.clips, ref.data(), features, clips);
  ASSERT_EQ(features.size(), 10u);
  const char* want[] = {"A:1 ", "C:1 ", "G:2 -:1 ", "T:2 -:1 ", "-:1 AGG:1 ",
                        "A:1 C:1 ", "C:1 ", "", "A:1 ", "C:1 "};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(alleles(features[i]), want[i]) << 100 + i;
    EXPECT_EQ(features[i].pos, 100 + i);
    EXPECT_EQ(features[i].refBase, ref[i]);
  }
  // Filtering: support and ratio per allele; one kept reference base is dropped,
  // a kept deletion alone is a single feature.
  params.fg_min_snp_support = 1;
  params.fg_min_indel_support = 1;
  std::vector<Feature> multi, single;
  fg.filterFeatures(features, multi, single);
  std::vector<int32_t> multiPos, singlePos;
  for (const Feature& f : multi) multiPos.push_back(f.pos);
  for (const Feature& f : single) singlePos.push_back(f.pos);
  EXPECT_EQ(multiPos, (std::vector<int32_t>{102, 103, 104, 105}));
  EXPECT_EQ(singlePos, std::vector<int32_t>{106});  // C where the reference has G
  EXPECT_EQ(multi[0].depth, 3 + 2);  // the old depth plus the kept alleles
  params.fg_min_snp_support = 2;
  multi.clear(), single.clear();
  fg.filterFeatures(features, multi, single);
  multiPos.clear(), singlePos.clear();
  for (const Feature& f : multi) multiPos.push_back(f.pos);
  for (const Feature& f : single) singlePos.push_back(f.pos);
  EXPECT_EQ(multiPos, (std::vector<int32_t>{102, 103, 104}));
  EXPECT_TRUE(singlePos.empty());
  std::vector<Feature> handMade(3);
  handMade[0].pos = 1, handMade[0].refBase = 'A', handMade[0].addAllele("A", 5);
  handMade[1].pos = 2, handMade[1].refBase = 'C', handMade[1].addAllele("", 5);
  handMade[2].pos = 3, handMade[2].refBase = 'G', handMade[2].addAllele("T", 5), handMade[2].addAllele("G", 1);
  multi.clear(), single.clear();
  fg.filterFeatures(handMade, multi, single);
  EXPECT_TRUE(multi.empty());
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[0].pos, 2);
  EXPECT_EQ(alleles(single[1]), "T:5 ");
}

TEST(FeatureGraphTest, SoftClipsCollectedAndPlaced) {
  FeatureGraphParams params;
  params.min_read_len = 1;
  params.fg_extend_softclip_thresh = 0;
  FeatureGraphAssembler fg(&params, 0);
  //                  100       110       120
  const std::string ref = "TTGACCGATCAGGTACGTTAGCATGACCTA";
  Reads reads;
  // Leading clips TCAG and AG before an alignment starting at 112: stored
  // reversed as GACT and GA, merged into one placement of two reads.
  reads.add(112, "4S6M", "TCAGGTACGT");
  reads.add(112, "2S6M", "AGGTACGT");
  // Trailing clips TA and TAGC after an alignment ending at 118; AT does not merge.
  reads.add(110, "8M2S", "AGGTACGTTA");
  reads.add(110, "8M4S", "AGGTACGTTAGC");
  reads.add(110, "8M2S", "AGGTACGTAT");
  reads.sort();
  std::vector<Feature> features;
  SoftClipTable clips;
  fg.collectFeatures(100, 130, reads.clips, ref.data(), features, clips);
  std::vector<std::string> leading, trailing;
  for (const auto& [seq, rs] : clips[12].leading) leading.push_back(seq + "/" + std::to_string(rs.size()));
  for (const auto& [seq, rs] : clips[18].trailing) trailing.push_back(seq + "/" + std::to_string(rs.size()));
  EXPECT_EQ(leading, (std::vector<std::string>{"GACT/1", "GA/1"}));
  EXPECT_EQ(trailing, (std::vector<std::string>{"TAGC/1", "AT/1", "TA/1"}));
  std::vector<ClipPlacementSlot> placements;
  fg.extendSoftClips(100, 130, ref.data(), clips, features, placements);
  ASSERT_EQ(placements[12].leading.size(), 1u);
  const ClipPlacement& lead = placements[12].leading[0];
  EXPECT_EQ(lead.seq, "GACT");
  EXPECT_EQ(lead.reads.size(), 2u);
  std::string placed;
  for (const PlacedAllele& a : lead.alleles) placed += std::to_string(a.pos) + a.bases + " ";
  EXPECT_EQ(placed, "108T 109C 110A 111G ");
  EXPECT_EQ(alleles(features[8]), "T:2 ");  // weighted by the placement's reads
  ASSERT_EQ(placements[18].trailing.size(), 2u);
  EXPECT_EQ(placements[18].trailing[0].seq, "TAGC");
  EXPECT_EQ(placements[18].trailing[0].reads.size(), 2u);
  EXPECT_EQ(placements[18].trailing[1].seq, "AT");
}

namespace {

Feature feature(int32_t pos, char refBase, std::vector<std::pair<std::string, int32_t>> alleles) {
  Feature f;
  f.pos = pos, f.refBase = refBase;
  for (auto& [bases, count] : alleles) f.addAllele(bases, count);
  return f;
}

std::vector<std::string> colorTexts(const std::vector<Color>& colors) {
  std::vector<std::string> out;
  for (const Color& c : colors) {
    std::string s;
    for (int32_t a : c.alleles) s += std::to_string(a) + ",";
    out.push_back(s + std::to_string(static_cast<int>(c.score)));
  }
  return out;
}

}  // namespace

TEST(FeatureGraphTest, Colors) {
  FeatureGraphParams params;
  FeatureGraphAssembler fg(&params, 0);
  const std::vector<Feature> multi = {feature(10, 'A', {{"A", 3}, {"C", 3}}), feature(20, 'A', {{"A", 3}, {"G", 3}}),
                                      feature(30, 'A', {{"A", 3}, {"T", 3}})};
  auto colors = [&](std::vector<std::pair<AlleleVector, int32_t>> scaffolds) {
    ScaffoldCounter counter;
    for (auto& [v, n] : scaffolds) counter[v] = n;
    return colorTexts(fg.colorScaffolds(counter, multi, "chr1"));
  };
  // Agreeing at their shared index, two scaffolds make one color.
  EXPECT_EQ(colors({{{0, 1, -1}, 1}, {{-1, 1, 0}, 1}}), std::vector<std::string>{"0,1,0,2"});
  EXPECT_EQ(colors({{{0, 0, 0}, 3}, {{1, 1, 1}, 2}}), (std::vector<std::string>{"0,0,0,3", "1,1,1,2"}));
  // A scaffold joins the best color it does not conflict with.
  EXPECT_EQ(colors({{{0, 0, 0}, 5}, {{1, -1, -1}, 2}, {{-1, 1, -1}, 2}}),
            (std::vector<std::string>{"0,0,0,5", "1,1,1,4"}));
  // No shared index: the highest-scoring color; an unset entry is filled with
  // the last kept allele of its feature.
  EXPECT_EQ(colors({{{0, -1, -1}, 3}, {{-1, -1, 0}, 1}}), std::vector<std::string>{"0,1,0,4"});
  params.fg_max_haplotype = 1;
  EXPECT_EQ(colors({{{0, 0, 0}, 3}, {{1, 1, 1}, 2}}), std::vector<std::string>{"0,0,0,3"});
  params.fg_max_haplotype = 0;
  EXPECT_TRUE(colors({{{0, 0, 0}, 3}, {{1, 1, 1}, 2}}).empty());
  params.fg_max_haplotype = -1;
  EXPECT_EQ(colors({{{0, 0, 0}, 3}, {{1, 1, 1}, 2}}).size(), 2u);
  EXPECT_EQ(scaffoldToString({0, -1, 1}, {feature(10, 'A', {{"A", 1}}), feature(20, 'A', {{"A", 1}}),
                                          feature(30, 'A', {{"A", 1}, {"", 1}})}),
            "0:10_A+2:30_-+");
}

TEST(FeatureGraphTest, BuildHaplotype) {
  FeatureGraphParams params;
  params.realign_cigar = false;
  FeatureGraphAssembler fg(&params, 0);
  const char* ref = "ACGTA";
  struct Case {
    std::vector<Feature> multi;
    AlleleVector color;
    std::vector<Feature> single;
    const char* bases;
    const char* cigar;
    bool isRef;
  };
  const Case cases[] = {
      {{}, {}, {}, "ACGTA", "5M", true},
      {{}, {}, {feature(102, 'G', {{"", 4}})}, "ACTA", "2M1D2M", false},
      {{feature(102, 'G', {{"G", 2}, {"TTG", 2}})}, {1}, {}, "ACTTGTA", "2M2I3M", false},
      {{feature(101, 'C', {{"C", 2}, {"T", 2}})}, {1}, {feature(103, 'T', {{"G", 3}})}, "ATGGA", "5M", false},
      {{feature(101, 'C', {{"C", 2}, {"T", 2}})}, {-1}, {}, "ACGTA", "5M", true},
      {{feature(101, 'C', {{"C", 2}, {"T", 2}}), feature(103, 'T', {{"A", 2}, {"T", 2}})}, {0, 1}, {}, "ACGTA", "5M",
       true},
  };
  for (const Case& c : cases) {
    auto h = fg.buildHaplotype(c.multi, c.color, c.single, 100, 105, ref);
    EXPECT_EQ(std::string(h->bases, h->len), c.bases);
    EXPECT_EQ(cigarElementsToString(h->cigar), c.cigar) << c.bases;
    EXPECT_EQ(h->isRef, c.isRef) << c.bases;
    EXPECT_EQ(h->score, 0);
  }
  EXPECT_THROW(fg.buildHaplotype({feature(102, 'G', {{"G", 2}, {"T", 2}})}, {1}, {feature(102, 'G', {{"A", 2}})}, 100,
                                 105, ref),
               std::runtime_error);
  // A haplotype the realignment refuses keeps the CIGAR built from its alleles.
  params.realign_cigar = true;
  const std::string allele = std::string(24, 'N') + "A";
  auto h = fg.buildHaplotype({feature(100, 'A', {{"A", 2}, {allele, 2}})}, {1}, {}, 100, 105, ref);
  std::vector<uint32_t> raw;
  EXPECT_FALSE(computeHaplotypeCigar(ref, 5, h->bases, static_cast<int32_t>(h->len), raw));
  EXPECT_EQ(cigarElementsToString(h->cigar), "24I5M");
}

TEST(FeatureGraphTest, AssembleSmallRegions) {
  FeatureGraphParams params;
  params.min_read_len = 1;
  const std::string ref = "ACGTACGTACGTTGCA";
  Haplotype refHap;
  refHap.bases = const_cast<char*>(ref.data());
  refHap.len = ref.size();
  refHap.loc = {200, 216, "chr2"};
  refHap.isRef = true;
  refHap.cigar = parseCigar("16M");
  // No usable read: the reference alone.
  {
    FeatureGraphAssembler fg(&params, 0);
    AssemblyResultSet set;
    testing::internal::CaptureStderr();
    fg.assemble(refHap, {}, set);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(set.getHaplotypeCount(), 1);
    EXPECT_TRUE(set.haplotypes[0]->isRef);
    EXPECT_EQ(set.refHaplotype, set.haplotypes[0].get());
  }
  // One multi-allele feature of the reference base and one other: the
  // reference and one haplotype of score 0. A leading clip of an alignment
  // that starts at the window's end is skipped.
  Reads reads;
  reads.add(200, "16M", ref);
  reads.add(200, "16M", ref);
  std::string alt = ref;
  alt[5] = 'G';
  reads.add(200, "16M", alt);
  reads.add(200, "16M", alt);
  reads.add(216, "4S6M", "ACGTACGTAC");
  reads.sort();
  FeatureGraphAssembler fg(&params, 4);
  AssemblyResultSet set;
  set.add(&refHap);
  testing::internal::CaptureStderr();
  fg.assemble(refHap, reads.clips, set);
  const std::string dump = testing::internal::GetCapturedStderr();
  ASSERT_EQ(set.getHaplotypeCount(), 2);
  EXPECT_EQ(std::string(set.haplotypes[1]->bases, 16), alt);
  EXPECT_EQ(set.haplotypes[1]->score, 0);
  EXPECT_EQ(set.haplotypes[1]->loc.toString(), "chr2:200-216");
  EXPECT_EQ(cigarElementsToString(set.haplotypes[1]->cigar), "16M");
  EXPECT_NE(dump.find("Features at chr2:205(C,6) C(2) G(2) \n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("select 2 haplotypes\n"), std::string::npos) << dump;
}

// Two heterozygous haplotypes with SNPs and indels up to 30 bases, reads with
// errors and soft clips: both come back, in compareHaplotypes order.
TEST(FeatureGraphTest, RecoversPlantedHaplotypes) {
  std::mt19937_64 rng(424242);
  std::string ref;
  while (ref.size() < 420) ref += "ACGT"[rng() % 4];
  std::string hap1 = ref, hap2 = ref;
  // Right to left, so the positions stay those of the reference.
  hap1[330] = hap1[330] == 'A' ? 'C' : 'A';
  hap1.erase(200, 12);
  hap1[80] = hap1[80] == 'G' ? 'T' : 'G';
  hap2.erase(300, 5);
  hap2[260] = hap2[260] == 'C' ? 'A' : 'C';
  hap2.insert(150, swpairs::randomBases(rng, 30));

  // Each read's alignment is its haplotype's CIGAR seen through the read, with
  // insertions at either end clipped, as an aligner would report them.
  Reads reads;
  for (const std::string* hap : {&hap1, &hap2}) {
    std::vector<uint32_t> hapCigar;
    ASSERT_TRUE(computeHaplotypeCigar(ref.data(), static_cast<int32_t>(ref.size()), hap->data(),
                                      static_cast<int32_t>(hap->size()), hapCigar));
    for (int n = 0; n < 60; ++n) {
      const std::size_t len = 100 + rng() % 40;
      const std::size_t at = rng() % (hap->size() - len);
      std::string seq = hap->substr(at, len);
      std::vector<uint8_t> quals(len, 35);
      for (std::size_t i = 0; i < len; ++i) {
        const unsigned x = rng() % 1000;
        if (x < 10) seq[i] = "ACGT"[rng() % 4], quals[i] = 8;  // low-quality errors
        else if (x < 12) seq[i] = "ACGT"[rng() % 4];          // and a few confident ones
      }
      std::vector<uint32_t> cigar;
      const int32_t pos = projectCigarToReference({static_cast<uint32_t>(len) << 4}, hapCigar, cigar,
                                                  static_cast<int32_t>(at));
      if ((cigar.front() & 15) == 1) cigar.front() = (cigar.front() & ~15u) | 4;
      while ((cigar.back() & 15) == 2) cigar.pop_back();
      if ((cigar.back() & 15) == 1) cigar.back() = (cigar.back() & ~15u) | 4;
      reads.add(pos, cigarElementsToString(cigar), seq, quals);
    }
  }
  reads.sort();
  Haplotype refHap;
  refHap.bases = ref.data();
  refHap.len = ref.size();
  refHap.loc = {1000, 1000 + static_cast<int32_t>(ref.size()), "chr3"};
  refHap.isRef = true;
  refHap.cigar = parseCigar("420M");
  // The reads sit at window offsets; shift them onto the window.
  for (auto& r : reads.owned) r->pos += 1000, r->end += 1000;
  for (ReadClip& c : reads.clips) c.sloc += 1000, c.eloc += 1000;

  FeatureGraphParams params;
  FeatureGraphAssembler fg(&params, 0);
  AssemblyResultSet set;
  fg.assemble(refHap, reads.clips, set);
  std::vector<const Haplotype*> got;
  for (const auto& h : set.haplotypes) got.push_back(h.get());
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), compareHaplotypes));
  ASSERT_GE(got.size(), 3u);
  EXPECT_TRUE(got[0]->isRef);
  for (const std::string* hap : {&hap1, &hap2}) {
    auto it = std::find_if(got.begin(), got.end(), [&](const Haplotype* h) { return std::string(h->bases, h->len) == *hap; });
    ASSERT_NE(it, got.end()) << "planted haplotype missing; got " << got.size() << " haplotypes";
    EXPECT_GT((*it)->score, 20);
    EXPECT_EQ(cigarReferenceLength((*it)->cigar), 420);
    EXPECT_LE(it - got.begin(), 2);  // the two best-supported colors
  }
}

TEST(FeatureGraphTest, TestRegionCountsConflicts) {
  FeatureGraphParams params;
  params.min_read_len = 1;
  FeatureGraphAssembler fg(&params, 0);
  const std::string ref = "ACGTACGTAC";
  Reads reads;
  for (const char* seq : {"ACGTACGTAC", "ACGTACGTAC", "ACTTACTTAC", "ACTTACTTAC", "ACGTACTTAC"})
    reads.add(100, "10M", seq);
  FeatureGraphAssembler::Stats regions, bases, depth;
  std::vector<FeatureGraphAssembler::Region> failed;
  fg.testRegion({"chr1", 100, 110}, ref.data(), reads.clips, regions, bases, depth, failed);
  EXPECT_EQ(regions.all, 1u);
  EXPECT_EQ(bases.all, 10u);
  EXPECT_EQ(depth.all, 50u);
  EXPECT_EQ(regions.conflicting, 1u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].start, 100u);
  Reads plain;
  plain.add(100, "10M", ref);
  fg.testRegion({"chr1", 100, 110}, ref.data(), plain.clips, regions, bases, depth, failed);
  EXPECT_EQ(regions.all, 2u);
  EXPECT_EQ(regions.noFeatures, 1u);
  EXPECT_EQ(failed.size(), 1u);
}
