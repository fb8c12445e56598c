// SynFiltersTest.cpp: the end of a called region: syn-mode read-count filters
// and p-values, event counts, syn-mode threshold filters, threshold-set choice
// and FILTER text.
#include "algo/onco/somalyx/smallvariant/SynFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/onco/somalyx/smallvariant/phaser/TNPhaser.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "readdata/vcf/VCFRecord.h"

namespace onco::somalyx {
namespace {

// A record that no filter of any mode touches with the sets below: tumor 20
// deep with 3 ALT reads against a normal 40 deep with none (PV 0.045).
CallInfo cleanCall() {
  // Each low-MQ field starts equal to its plain twin, so a test that changes one of the pair shows
  // which of them a rule reads. The values agree with each other: AF 0.15 at depth 20 makes the 3
  // ALT reads.
  CallInfo i;
  i.tlod = i.tlodLowMq = 30;
  i.tumorAf = i.tumorAfLowMq = 0.15;
  i.nlod = i.nlodf = i.nlodfLowMq = 10;
  i.tumorAfDepth = i.tumorAfDepthLowMq = 20;
  i.normalAfDepth = i.normalAfDepthLowMq = 40;
  i.tumorAltHc = i.tumorAltHcLowMq = 3;
  return i;
}

VCFRecord recordAt(std::int32_t pos, const char* ref = "A", const char* alt = "C") {
  VCFRecord r;
  r.chrom = "chr1";
  r.pos = pos;
  r.ref = Allele(ref, 0);
  r.alts = {Allele(alt, 0)};
  return r;
}

std::string info(const VCFRecord& r, const std::string& key) {
  auto it = r.info.find(key);
  if (it == r.info.end()) return "<none>";
  std::string s;
  for (const std::string& v : it->second) s += (s.empty() ? "" : ",") + v;
  return s;
}

// Runs finishRegionRecords on copies and returns what reached the sink. Both vectors come in by
// value because the call empties them, which is checked here for every caller; the sink only gets
// a reference, so each record is copied out.
std::vector<VCFRecord> written(RegionOutput out, std::vector<VCFRecord> records, std::vector<CallInfo> infos) {
  std::vector<VCFRecord> got;
  finishRegionRecords(out, records, infos, [&](VCFRecord& r) { got.push_back(r); });
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(infos.empty());
  return got;
}

// Thresholds that every cleanCall passes; each test lowers or raises one.
struct Sets {
  // One row for each threshold set, indexed by the kSyn constants. RegionOutput keeps only a
  // pointer to these rows, so a Sets object must outlive the calls that use it.
  double v[4][16];
  Sets() {
    const double row[16] = {5, 0.05, 0.5, 0.5, 0.5, 0.5, 100, 0.5, 5, 5, 5, 10, 5, 5, 0, 0};
    for (auto& s : v)
      for (int k = 0; k < 16; ++k) s[k] = row[k];
  }
};

TEST(FisherPValueTest, TablesMatchScipyOnTheObservedSide) {
  // cells: tumor depth, normal depth, tumor ALT, normal ALT. Expected:
  // scipy.stats.fisher_exact([[a, b], [c, d]], alternative=tail) after
  // scaling tables above 4000 reads to 2000 (cells truncated). The one-sided
  // test takes the tail the table leans to: "greater" where the normal holds
  // the larger ALT share, "less" where the tumor does (a somatic site).
  struct Case {
    int a, b, c, d;
    const char* tail;
    double p;
  } cases[] = {
      {20, 10, 1, 5, "greater", 0.03494623655913979},
      {30, 30, 2, 9, "greater", 0.04964946753317},
      {12, 40, 0, 6, "greater", 0.2314202878699677},
      {20, 25, 2, 6, "greater", 0.2660659411513894},
      {40, 30, 8, 3, "less", 0.2625142553115196},
      {20, 40, 3, 0, "less", 0.04459721487748986},
      {20, 20, 2, 0, "less", 0.26829268292682923},
      {3000, 2500, 300, 10, "less", 1.16562068487085e-22},  // scaled to 1032, 860, 103, 3
  };
  // The last row holds 5810 reads, above 4000, so its cells are multiplied by 2000 / 5810: 3000
  // becomes 1032.7 and is cut to 1032, and 10 becomes 3.44 and is cut to 3.
  for (const Case& c : cases) {
    CallInfo i;
    i.tumorAfDepth = i.tumorAfDepthLowMq = c.a;
    i.normalAfDepth = i.normalAfDepthLowMq = c.b;
    i.tumorAltHc = i.tumorAltHcLowMq = c.c;
    i.normalAltHc = i.normalAltHcLowMq = c.d;
    // PV's ALT cells come from depth x AF, rounded half away from zero.
    i.tumorAf = i.tumorAfLowMq = c.c == 0 ? 0 : (c.c - 0.4) / c.a;
    // The offsets prove rounding rather than truncation. In the first row the tumor cell is 20 x
    // 0.6 / 20 = 0.6, which must become 1, and the normal cell is 10 x 5.49 / 10 = 5.49, which
    // must become 5.
    i.normalAf = i.normalAfLowMq = c.d == 0 ? 0 : (c.d + 0.49) / c.b;
    computePValues(i);
    // The tolerance is relative, since an absolute one would accept nearly anything for the
    // p-value near 1e-22.
    const double tol = 1e-9 * c.p;
    EXPECT_NEAR(i.pv, c.p, tol) << c.a << " " << c.b << " " << c.c << " " << c.d << " " << c.tail;
    EXPECT_NEAR(i.pv2, c.p, tol);
    EXPECT_NEAR(i.pvLowMq, c.p, tol);
    EXPECT_NEAR(i.pv2LowMq, c.p, tol);
  }
}

// MIN_ED is the distance to the nearer neighbour: the record at 103 lies 3 from 100 and 7 from
// 110, so it gets 3. MAX_ED is the distance between the first and last records, 110 - 100 = 10,
// and is the same for all three.
TEST(EventCountTest, SpansFromNeighboursAndFirstRecord) {
  std::vector<VCFRecord> r = {recordAt(100), recordAt(103), recordAt(110)};
  std::vector<CallInfo> i(3);
  addEventCounts(r, i);
  const char* minEd[] = {"3", "3", "7"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(info(r[k], "ECNT"), "3");
    EXPECT_EQ(info(r[k], "MIN_ED"), minEd[k]);
    EXPECT_EQ(info(r[k], "MAX_ED"), "10");
    EXPECT_EQ(i[k].ecnt, 3);
    EXPECT_EQ(i[k].minEd, std::stoi(minEd[k]));
  }
  std::vector<VCFRecord> one = {recordAt(50)};
  std::vector<CallInfo> oneInfo(1);
  addEventCounts(one, oneInfo);
  EXPECT_EQ(info(one[0], "ECNT"), "1");
  // A lone record has no neighbour, so the text fields hold "." while the numeric minEd is 0. The
  // clustered-events rule needs MIN_ED above 0 and therefore can't fire on it.
  EXPECT_EQ(info(one[0], "MIN_ED"), ".");
  EXPECT_EQ(info(one[0], "MAX_ED"), ".");
  EXPECT_EQ(oneInfo[0].minEd, 0);
}

// The set number combines two choices: 1 is added on the X contig and 2 when REF and ALT differ in
// length or there is no ALT. Only the whole names X and chrX count, in either case, so chrXY and
// chrX_random take the sets of the other contigs.
TEST(SynThresholdSetTest, ContigAndAlleleLengths) {
  struct Case {
    const char* contig;
    const char* ref;
    const char* alt;  // null: no ALT
    int set;
  } cases[] = {
      {"chr1", "A", "C", 0},     {"chrX", "AC", "GT", 1}, {"X", "AC", "A", 3},  {"x", "A", "AT", 3},
      {"chrx", "A", "G", 1},     {"chrX_random", "A", "G", 0}, {"chrXY", "AC", "A", 2},
      {"X", "A", nullptr, 3},    {"chr1", "A", nullptr, 2},    {"chr2", "ACG", "TCA", 0},
  };
  for (const Case& c : cases) {
    VCFRecord r = recordAt(10, c.ref, c.alt != nullptr ? c.alt : "A");
    // recordAt needs some ALT text, so a placeholder goes in first and the list is emptied here.
    if (c.alt == nullptr) r.alts.clear();
    EXPECT_EQ(synThresholdSet(c.contig, r), c.set) << c.contig << " " << c.ref;
  }
}

// Covers which records are dropped before output. Weak tumor evidence drops a record only when the
// plain and the low-MQ value are both low, as the case with only TLOD lowered shows. Mode 2
// neither tests nor writes PV; modes 3 and 4 do both when there is a normal. Given alleles are
// kept whatever the evidence.
TEST(ReadCountFilterTest, SynModesDropAndPass) {
  struct Case {
    const char* what;
    int synMode;
    bool normal, given;
    // A plain function pointer is enough because the lambdas capture nothing. The changes for PV
    // 0.27 build the table 20, 20, 2, 0 from the Fisher test above, whose p-value is 0.268.
    void (*change)(CallInfo&);
    bool kept;
    const char* pv;  // INFO PV when kept
  } cases[] = {
      {"mode 2 normal ALTHC 3", 2, true, false, [](CallInfo& i) { i.normalAltHc = 3; }, false, "<none>"},
      {"mode 2 clean", 2, true, false, [](CallInfo&) {}, true, "<none>"},
      {"mode 2 normal AF above 0.05", 2, true, false, [](CallInfo& i) { i.normalAf = 0.06; }, false, ""},
      {"mode 2 low NLODFLOWMQ", 2, true, false, [](CallInfo& i) { i.nlodfLowMq = 0.4; }, false, ""},
      {"mode 2 weak by LOD", 2, true, false, [](CallInfo& i) { i.tlod = i.tlodLowMq = 3.9; }, false, ""},
      {"mode 2 TLOD low, low-MQ TLOD fine", 2, true, false, [](CallInfo& i) { i.tlod = 3.9; }, true, "<none>"},
      {"mode 2 weak by AF", 2, true, false, [](CallInfo& i) { i.tumorAf = i.tumorAfLowMq = 0.03; }, false, ""},
      {"mode 3 PV 0.045", 3, true, false, [](CallInfo&) {}, true, "0.04"},
      {"mode 4 PV 0.045", 4, true, false, [](CallInfo&) {}, true, "0.04"},
      {"mode 3 PV 0.27", 3, true, false, [](CallInfo& i) { i.normalAfDepth = 20; i.tumorAltHc = 2;
         i.tumorAf = 0.1; }, false, ""},
      {"mode 3 PV 0.27 given", 3, true, true, [](CallInfo& i) { i.normalAfDepth = 20; i.tumorAltHc = 2;
         i.tumorAf = 0.1; }, true, "0.27"},
      {"mode 2 given normal support", 2, true, true, [](CallInfo& i) { i.normalAltHc = 9; }, true, "<none>"},
      {"tumor only weak", 4, false, false, [](CallInfo& i) { i.tlod = i.tlodLowMq = 1; }, false, ""},
      {"tumor only weak given", 4, false, true, [](CallInfo& i) { i.tlod = i.tlodLowMq = 1; }, true, "<none>"},
      {"tumor only clean", 3, false, false, [](CallInfo&) {}, true, "<none>"},
  };
  for (const Case& c : cases) {
    CallInfo i = cleanCall();
    c.change(i);
    // These names are set beforehand to show that modes 2 to 4 discard them: a kept record must
    // end up with PASS alone.
    i.filters = {"triallelic_site", "panel_of_normals"};
    RegionOutput out;
    out.synMode = c.synMode;
    out.hasNormal = c.normal;
    out.givenOpen = c.given;
    Sets sets;
    out.synSets = sets.v;
    // Syn mode 4's own filters are not under test here: none can fire.
    for (auto& s : sets.v) {
      s[kSynMinTlodLowMq] = -1e9;
      s[kSynMinTafLowMq] = -1;
      s[kSynMinNlodfLowMq] = s[kSynMinNlodLowMqDb] = -1e9;
      // No p-value can exceed 1, so a maximum of 2 switches both rules off.
      s[kSynMaxPv] = s[kSynMaxPv2] = 2;
    }
    std::vector<VCFRecord> got = written(out, {recordAt(100)}, {i});
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.what;
    // A dropped record leaves nothing to inspect, so its pv column is not used.
    if (!c.kept) continue;
    EXPECT_EQ(info(got[0], "PV"), c.pv) << c.what;
    EXPECT_EQ(got[0].filters, std::set<std::string>{"PASS"}) << c.what;
  }
}

// Here the filters set earlier survive, and PV is written with four decimals, against two in modes
// 3 and 4. The low-MQ p-value is not written.
TEST(ReadCountFilterTest, ModesZeroAndOneKeepFiltersAndWritePValues) {
  for (int mode : {0, 1}) {
    CallInfo i = cleanCall();
    i.normalAltHc = 9;  // would be dropped in syn modes 2 to 4
    i.filters = {"triallelic_site", "panel_of_normals"};
    RegionOutput out;
    out.synMode = mode;
    out.hasNormal = true;
    std::vector<VCFRecord> got = written(out, {recordAt(100)}, {i});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].filters, (std::set<std::string>{"panel_of_normals", "triallelic_site"}));
    EXPECT_NE(info(got[0], "PV"), "<none>");
    EXPECT_EQ(info(got[0], "PV").size(), 6u);  // "%.4f"
    EXPECT_EQ(info(got[0], "PVLOWMQ"), "<none>");
    // Tumor only: no p-values.
    out.hasNormal = false;
    // A fresh call without filters goes in this time, so PASS is expected in place of the two
    // names above.
    got = written(out, {recordAt(100)}, {cleanCall()});
    EXPECT_EQ(info(got[0], "PV"), "<none>");
    EXPECT_EQ(got[0].filters, std::set<std::string>{"PASS"});
  }
}

