// PhaserTruthTest.cpp: phasing against a simulated truth. A diploid sample's
// phased variants (tests/data/algo/annotator/phaser, made by mason_variator)
// give two haplotypes per 400-base region; reads drawn from them are
// assembled into the region's haplotypes, whose alleles become sites as the
// haplotype callers make them, and the phasers' PID and PGT are checked
// against the truth's phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "algo/annotator/phaser/BuggyPhaser.h"
#include "algo/annotator/phaser/GraphPhaser.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "readdata/reads/ClipTestUtil.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

const std::string kDir = std::string(KESTROVA_TEST_DATA) + "/algo/annotator/phaser/";
constexpr int kRegion = 400;
constexpr int kPadding = 100;

struct TruthVariant {
  int pos;  // 0-based
  std::string ref;
  std::vector<std::string> alts;
  int allele[2];  // per truth haplotype: 0 REF, k ALT k
};

std::string readFasta(const std::string& path) {
  std::ifstream in(path);
  std::string line, seq;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '>') seq += line;
  }
  return seq;
}

std::vector<TruthVariant> readTruth(const std::string& path) {
  std::ifstream in(path);
  std::vector<TruthVariant> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string chrom, pos, id, ref, alts, qual, filter, info, format, gt;
    f >> chrom >> pos >> id >> ref >> alts >> qual >> filter >> info >> format >> gt;
    TruthVariant v{std::stoi(pos) - 1, ref, {}, {gt[0] - '0', gt[2] - '0'}};
    std::istringstream a(alts);
    for (std::string alt; std::getline(a, alt, ',');) v.alts.push_back(alt);
    out.push_back(v);
  }
  return out;
}

// A variant in its shortest, leftmost form, to match alleles written
// differently by the assembly and the truth.
struct Normal {
  int pos;
  std::string ref, alt;
  bool operator<(const Normal& o) const { return std::tie(pos, ref, alt) < std::tie(o.pos, o.ref, o.alt); }
};
Normal normalize(int pos, std::string ref, std::string alt, const std::string& genome) {
  for (bool changed = true; changed;) {
    changed = false;
    if (!ref.empty() && !alt.empty() && ref.back() == alt.back()) {
      ref.pop_back(), alt.pop_back(), changed = true;
    }
    if ((ref.empty() || alt.empty()) && pos > 0) {
      --pos;
      ref.insert(ref.begin(), genome[pos]), alt.insert(alt.begin(), genome[pos]), changed = true;
    }
  }
  while (ref.size() > 1 && alt.size() > 1 && ref[0] == alt[0]) ref.erase(0, 1), alt.erase(0, 1), ++pos;
  return {pos, ref, alt};
}

// One site of a region as a haplotype caller hands it on: the record (REF,
// the ALTs the genotyping kept, the sample's unphased GT), the site's allele
// list (alleles not in the truth removed, as failing alleles are) and the
// haplotypes of each allele; plus the truth's allele index on each record
// allele slot for the checks.
struct Site {
  VCFRecord record;
  std::vector<Allele> alts;
  std::vector<std::vector<std::int32_t>> allelehaps;
  int truthGt[2];            // the record's allele on each truth haplotype
  const TruthVariant* variant;
};

struct RegionRun {
  std::deque<std::string> texts;
  std::vector<Site> sites;
  std::vector<std::vector<int>> readSpans;  // reference [start, end) of each read
  int haplotypes = 0;
  int refIndex = -1;
};

const char* keep(RegionRun& run, std::string s) {
  run.texts.push_back(std::move(s));
  return run.texts.back().c_str();
}

