// ContaminationSim.h: planted mixtures for the contamination tests: a random
// reference with SNP sites whose minor-allele frequencies are drawn at
// random, two individuals drawn from them, single reads from each (errors at
// quality 30) mixed at a chosen fraction per read group, and the population
// and genotype VCFs, bgzipped and indexed.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "testutil/FileText.h"
#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"

namespace contaminationsim {

struct Site {
  int pos;  // 0-based
  char major, minor;
  double minorFrequency;
  int genotype[2];  // minor-allele copies (0..2) of individuals 0 and 1
};

struct Sample {
  std::string ref, bam, popVcf, genotypeVcf;
};

// A read group with its sample name and the fraction of its reads that come
// from individual 1.
struct Group {
  std::string id, sample;
  double contamination;
};

class Simulation {
 public:
  // `sites` sites `spacing` bases apart, on one contig.
  Simulation(const std::string& dir, int sites, int spacing, std::uint64_t seed) : dir_(dir), rng_(seed) {
    const char* bases = "ACGT";
    const int length = sites * spacing + 200;
    for (int i = 0; i < length; ++i) ref_ += bases[rng_.next(4)];
    for (int s = 0; s < sites; ++s) {
      Site site;
      site.pos = 100 + s * spacing;
      site.major = ref_[site.pos];
      do site.minor = bases[rng_.next(4)];
      while (site.minor == site.major);
      site.minorFrequency = 0.05 + 0.45 * rng_.next(1000) / 1000.0;
      for (int& g : site.genotype) g = (uniform() < site.minorFrequency) + (uniform() < site.minorFrequency);
      sites_.push_back(site);
    }
    std::string fasta = ">chrS\n";
    for (int i = 0; i < length; i += 60) fasta += ref_.substr(i, 60) + "\n";
    writeFile(dir_ + "/ref.fa", fasta);
    commandOutput("samtools faidx " + dir_ + "/ref.fa");
  }

  // The population VCF names `population`; the genotype VCF is individual 0's,
  // its genotypes phased when `phased`.
  void writeVcfs(const std::string& population = "CEU", bool phased = false) {
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=chrS,length=" + std::to_string(ref_.size()) + ">\n";
    std::string pop = header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    std::string gt = header + "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tind0\n";
    const char* unphased[] = {"0/0", "0/1", "1/1"};
    const char* phasedGenotypes[] = {"0|0", "1|0", "1|1"};
    const char* const* genotypes = phased ? phasedGenotypes : unphased;
    for (const Site& s : sites_) {
      char frequency[32];
      std::snprintf(frequency, sizeof frequency, "%.2f", s.minorFrequency);
      const std::string p = std::to_string(s.pos + 1);
      // Half the entries list the major allele first, with its frequency.
      std::string entry = population + "={" + s.minor + "=" + frequency + "," + s.major + "}";
      if (s.pos % 2 == 1) {
        std::snprintf(frequency, sizeof frequency, "%.2f", 1 - s.minorFrequency);
        entry = population + "={" + s.major + "=" + frequency + "," + s.minor + "}";
      }
      pop += "chrS\t" + p + "\t.\t" + s.major + "\t" + s.minor + "\t.\tPASS\tAF=0.1;" + entry + "\n";
      gt += "chrS\t" + p + "\t.\t" + s.major + "\t" + s.minor + "\t50\tPASS\t.\tGT\t" + genotypes[s.genotype[0]] + "\n";
    }
    writeFile(dir_ + "/pop.vcf", pop);
    writeFile(dir_ + "/calls.vcf", gt);
    for (const char* name : {"pop", "calls"})
      commandOutput(std::string("bgzip -f ") + dir_ + "/" + name + ".vcf && tabix -f -p vcf " + dir_ + "/" + name +
                    ".vcf.gz");
  }

  // Reads of `length` bases at `depth` over the contig, per group.
  std::string writeBam(const std::string& name, const std::vector<Group>& groups, int depth, int length = 100) {
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chrS\tLN:" + std::to_string(ref_.size()) + "\n";
    for (const Group& g : groups) sam += "@RG\tID:" + g.id + "\tSM:" + g.sample + "\n";
    const int reads = static_cast<int>(ref_.size()) * depth / length;
    int n = 0;
    for (const Group& g : groups)
      for (int r = 0; r < reads; ++r) {
        const int pos = static_cast<int>(rng_.next(static_cast<std::uint32_t>(ref_.size() - length)));
        const int who = uniform() < g.contamination ? 1 : 0;
        const int haplotype = static_cast<int>(rng_.next(2));
        std::string seq = ref_.substr(pos, length);
        auto first = std::lower_bound(sites_.begin(), sites_.end(), pos, [](const Site& s, int p) { return s.pos < p; });
        for (auto s = first; s != sites_.end() && s->pos < pos + length; ++s) {
          // Haplotype 0 carries the minor allele from one copy on, haplotype 1 from two.
          const bool minor = s->genotype[who] > haplotype;
          seq[s->pos - pos] = minor ? s->minor : s->major;
        }
        for (char& b : seq)
          if (uniform() < 0.001) b = "ACGT"[rng_.next(4)];
        sam += "r" + std::to_string(n++) + "\t" + (rng_.next(2) ? "16" : "0") + "\tchrS\t" + std::to_string(pos + 1) +
               "\t60\t" + std::to_string(length) + "M\t*\t0\t0\t" + seq + "\t" + std::string(length, '?') +
               "\tRG:Z:" + g.id + "\n";
      }
    const std::string bam = dir_ + "/" + name + ".bam";
    writeFile(dir_ + "/" + name + ".sam", sam);
    commandOutput("samtools sort -o " + bam + " " + dir_ + "/" + name + ".sam 2>/dev/null && samtools index " + bam +
                  " && rm " + dir_ + "/" + name + ".sam");
    return bam;
  }

  std::string ref() const { return dir_ + "/ref.fa"; }
  std::string popVcf() const { return dir_ + "/pop.vcf.gz"; }
  std::string genotypeVcf() const { return dir_ + "/calls.vcf.gz"; }

 private:
  double uniform() { return rng_.next(1000000) / 1000000.0; }

  std::string dir_;
  Lcg rng_;
  std::string ref_;
  std::vector<Site> sites_;
};

}  // namespace contaminationsim