// The rules are tried in a fixed order and the first that fires gives the only name: the case that
// breaks both the TLOD and the germline rule reports t_lod_fstar.
TEST(SynModeFilterTest, FirstRuleThatFiresOnly) {
  struct Case {
    const char* what;
    bool normal;
    void (*change)(CallInfo&);
    const char* filter;  // null: none
  } cases[] = {
      {"clean", true, [](CallInfo&) {}, nullptr},
      {"low-MQ TLOD", true, [](CallInfo& i) { i.tlodLowMq = 4; }, "t_lod_fstar"},
      {"low-MQ TLOD and germline", true, [](CallInfo& i) { i.tlodLowMq = 4; i.nlodfLowMq = 0; }, "t_lod_fstar"},
      {"low-MQ AF", true, [](CallInfo& i) { i.tumorAfLowMq = 0.04; }, "t_lod_fstar"},
      {"NLODF low-MQ", true, [](CallInfo& i) { i.nlodfLowMq = 0.4; }, "germline_risk"},
      {"NLODF low-MQ no normal", false, [](CallInfo& i) { i.nlodfLowMq = 0.4; }, nullptr},
      {"at risk uses the dbSNP floor", true, [](CallInfo& i) { i.germlineRisk = true; i.nlodfLowMq = 0.6; },
       "germline_risk"},
      {"PV", true, [](CallInfo& i) { i.pv = 0.6; }, "germline_risk"},
      {"PV2", true, [](CallInfo& i) { i.pv2 = 0.6; }, "germline_risk"},
      {"ALT in normal by fraction", true,
       [](CallInfo& i) { i.normalAltQualSum = 101; i.normalAltHcLowMq = 6; i.normalAfDepthLowMq = 10; },
       "alt_allele_in_normal"},
      {"ALT in normal, quality sum low", true,
       [](CallInfo& i) { i.normalAltQualSum = 100; i.normalAltHcLowMq = 6; i.normalAfDepthLowMq = 10; }, nullptr},
      {"ALT in normal by count, depth 0", true,
       [](CallInfo& i) { i.normalAltQualSum = 101; i.normalAltHcLowMq = 1; i.normalAfDepthLowMq = 0; },
       "alt_allele_in_normal"},
      {"clustered", true, [](CallInfo& i) { i.ecnt = 6; i.minEd = 4; }, "clustered_events"},
      {"clustered needs MIN_ED > 0", true, [](CallInfo& i) { i.ecnt = 6; i.minEd = 0; }, nullptr},
      {"homologous", true, [](CallInfo& i) { i.ecnt = 10; i.minEd = 50; }, "homologous_mapping_event"},
      {"multi-event in normal", true, [](CallInfo& i) { i.ecnt = 6; i.minEd = 50; i.normalAltHcLowMq = 6;
         i.normalAfDepthLowMq = 1000; }, "multi_event_alt_allele_in_normal"},
      {"multi-event no normal", false, [](CallInfo& i) { i.ecnt = 6; i.minEd = 50; i.normalAltHcLowMq = 6; },
       nullptr},
  };
  // The event cases differ in count and spacing. Six events with MIN_ED 4 are clustered; at MIN_ED
  // 50 they are too far apart for that, and need ALT reads in the normal to fire the multi-event
  // rule; ten events fire the homologous rule even at that spacing. The ALT-in-normal rule needs a
  // quality sum above 100, so 100 itself passes.
  Sets sets;
  // NLODF 0.6 lies between the plain floor of 0.5 and this one, so it fails only when the call is
  // marked as at germline risk.
  sets.v[0][kSynMinNlodLowMqDb] = 1.0;  // at-risk floor above the plain one
  for (const Case& c : cases) {
    CallInfo i = cleanCall();
    // synModeFilter is called directly here, without addEventCounts, so the event count is set by
    // hand.
    i.ecnt = 1;
    c.change(i);
    const char* f = synModeFilter(i, sets.v[0], c.normal);
    if (c.filter == nullptr)
      EXPECT_EQ(f, nullptr) << c.what << ": " << f;
    else
      EXPECT_STREQ(f, c.filter) << c.what;
  }
}