// Reads from the two truth haplotypes of [coreStart, coreEnd) padded,
// assembled; the sites of the assembled haplotypes' events inside the core
// that match a truth variant. (As in the callers, the padding keeps the
// assembly's uncertain edges out of the sites.)
void runRegion(const std::string& genome, const std::vector<TruthVariant>& truth, int coreStart, int coreEnd,
               std::mt19937_64& rng, RegionRun& run) {
  const int start = std::max(0, coreStart - kPadding);
  const int end = std::min(static_cast<int>(genome.size()), coreEnd + kPadding);
  const std::string ref = genome.substr(start, end - start);
  std::string hap[2];
  std::map<Normal, std::pair<const TruthVariant*, int>> truthAlleles;
  for (int t = 0; t < 2; ++t) {
    int cursor = start;
    for (const TruthVariant& v : truth) {
      if (v.pos < start || v.pos + static_cast<int>(v.ref.size()) > end) continue;
      hap[t] += genome.substr(cursor, v.pos - cursor);
      hap[t] += v.allele[t] == 0 ? v.ref : v.alts[v.allele[t] - 1];
      cursor = v.pos + static_cast<int>(v.ref.size());
      if (t == 0) {
        for (std::size_t k = 0; k < v.alts.size(); ++k)
          truthAlleles[normalize(v.pos, v.ref, v.alts[k], genome)] = {&v, static_cast<int>(k) + 1};
      }
    }
    hap[t] += genome.substr(cursor, end - cursor);
  }

  // Each read's alignment is its haplotype's CIGAR seen through the read, as
  // an aligner would report it; a few bases are wrong, most with low quality.
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  for (const std::string& h : hap) {
    std::vector<uint32_t> hapCigar;
    ASSERT_TRUE(computeHaplotypeCigar(ref.data(), static_cast<int32_t>(ref.size()), h.data(),
                                      static_cast<int32_t>(h.size()), hapCigar));
    for (int n = 0; n < 50; ++n) {
      const std::size_t len = 100 + rng() % 51;
      const std::size_t at = rng() % (h.size() - len + 1);
      std::string seq = h.substr(at, len);
      std::vector<uint8_t> quals(len, 35);
      for (std::size_t i = 0; i < len; ++i) {
        const unsigned x = rng() % 1000;
        if (x < 10) seq[i] = "ACGT"[rng() % 4], quals[i] = 8;
        else if (x < 12) seq[i] = "ACGT"[rng() % 4];
      }
      std::vector<uint32_t> cigar;
      const int32_t pos = projectCigarToReference({static_cast<uint32_t>(len) << 4}, hapCigar, cigar,
                                                  static_cast<int32_t>(at));
      if ((cigar.front() & 15) == 1) cigar.front() = (cigar.front() & ~15u) | 4;
      while ((cigar.back() & 15) == 2) cigar.pop_back();
      if ((cigar.back() & 15) == 1) cigar.back() = (cigar.back() & ~15u) | 4;
      owned.push_back(cliptest::makeRead("r" + std::to_string(owned.size()), start + pos,
                                         cigarElementsToString(cigar), seq, quals));
      BAMRead* r = owned.back().get();
      ReadClip c;
      c.read = r;
      c.soff = 0;
      c.eoff = r->len;
      const int32_t lead = (cigar.front() & 15) == 4 ? static_cast<int32_t>(cigar.front() >> 4) : 0;
      const int32_t trail = cigar.size() > 1 && (cigar.back() & 15) == 4 ? static_cast<int32_t>(cigar.back() >> 4) : 0;
      c.sloc = r->pos - lead;
      c.eloc = r->end + trail;
      c.alnStart = r->pos, c.alnEnd = r->end;
      clips.push_back(c);
      run.readSpans.push_back({static_cast<int>(r->pos), static_cast<int>(r->end)});
    }
  }
  std::stable_sort(clips.begin(), clips.end(), [](const ReadClip& a, const ReadClip& b) { return a.sloc < b.sloc; });

  Haplotype refHap;
  refHap.bases = const_cast<char*>(ref.data());
  refHap.len = ref.size();
  refHap.loc = {start, end, "chrP"};
  refHap.isRef = true;
  refHap.cigar = parseCigar(std::to_string(ref.size()) + "M");
  FeatureGraphParams params;
  FeatureGraphAssembler fg(&params, 0);
  AssemblyResultSet set;
  fg.assemble(refHap, clips, set);
  run.haplotypes = set.getHaplotypeCount();
  for (int h = 0; h < run.haplotypes && run.refIndex < 0; ++h) {
    if (set.haplotypes[h]->isRef) run.refIndex = h;
  }

  // Candidate alleles per position, as region genotyping builds them: the
  // longest REF of the position, shorter entries padded with the reference.
  struct Entry {
    int hap, refLen;
    std::string alt;
  };
  std::map<int, std::vector<Entry>> varMap;
  for (int h = 0; h < run.haplotypes; ++h) {
    std::vector<Event> events;
    set.haplotypes[h]->getEvents(refHap, events);
    for (const Event& e : events) {
      varMap[e.loc.start].push_back(
          {h, e.loc.stop - e.loc.start, std::string(e.haplotype->bases + e.offset, static_cast<std::size_t>(e.length))});
    }
  }
  for (const auto& [p, entries] : varMap) {
    if (p < coreStart || p >= coreEnd) continue;
    int L = 0;
    for (const Entry& e : entries) L = std::max(L, e.refLen);
    std::vector<std::string> alleles;
    std::vector<std::vector<std::int32_t>> lists(1);
    std::vector<bool> marked(run.haplotypes, false);
    for (const Entry& e : entries) {
      const std::string alt = e.alt + genome.substr(p + e.refLen, L - e.refLen);
      marked[e.hap] = true;
      auto it = std::find(alleles.begin(), alleles.end(), alt);
      if (it == alleles.end()) {
        alleles.push_back(alt);
        lists.push_back({e.hap});
      } else {
        lists[it - alleles.begin() + 1].push_back(e.hap);
      }
    }
    for (int h = 0; h < run.haplotypes; ++h) {
      if (!marked[h]) lists[0].push_back(h);
    }
    Site site;
    site.variant = nullptr;
    std::string refText = genome.substr(p, L);
    // The shared reference tail of every allele goes, as the callers trim it.
    for (;;) {
      bool trim = refText.size() > 1;
      for (const std::string& a : alleles) trim = trim && a.size() > 1 && a.back() == refText.back();
      if (!trim) break;
      refText.pop_back();
      for (std::string& a : alleles) a.pop_back();
    }
    site.record.chrom = "chrP";
    site.record.pos = p;
    site.record.ref = Allele(keep(run, refText), static_cast<int32_t>(refText.size()));
    std::vector<int> truthK;
    for (const std::string& a : alleles) {
      auto found = truthAlleles.find(normalize(p, refText, a, genome));
      if (found == truthAlleles.end() || (site.variant && site.variant != found->second.first)) {
        site.alts.push_back(Allele());  // not called
        continue;
      }
      site.variant = found->second.first;
      site.alts.push_back(Allele(keep(run, a), static_cast<int32_t>(a.size())));
      site.record.alts.push_back(site.alts.back());
      truthK.push_back(found->second.second);
    }
    if (site.variant == nullptr) continue;
    for (int t = 0; t < 2; ++t) {
      auto slot = std::find(truthK.begin(), truthK.end(), site.variant->allele[t]);
      site.truthGt[t] = slot == truthK.end() ? 0 : static_cast<int>(slot - truthK.begin()) + 1;
    }
    // A truth allele the assembly missed leaves the sample without a genotype here.
    const bool complete = (site.variant->allele[0] == 0 || site.truthGt[0] > 0) &&
                          (site.variant->allele[1] == 0 || site.truthGt[1] > 0);
    const std::string gt = complete ? std::to_string(std::min(site.truthGt[0], site.truthGt[1])) + "/" +
                                          std::to_string(std::max(site.truthGt[0], site.truthGt[1]))
                                    : "./.";
    site.record.addFormat("sim", "GT", "%s", gt.c_str());
    site.allelehaps = lists;
    run.sites.push_back(std::move(site));
  }
}

