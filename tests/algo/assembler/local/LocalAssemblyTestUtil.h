// LocalAssemblyTestUtil.h: reads and windows for the local-assembly tests:
// a reference window with its haplotype, and reads drawn from planted
// haplotypes with the alignments an aligner would report.
#pragma once
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "readdata/reads/ClipTestUtil.h"

namespace asmtest {

// A reference window [start, start + ref.size()) of contig "chr1".
struct Window {
  std::string ref;
  Haplotype refHap;
  explicit Window(std::string bases, int32_t start = 1000) : ref(std::move(bases)) {
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = {start, start + static_cast<int32_t>(ref.size()), "chr1"};
    refHap.isRef = true;
    refHap.cigar = parseCigar(std::to_string(ref.size()) + "M");
  }
};

// Reads with their clips (whole reads, soft clips included in the span).
struct Reads {
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;

  Read* add(int pos, const std::string& cigar, const std::string& seq, std::vector<uint8_t> quals = {}) {
    owned.push_back(cliptest::makeRead("r" + std::to_string(owned.size()), pos, cigar, seq, std::move(quals)));
    Read* r = owned.back().get();
    const auto ops = parseCigar(cigar);
    int32_t lead = 0, trail = 0;
    if (!ops.empty() && (ops.front() & 15) == 4) lead = static_cast<int32_t>(ops.front() >> 4);
    if (ops.size() > 1 && (ops.back() & 15) == 4) trail = static_cast<int32_t>(ops.back() >> 4);
    ReadClip c;
    c.read = r;
    c.soff = 0;
    c.eoff = r->len;
    c.sloc = r->pos - lead;
    c.eloc = r->end + trail;
    c.alnStart = r->pos, c.alnEnd = r->end;
    clips.push_back(c);
    return r;
  }
  void sort() {
    std::stable_sort(clips.begin(), clips.end(), [](const ReadClip& a, const ReadClip& b) { return a.sloc < b.sloc; });
  }
};

inline std::string randomBases(std::mt19937_64& rng, std::size_t n) {
  std::string s;
  while (s.size() < n) s += "ACGT"[rng() % 4];
  return s;
}

// `depth` reads of `len` bases per haplotype, evenly started, with an error in
// one base of about every `errorEvery` (0: none). Each read is aligned as its
// haplotype's CIGAR seen through it, insertions at the ends soft-clipped.
inline void drawReads(std::mt19937_64& rng, const Window& w, const std::vector<std::string>& haps, int readsPerHap,
                      int len, int errorEvery, Reads& reads) {
  for (const std::string& hap : haps) {
    std::vector<uint32_t> hapCigar;
    if (!computeHaplotypeCigar(w.ref.data(), static_cast<int32_t>(w.ref.size()), hap.data(),
                               static_cast<int32_t>(hap.size()), hapCigar))
      throw std::runtime_error("planted haplotype does not align");
    const int readLen = std::min<int>(len, static_cast<int>(hap.size()));
    for (int n = 0; n < readsPerHap; ++n) {
      const std::size_t at = rng() % (hap.size() - readLen + 1);
      std::string seq = hap.substr(at, readLen);
      std::vector<uint8_t> quals(seq.size(), 35);
      for (std::size_t i = 0; errorEvery > 0 && i < seq.size(); ++i)
        if (rng() % errorEvery == 0) seq[i] = "ACGT"[(std::string("ACGT").find(seq[i]) + 1 + rng() % 3) % 4];
      std::vector<uint32_t> cigar;
      const int32_t pos =
          projectCigarToReference({static_cast<uint32_t>(seq.size()) << 4}, hapCigar, cigar, static_cast<int32_t>(at));
      if ((cigar.front() & 15) == 1) cigar.front() = (cigar.front() & ~15u) | 4;
      while ((cigar.back() & 15) == 2) cigar.pop_back();
      if ((cigar.back() & 15) == 1) cigar.back() = (cigar.back() & ~15u) | 4;
      reads.add(w.refHap.loc.start + pos, cigarElementsToString(cigar), seq, quals);
    }
  }
  reads.sort();
}

}  // namespace asmtest
