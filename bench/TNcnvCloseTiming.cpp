// TNcnvCloseTiming.cpp: times the modelling of a tumor-normal copy-number run
// (SNP segmentation, joint segments, MCMC fits, outputs) on planted data, and
// scores the segments it writes against the plant. Run by bench/run_tncnv.sh.
//
//   TNcnvCloseTiming TARGETS SITES PURITY OUTDIR
//
// The copy-ratio segments come from our own CBS over the noisy copy ratios, as
// a CNV run would write them (OUTDIR/copy_ratio.seg). It writes
// OUTDIR/planted.tsv (one line per planted event: contig, first and last
// target index, log2 ratio, minor fraction), OUTDIR/pscbs_input.tsv
// (per target: contig, position, total copy number; tumor and normal
// B-allele fractions where a het site is) for the peer, OUTDIR/sites.het
// (the tumor's het sites in the het pileup layout, for the scorer's own
// posterior from the same counts), and OUTDIR/out.seg etc.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/TNcnvModelling.h"
#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/allelic/MergeDirection.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"

namespace {

struct Event {
  std::string contig;
  int first, last;  // target indexes, inclusive
  double log2Ratio;
  double minor;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TARGETS SITES PURITY OUTDIR\n", argv[0]);
    return 2;
  }
  const int numTargets = std::atoi(argv[1]);
  const int numSites = std::atoi(argv[2]);
  const double purity = std::atof(argv[3]);
  const std::string dir = argv[4];
  std::mt19937_64 gen(2026);

  // Planted events on 4 contigs: balanced stretches between losses,
  // copy-neutral LOH, one-haplotype gains and amplifications, 10 to 300
  // targets long. Tumor copies of the two haplotypes (major, minor).
  struct Kind {
    int major, minor;
  };
  const Kind kinds[] = {{1, 0}, {2, 0}, {2, 1}, {4, 1}};
  const int contigs = 4;
  const int perContig = numTargets / contigs;
  std::vector<Event> events;
  std::vector<std::string> targetContig(static_cast<std::size_t>(numTargets));
  std::vector<double> truthRatio(static_cast<std::size_t>(numTargets), 0.0);
  std::vector<double> truthMinor(static_cast<std::size_t>(numTargets), 0.5);
  std::uniform_int_distribution<int> length(10, 300), gap(200, 2000), kind(0, 3);
  for (int c = 0; c < contigs; ++c) {
    const std::string name = "chr" + std::to_string(c + 1);
    const int base = c * perContig;
    for (int t = base; t < base + perContig; ++t) targetContig[static_cast<std::size_t>(t)] = name;
    for (int at = base + gap(gen); at + 300 < base + perContig; at += gap(gen)) {
      const int len = length(gen);
      const Kind k = kinds[kind(gen)];
      const double tumorCopies = k.major + k.minor;
      const double total = purity * tumorCopies + (1 - purity) * 2;
      const Event e{name, at, at + len - 1, std::log2(total / 2), (purity * k.minor + (1 - purity)) / total};
      for (int t = e.first; t <= e.last; ++t) {
        truthRatio[static_cast<std::size_t>(t)] = e.log2Ratio;
        truthMinor[static_cast<std::size_t>(t)] = e.minor;
      }
      events.push_back(e);
      at += len;
    }
  }