TEST(SynModeFilterTest, ModeFourWritesOneFilterFromTheRecordsSet) {
  Sets sets;
  // The clean call's low-MQ TLOD is 30: it fails the 50 of set 1 on chrX and passes the 5 of set 0
  // on chr1.
  sets.v[1][kSynMinTlodLowMq] = 50;  // only snv:chrx fails the clean call
  RegionOutput out;
  out.synMode = 4;
  out.hasNormal = true;
  out.synSets = sets.v;
  for (const char* contig : {"chrX", "chr1"}) {
    VCFRecord r = recordAt(100);
    r.chrom = contig;
    CallInfo i = cleanCall();
    std::vector<VCFRecord> got = written(out, {r}, {i});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].filters, std::set<std::string>{std::string(contig) == "chrX" ? "t_lod_fstar" : "PASS"});
    EXPECT_EQ(info(got[0], "ECNT"), "1");
  }
}

// The detector's own sets: low-MQ TLOD 14 passes snv:chrx (12.3) but not
// snv (16.8); 2-base substitutions count as SNVs, deletions take indel:chrx
// (20.3) on "X".
TEST(SynModeFilterTest, ParameterRecordSetsByRecord) {
  TNhaplotyperNovoParam param;
  RegionOutput out;
  out.synMode = 4;
  // This points into param, which has to stay alive until the last written() call below.
  out.synSets = param.syn_thresholds.sets;
  struct Case {
    const char* contig;
    const char* ref;
    const char* alt;
    const char* filter;
  } cases[] = {
      {"chrX", "AC", "GT", "PASS"},
      {"chrX_alt", "AC", "GT", "t_lod_fstar"},
      {"chr1", "A", "G", "t_lod_fstar"},
      {"X", "AC", "A", "t_lod_fstar"},
  };
  for (const Case& c : cases) {
    VCFRecord r = recordAt(100, c.ref, c.alt);
    r.chrom = c.contig;
    CallInfo i;
    // Only the contig and the allele lengths change between the cases, so a different result can
    // come only from the choice of set. chrX_alt is not the X contig and takes the stricter SNV
    // set.
    i.tlod = i.tlodLowMq = 14;
    i.tumorAf = i.tumorAfLowMq = 0.3;
    std::vector<VCFRecord> got = written(out, {r}, {i});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].filters, std::set<std::string>{c.filter}) << c.contig << " " << c.ref;
  }
}

