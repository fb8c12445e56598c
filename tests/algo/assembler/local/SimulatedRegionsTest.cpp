// SimulatedRegionsTest.cpp: both k-mer assemblers on windows cut from
// simulated reads (tests/data/algo/assembler/local/make_regions.py): every
// planted haplotype comes back spanning its window with the planted events
// (as bcftools norm writes them), and windows without variation give the
// reference haplotype alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <map>
#include <sstream>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/HCLocalAssembler.h"
#include "algo/assembler/local/KmerCoverageParam.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "algo/assembler/local/ResampleReads.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kDir = std::string(KESTROVA_TEST_DATA) + "/algo/assembler/local/";

// One record of planted.vcf, with its POS moved to a 0-based position.
struct Planted {
  int32_t pos;  // 0-based
  std::string ref;
  std::vector<std::string> alts;
  // Allele index on each haplotype: 0 keeps the reference and k > 0 picks alts[k - 1].
  int gt[2];
};

// A half-open, 0-based window [start, end) on the contig.
struct Region {
  std::string name;
  int32_t start, end;
  bool variant;
};

// Loads the reference, planted variants, windows and filtered reads once. It owns the reads, and
// clips() lends out raw pointers to them.
struct Fixture {
  std::string contig;
  std::vector<Planted> planted;
  std::vector<Region> regions;
  std::vector<std::unique_ptr<BAMRead>> reads;

  Fixture() {
    std::ifstream fa(kDir + "ref.fa");
    // Every sequence line is joined into one string, so ref.fa must hold a single contig.
    for (std::string line; std::getline(fa, line);)
      if (!line.empty() && line[0] != '>') contig += line;
    std::ifstream vcf(kDir + "planted.vcf");
    for (std::string line; std::getline(vcf, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream f(line);
      std::string chrom, pos, id, ref, alt, qual, filter, info, format, gt;
      f >> chrom >> pos >> id >> ref >> alt >> qual >> filter >> info >> format >> gt;
      // Takes characters 0 and 2 of the genotype, so "0|1" gives {0, 1}; alleles must be single
      // digits.
      Planted p{std::stoi(pos) - 1, ref, {}, {gt[0] - '0', gt[2] - '0'}};
      std::istringstream alts(alt);
      for (std::string a; std::getline(alts, a, ',');) p.alts.push_back(a);
      planted.push_back(p);
    }
    std::ifstream tsv(kDir + "regions.tsv");
    for (std::string name, kind; tsv >> name;) {
      Region r;
      r.name = name;
      tsv >> r.start >> r.end >> kind;
      r.variant = kind == "variant";
      regions.push_back(r);
    }
    std::unique_ptr<BAMHandle> in = BAMHandle::open(kDir + "regions.bam", nullptr, false);
    in->readHeader();
    bam1_t* b = nullptr;
    while (in->readRecord(b) > 0) {
      // Drops unmapped (0x4), secondary (0x100), duplicate (0x400) and supplementary (0x800)
      // records, and those with a mapping quality below 20.
      if ((b->flag & (0x4 | 0x100 | 0x400 | 0x800)) || b->mapq < 20) continue;
      reads.push_back(std::make_unique<BAMRead>(b, nullptr, false, 0));
    }
    freeBamRecord(b);
  }

  // The window's bases with haplotype h's alleles of the planted variants.
  std::string haplotype(const Region& r, int h) const {
    std::string s;
    // First reference base not yet copied. With r.start 100 and AT>A at 105, bases 100 to 104 and
    // then "A" are appended, and copying resumes at 107. The planted variants must be in ascending
    // order and must not overlap, because p.pos - at is used as a substr length.
    int32_t at = r.start;
    for (const Planted& p : planted) {
      if (p.pos < r.start || p.pos >= r.end || p.gt[h] == 0) continue;
      s += contig.substr(at, p.pos - at) + p.alts[p.gt[h] - 1];
      at = p.pos + static_cast<int32_t>(p.ref.size());
    }
    return s + contig.substr(at, r.end - at);
  }
  // "pos ref alt" lines (1-based) of haplotype h's planted variants,
  // normalized and atomized by bcftools, by region name.
  std::map<std::string, std::vector<std::string>> truthEvents(int h, const TempDir& dir) const {
    // The side number in the name keeps the two haplotypes' files apart in the shared directory.
    const std::string in = dir.file("side" + std::to_string(h) + ".vcf");
    std::ofstream f(in);
    f << "##fileformat=VCFv4.2\n##contig=<ID=sim,length=" << contig.size()
      << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const Planted& p : planted)
      if (p.gt[h] != 0) f << "sim\t" << p.pos + 1 << "\t.\t" << p.ref << '\t' << p.alts[p.gt[h] - 1] << "\t.\t.\t.\n";
    // Closing flushes the text to disk before bcftools reads the file.
    f.close();
    std::istringstream out(commandOutput("bcftools norm -a -f " + kDir + "ref.fa " + in +
                                         " 2>/dev/null | grep -v '^#' | cut -f2,4,5"));
    std::map<std::string, std::vector<std::string>> byRegion;
    // Gives every region an entry, so that one without events on this side yields an empty list
    // and at() in the test does not throw.
    for (const Region& r : regions) byRegion[r.name];
    for (std::string line; std::getline(out, line);) {
      // stoi stops at the tab after POS, so "101\tA\tG" gives 100. The region is chosen by the
      // position after normalization, which may differ from the planted one.
      const int32_t pos = std::stoi(line) - 1;
      for (const Region& r : regions)
        if (pos >= r.start && pos < r.end) byRegion[r.name].push_back(line);
    }
    return byRegion;
  }
  std::vector<ReadClip> clips(const Region& r) const {
    std::list<Read*> list;
    // Keeps reads that overlap the half-open window by at least one base; a read ending exactly at
    // r.start is left out.
    for (const auto& read : reads)
      if (read->pos < static_cast<Locus>(r.end) && read->end > static_cast<Locus>(r.start)) list.push_back(read.get());
    std::vector<ReadClip> c;
    makeReadClips(r.start, r.end, 10, list, c, 0);
    fixMateOverlaps(c);
    return c;
  }
};