// The two alleles of PGT "a|b"; false for any other text.
bool pgtAlleles(const VCFRecord& r, int out[2]) {
  const VCFRecord::Values& v = r.getFormat("sim", "PGT");
  if (v.size() != 1) return false;
  return std::sscanf(v[0].c_str(), "%d|%d", &out[0], &out[1]) == 2 && v[0].find('|') == v[0].rfind('|');
}

// A biallelic heterozygous site; a site whose haplotypes differ (two ALTs
// too) tells the phase.
bool isHet(const Site& s) { return s.variant->alts.size() == 1 && s.variant->allele[0] != s.variant->allele[1]; }
bool isInformative(const Site& s) { return s.variant->allele[0] != s.variant->allele[1]; }

struct Tally {
  int pairs = 0;         // pairs of checked sites in one phase group
  int unlinkedWrong = 0; // ... not linked by reads whose phase disagrees with the truth
  int linked = 0;        // pairs of heterozygous sites linked by reads
  int linkedPhased = 0;  // ... put in one phase group
  std::vector<std::string> wrong;  // checked pairs that disagree with the truth
};

// Two sites of one phase group agree with the truth when the group's two
// haplotype slots carry the truth's two haplotypes' alleles: PGT a|b at both
// sites pairs up a with a and b with b. Sites that tell the phase must agree
// wherever reads link them (a read covers both, or a chain of reads and
// such sites does); across a gap no read spans, the assembly can only guess,
// and so can the phasers.
void check(const RegionRun& run, const std::vector<VCFRecord>& records, bool hetOnly, Tally& tally) {
  const std::size_t n = run.sites.size();
  std::vector<std::size_t> root(n);
  std::iota(root.begin(), root.end(), 0);
  std::function<std::size_t(std::size_t)> find = [&](std::size_t i) { return root[i] == i ? i : root[i] = find(root[i]); };
  for (const auto& span : run.readSpans) {
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i) {
      const TruthVariant& v = *run.sites[i].variant;
      if (!isInformative(run.sites[i]) || span[0] > v.pos || span[1] < v.pos + static_cast<int>(v.ref.size())) continue;
      if (first == n) first = i;
      else root[find(i)] = find(first);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const Site& a = run.sites[i];
      const Site& b = run.sites[j];
      const bool informative = isInformative(a) && isInformative(b);
      const bool linked = informative && find(i) == find(j);
      const VCFRecord::Values& pa = records[i].getFormat("sim", "PID");
      const VCFRecord::Values& pb = records[j].getFormat("sim", "PID");
      const bool grouped = !pa.empty() && pa == pb;
      if (isHet(a) && isHet(b)) {
        tally.linked += linked;
        tally.linkedPhased += linked && grouped;
      }
      if (!grouped || (hetOnly && !(isHet(a) && isHet(b)))) continue;
      ++tally.pairs;
      int ga[2], gb[2];
      bool agree = pgtAlleles(records[i], ga) && pgtAlleles(records[j], gb);
      if (agree) {
        std::multiset<std::pair<int, int>> claimed{{ga[0], gb[0]}, {ga[1], gb[1]}};
        std::multiset<std::pair<int, int>> truth{{a.truthGt[0], b.truthGt[0]}, {a.truthGt[1], b.truthGt[1]}};
        agree = claimed == truth;
      }
      if (agree) continue;
      if (informative && !linked) ++tally.unlinkedWrong;
      else tally.wrong.push_back(std::to_string(a.record.pos + 1) + " and " + std::to_string(b.record.pos + 1));
    }
  }
}

}  // namespace

