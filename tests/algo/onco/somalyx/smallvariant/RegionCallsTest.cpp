// RegionCallsTest.cpp: the per-position calls of a region built by hand:
// haplotypes, read scores against them and the candidate events, through to
// the records.
#include "algo/onco/somalyx/smallvariant/RegionCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/onco/somalyx/smallvariant/SomaticCall.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/ZIdedaSite.h"
#include "algo/onco/region/RegionRules.h"
#include "algo/onco/region/RegionSteps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

using activeregion::VarEntry;

// The reference from 0; at 100: ACGTACGTAC, so 102 is G, then T, A.
std::vector<char> reference() {
  std::string s(200, 'C');
  std::memcpy(&s[100], "ACGTACGTAC", 10);
  return std::vector<char>(s.begin(), s.end());
}

// Holds all the inputs and outputs of one callRegionPositions run. The setup stores pointers to
// sibling members such as param, ref and names, so a Region must stay where it was constructed; a
// copy would still point into the first object. Add events and reads first, then run call() and
// read records and infos.
struct Region {
  std::vector<char> ref = reference();
  // Each Read has its own allocation, so the raw pointers kept in clips and reads stay valid while
  // this vector grows.
  std::vector<std::unique_ptr<Read>> owned;
  std::vector<ReadClip> clips;
  // Row-major scores with nH values per read. The rows follow the order of clips, status and
  // mates, which is why addReads extends all of them together.
  std::vector<double> hapTable;
  std::vector<std::uint32_t> status;
  std::vector<std::int32_t> mates;
  std::list<Read*> reads;
  ReadGroup tumor, normal;
  std::size_t nH;
  activeregion::VarMap map;
  TNhaplotyperNovoParam param;
  onco::RegionRules rules = onco::RegionRules::forSomalyx();
  RegionCallSetup setup;
  std::vector<std::string> names{"T", "N"};
  std::vector<std::int32_t> inputOfColumn{0, 1}, columnOfInput{0, 1};
  std::vector<std::unique_ptr<Annotator>> annotators;
  AlgoContext run;
  onco::SiteState site;
  std::vector<VCFRecord> records;
  std::vector<CallInfo> infos;

  // The haplotype count must be final here, because addReads uses it as the row width of hapTable.
  explicit Region(std::size_t haplotypes, bool withNormal = true) : nH(haplotypes) {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    setup.param = &param;
    setup.rules = &rules;
    setup.samples.tumor = 0;
    setup.samples.tumorName = "T";
    if (withNormal) {
      setup.samples.normal = 1;
      setup.samples.normalName = "N";
    } else {
      names = {"T"};
      inputOfColumn = {0};
      // Input 1 keeps its slot but maps to -1, no column, so the two index tables stay inverse to
      // each other with only the tumor present.
      columnOfInput = {0, -1};
    }
    setup.refStart = 0;
    setup.refBases = &ref;
    setup.sampleNames = &names;
    setup.inputIndexOfSample = &inputOfColumn;
    setup.sampleOfInputIndex = &columnOfInput;
    setup.context = &run;
    run.shard.contig = "c1";
  }
  // `count` reads of 50 bases from 80 scoring 0 on haplotype `hap` and -5
  // on the others.
  void addReads(int count, int hap, bool isNormal, std::uint8_t mapq = 60) {
    // The reads span 80 to 130, so each of them covers the event positions 102 and 110 used below.
    for (int i = 0; i < count; ++i) {
      owned.push_back(std::make_unique<Read>());
      Read& r = *owned.back();
      r.name = "r";
      r.len = 50;
      r.mapq = mapq;
      r.readGroup = isNormal ? &normal : &tumor;
      ReadClip c;
      c.read = &r;
      c.soff = 0;
      c.eoff = 50;
      c.sloc = 80;
      c.eloc = 130;
      clips.push_back(c);
      reads.push_back(&r);
      status.push_back(3);
      mates.push_back(-1);
      // The gap of 5 makes each read clearly favour one haplotype. With nH = 3 and hap = 1 the row
      // is -5, 0, -5.
      for (std::size_t h = 0; h < nH; ++h) hapTable.push_back(static_cast<int>(h) == hap ? 0 : -5);
    }
  }
  // Adds one candidate allele at pos, carried by haplotype `hap`; -1 stands for an allele that no
  // haplotype carries. Only pointers are stored: REF points into ref, which must not be resized
  // afterwards, and alt must outlive the Region, as the string literals passed here do.
  void event(std::uint32_t pos, int hap, int refLength, const char* alt) {
    VarEntry e;
    e.haplotype = hap;
    e.ref.bases = ref.data() + pos;
    e.ref.length = refLength;
    e.alt.bases = alt;
    e.alt.length = static_cast<std::int32_t>(std::strlen(alt));
    // Alleles of unequal length are marked as anchored indels. GTA to G gets the mark, G to T does
    // not.
    e.alt.extra = refLength != e.alt.length ? onco::kIndelAnchor : 0;
    // Events at one position keep the order in which they were added, and the tests expect their
    // records in that same order.
    map[pos].push_back(e);
  }
  // Must run before call(), since the setup has no annotator list until then.
  void withDepthAnnotator() {
    annotators.push_back(zsite::makeAnnotator<onco_annotation::DepthPerAlleleAnnotator>());
    setup.annotators = &annotators;
  }
  void call() {
    RegionCallInputs in;
    // The span 90 to 120 takes in both event positions, 102 and 110.
    in.span = {"c1", 90, 120};
    in.reads = &reads;
    in.clips = &clips;
    in.haplotypeCount = nH;
    in.hapTable = &hapTable;
    in.varMap = &map;
    in.status = &status;
    in.mates = &mates;
    callRegionPositions(setup, in, site, records, infos, nullptr);
  }
};