  // Targets 200 bases long every 1000 bases; a site in every k-th target.
  std::vector<NamedInterval> targets(static_cast<std::size_t>(numTargets));
  std::vector<double> signal(static_cast<std::size_t>(numTargets));
  std::normal_distribution<double> noise(0, 0.2);
  for (int t = 0; t < numTargets; ++t) {
    const std::uint32_t pos = static_cast<std::uint32_t>((t % perContig) * 1000 + 1000);
    targets[static_cast<std::size_t>(t)] = {targetContig[static_cast<std::size_t>(t)].c_str(), pos, pos + 200, 0, ""};
    signal[static_cast<std::size_t>(t)] = truthRatio[static_cast<std::size_t>(t)] + noise(gen);
  }
  // PSCBS gets every target as a locus (its total copy number) and the
  // allele fractions where a site is; elsewhere they are NA.
  std::vector<cnv::HetSite> sites;
  std::ofstream pscbs(dir + "/pscbs_input.tsv");
  pscbs << "chromosome\tx\tCT\tbetaT\tbetaN\n";
  const int every = std::max(1, numTargets / numSites);
  std::uniform_int_distribution<int> depth(40, 120);
  for (int t = 0; t < numTargets; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    pscbs << targetContig[i].substr(3) << '\t' << targets[i].start + 100 << '\t' << 2 * std::pow(2.0, signal[i]);
    if (t % every != 0) {
      pscbs << "\tNA\tNA\n";
      continue;
    }
    const int n = depth(gen);
    // The alternate allele is on the minor haplotype half the time.
    const double f = std::bernoulli_distribution(0.5)(gen) ? truthMinor[i] : 1 - truthMinor[i];
    const int alt = std::binomial_distribution<int>(n, f)(gen);
    const int normalAlt = std::binomial_distribution<int>(n, 0.5)(gen);
    sites.push_back({targetContig[i], targets[i].start + 100, n - alt, alt});
    pscbs << '\t' << static_cast<double>(alt) / n << '\t' << static_cast<double>(normalAlt) / n << '\n';
  }
  pscbs.close();
  {
    std::ofstream het(dir + "/sites.het");
    het << "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n";
    for (const cnv::HetSite& s : sites)
      het << s.contig << '\t' << s.position + 1 << '\t' << s.refCount << '\t' << s.altCount << '\n';
  }
  {
    std::ofstream planted(dir + "/planted.tsv");
    planted.precision(17);  // the scorer compares intervals against these values
    for (const Event& e : events)
      planted << e.contig << '\t' << e.first << '\t' << e.last << '\t' << e.log2Ratio << '\t' << e.minor << '\n';
  }

  // The copy-ratio segments as a CNV run makes them (its default CBS
  // settings, smoothing and calls) and TNcnv reads them back from the file:
  // the modeller sees no planted boundary.
  std::vector<const NamedInterval*> targetPtrs;
  for (const auto& t : targets) targetPtrs.push_back(&t);
  std::unique_ptr<cnv::Segments> copyRatio;
  {
    cnv::Segments cbs(targetPtrs, signal.data());
    cbs.setParameters(2, 0.01, 10000, 25, 200, 0.05, 0.025, "", 0.05, 3.0);
    const auto cbsStart = std::chrono::steady_clock::now();
    cbs.prepare(true, false);
    cbs.segment();
    cbs.callSegments(0.1, 2.0);
    std::printf("copy-ratio segmentation (CBS, before the close step): %.2f s, %zu segments\n", seconds(cbsStart),
                cbs.segments.size());
    std::vector<std::string> contigNames;
    for (int c = 0; c < contigs; ++c) contigNames.push_back("chr" + std::to_string(c + 1));
    cbs.writeSegmentFile(dir + "/copy_ratio.seg", "T", contigNames);
    copyRatio = cnv::readSegmentFile("T", dir + "/copy_ratio.seg", targetPtrs, signal.data());
  }

  cnv::AllelicFraction af;
  cnv::TNcnvModellingOptions options;
  options.noMergeNeutral = true;
  const auto start = std::chrono::steady_clock::now();
  const int fits = cnv::modelTumorSegments(dir + "/out", "T", sites, *copyRatio, af, options);
  const double closeSeconds = seconds(start);

  std::vector<double> x(10000), y(10000);
  for (auto& v : x) v = noise(gen);
  for (auto& v : y) v = noise(gen);
  const auto medianStart = std::chrono::steady_clock::now();
  const double m = cnv::medianOfDifferences(x, y);
  const double medianSeconds = seconds(medianStart);

  std::printf("targets %d, het sites %zu, purity %.2f, planted events %zu\n", numTargets, sites.size(), purity,
              events.size());
  std::printf("close step (one thread): %.2f s, %d fits, %d SNP segmentations\n", closeSeconds, fits,
              af.segmentationRuns);
  std::printf("medianOfDifferences 10000 x 10000: %.4f s (value %.6f)\n", medianSeconds, m);
  return 0;
}
