// CutReadsSite.h: a tumor-normal pair of BAMs over one planted SNV, made of
// 200-base reads, longer than the window a region caller cuts reads to, some
// with a leading soft clip; for the run tests of the read-position values.
#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testutil/Lcg.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

struct CutReadsSite {
  TempDir dir;
  std::string ref, tumor, normal;
  static constexpr int kSite = 1501;  // 1-based, on c1
  char alt = 'A';

  explicit CutReadsSite(const std::string& stem) : dir(stem) {
    Lcg lcg(7);
    std::string seq;
    for (int i = 0; i < 3000; ++i) seq += "ACGT"[lcg.next(4)];
    std::string fa = ">c1\n";
    for (std::size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
    ref = dir.write("ref.fa", fa);
    commandOutput("samtools faidx " + ref);
    alt = seq[kSite - 1] == 'A' ? 'C' : 'A';
    tumor = bam(seq, "t", true);
    normal = bam(seq, "n", false);
  }

 private:
  std::string bam(const std::string& seq, const std::string& name, bool isTumor) {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@RG\tID:" + name + "\tSM:" +
                      (isTumor ? "TUMOR" : "NORMAL") + "\n";
    std::vector<std::pair<int, std::string>> lines;
    for (int start = 1, n = 0; start + 200 <= 3000; start += 4, ++n) {
      std::string bases = seq.substr(static_cast<std::size_t>(start - 1), 200);
      // No read holds the site within ten bases of an end: a region caller
      // leaves such a read out, as too little of it lies in the region.
      const int offset = kSite - start;
      const bool covers = offset >= 0 && offset < 200;
      if (covers && (offset < 10 || offset >= 190)) continue;
      // Two reads in five carry the ALT.
      if (isTumor && covers && n % 5 < 2) bases[offset] = alt;
      // Every third read that starts well left of the site has its first 15
      // bases soft-clipped; the clips lie outside the region around the site,
      // so that every read carrying the ALT is scored there.
      const bool clipped = n % 3 == 0 && start + 100 < kSite;
      const int pos = clipped ? start + 15 : start;
      lines.emplace_back(pos, name + std::to_string(n) + "\t" + (n % 2 ? "16" : "0") + "\tc1\t" +
                                  std::to_string(pos) + "\t60\t" + (clipped ? "15S185M" : "200M") + "\t*\t0\t0\t" +
                                  bases + "\t" + std::string(200, 'I') + "\tRG:Z:" + name + "\n");
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& l : lines) sam += l.second;
    dir.write(name + ".sam", sam);
    const std::string path = dir.file(name + ".bam");
    commandOutput("samtools view -b -o " + path + " " + dir.file(name + ".sam") + " && samtools index " + path);
    return path;
  }
};
