// HaplotypeCigarTest.cpp: haplotype CIGARs and events, checked against worked
// cases and against bcftools norm; the prefix and two-sided aligners against
// the full aligner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SWPairs.h"
#include "algo/assembler/SmithWaterman.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace SMITHWATERMAN;

namespace {

// Bundles a reference string with the reference haplotype that getEvents compares against.
// Locations are 0-based and half-open: the default start of 1000 with 38 bases gives 1000-1038, so
// window base i lies at 1000 + i.
struct Window {
  std::string ref;
  Haplotype refHap;
  explicit Window(std::string bases, int32_t start = 1000) : ref(std::move(bases)) {
    // refHap borrows the buffer of ref instead of owning a copy, so ref must not be changed or
    // moved while refHap is in use.
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = {start, start + static_cast<int32_t>(ref.size()), "chr1"};
    refHap.isRef = true;
  }
  // The haplotype with its computed CIGAR over the whole window.
  std::unique_ptr<Haplotype> haplotype(const std::string& bases, bool* ok = nullptr) const {
    auto h = std::make_unique<Haplotype>();
    // The haplotype gets its own copy of the bases, so callers may pass a temporary such as
    // kRef.substr(0, 30) and still read h->bases later.
    h->adoptBases(copyBases(bases.data(), bases.size()), bases.size());
    h->loc = refHap.loc;
    const bool made = computeHaplotypeCigar(ref.data(), static_cast<int32_t>(ref.size()), bases.data(),
                                            static_cast<int32_t>(bases.size()), h->cigar);
    if (ok) *ok = made;
    return h;
  }
  // Writes each event as type@start-stop:offset+length, where offset and length pick the alternate
  // allele out of the haplotype. In the expected strings type 0 is a substitution, 1 an insertion
  // and 2 a deletion.
  std::string events(const Haplotype& h) const {
    std::vector<Event> ev;
    h.getEvents(refHap, ev);
    std::string s;
    for (const Event& e : ev)
      s += std::to_string(e.type) + "@" + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.stop) + ":" +
           std::to_string(e.offset) + "+" + std::to_string(e.length) + " ";
    return s;
  }
};

const std::string kRef = "GATTACAGGCTTAACGGCATCCGATGCAAGTCCTTAGG";  // 38 bases, no repeats near 9..12

}  // namespace