// Writes h's events against ref in the same "pos ref alt" form as truthEvents, so that the two
// lists compare as plain text.
std::vector<std::string> eventLines(const Haplotype& h, const Haplotype& ref) {
  std::vector<Event> events;
  h.getEvents(ref, events);
  std::vector<std::string> lines;
  for (const Event& e : events) {
    // Event positions are on the contig while ref.bases begins at the window: with the window at
    // 100, an event over [105, 106) reads ref.bases[5] and is printed as position 106. The
    // alternate allele is indexed by its offset in h's own bases.
    const std::string refAllele(ref.bases + (e.loc.start - ref.loc.start), e.loc.stop - e.loc.start);
    const std::string alt(h.bases + e.offset, e.length);
    lines.push_back(std::to_string(e.loc.start + 1) + "\t" + refAllele + "\t" + alt);
  }
  return lines;
}

// Runs one assembler the way the haplotype callers do for a region.
std::unique_ptr<AssemblyResultSet> assemble(bool multi, const std::vector<ReadClip>& clips, const Haplotype& refHap) {
  static const std::vector<int32_t> kmerSizes{10, 25};
  auto set = std::make_unique<AssemblyResultSet>();
  if (multi) {
    KmerCoverageParam param;
    param.estimate(10, 2, 0.5 / 2, 1e-9, 80.0);
    MultiKmerAssembler a(10, 10);
    // Integer estimate from the clip count: 300 clips on a 400-base window give 75. The window
    // must not be empty, as its length is the divisor.
    const int32_t depth = static_cast<int32_t>(clips.size() * 100 / refHap.len);
    a.setCoverageParam(param, std::min(1000, depth));
    std::vector<ReadClip> resampled;
    // Only the multi-k-mer assembler works on the resampled clips; the other one takes them all.
    resampleReads(clips, resampled, static_cast<int32_t>(refHap.len), 1000);
    auto list = a.makeReadSequenceList(resampled, refHap, {}, nullptr, 10, {});
    a.runLocalAssembly_(*list, refHap, *set);
  } else {
    HCLocalAssembler a(&kmerSizes, 10);
    auto list = a.makeReadSequenceList(clips, refHap, {}, nullptr, 10);
    a.runLocalAssembly_(*list, refHap, *set);
  }
  return set;
}

}  // namespace

TEST(SimulatedRegionsTest, PlantedHaplotypesComeBack) {
  // Fails rather than skips, since truthEvents gets its expected events from bcftools.
  if (runCommand("bcftools --version >/dev/null 2>&1").status != 0) FAIL() << "bcftools is missing: scripts/setup installs it";
  const Fixture fx;
  // Without this, a missing or short regions.tsv would let the loop below pass with little or
  // nothing checked.
  ASSERT_GE(fx.regions.size(), 15u);
  TempDir dir("asm_regions");
  // Computed once per side for all regions, so bcftools norm runs twice in total.
  const std::map<std::string, std::vector<std::string>> truth[2] = {fx.truthEvents(0, dir), fx.truthEvents(1, dir)};
  for (const Region& r : fx.regions) {
    Haplotype refHap;
    // refHap.bases points into this string, so it must stay alive and unchanged while the
    // assemblers and checks below use refHap.
    std::string refBases = fx.contig.substr(r.start, r.end - r.start);
    refHap.bases = refBases.data();
    refHap.len = refBases.size();
    refHap.loc = {r.start, r.end, "sim"};
    refHap.isRef = true;
    refHap.cigar = parseCigar(std::to_string(refBases.size()) + "M");
    const std::vector<ReadClip> clips = fx.clips(r);
    for (bool multi : {false, true}) {
      SCOPED_TRACE(r.name + (multi ? " multi-k-mer" : " read-threading"));
      const auto set = assemble(multi, clips, refHap);
      ASSERT_GE(set->getHaplotypeCount(), 1);
      EXPECT_TRUE(set->haplotypes[0]->isRef);
      if (!r.variant) {
        for (const auto& h : set->haplotypes) EXPECT_TRUE(h->isRef) << h->toString(true);
        continue;
      }
      for (int side : {0, 1}) {
        const std::string want = fx.haplotype(r, side);
        // Compares whole sequences, so a haplotype that is cut short or has one extra difference
        // does not count. A side with no planted allele in the window looks for the reference
        // sequence and expects no events.
        auto it = std::find_if(set->haplotypes.begin(), set->haplotypes.end(),
                               [&](const auto& h) { return std::string(h->bases, h->len) == want; });
        ASSERT_NE(it, set->haplotypes.end()) << "haplotype " << side << " missing of " << set->getHaplotypeCount();
        const Haplotype& h = **it;
        EXPECT_EQ(h.loc.start, r.start);
        EXPECT_EQ(h.loc.stop, r.end);
        // Deletions count towards the reference length and insertions do not: with 3 bases deleted
        // from a 400-base window, the haplotype has 397 bases but its CIGAR must still cover 400.
        EXPECT_EQ(cigarReferenceLength(h.cigar), r.end - r.start) << cigarElementsToString(h.cigar);
        EXPECT_EQ(eventLines(h, refHap), truth[side].at(r.name)) << cigarElementsToString(h.cigar);
      }
    }
  }
}
