// LocalAssemblyBench.cpp: k-mer interning of a region's reads by the k-mer
// store (rolling hash, successor cache) beside an unordered_map<std::string,
// int> baseline; and whole-region assembly, reads per second, of 300-base
// regions at 30x and 200x by both k-mer assemblers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/local/HCLocalAssembler.h"
#include "algo/assembler/local/KmerCoverageParam.h"
#include "algo/assembler/local/KmerFactory.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "algo/assembler/local/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/local/ReadSequenceList.h"
#include "algo/assembler/local/ResampleReads.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/record/BamRecord.h"

namespace {

// Synthetic regions are built once per depth, then fed to four benchmarks. Two of them turn the
// same read list into ids for 25-base k-mers, one through KMerFactory and the graph builder, the
// other through a string map. The other two run a whole assembly per iteration, from the read list
// to the set of haplotypes. Regions are shared and constant, while factories, assemblers and
// result sets are made afresh in each iteration so that no pass profits from the one before.
constexpr int kRegion = 300, kReadLength = 150;

std::string randomBases(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A 300-base window with two haplotypes (a SNP and an insertion; a deletion),
// read at the given depth with 150-base reads, one error in about 200 bases.
struct Region {
  // refHap takes its bases from this string's data, so leave the string unchanged once the
  // constructor has set it.
  std::string ref;
  Haplotype refHap;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;

  explicit Region(int depth) {
    // Seeding with the depth makes a region repeatable, but the 30x and 200x regions have
    // different sequences.
    std::mt19937_64 rng(static_cast<uint64_t>(depth));
    ref = randomBases(rng, kRegion);
    refHap.bases = ref.data();
    refHap.len = ref.size();
    refHap.loc = {100000, 100000 + kRegion, "chr1"};
    refHap.isRef = true;
    refHap.cigar = parseCigar(std::to_string(kRegion) + "M");
    std::string a = ref, b = ref;
    // Picks a base that surely differs from the reference. The SNP lies left of the insertion, so
    // both offsets are reference offsets; haplotype a ends up 307 bases long and b 291.
    a[120] = a[120] == 'A' ? 'C' : 'A';
    a.insert(170, "GATTACA");
    b.erase(200, 9);
    // Half of the depth comes from either haplotype: 30 * 300 / 150 / 2 = 30 reads each at 30x,
    // and 200 each at 200x.
    const int perHap = depth * kRegion / kReadLength / 2;
    for (const std::string* hap : {&a, &b}) {
      std::vector<uint32_t> hapCigar;
      computeHaplotypeCigar(ref.data(), kRegion, hap->data(), static_cast<int32_t>(hap->size()), hapCigar);
      for (int n = 0; n < perHap; ++n) {
        // Both end positions are possible: for the 307-base haplotype the offset runs from 0 to
        // 157, and 157 + 150 = 307.
        const std::size_t at = rng() % (hap->size() - kReadLength + 1);
        std::string seq = hap->substr(at, kReadLength);
        for (char& c : seq)
          if (rng() % 200 == 0) c = "ACGT"[rng() % 4];
        std::vector<uint32_t> cigar;
        // A BAM CIGAR element is length << 4 | operation, and M is 0, so this is the read's 150M
        // against its haplotype. Projecting it through the haplotype's own CIGAR gives the
        // alignment to the reference, and pos is its start within the window.
        const int32_t pos = projectCigarToReference({static_cast<uint32_t>(kReadLength) << 4}, hapCigar, cigar,
                                                    static_cast<int32_t>(at));
        // A read that begins inside the insertion has no reference base to anchor its first
        // element, so that element becomes a soft clip (operation 4) of the same length: 3I turns
        // into 3S.
        if ((cigar.front() & 15) != 0) cigar.front() = (cigar.front() & ~15u) | 4;
        while ((cigar.back() & 15) == 2) cigar.pop_back();
        // Tested after trailing deletions (operation 2) are dropped, since they use no read bases
        // and could hide an insertion that has to become a soft clip.
        if ((cigar.back() & 15) == 1) cigar.back() = (cigar.back() & ~15u) | 4;
        bam1_t* rec = newBamRecord();
        std::vector<uint8_t> quals(seq.size(), 30);
        const int32_t start = refHap.loc.start + pos;
        setBamRecord(rec, "r", 1, 0, 0, start, start + static_cast<int32_t>(cigarReferenceLength(cigar)), 60,
                     static_cast<int>(cigar.size()), cigar.data(), -1, -1, 0, static_cast<int>(seq.size()),
                     seq.data(), quals.data(), 0, nullptr);
        reads.push_back(std::make_unique<BAMRead>(rec, nullptr, false, 0));
        freeBamRecord(rec);
        // The clip keeps a plain pointer to the read. It stays valid when the vector grows,
        // because the vector moves the unique_ptrs and not the reads.
        BAMRead* r = reads.back().get();
        ReadClip c;
        c.read = r, c.soff = 0, c.eoff = r->len, c.sloc = r->pos, c.eloc = r->end;
        clips.push_back(c);
      }
    }
    // Reads were drawn at random offsets, haplotype a before b. The stable sort keeps reads with
    // equal starts in drawing order, so the clip order is repeatable.
    std::stable_sort(clips.begin(), clips.end(), [](const ReadClip& x, const ReadClip& y) { return x.sloc < y.sloc; });
  }
};

const Region& region(int depth) {
  // The first call builds both regions, whichever depth it asks for; a depth other than 30 gets
  // the 200x one.
  static const Region r30(30), r200(200);
  return depth == 30 ? r30 : r200;
}

// The assemblers receive a pointer to this vector, so it has to outlive them.
const std::vector<int32_t> kSizes{10, 25};

void BM_InternKmerStore(benchmark::State& state) {
  const Region& r = region(static_cast<int>(state.range(0)));
  HCLocalAssembler a(&kSizes, 10);
  auto list = a.makeReadSequenceList(r.clips, r.refHap, {}, nullptr, 25);
  int64_t kmers = 0;
  for (auto _ : state) {
    // A new factory per iteration, so interning starts with an empty store.
    KMerFactory factory;
    GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, list.get(), 25, false, 1, true);
    for (const auto& g : builder.samples)
      for (const auto& s : g.sequences) kmers += static_cast<int64_t>(s->kmerIds.size());
    benchmark::DoNotOptimize(factory.size());
  }
  state.counters["kmers/s"] = benchmark::Counter(static_cast<double>(kmers), benchmark::Counter::kIsRate);
}

void BM_InternUnorderedMap(benchmark::State& state) {
  const Region& r = region(static_cast<int>(state.range(0)));
  HCLocalAssembler a(&kSizes, 10);
  auto list = a.makeReadSequenceList(r.clips, r.refHap, {}, nullptr, 25);
  int64_t kmers = 0;
  for (auto _ : state) {
    std::unordered_map<std::string, int> ids;
    std::vector<int> slots;
    for (const GRAPH::SequenceForKmers& s : list->sequences) {
      if (s.stop - s.start < 25) continue;
      for (int32_t p = 0; p + 25 <= s.stop; ++p) {
        // The map's size is taken before the insertion, so new k-mers are numbered 0, 1, 2 and so
        // on; emplace leaves an existing entry alone, so a repeated k-mer returns its first id. A
        // key string is built for every window, repeated or not.
        const int id = ids.emplace(std::string(s.bases + p, 25), static_cast<int>(ids.size())).first->second;
        slots.push_back(id);
        ++kmers;
      }
    }
    benchmark::DoNotOptimize(slots.data());
  }
  state.counters["kmers/s"] = benchmark::Counter(static_cast<double>(kmers), benchmark::Counter::kIsRate);
}

void BM_AssembleReadThreading(benchmark::State& state) {
  const Region& r = region(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HCLocalAssembler a(&kSizes, 10);
    // Made inside the loop, so unlike in the interning benchmarks its cost is part of the measured
    // time.
    auto list = a.makeReadSequenceList(r.clips, r.refHap, {}, nullptr, 10);
    AssemblyResultSet set;
    a.runLocalAssembly_(*list, r.refHap, set);
    benchmark::DoNotOptimize(set.getHaplotypeCount());
  }
  state.counters["reads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * r.clips.size()), benchmark::Counter::kIsRate);
}

// As the haplotype callers drive it: coverage parameters made once, the clips
// resampled to 1000x, then the assembly.
void BM_AssembleMultiKmer(benchmark::State& state) {
  const Region& r = region(static_cast<int>(state.range(0)));
  KmerCoverageParam param;
  param.estimate(10, 2, 0.25, 1e-9, 80.0);
  // Turns the clip count back into a depth: 60 clips * 150 / 300 = 30, and 400 clips give 200.
  // Both are below the cap of 1000.
  const int32_t depth = static_cast<int32_t>(r.clips.size() * kReadLength / kRegion);
  for (auto _ : state) {
    MultiKmerAssembler a(10, 10);
    a.setCoverageParam(param, std::min(1000, depth));
    std::vector<ReadClip> resampled;
    resampleReads(r.clips, resampled, kRegion, 1000);
    auto list = a.makeReadSequenceList(resampled, r.refHap, {}, nullptr, 10, {});
    AssemblyResultSet set;
    a.runLocalAssembly_(*list, r.refHap, set);
    benchmark::DoNotOptimize(set.getHaplotypeCount());
  }
  // Counts the region's original clips, not the resampled ones, so the rate compares directly with
  // the read-threading benchmark.
  state.counters["reads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * r.clips.size()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_InternKmerStore)->Arg(30)->Arg(200);
BENCHMARK(BM_InternUnorderedMap)->Arg(30)->Arg(200);
BENCHMARK(BM_AssembleReadThreading)->Arg(30)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleMultiKmer)->Arg(30)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