// Joins the values with commas and gives "-" both for a missing key and for an empty value, so the
// tests can't tell those two apart.
std::string format(const VCFRecord& r, const char* sample, const char* key) {
  std::string s;
  for (const std::string& v : r.getFormat(sample, key)) s += (s.empty() ? "" : ",") + v;
  return s.empty() ? "-" : s;
}
std::string info(const VCFRecord& r, const char* key) {
  auto it = r.info.find(key);
  return it == r.info.end() || it->second.empty() ? "-" : it->second[0];
}

TEST(RegionCallsTest, SomaticSnvWithNormal) {
  Region g(2);
  g.event(102, 1, 1, "T");
  g.addReads(6, 1, false);
  g.addReads(6, 0, false);
  // Tumor reads split 6 to 6 between the haplotypes, which gives AF 0.500 at depth 12; all 8
  // normal reads sit on haplotype 0, which gives 0.000.
  g.addReads(8, 0, true);
  g.call();
  ASSERT_EQ(g.records.size(), 1u);
  const VCFRecord& r = g.records[0];
  const CallInfo& i = g.infos[0];
  EXPECT_EQ(r.chrom, "c1");
  EXPECT_EQ(r.pos, 102);
  // The end is exclusive: 102 plus one REF base is 103.
  EXPECT_EQ(r.end, 103);
  EXPECT_EQ(r.ref.str(), "G");
  ASSERT_EQ(r.alts.size(), 1u);
  EXPECT_EQ(r.alts[0].str(), "T");
  EXPECT_EQ(format(r, "T", "GT"), "0/1");
  EXPECT_EQ(format(r, "T", "AF"), "0.500");
  EXPECT_EQ(format(r, "T", "AFDP"), "12");
  EXPECT_EQ(format(r, "N", "GT"), "0/0");
  EXPECT_EQ(format(r, "N", "AF"), "0.000");
  EXPECT_EQ(info(r, "HCNT"), "1");
  EXPECT_EQ(info(r, "TLODLOWMQ"), "-");  // syn mode 0
  EXPECT_GT(i.tlod, 6.3);
  EXPECT_TRUE(i.filters.empty());
  // QUAL is taken from the margins above the two LOD thresholds, not from the LODs themselves.
  EXPECT_DOUBLE_EQ(r.qual, somaticQual(i.tlod - g.param.min_tumor_lod, i.nlod - g.param.min_normal_lod, true));
}

TEST(RegionCallsTest, TumorOnlyHasNoNormalValuesAndTumorQual) {
  Region g(2, false);
  g.event(102, 1, 1, "T");
  g.addReads(6, 1, false);
  g.addReads(6, 0, false);
  g.call();
  ASSERT_EQ(g.records.size(), 1u);
  const VCFRecord& r = g.records[0];
  EXPECT_EQ(format(r, "N", "AF"), "-");
  EXPECT_EQ(r.samples.count("N"), 0u);
  // The normal LOD fields are still written without a normal, as zero, whereas the sample N is
  // absent from the record altogether.
  EXPECT_EQ(info(r, "NLOD"), "0.00");
  EXPECT_EQ(info(r, "NLODF"), "0.00");
  EXPECT_DOUBLE_EQ(r.qual, somaticQual(g.infos[0].tlod - g.param.min_tumor_lod, 0, false));
}