TEST(PhaserTruthTest, PhaseOfSimulatedHaplotypes) {
  const std::string genome = readFasta(kDir + "ref.fa");
  const std::vector<TruthVariant> truth = readTruth(kDir + "truth.vcf");
  ASSERT_EQ(genome.size(), 4000u);
  ASSERT_GT(truth.size(), 60u);
  std::mt19937_64 rng(2024);
  std::vector<RegionRun> runs(genome.size() / kRegion);
  int hetSites = 0;
  for (std::size_t w = 0; w < runs.size(); ++w) {
    runRegion(genome, truth, static_cast<int>(w) * kRegion, static_cast<int>(w + 1) * kRegion, rng, runs[w]);
    ASSERT_FALSE(HasFatalFailure());
    for (const Site& s : runs[w].sites) hetSites += isHet(s);
  }
  EXPECT_GT(hetSites, 25);

  struct Kind {
    const char* name;
    bool hetOnly;
    double minLinkedPhased;  // share of read-linked heterozygous pairs phased
  };
  // The callers' linking pass, the bitset grouping, and the graph phaser's
  // three passes (which also phase homozygous and two-allele sites).
  const Kind kinds[] = {{"linking pass", true, 0.75},    {"bitset groups", true, 0.7},
                        {"pattern windows", false, 0.7}, {"genotype windows", false, 0.9},
                        {"whole region", false, 0.9}};
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(kinds[k].name);
    Tally tally;
    for (const RegionRun& run : runs) {
      std::vector<VCFRecord> records;
      std::unique_ptr<Phaser> phaser;
      if (k < 2) phaser = std::make_unique<BuggyPhaser>(run.haplotypes, run.refIndex, &records, 0, k == 0 ? 2 : 1);
      else phaser = std::make_unique<GraphPhaser>(run.haplotypes, &records, static_cast<std::uint32_t>(k - 2));
      for (const Site& s : run.sites) {
        records.push_back(s.record);
        phaser->add(s.alts, s.allelehaps);
      }
      phaser->phase("sim");
      check(run, records, kinds[k].hetOnly, tally);
    }
    std::string wrong;
    for (const std::string& f : tally.wrong) wrong += "\n  " + f;
    EXPECT_TRUE(tally.wrong.empty()) << "sites phased against the truth:" << wrong;
    EXPECT_GE(tally.linkedPhased, kinds[k].minLinkedPhased * tally.linked)
        << tally.linkedPhased << " of " << tally.linked << " read-linked heterozygous pairs phased";
    std::printf("%s: %d pairs in phase groups (%d not linked by reads and against the truth), "
                "%d of %d read-linked heterozygous pairs phased\n",
                kinds[k].name, tally.pairs, tally.unlinkedWrong, tally.linkedPhased, tally.linked);
  }
}