// Three records phased as one group before the syn filter drops the middle
// one: the phaser's span is handed back, once per phased sample.
TEST(FinishRegionTest, PhasesEachSampleBeforeDropping) {
  for (bool normal : {true, false}) {
    const Allele a("A", 1), g("G", 1);
    const std::vector<Allele> haplotypes(3, a);
    const std::vector<std::int32_t> selected{1, 1, 1};
    std::vector<VCFRecord> records;
    std::vector<CallInfo> infos;
    // The phaser keeps the address of the records vector, not a copy, so records may still be
    // appended after this point.
    BuggyTNPhaser phaser(&haplotypes, &records, &selected);
    const std::int32_t positions[] = {99, 140, 180};
    const std::vector<std::vector<std::int32_t>> carriers[] = {{{0, 2}, {1}}, {{0, 1}, {2}}, {{0, 2}, {1}}};
    for (int k = 0; k < 3; ++k) {
      // Each record goes in just before its add call, so the phaser's k-th entry and the k-th
      // record stay in step.
      records.push_back(recordAt(positions[k], "A", "G"));
      infos.push_back(cleanCall());
      phaser.add({g}, carriers[k], k == 1);
    }
    // Without a normal this count has no effect, so all three records are kept in that pass.
    infos[1].normalAltHc = 3;  // dropped in syn mode 2 when there is a normal
    RegionOutput out;
    out.synMode = 2;
    out.hasNormal = normal;
    out.phaser = &phaser;
    out.tumorName = "TUMOR";
    out.normalName = "NORMAL";
    std::int32_t span = -1;
    out.phaseSpan = &span;
    std::vector<VCFRecord> got;
    // Called directly instead of through written(), whose by-value parameters would give it copies
    // while the phaser still points at this vector.
    finishRegionRecords(out, records, infos, [&](VCFRecord& r) { got.push_back(r); });
    // One phased sample gives a span of 40 and two give 80, so the spans are summed over the
    // samples.
    EXPECT_EQ(span, normal ? 80 : 40);
    ASSERT_EQ(got.size(), normal ? 2u : 3u);
    // The group's id is built from the middle record, 0-based position 140 written as 141. It is
    // still there when that record has been dropped, which shows that phasing ran first.
    EXPECT_EQ(got[0].getFormat("TUMOR", "PID"), VCFRecord::Values{"141_A_G"});
    EXPECT_EQ(got[0].getFormat("NORMAL", "PID").size(), normal ? 1u : 0u);
    // Events are counted after the drop, so with a normal only the two remaining records count.
    EXPECT_EQ(info(got[0], "ECNT"), normal ? "2" : "3");
  }
}

}  // namespace
}  // namespace onco::somalyx