TEST(HaplotypeCigarTest, CigarsAndEvents) {
  const Window w(kRef);
  std::string snp = kRef, twoSnps = kRef, ins = kRef, del = kRef, first = kRef, withN = kRef;
  snp[20] = 'A';
  twoSnps[20] = 'A', twoSnps[21] = 'T';
  ins.insert(10, "TT");  // after reference position 9
  // Bases 10..12 are TTA, and base 9 (C) differs from base 12 (A), so this deletion cannot slide
  // left and 10M3D25M is its leftmost form.
  del.erase(10, 3);       // reference bases 10..12
  first.erase(0, 1);
  withN[20] = 'N';
  struct Case {
    std::string hap;
    const char* cigar;
    const char* events;
  };
  // Indel events include the matched base before the gap. For 10M3D25M that is base 9, so the
  // event spans 1009-1013 (one anchor and three deleted bases) and its allele is the single
  // haplotype base at offset 9. The 30-base haplotype ends in G, as does the reference, so
  // deleting bases 29..36 or 30..37 gives the same sequence; the expected CIGAR takes the left
  // choice, 29M8D1M.
  const Case cases[] = {
      {kRef, "38M", ""},
      {snp, "38M", "0@1020-1021:20+1 "},
      {twoSnps, "38M", "0@1020-1021:20+1 0@1021-1022:21+1 "},
      {ins, "10M2I28M", "1@1009-1010:9+3 "},
      {del, "10M3D25M", "2@1009-1013:9+1 "},
      {first, "1D37M", ""},  // a deletion at the window's first base has no anchor
      {withN, "38M", ""},    // an N never makes a substitution
      {kRef.substr(0, 30), "29M8D1M", "2@1028-1037:28+1 "},
      {"", "38D", ""},
  };
  for (const Case& c : cases) {
    bool ok = false;
    auto h = w.haplotype(c.hap, &ok);
    EXPECT_TRUE(ok) << c.hap;
    EXPECT_EQ(cigarElementsToString(h->cigar), c.cigar) << c.hap;
    EXPECT_EQ(w.events(*h), c.events) << c.hap;
  }
  // An insertion as the first or last element gives no event; nor does a soft clip inside.
  Haplotype odd;
  odd.bases = const_cast<char*>("AAGATT");
  odd.len = 6;
  odd.loc = {1000, 1004, "chr1"};
  // The CIGAR has to fit both lengths: 2I4M uses six haplotype bases, matching len, and four
  // reference bases, matching 1000-1004.
  odd.cigar = parseCigar("2I4M");
  EXPECT_EQ(w.events(odd), "");
  // This CIGAR also uses six haplotype and four reference bases, so the lengths agree and the clip
  // between two matches is what makes getEvents throw.
  odd.cigar = parseCigar("1M2S3M");
  EXPECT_THROW(w.events(odd), std::runtime_error);
  odd.loc = {990, 994, "chr1"};
  EXPECT_THROW(w.events(odd), std::runtime_error);
  // A haplotype running on into the padding cannot cover the window: refused,
  // never closed with a negative deletion.
  bool ok = true;
  auto past = w.haplotype(kRef + "NNNN", &ok);
  EXPECT_FALSE(ok);
  // printEvents lists the events after the haplotype's text.
  TempDir dir("hapevents");
  FILE* f = std::fopen(dir.file("e.txt").c_str(), "w");
  printEvents(f, *w.haplotype(del), w.refHap, false);
  // Closing flushes the text to disk; the stream below could otherwise read an empty or partial
  // file.
  std::fclose(f);
  std::ifstream in(dir.file("e.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find(",cigar=10M3D25M,events=EventMap{chr1:1009-1013/C,}"), std::string::npos) << line;
}

TEST(HaplotypeCigarTest, BuffersGrowOnlyWhenNeeded) {
  SWBuffers b;
  allocateSWBuffers(b, 100, 120);
  const auto* block = b.block.get();
  // A fresh block takes half as much again as the request needs. That headroom is why the equal
  // and the smaller request below must leave the block pointer unchanged.
  EXPECT_EQ(b.capacity, swBuffersNeed(100, 120) * 3 / 2);
  allocateSWBuffers(b, 100, 120);
  EXPECT_EQ(b.block.get(), block);
  allocateSWBuffers(b, 90, 100);
  EXPECT_EQ(b.block.get(), block);
  allocateSWBuffers(b, 300, 320);
  EXPECT_EQ(b.capacity, swBuffersNeed(300, 320) * 3 / 2);
  // The candidate lists hold a full row plus a full column of moves.
  EXPECT_GE(b.areas.candCapacity, static_cast<std::size_t>(321 + 341));
}

// Haplotypes with indels in homopolymers and tandem repeats: their events are
// what bcftools norm makes of the planted variants, and a VCF of the events
// passes bcftools' reference check and comes back from norm unchanged.
TEST(HaplotypeCigarTest, EventsAgreeWithBcftoolsNorm) {
  // A missing bcftools fails the test instead of skipping it, so the comparison cannot silently
  // drop out of a run.
  if (runCommand("bcftools --version >/dev/null 2>&1").status != 0) FAIL() << "bcftools is missing: scripts/setup installs it";
  // Only the presence of the variable matters: any value raises the number of windows from 1000 to
  // 5000.
  const char* env = std::getenv("KESTROVA_SW_PAIRS");
  const int n = env ? 5000 : 1000;
  std::mt19937_64 rng(99);
  // Runs of N separate the windows on the contig, so normalisation cannot slide an indel from one
  // window into its neighbour.
  const std::string sep(10, 'N');
  std::string contig;
  std::vector<std::string> planted, ours;
  static const char kBases[] = "ACGT";
  for (int k = 0; k < n; ++k) {
    // 60 random bases, a repeat run, 60 random bases.
    std::string unit;
    for (unsigned u = 0, len = 1 + rng() % 4; u < len; ++u) unit += kBases[rng() % 4];
    std::string run;
    // A one-base unit is repeated 4 to 11 times, a longer one 3 to 7 times. The run therefore
    // always holds more copies than the one or two units an indel adds or removes.
    for (unsigned c = 0, copies = unit.size() == 1 ? 4 + rng() % 8 : 3 + rng() % 5; c < copies; ++c) run += unit;
    // Flanks without repeats, so that no indel shifts to the window's edge.
    auto flank = [&] {
      std::string f;
      while (f.size() < 60) {
        const char b = kBases[rng() % 4];
        // A base equal to the previous one is dropped and drawn again, which keeps homopolymers
        // out of the flanks.
        if (f.empty() || f.back() != b) f += b;
      }
      return f;
    };
    const std::string left = flank(), right = flank();
    const std::string ref = left + run + right;
    // Taken before the contig grows, this is the 0-based contig position of the window's first
    // base. The first window starts at 10, after the leading separator.
    const int64_t base = static_cast<int64_t>(contig.size()) + sep.size();
    contig += sep + ref;
    // One indel inside the run, now and then a second one and a SNP in the flanks.
    std::string hap = ref;
    // A variant in VCF form, except that pos is 0-based within the window. For an indel, pos and
    // the first base of both alleles are the anchor before the change.
    struct V { int64_t pos; std::string refAllele, alt; };
    std::vector<V> vars;
    // The anchor is at - 1, so at must be at least 1. Inserting CA at 60 gives pos 59 with alleles
    // X and XCA, X being reference base 59. For a deletion only the length of bases counts, since
    // the allele is read from the reference.
    auto indel = [&](int64_t at, bool insertion, const std::string& bases) {
      if (insertion) vars.push_back({at - 1, ref.substr(at - 1, 1), ref.substr(at - 1, 1) + bases});
      else vars.push_back({at - 1, ref.substr(at - 1, bases.size() + 1), ref.substr(at - 1, 1)});
    };
    const int64_t runStart = 60, units = run.size() / unit.size();
    // The indel starts on a unit boundary inside the run; 60 is the length of the left flank.
    const int64_t at = runStart + unit.size() * (rng() % units);
    const unsigned count = 1 + rng() % 2;
    std::string copies;
    for (unsigned c = 0; c < count; ++c) copies += unit;
    const bool insertion = rng() % 2 || copies.size() >= run.size();
    // A two-unit deletion that starts at the last unit also removes bases of the right flank: with
    // unit CA it takes the final CA and the two bases after it.
    indel(at, insertion, insertion ? copies : ref.substr(at, std::min(copies.size(), ref.size() - at - 40)));
    if (rng() % 2) {
      // The position is 10..24 and at most 12 bases are deleted, so the change ends before base
      // 36, well short of the run at 60.
      const int64_t p = 10 + rng() % 15;  // well apart from the run, so one representation is best
      const bool ins = rng() % 2;
      const std::string b = ins ? swpairs::randomBases(rng, 1 + rng() % 12) : ref.substr(p, 1 + rng() % 12);
      indel(p, ins, b);
    }
    if (rng() % 2) {
      // The SNP falls 30 to 11 bases before the window's end. The run ends 60 bases before it and
      // a deletion reaches at most four bases further, so the two cannot overlap.
      const int64_t p = static_cast<int64_t>(ref.size()) - 30 + rng() % 20;
      char alt = kBases[rng() % 4];
      while (alt == ref[p]) alt = kBases[rng() % 4];
      vars.push_back({p, ref.substr(p, 1), std::string(1, alt)});
    }
    std::sort(vars.begin(), vars.end(), [](const V& a, const V& b) { return a.pos < b.pos; });
    // Positions refer to the unedited reference. Applying the variants from right to left keeps
    // the earlier positions valid while the haplotype changes length.
    for (auto it = vars.rbegin(); it != vars.rend(); ++it)
      hap.replace(it->pos, it->refAllele.size(), it->alt);
    // VCF positions are 1-based, hence the added 1 on top of the window's contig offset.
    for (const V& v : vars)
      planted.push_back(std::to_string(base + v.pos + 1) + "\t" + v.refAllele + "\t" + v.alt);

    // Starting the window at base makes the event locations contig coordinates, which the VCF
    // records need.
    const Window w(ref, static_cast<int32_t>(base));
    bool ok = false;
    auto h = w.haplotype(hap, &ok);
    ASSERT_TRUE(ok) << ref << "\n" << hap;
    std::vector<Event> events;
    h->getEvents(w.refHap, events);
    // Builds the same tab-separated position, REF and ALT text as for the planted variants: REF is
    // the reference under the event's span, ALT the haplotype slice named by offset and length.
    for (const Event& e : events)
      ours.push_back(std::to_string(e.loc.start + 1) + "\t" + ref.substr(e.loc.start - base, e.loc.stop - e.loc.start) +
                     "\t" + std::string(h->bases + e.offset, e.length));
  }
  TempDir dir("events_norm");
  writeFile(dir.file("ref.fa"), ">chr1\n" + contig + sep + "\n");
  auto vcf = [&](const std::string& name, const std::vector<std::string>& records) {
    std::ofstream out(dir.file(name));
    out << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" << contig.size() + sep.size()
        << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const std::string& r : records) {
      std::istringstream f(r);
      std::string pos, ref, alt;
      f >> pos >> ref >> alt;
      out << "chr1\t" << pos << "\t.\t" << ref << "\t" << alt << "\t.\t.\t.\n";
    }
  };
  vcf("planted.vcf", planted);
  vcf("ours.vcf", ours);
  auto norm = [&](const std::string& name) {
    // With -c e, norm stops at the first REF allele that disagrees with the FASTA. Its error text
    // is discarded, so such a stop shows up as missing records in the comparisons below. Columns
    // 2, 4 and 5 are POS, REF and ALT.
    const std::string out = commandOutput("bcftools norm -c e -f " + dir.file("ref.fa") + " " + dir.file(name) +
                                          " 2>/dev/null | bcftools sort 2>/dev/null | grep -v '^#' | cut -f2,4,5");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  std::vector<std::string> sortedOurs = ours;
  // std::stoll stops at the tab, so only the position is compared; records that share one keep the
  // order in which their events were found.
  std::stable_sort(sortedOurs.begin(), sortedOurs.end(),
                   [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
  const std::vector<std::string> normOurs = norm("ours.vcf"), normPlanted = norm("planted.vcf");
  auto differences = [&](const std::vector<std::string>& got) {
    std::vector<std::string> a, b, d;
    std::set_difference(got.begin(), got.end(), sortedOurs.begin(), sortedOurs.end(), std::back_inserter(a));
    std::set_difference(sortedOurs.begin(), sortedOurs.end(), got.begin(), got.end(), std::back_inserter(b));
    // At most five records from each side are listed, which keeps a failure message readable.
    for (std::size_t i = 0; i < std::min<std::size_t>(a.size(), 5); ++i) d.push_back("bcftools " + a[i]);
    for (std::size_t i = 0; i < std::min<std::size_t>(b.size(), 5); ++i) d.push_back("ours " + b[i]);
    return d;
  };
  EXPECT_EQ(normOurs.size(), sortedOurs.size());
  EXPECT_EQ(differences(normOurs), std::vector<std::string>{});
  EXPECT_EQ(differences(normPlanted), std::vector<std::string>{});
}

TEST(PrefixAlignerTest, WorkedCases) {
  auto prefix = [](int32_t strategy, const std::string& ref, const std::string& read, bool redo = false) {
    SWPairwiseAlignmentPrefix aligner(strategy);
    aligner.use_alter_path_a = true;
    aligner.redo_on_flag = redo;
    SWAlignmentResult r;
    aligner.align(r, ref.data(), static_cast<int32_t>(ref.size()), read.data(), static_cast<int32_t>(read.size()),
                  kStandardParameters);
    // The raw result is returned beside the CIGAR text so that callers can also check the offset,
    // the score and the edge-indel flag.
    return std::make_pair(cigarElementsToString(r.cigar), r);
  };
  auto full = [](int32_t strategy, const std::string& ref, const std::string& read) {
    SWPairwiseAlignment aligner(false, strategy);
    SWAlignmentResult r;
    aligner.align(r, ref.data(), static_cast<int32_t>(ref.size()), read.data(), static_cast<int32_t>(read.size()),
                  kStandardParameters);
    return cigarElementsToString(r.cigar);
  };
  const std::string P = PAD;
  // Eight bases between two 10-base pads align as a single 28M.
  auto same = prefix(SOFTCLIP, P + "ACGTACGT" + P, P + "ACGTACGT" + P);
  EXPECT_EQ(same.first, "28M");
  EXPECT_EQ(same.second.alignment_offset, 0);
  auto gac = prefix(GLOBAL, "GAC", "GAAC");
  EXPECT_EQ(gac.first, "1M1I2M");
  EXPECT_TRUE(gac.second.edge_indel_flag);
  EXPECT_EQ(gac.second.score, 0);  // not written on the pure-indel path
  // With redo_on_flag a raised flag gives the full alignment's result.
  EXPECT_EQ(prefix(GLOBAL, "GAC", "GAAC", true).first, full(GLOBAL, "GAC", "GAAC"));
  const std::string ref = P + kRef + P;
  std::string del = kRef;
  // Bases 12 and 13 are both A, so removing either gives the same read. The gap goes to the left
  // one: 10 pad bases plus 12 give 22M, then 1D, and the remaining 35 bases match.
  del.erase(12, 1);
  auto d = prefix(SOFTCLIP, ref, P + del + P);
  EXPECT_EQ(d.first, "22M1D35M");
  // Where the full aligner must be matched: unpadded SOFTCLIP inputs, and a
  // shared prefix shorter than the length difference.
  for (const auto& [r, q] : std::vector<std::pair<std::string, std::string>>{
           {kRef, kRef.substr(3) + "TTT"}, {"ACGTTTTTTTTTTTTGCA", "ACTTTGCA"}, {kRef, "GATTACATTTTTTTTTTTTTTTTTTTTT"}}) {
    // The first pair shares no leading base at all, and the second shares only AC, fewer bases
    // than the two lengths differ by.
    SWPairwiseAlignmentPrefix aligner(SOFTCLIP);
    aligner.shrink_prefix = true;
    SWAlignmentResult a;
    aligner.align(a, r.data(), static_cast<int32_t>(r.size()), q.data(), static_cast<int32_t>(q.size()),
                  kStandardParameters);
    EXPECT_EQ(cigarElementsToString(a.cigar), full(SOFTCLIP, r, q)) << r << " " << q;
  }
  // Documented differences: the middle alone is aligned with GLOBAL (tied
  // paths resolved there) and the shared ends are added as matches.
  struct Diff {
    std::string ref, read, prefixCigar, fullCigar;
  };
  // The prefix aligner's 3M covers three of the five reference bases, so a caller cannot count on
  // its GLOBAL CIGAR to span the whole reference.
  const Diff diffs[] = {
      {"ACGTT", "ACG", "3M", "3M2D"},  // the read is a prefix of the reference
  };
  for (const Diff& c : diffs) {
    EXPECT_EQ(prefix(GLOBAL, c.ref, c.read).first, c.prefixCigar);
    EXPECT_EQ(full(GLOBAL, c.ref, c.read), c.fullCigar);
  }
}

namespace {

// Aligns sorted haplotypes of one window the way the graph assemblers do:
// rows shared with the previous haplotype are not recomputed.
std::vector<std::string> twoSidedCigars(const std::string& ref, std::vector<std::string> haps, SWBuffers& b) {
  // Sorting puts haplotypes with long common prefixes next to each other, so more forward rows
  // carry over from one to the next.
  std::sort(haps.begin(), haps.end());
  std::size_t longest = 0;
  for (const auto& h : haps) longest = std::max(longest, h.size());
  allocateSWBuffers(b, static_cast<int32_t>(ref.size()), static_cast<int32_t>(longest));
  std::vector<std::string> out;
  const int32_t pad = kPadLength;
  // 0 and 1 are the starting values when nothing can be reused: only row 0 of each direction
  // counts as filled.
  int32_t fwdFrom = 0, bwdFrom = 1;
  for (std::size_t i = 0; i < haps.size(); ++i) {
    const int32_t L = static_cast<int32_t>(haps[i].size());
    // These defaults serve the last haplotype, which has no successor to keep rows for: the
    // forward pass covers every padded row and there is no backward part.
    int32_t nextF = 0, nextB = 0, fwdTo = L + 2 * pad, bwdTo = 0;
    if (i + 1 < haps.size()) {
      const std::string& nx = haps[i + 1];
      const int32_t L2 = static_cast<int32_t>(nx.size());
      int32_t P = 0;
      while (P < std::min(L, L2) && haps[i][P] == nx[P]) ++P;
      // Caps the shared suffix so that it cannot overlap the shared prefix. With L = 200, L2 = 203
      // and P = 90, M is 199 - 100 = 99. For two equal haplotypes P is L and M is 0, so only the
      // pad counts as shared suffix.
      const int32_t M = std::max(0, std::min(L - 1, L2 - 1) - (P + pad));
      int32_t S = 0;
      if (M > 0 && haps[i].back() == nx.back())
        while (S < M && haps[i][L - 1 - S] == nx[L2 - 1 - S]) ++S;
      // The pads are the same for all haplotypes, so they extend both the shared prefix and the
      // shared suffix.
      nextF = P + pad, nextB = S + pad;
      // The two parts meet where the suffix shared with the next haplotype begins, so the backward
      // rows depend only on bases the next one also has. fwdTo + bwdTo stays equal to the padded
      // length L + 2 * pad.
      if (nextB > 2) fwdTo = L + 2 * pad - nextB, bwdTo = nextB;
    }
    std::vector<uint32_t> cigar;
    const bool ok = computeHaplotypeCigarTwoSided(ref.data(), static_cast<int32_t>(ref.size()), haps[i].data(), L,
                                                  cigar, fwdFrom, fwdTo, bwdFrom, bwdTo, b);
    out.push_back(ok ? cigarElementsToString(cigar) : "failed");
    // Rows are reused only after a successful call; after a failure the next haplotype starts from
    // scratch.
    if (ok) fwdFrom = nextF, bwdFrom = nextB;
    else fwdFrom = 0, bwdFrom = 1;
  }
  return out;
}

}  // namespace

TEST(TwoSidedTest, ForwardOnlyAndIdentity) {
  SWBuffers b;
  allocateSWBuffers(b, static_cast<int32_t>(kRef.size()), static_cast<int32_t>(kRef.size()));
  std::vector<uint32_t> cigar;
  // No backward part (e <= 2), and a meeting row in the middle.
  ASSERT_TRUE(computeHaplotypeCigarTwoSided(kRef.data(), 38, kRef.data(), 38, cigar, 0, 58, 1, 0, b));
  EXPECT_EQ(cigarElementsToString(cigar), "38M");
  // The padded haplotype has 58 rows, split here into 30 forward and 28 backward.
  ASSERT_TRUE(computeHaplotypeCigarTwoSided(kRef.data(), 38, kRef.data(), 38, cigar, 0, 30, 1, 28, b));
  EXPECT_EQ(cigarElementsToString(cigar), "38M");
  // Nothing recomputed: the same result again.
  ASSERT_TRUE(computeHaplotypeCigarTwoSided(kRef.data(), 38, kRef.data(), 38, cigar, 30, 30, 28, 28, b));
  EXPECT_EQ(cigarElementsToString(cigar), "38M");
  // Every call has to hand the region marks back cleared. A row is 59 wide: 38 bases, 20 of
  // padding and one border column.
  for (std::size_t i = 0; i < b.areas.maxRows * 59; ++i) ASSERT_EQ(b.areas.regionSeen[i], 0) << i;
  SWPairwiseAlignment local(false, GLOBAL);
  SWAlignmentResult r;
  EXPECT_THROW(local.alignTwoSided(r, "A", 1, "A", 1, kStandardParameters, 0, 1, 1, 0, b.areas), std::runtime_error);
}

// Many mutated haplotypes of one window: the two-sided CIGARs against the
// one-pass CIGARs.
TEST(TwoSidedTest, SortedHaplotypesMatchOnePass) {
  std::mt19937_64 rng(5150);
  SWBuffers b;
  std::size_t same = 0, total = 0;
  std::vector<std::string> differing;
  for (int window = 0; window < 20; ++window) {
    const std::string ref = swpairs::randomBases(rng, 150 + rng() % 150);
    std::vector<std::string> haps;
    for (int k = 0; k < 24; ++k) {
      std::string h = ref;
      for (int e = 0, n = 1 + rng() % 3; e < n; ++e) {
        // Edits start at least 20 bases from either end. A deletion takes at most 8, so the first
        // 20 and the last 13 bases stay those of the reference, and the indels keep clear of the
        // window's edges.
        const std::size_t p = 20 + rng() % (h.size() - 40);
        switch (rng() % 3) {
          case 0: h[p] = "ACGT"[rng() % 4]; break;
          case 1: h.erase(p, 1 + rng() % 8); break;
          default: h.insert(p, swpairs::randomBases(rng, 1 + rng() % 8));
        }
      }
      haps.push_back(h);
    }
    const std::vector<std::string> two = twoSidedCigars(ref, haps, b);
    // twoSidedCigars sorts its own copy, so the list is sorted here as well to make two[k] belong
    // to haps[k].
    std::sort(haps.begin(), haps.end());
    for (std::size_t k = 0; k < haps.size(); ++k) {
      std::vector<uint32_t> cigar;
      const bool ok = computeHaplotypeCigar(ref.data(), static_cast<int32_t>(ref.size()), haps[k].data(),
                                            static_cast<int32_t>(haps[k].size()), cigar);
      const std::string one = ok ? cigarElementsToString(cigar) : "failed";
      ++total;
      if (one == two[k]) ++same;
      else if (differing.size() < 5) differing.push_back(one + " vs " + two[k]);
      // Whatever path the ties take, the CIGAR spans the window and scores the same.
      if (two[k] != "failed") { EXPECT_EQ(cigarReferenceLength(parseCigar(two[k])), static_cast<int64_t>(ref.size())); }
    }
    for (std::size_t i = 0; i < b.areas.maxRows * (ref.size() + 21); ++i) ASSERT_EQ(b.areas.regionSeen[i], 0);
  }
  // Equally good paths may be resolved differently, so full agreement is not demanded: of the 480
  // haplotypes at least 456 must match.
  EXPECT_GE(same * 100, total * 95) << "one-pass vs two-sided: " << ::testing::PrintToString(differing);
}

// The rows the two-sided fills leave, cell for cell against a plain statement
// of their recurrences (the forward set prefers the diagonal, then insertion,
// then deletion; the backward set the deletion first and records its ties).
TEST(TwoSidedTest, RowsFollowTheRecurrences) {
  std::mt19937_64 rng(77);
  for (const SWParameters& p : {kStandardParameters, SWParameters{2, -3, -4, -4}, SWParameters{3, -2, -1, -4}}) {
    for (int round = 0; round < 6; ++round) {
      const std::string ref = swpairs::randomBases(rng, 40 + rng() % 90);
      const std::string hap = swpairs::mutate(rng, ref, 0.05) + "A";
      const int32_t R = static_cast<int32_t>(ref.size()), H = static_cast<int32_t>(hap.size());
      SWBuffers b;
      // The allocator adds 20 for the pads itself. These sequences go to the aligner as they are,
      // so 20 is taken off first, with a floor of 1 for the haplotype.
      allocateSWBuffers(b, R - 20, H - 20 > 0 ? H - 20 : 1);
      if (H + 1 > static_cast<int32_t>(b.areas.maxRows)) continue;
      // e is at least 3, so there is always a backward part, and c + e = H makes the two parts
      // meet.
      const int32_t e = 3 + static_cast<int32_t>(rng() % (H / 2)), c = H - e;
      SWPairwiseAlignment aligner(false, SOFTCLIP);
      SWAlignmentResult r;
      aligner.alignTwoSided(r, ref.data(), R, hap.data(), H, p, 0, c, 1, e, b.areas);
      const std::size_t W = static_cast<std::size_t>(R) + 1;
      auto at = [&](int32_t row, int32_t col) { return static_cast<std::size_t>(row) * W + col; };
      const TwoSidedAreas& a = b.areas;
      // Forward rows 1..c.
      std::vector<int64_t> F((c + 1) * W, 0), VF((c + 1) * W, kMinusInfinity), LF((c + 1) * W, 0);
      for (int32_t i = 1; i <= c; ++i) {
        int64_t u = kMinusInfinity, n = 0;
        for (int32_t j = 1; j <= R; ++j) {
          // The first base of a gap costs gap_open alone and each further one gap_extend, so three
          // bases cost gap_open + 2 * gap_extend. A tie between opening and extending keeps the
          // longer gap, here and in the vertical case.
          if (F[at(i, j - 1)] + p.gap_open > u + p.gap_extend) u = F[at(i, j - 1)] + p.gap_open, n = 1;
          else u += p.gap_extend, ++n;
          int64_t v = F[at(i - 1, j)] + p.gap_open, len = 1;
          if (VF[at(i - 1, j)] + p.gap_extend >= v) v = VF[at(i - 1, j)] + p.gap_extend, len = LF[at(i - 1, j)] + 1;
          VF[at(i, j)] = v, LF[at(i, j)] = len;
          const int64_t d = F[at(i - 1, j - 1)] + (hap[i - 1] == ref[j - 1] ? p.match : p.mismatch);
          int64_t t = 0;
          // The trace is 0 for a diagonal step, minus the length for an insertion and plus the
          // length for a deletion. With d = 5 and u = v = 6 the insertion wins; with all three
          // equal the diagonal does.
          if (v > d && v >= u) F[at(i, j)] = v, t = -len;
          else if (u > d) F[at(i, j)] = u, t = n;
          else F[at(i, j)] = d;
          ASSERT_EQ(a.fwdScore[at(i, j)], F[at(i, j)]) << i << "," << j;
          ASSERT_EQ(a.fwdTrace[at(i, j)], t) << i << "," << j;
          ASSERT_EQ(a.fwdVertScore[at(i, j)], v) << i << "," << j;
          ASSERT_EQ(a.fwdVertLen[at(i, j)], len) << i << "," << j;
        }
      }
      // Backward rows 1..e-1.
      std::vector<int64_t> S(e * W, 0), V(e * W, -1000000000), L(e * W, 0);
      for (int32_t k = 1; k < e; ++k) {
        int64_t u = -1000000000, n = 0;
        for (int32_t m = 1; m <= R; ++m) {
          int32_t bits = 0;
          const int64_t o = S[at(k, m - 1)] + p.gap_open;
          u += p.gap_extend;
          // Bit 16 records that opening and extending the deletion score the same, and bit 256
          // below does so for the insertion. In both cases the extension is kept.
          if (o == u) bits |= 16;
          if (o > u) u = o, n = 1;
          else ++n;
          int64_t v = S[at(k - 1, m)] + p.gap_open, len = 1;
          const int64_t ext = V[at(k - 1, m)] + p.gap_extend;
          if (ext == v) bits |= 256;
          if (ext >= v) v = ext, len = L[at(k - 1, m)] + 1;
          V[at(k, m)] = v, L[at(k, m)] = len;
          // Row k and column m count from the ends, so k = m = 1 compares the last haplotype base
          // with the last reference base.
          const int64_t d = S[at(k - 1, m - 1)] + (hap[H - k] == ref[R - m] ? p.match : p.mismatch);
          int64_t t = 0;
          // Here the deletion wins every tie, and the diagonal beats the insertion. With u = v = d
          // = 7 the deletion is taken and bits 1 and 2 are set; with u = 5 and v = d = 7 the
          // diagonal is taken and bit 4 is set.
          if (u >= std::max(v, d)) {
            S[at(k, m)] = u, t = n;
            bits |= (u == d ? 1 : 0) | (u == v ? 2 : 0);
          } else if (v > d) {
            S[at(k, m)] = v, t = -len;
          } else {
            S[at(k, m)] = d;
            bits |= v == d ? 4 : 0;
          }
          ASSERT_EQ(a.bwdScore[at(k, m)], S[at(k, m)]) << k << "," << m;
          ASSERT_EQ(a.bwdTrace[at(k, m)], t) << k << "," << m;
          ASSERT_EQ(a.bwdVertScore[at(k, m)], v) << k << "," << m;
          ASSERT_EQ(a.bwdVertLen[at(k, m)], len) << k << "," << m;
          ASSERT_EQ(a.bwdTies[at(k, m)], bits) << k << "," << m;
        }
      }
    }
  }
}
