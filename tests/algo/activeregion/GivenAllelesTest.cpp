// GivenAllelesTest.cpp: which given records become candidate alleles of a
// region and how they are trimmed, and the haplotypes and events made of them.
#include "algo/activeregion/GivenAlleles.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>

namespace {

// Given records, as "POS REF ALT FILTER" (POS 1-based), collected for the
// active region [100, 200) padded to end at 300; returns "pos:REF>ALT"
// entries (0-based positions, "-" for no ALT) in map order.
std::vector<std::string> collect(const std::vector<std::string>& specs) {
  std::list<std::string> lines;
  std::vector<VCFCache::Event> events(specs.size());
  std::vector<const VCFCache::Event*> pointers;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    std::string pos, ref, alt, filter;
    std::istringstream(specs[i]) >> pos >> ref >> alt >> filter;
    lines.push_back("c1\t" + pos + "\t.\t" + ref + "\t" + alt + "\t.\t" + filter + "\t.");
    EXPECT_EQ(VCFCache::Event::parse(&events[i], lines.back().data()), 0);
    pointers.push_back(&events[i]);
  }
  activeregion::VarMap alleles;
  activeregion::collectGivenAlleleEntries(pointers, 100, 200, 300, alleles, "Test", "given.vcf");
  std::vector<std::string> out;
  for (const auto& [p, entries] : alleles)
    for (const activeregion::VarEntry& e : entries) {
      EXPECT_EQ(e.haplotype, -1);
      out.push_back(std::to_string(p) + ":" + std::string(e.ref.bases, static_cast<std::size_t>(e.ref.length)) + ">" +
                    (e.alt.length ? e.alt.str() : "-"));
    }
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(GivenAllelesTest, RecordsBecomeTrimmedEntries) {
  EXPECT_EQ(collect({"111 A C LowQual", "121 A C .", "131 A G PASS"}), (V{"120:A>C", "130:A>G"}));
  EXPECT_EQ(collect({"111 ACGT AGT ."}), (V{"110:AC>A"}));           // suffix GT cut, prefix kept
  EXPECT_EQ(collect({"111 AT GT,C ."}), (V{"110:AT>GT", "110:AT>C"}));  // a one-base ALT: nothing cut
  EXPECT_EQ(collect({"111 CAG CTG ."}), (V{"111:A>T"}));              // both ends cut
  EXPECT_EQ(collect({"111 a c,* ."}), (V{"110:A>C"}));                // "*" dropped, upper-cased
  EXPECT_EQ(collect({"111 AC <NON_REF> ."}), (V{"110:A>-"}));         // no usable ALT: REF's first base
  EXPECT_EQ(collect({"111 A R ."}), (V{"110:A>-"}));                  // not a base
  EXPECT_EQ(collect({"100 A C .", "201 A C ."}), V{});                // outside the active region
  // Entered only when the trimmed REF ends by the padded end (300).
  std::string longRef = "A" + std::string(200, 'C');
  EXPECT_EQ(collect({"199 " + longRef + " A ."}), V{});
  EXPECT_EQ(collect({"199 " + longRef.substr(0, 102) + " A ."}), (V{"198:" + longRef.substr(0, 102) + ">A"}));
}

TEST(GivenAllelesTest, HaplotypesAndEventsOfTheEntries) {
  // Padded region [0, 20) of contig c1; a SNP at 5, a 2-base insertion at 8,
  // a deletion of the last three bases and an entry without ALT.
  std::string refText = "ACGTACGTACGTACGTACGT";
  Haplotype ref;
  ref.bases = refText.data();
  ref.len = refText.size();
  ref.loc = {0, 20, "c1"};
  ref.isRef = true;
  ref.cigar = {20u << 4};
  std::string given = "TGATA";
  activeregion::VarMap alleles;
  alleles[5].push_back({-1, Allele(&refText[5], 1), Allele(&given[0], 1)});    // C>T
  alleles[8].push_back({-1, Allele(&refText[8], 1), Allele(&given[1], 3)});    // A>GAT
  alleles[16].push_back({-1, Allele(&refText[16], 4), Allele(&given[4], 1)});  // ACGT>A, to the end
  alleles[12].push_back({-1, Allele(&refText[12], 1), Allele()});              // no ALT
  activeregion::GivenHaplotypes out;
  activeregion::buildGivenHaplotypes(alleles, ref, out);
  ASSERT_EQ(out.haplotypes.size(), 3u);
  auto text = [](const Haplotype& h) { return std::string(h.bases, h.len); };
  EXPECT_EQ(text(*out.haplotypes[0]), "ACGTAT" "GTACGTACGTACGT");
  EXPECT_EQ(out.haplotypes[0]->cigar, (std::vector<std::uint32_t>{20u << 4}));
  EXPECT_EQ(text(*out.haplotypes[1]), "ACGTACGT" "GAT" "CGTACGTACGT");
  EXPECT_EQ(out.haplotypes[1]->cigar, (std::vector<std::uint32_t>{9u << 4, 2u << 4 | 1, 11u << 4}));
  EXPECT_EQ(text(*out.haplotypes[2]), "ACGTACGTACGTACGT" "A");
  // A deletion of the region's last bases ends with an empty match.
  EXPECT_EQ(out.haplotypes[2]->cigar, (std::vector<std::uint32_t>{17u << 4, 3u << 4 | 2, 0u << 4}));
  for (const auto& h : out.haplotypes) {
    EXPECT_FALSE(h->isRef);
    EXPECT_EQ(h->loc.start, 0);
    EXPECT_EQ(h->loc.stop, 20);
  }
  ASSERT_EQ(out.events.size(), 4u);  // in position order
  EXPECT_EQ(out.events[0].type, Event::kSubstitution);
  EXPECT_EQ(out.events[1].type, Event::kInsertion);
  EXPECT_EQ(out.events[1].length, 3);
  EXPECT_EQ(out.events[2].type, Event::kDeletion);  // the entry without ALT
  EXPECT_EQ(out.events[2].haplotype, &ref);
  EXPECT_EQ(out.events[2].length, 0);
  EXPECT_EQ(out.events[3].type, Event::kDeletion);
  EXPECT_EQ(out.events[3].loc.start, 16);
  EXPECT_EQ(out.events[3].loc.stop, 20);
}