// A deletion and a SNV at one position: the SNV's ALT is padded to the
// deletion's REF, and annotating the deletion first shortens the SNV in the
// site's ALT list; its record still gets its own REF and ALT.
TEST(RegionCallsTest, TwoAltsAtOnePositionKeepTheirOwnAlleles) {
  // Haplotype 0 carries neither event, haplotype 1 the deletion and haplotype 2 the SNV.
  Region g(3);
  g.event(102, 1, 3, "G");
  g.event(102, 2, 1, "T");
  g.addReads(6, 1, false);
  g.addReads(6, 2, false);
  g.addReads(6, 0, false);
  g.addReads(8, 0, true);
  g.withDepthAnnotator();
  g.call();
  ASSERT_EQ(g.records.size(), 2u);
  EXPECT_EQ(g.records[0].ref.str(), "GTA");
  EXPECT_EQ(g.records[0].alts[0].str(), "G");
  EXPECT_EQ(g.records[0].end, 105);
  EXPECT_EQ(g.records[1].ref.str(), "G");
  EXPECT_EQ(g.records[1].alts[0].str(), "T");
  EXPECT_EQ(g.records[1].end, 103);
  // Both ALTs pass at the same position, so both records get the filter, not just the second one.
  for (const CallInfo& i : g.infos) EXPECT_EQ(i.filters.count("triallelic_site"), 1u);
  // AD counts only the record's own REF and ALT: of the 18 tumor reads, the 6 that carry the SNV
  // appear in neither number of the deletion's record.
  EXPECT_EQ(format(g.records[0], "T", "AD"), "6,6");
  EXPECT_EQ(format(g.records[0], "N", "AD"), "8,0");
}

// Half of the normal reads carry the ALT. The site yields no record at all, rather than a record
// with a filter.
TEST(RegionCallsTest, GermlineAltInNormalFailsTheFirstTest) {
  Region g(2);
  g.event(102, 1, 1, "T");
  g.addReads(6, 1, false);
  g.addReads(6, 0, false);
  g.addReads(4, 1, true);
  g.addReads(4, 0, true);
  g.call();
  EXPECT_TRUE(g.records.empty());
}

TEST(RegionCallsTest, GivenAllelesGetRecordsWithoutReads) {
  // One haplotype and no reads, so nothing but givenOpen can bring these two events into the
  // output.
  Region g(1);
  g.setup.givenOpen = true;
  g.event(110, -1, 1, "T");
  g.event(110, -1, 1, "G");
  g.call();
  ASSERT_EQ(g.records.size(), 2u);
  // The ten distinct bases end at 109, so position 110 is back in the run of C.
  EXPECT_EQ(g.records[0].ref.str(), "C");
  EXPECT_EQ(g.records[0].alts[0].str(), "T");
  EXPECT_EQ(g.records[1].alts[0].str(), "G");
  // Even with no read as evidence, QUAL has to be a number that can be written.
  EXPECT_TRUE(std::isfinite(g.records[0].qual));
}

TEST(RegionCallsTest, SynModeCountsLowMappingQualityReadsApart) {
  Region g(2);
  g.param.syn_mode = 1;
  g.event(102, 1, 1, "T");
  g.addReads(6, 1, false, 10);  // below min_map_qual 20
  g.addReads(6, 1, false);
  g.addReads(6, 0, false);
  g.addReads(8, 0, true);
  g.call();
  ASSERT_EQ(g.records.size(), 1u);
  const CallInfo& i = g.infos[0];
  EXPECT_GT(i.tlodLowMq, i.tlod);
  // The plain depth leaves out the 6 reads of mapping quality 10 and counts 12; the low-MQ depth
  // takes them in and counts 18. Those extra reads all carry the ALT, which is why the low-MQ TLOD
  // is the higher one.
  EXPECT_EQ(format(g.records[0], "T", "AFDP"), "12");
  EXPECT_EQ(format(g.records[0], "T", "AFDPLOWMQ"), "18");
  EXPECT_NE(info(g.records[0], "TLODLOWMQ"), "-");
}

}  // namespace
}  // namespace onco::somalyx
