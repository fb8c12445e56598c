// TrimmerTest.cpp: active-region trimming from haplotype events.
#include <gtest/gtest.h>

#include <random>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SWPairs.h"
#include "algo/assembler/Trimmer.h"
#include "testutil/FileText.h"
#include "testutil/TempDir.h"

namespace {

// A reference window 800-1400 and haplotypes over all of it.
struct Region {
  std::string ref;
  Haplotype refHap;
  std::vector<std::unique_ptr<Haplotype>> haps;

  Region() {
    std::mt19937_64 rng(8);
    while (ref.size() < 600) {
      const char b = "ACGT"[rng() % 4];
      if (ref.empty() || ref.back() != b) ref += b;  // no homopolymers: indels stay put
    }
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = {800, 1400, "chr1"};
    refHap.isRef = true;
    refHap.cigar = parseCigar("600M");
  }
  // A haplotype with reference positions [from, from + del) replaced by `ins`.
  const Haplotype* edit(int32_t from, int32_t del, const std::string& ins) {
    std::string bases = ref;
    bases.replace(from - 800, del, ins);
    auto h = std::make_unique<Haplotype>();
    h->adoptBases(copyBases(bases.data(), bases.size()), bases.size());
    h->loc = refHap.loc;
    EXPECT_TRUE(computeHaplotypeCigar(ref.data(), 600, bases.data(), static_cast<int32_t>(bases.size()), h->cigar));
    haps.push_back(std::move(h));
    return haps.back().get();
  }
  char other(int32_t pos) const { return ref[pos - 800] == 'A' ? 'C' : 'A'; }
};

struct Trimmed {
  GenomeLoc active{-1, -1, ""}, padded{-1, -1, ""};
  std::vector<std::unique_ptr<Haplotype>> haps;
};

Trimmed trim(const Trimmer& t, const Region& r, const GenomeLoc& R, std::vector<const Haplotype*> haps,
             std::vector<Event> given = {}, FILE* debug = nullptr) {
  Trimmed out;
  t.trimActiveRegion(R, 100, r.refHap, haps, given, out.active, out.padded, out.haps, false, debug);
  return out;
}

}  // namespace

TEST(TrimmerTest, SpansOfSubstitutionsAndIndels) {
  Region r;
  const GenomeLoc R{1000, 1200, "chr1"};
  Trimmer t;
  const Haplotype* snp = r.edit(1100, 1, std::string(1, r.other(1100)));
  Trimmed a = trim(t, r, R, {&r.refHap, snp});
  EXPECT_EQ(a.active.toString(), "chr1:1080-1121");
  EXPECT_EQ(a.padded.toString(), "chr1:1080-1121");
  ASSERT_EQ(a.haps.size(), 2u);
  for (const auto& h : a.haps) {
    EXPECT_EQ(h->loc.toString(), "chr1:1080-1121");
    EXPECT_EQ(cigarElementsToString(h->cigar), "41M");
  }
  EXPECT_NE(std::string(a.haps[0]->bases, 41), std::string(a.haps[1]->bases, 41));

  // A deletion of three bases (event 1100-1104): indel padding, bounded by maxSpan.
  const Haplotype* del = r.edit(1101, 3, "");
  Trimmed b = trim(t, r, R, {&r.refHap, del});
  EXPECT_EQ(b.active.toString(), "chr1:1000-1200");
  EXPECT_EQ(b.padded.toString(), "chr1:975-1225");
  // Given alleles reach further.
  Trimmer wide;
  wide.maxExtension = 300;
  Trimmed c = trim(wide, r, R, {&r.refHap, del});
  EXPECT_EQ(c.active.toString(), "chr1:1000-1200");
  EXPECT_EQ(c.padded.toString(), "chr1:946-1254");

  // Haplotypes cut to 975-1225: an insertion right at the window start or a
  // window ending inside a deletion drops the haplotype; a window ending just
  // before a deletion keeps it; two that become equal are returned once. Their
  // events lie outside the region, so the spans stay as they were.
  const Haplotype* insAtStart = r.edit(975, 0, "GG");
  const Haplotype* delAtEnd = r.edit(1224, 3, "");
  const Haplotype* delAfter = r.edit(1226, 3, "");
  const Haplotype* snpOutside = r.edit(1300, 1, std::string(1, r.other(1300)));
  Trimmed d = trim(t, r, R, {&r.refHap, del, insAtStart, delAtEnd, delAfter, snpOutside});
  EXPECT_EQ(d.padded.toString(), "chr1:975-1225");
  ASSERT_EQ(d.haps.size(), 2u);  // the deletion's and the reference's
  EXPECT_EQ(d.haps[0]->len, 247u);
  EXPECT_EQ(cigarElementsToString(d.haps[0]->cigar), "126M3D121M");
  EXPECT_EQ(d.haps[1]->len, 250u);
  EXPECT_TRUE(d.haps[1]->isRef);
}

TEST(TrimmerTest, IndelZonesAndDebugOutput) {
  Region r;
  const GenomeLoc R{1000, 1100, "chr1"};
  const Haplotype* snp = r.edit(1090, 1, std::string(1, r.other(1090)));
  // An insertion event outside the region marks its zone only.
  Event ins;
  ins.type = Event::kInsertion;
  ins.loc = {1110, 1111, "chr1"};
  ins.haplotype = snp;
  Trimmer t;
  Trimmed plain = trim(t, r, R, {&r.refHap, snp}, {ins});
  EXPECT_EQ(plain.active.toString(), "chr1:1070-1100");
  EXPECT_EQ(plain.padded.toString(), "chr1:1059-1111");
  t.markIndelZones = true;
  TempDir dir("trimmer");
  FILE* debug = std::fopen(dir.file("debug.txt").c_str(), "w");
  Trimmed zoned = trim(t, r, R, {&r.refHap, snp}, {ins}, debug);
  std::fclose(debug);
  EXPECT_EQ(zoned.padded.toString(), "chr1:1059-1113");
  const std::string text = readFile(dir.file("debug.txt"));
  EXPECT_EQ(text.rfind("after trimm :\ncallableSpan : chr1:1090-1091\npadding      : 20\nmaxSpan      : chr1:975-1125\n"
                       "extendedSpan : chr1:1070-1111\nactive region chr1:1070-1100\n"
                       "extened active region chr1:1059-1113\nreturn extened active region chr1:1059-1113\n"
                       "refHaplotype : bases=",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("events=EventMap{chr1:1090-1091/"), std::string::npos);
  // One trimmed haplotype: nothing written.
  debug = std::fopen(dir.file("one.txt").c_str(), "w");
  trim(t, r, R, {snp}, {}, debug);
  std::fclose(debug);
  EXPECT_EQ(readFile(dir.file("one.txt")), "");
  // No event at all: the outputs stay as the caller set them.
  Trimmed none = trim(t, r, R, {&r.refHap});
  EXPECT_EQ(none.active.start, -1);
  EXPECT_TRUE(none.haps.empty());
  // A haplotype whose events cannot be read is skipped, not fatal.
  Haplotype broken;
  broken.bases = r.ref.data();
  broken.len = 10;
  broken.loc = {700, 710, "chr1"};
  broken.cigar = parseCigar("10M");
  Trimmed skipped = trim(Trimmer{}, r, R, {&r.refHap, snp, &broken});
  EXPECT_EQ(skipped.haps.size(), 2u);
}
