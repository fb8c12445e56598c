// TNsnvCandidates.cpp: TNsnv's candidate statistics (counts, LODs, normal
// genotype, strand and read-position tests), judgement (the failure flags its
// FILTER column names) and output choice.
#include <algorithm>
#include <cmath>

#include "algo/onco/TNsnv/TNsnvEngine.h"
#include "algo/onco/common/MedianAndMad.h"
#include "readdata/reads/Read.h"

namespace onco::tnsnv {

namespace {

// Each of the first four masks adds one bit to the one before it (0x10, then 0x20, then 0x40), so
// the element sets they select are nested and the counts can only shrink. The strand masks below
// carry a strand bit in place of 0x08, so they do not select a subset of kClean.
constexpr std::uint32_t kKeptBase = 0x88, kQualPassing = 0x98, kFinal = 0xb8, kClean = 0xf8;
constexpr std::uint32_t kCleanForward = 0xf2, kCleanReverse = 0xf4;

// Every bit of the mask has to be set. An element that meets just some of the conditions of kFinal
// does not count as final.
bool in(const PileupEntry& e, std::uint32_t mask) { return (e.flags & mask) == mask; }

// log10(10^x + 10^y) without overflow.
double log10Sum2(double x, double y) {
  // Taking out the larger power leaves an exponent of zero or less, so tiny likelihoods survive
  // too. For x = -400 and y = -401 the powers themselves would underflow to zero, while this gives
  // -400 + log10(1.1), about -399.96.
  const double m = std::max(x, y), s = std::min(x, y);
  return m + std::log10(1 + std::pow(10.0, s - m));
}

void printLikelihoods(const double* lik) {
  for (int g = 0; g < 10; ++g) std::fprintf(stderr, "%.6f ", lik[g]);
  std::fputc('\n', stderr);
}

// One traced step of a likelihood sum: the element as added (`count` elements
// so far), then the ten genotype likelihoods.
void traceUpdate(int base, const PileupEntry& e, std::uint64_t count, const double* lik) {
  // The letter comes from the caller and not from the element, because contaminantLod may add an
  // ALT read as reference and the trace has to show what was really summed.
  std::fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", kBaseLetters[base],
               static_cast<int>(e.qual), static_cast<int>(e.read->mapq), static_cast<int>(count));
  printLikelihoods(lik);
}

// Highest quality first, then base index, then highest mapping quality. contaminantLod depends on
// this order, since it lets the first ALT elements it meets stay ALT. Elements that tie on all
// three keys have the same base and quality and add the same terms, so their unstable order does
// not change a sum.
bool bySortKey(const PileupEntry& x, const PileupEntry& y) {
  if (x.qual != y.qual) return x.qual > y.qual;
  if (x.base != y.base) return x.base < y.base;
  return x.read->mapq > y.read->mapq;
}

}  // namespace

// Returns how much better a REF/ALT genotype explains the final tumor elements than homozygous
// reference, after the surplus ALT reads were turned into reference. The pileup must be sorted by
// falling quality, so that the best ALT reads are the ones kept. With 120 final elements and a
// contamination of 0.02, keep is 2: of ten ALT reads the best two stay ALT and the other eight
// count as reference.
double contaminantLod(const std::vector<PileupEntry>& sorted, int ref, int alt, double tumorF, double contamination,
                      std::uint64_t finalCount, const DiploidLikelihoodModel& cached, std::int64_t tracePos) {
  // Beyond the ALT reads a contaminant could explain, ALT reads count as reference.
  const auto keep = static_cast<std::int64_t>(static_cast<double>(finalCount) * contamination);
  std::unique_ptr<VarAlleleDiploidModel> own;
  const DiploidLikelihoodModel* model = &cached;
  // A tumor fraction below the contamination gets a model made for that fraction. The unique_ptr
  // stands outside the block so that the model outlives it and is still there in the loop.
  if (tumorF < contamination) {
    own = std::make_unique<VarAlleleDiploidModel>(tumorF, 0);
    model = own.get();
  }
  const bool trace = tracePos >= 0;
  if (trace)
    std::fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n",
                 static_cast<int>(tracePos), kBaseLetters[alt], static_cast<int>(keep));
  double lik[10] = {};
  std::int64_t altSeen = 0;
  std::uint64_t added = 0;
  for (const PileupEntry& e : sorted) {
    if (!in(e, kFinal)) continue;
    int base = e.base;
    // altSeen grows only for ALT elements, because the left side of the && is tested first.
    // Elements that are not final were skipped above and use up none of the allowance.
    if (base == alt && altSeen++ >= keep) base = ref;
    model->addBaseLikelihoods(ref, base, e.qual, lik);
    if (trace) traceUpdate(base, e, ++added, lik);
  }
  return lik[genotypeIndex(ref, alt)] - lik[genotypeIndex(ref, ref)];
}

// Dumps the same two pileups under ever stricter masks, so that a trace shows at which filter an
// element dropped out. It runs after resolveMateOverlap, because the masks with the kept bit
// depend on it.
void TNsnv::Engine::traceCandidatePileups(const LocusStats& ls, const std::vector<PileupEntry>& tumor,
                                          const std::vector<PileupEntry>& normal) const {
  const int pos = static_cast<int>(ls.rec.pos);
  struct Dump {
    const char* title;
    bool tumor;
    std::uint32_t mask;
  };
  // The titles serve as printf formats, so each needs exactly one %d, for the position. A mask of
  // 0 asks for no bit at all.
  static const Dump dumps[] = {
      {"c org tumor pileup at %d\n", true, 0},
      {"c noOverlapPileup tumor pileup at %d\n", true, PileupEntry::kKept},
      {"c qualityScoreFilteredPileup tumor pileup at %d\n", true, kQualPassing},
      {"c qualityScoreFilteredPileup normal pileup at %d\n", false, kQualPassing},
      {"c final tumor pileup at %d\n", true, kFinal},
      {"c final normal pileup at %d\n", false, kFinal},
      {"c finalPileupPositiveStrand tumor pileup at %d\n", true, 0xb2},
      {"c finalPileupNegativeStrand tumor pileup at %d\n", true, 0xb4},
      {"c finalPileupPositiveStrand normal pileup at %d\n", false, 0xb2},
      {"c finalPileupNegativeStrand normal pileup at %d\n", false, 0xb4},
  };
  for (const Dump& d : dumps) {
    std::fprintf(stderr, d.title, pos);
    dumpPileup(stderr, d.tumor ? tumor : normal, d.mask);
  }
}

// Judges one candidate of stage 3. The rank indexes cand2_ and both pileup lists alike, and
// buildPileups must have filled them. The method settles overlapping mates, tallies both samples,
// then takes each ALT through tests that end early with a nonzero status. ALTs that keep status 0
// get their failure flags, and either all of them go to the call stats or one chosen ALT goes to
// writeVariant.
void TNsnv::Engine::evaluate(std::size_t rank) {
  const std::uint32_t pos = cand2_[rank];
  std::vector<PileupEntry>& tumor = tumorPileups_[rank];
  std::vector<PileupEntry>& normal = normalPileups_[rank];
  LocusStats ls;
  // This is a copy, so the changes made to its flags further down do not reach records_.
  ls.rec = records_[pos - from_];
  const int r = tables_.baseIndex[static_cast<unsigned char>(ls.rec.ref)];
  // Mates that disagree are both dropped in the tumor, except when detectPon is set. In the normal
  // the one that differs from the reference is kept, so it can count against a somatic call.
  resolveMateOverlap(tumor, r, opt_.detectPon);
  resolveMateOverlap(normal, r, true);

  const bool trace = (ls.rec.debug & 1) != 0, traceLikelihoods = (ls.rec.debug & 2) != 0;
  const int tracePos = static_cast<int>(pos);
  // A deletion element counts as near a deletion too.
  const auto nearInsertion = [](const PileupEntry& e) { return (e.flags & PileupEntry::kNearInsertion) != 0; };
  // The test is false only for a base without a deletion mark (0x80 alone). A marked base has both
  // bits and a deletion element has neither, so both of these count.
  const auto nearDeletion = [](const PileupEntry& e) { return (e.flags & 0x180) != 0x80; };
  // These counts ask neither for base quality nor for mapping quality. failureFlags compares them
  // with maxIndel.
  for (const PileupEntry& e : tumor) {
    if (!in(e, PileupEntry::kKept)) continue;
    if (nearInsertion(e)) ++ls.tInsCount;
    if (nearDeletion(e)) ++ls.tDelCount;
  }
  if (trace) {
    std::fprintf(stderr, "c tumor ins reads at %d\n", tracePos);
    for (const PileupEntry& e : tumor)
      if (in(e, PileupEntry::kKept) && nearInsertion(e)) dumpRead(stderr, *e.read, contig_.c_str());
    std::fprintf(stderr, "c tumor del reads at %d\n", tracePos);
    for (const PileupEntry& e : tumor)
      if (in(e, PileupEntry::kKept) && nearDeletion(e)) dumpRead(stderr, *e.read, contig_.c_str());
    traceCandidatePileups(ls, tumor, normal);
  }
  // Index 0 is the tumor and index 1 the normal in all these two-element counters, while
  // totalReads and mapQ0Reads add up both samples for the mapping quality test in failureFlags.
  for (int s = 1; s >= 0; --s) {
    const std::vector<PileupEntry>& pile = s == 0 ? tumor : normal;
    for (const PileupEntry& e : pile) {
      if (in(e, kKeptBase)) ++ls.kept[s];
      if (!in(e, kQualPassing)) continue;
      ++ls.qualPass[s];
      ++ls.totalReads;
      if (e.read->mapq == 0) {
        ++ls.qualPassMapq0[s];
        ++ls.mapQ0Reads;
      }
      if (s == 0) {
        // Tumor evidence is held to more than normal evidence: a quality of 13 or a mapping
        // quality of 0 is not enough here, while the normal branch takes every element that passes
        // minBaseQual. An ALT whose tCount stays 0 ends with status 16 below.
        if (e.read->mapq > 0 && e.qual > TNsnv::kMinTumorEvidenceQual) {
          ++ls.tCount[e.base];
          ls.tSum[e.base] += e.qual;
        }
      } else {
        ++ls.nCount[e.base];
        ls.nSum[e.base] += e.qual;
      }
      if (!in(e, kFinal)) continue;
      ++ls.finals[s];
      if (s == 0) {
        ++ls.tumorDepth;
        if (e.qual > 19) ++ls.tQ20;
      } else {
        ++ls.normalDepth;
        if (e.qual > 19) ++ls.nQ20;
      }
      if (!(e.flags & PileupEntry::kNotNoisy)) ++ls.noisyFinals[s];
    }
  }
  // The sort has to follow resolveMateOverlap, which settles equal qualities in favour of the
  // element that comes first, and has to precede contaminantLod, which needs falling quality.
  std::sort(tumor.begin(), tumor.end(), bySortKey);
  std::uint64_t finalCount = 0;
  for (const PileupEntry& e : tumor) finalCount += in(e, kFinal);

  AltStats alts[4];
  const double c = tn_->contamination();
  for (int a = 0; a < 4; ++a) {
    AltStats& s = alts[a];
    // Clears the marks of stages 1 and 2, so that each ALT is tested again on the pileup with its
    // mates settled. The reference base keeps its 1 and is skipped.
    s.status = ls.rec.altStatus[a] & ~(2 | 4);
    s.letter = kBaseLetters[a];
    if (s.status != 0) continue;
    std::uint64_t R = 0, A = 0;
    // Only REF and ALT bases enter the fraction and other letters are ignored. With 97 REF and 3
    // ALT it is 0.03. The value serves the tests up to contaminantLod and is replaced later by the
    // one from clean elements.
    for (const PileupEntry& e : tumor)
      if (in(e, kFinal)) R += e.base == r, A += e.base == a;
    if (R + A == 0 && !opt_.outAllLocus) {
      s.status = 2;
      continue;
    }
    s.tumorF = R + A == 0 ? 0 : static_cast<double>(A) / static_cast<double>(R + A);
    if (trace) std::fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", ls.rec.ref, s.letter, s.tumorF);
    if (s.tumorF < opt_.minTumorAlleleFrac && !opt_.outAllLocus) {
      s.status |= 2;
      continue;
    }
    // Repeats the test of stage 2 with the fraction just computed, against the same
    // minInitTumorLod.
    double fracLod = 0;
    for (const PileupEntry& e : tumor)
      if (in(e, kFinal)) fracLod += tables_.lodTerm(r, a, e.base, e.qual, s.tumorF);
    if (trace)
      std::fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", ls.rec.ref, s.letter, s.tumorF, fracLod);
    if (fracLod < opt_.minInitTumorLod && !opt_.outAllLocus) {
      s.status |= 4;
      continue;
    }
    if (ls.tCount[a] == 0 && !opt_.outAllLocus) {
      s.status = 16;
      continue;
    }
    s.contaminantLod = contaminantLod(tumor, r, a, s.tumorF, c, finalCount, tn_->contaminationModel(),
                                      traceLikelihoods ? tracePos : -1);
    s.nAltCount = ls.nCount[a];
    s.nRefCount = ls.nCount[r];
    s.nAltSum = ls.nSum[a];
    s.nRefSum = ls.nSum[r];
    {
      // The zero case avoids 0/0 when the normal has neither base. With 2 ALT and 58 REF the ratio
      // is 0.033, which reaches the default maxNormalAltFrac of 0.03.
      const double ratio = s.nAltCount == 0 ? 0 : static_cast<double>(s.nAltCount) / (s.nAltCount + s.nRefCount);
      s.normalF = std::max(static_cast<double>(opt_.minNormalAlleleFrac), ratio);
    }
    const int gHomRef = genotypeIndex(r, r), gHet = genotypeIndex(r, a), gHomAlt = genotypeIndex(a, a);
    {
      double lik[10] = {};
      for (const PileupEntry& e : normal)
        if (in(e, kQualPassing)) tn_->hetModel().addBaseLikelihoods(r, e.base, e.qual, lik);
      s.normalBestGt = bestNormalGenotype(lik);
      // Positive values favour a homozygous reference normal. With no normal elements all
      // likelihoods stay 0 and the result is -log10(2), about -0.30; failureFlags ignores it when
      // there is no normal sample.
      s.initNLod = lik[gHomRef] - log10Sum2(lik[gHet], lik[gHomAlt]);
      if (traceLikelihoods) {
        // The trace walks the normal pileup in the tumor pileup's order; the
        // sum above keeps pileup order, so tracing never moves a call.
        std::vector<PileupEntry> sorted = normal;
        std::sort(sorted.begin(), sorted.end(), bySortKey);
        std::fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", tracePos, s.letter);
        double traced[10] = {};
        std::uint64_t added = 0;
        for (const PileupEntry& e : sorted)
          if (in(e, kQualPassing)) {
            tn_->hetModel().addBaseLikelihoods(r, e.base, e.qual, traced);
            traceUpdate(e.base, e, ++added, traced);
          }
        std::fprintf(stderr, "c normal likelihood at locus %d alt %c\n", tracePos, s.letter);
        printLikelihoods(traced);
        std::fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", lik[gHomRef], lik[gHet], lik[gHomAlt],
                     s.initNLod);
      }
    }
    std::uint64_t cleanCount[4] = {}, cleanSum[4] = {}, fwd[4] = {}, rev[4] = {}, fwdDepth = 0, revDepth = 0;
    {
      if (trace) {
        std::fprintf(stderr, "c t2 pileup at %d for alt %c\n", tracePos, s.letter);
        dumpPileup(stderr, tumor, kClean);
      }
      if (traceLikelihoods) std::fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", tracePos, s.letter);
      double lik[10] = {};
      // One pass collects the likelihoods and the counts, because the LOD sums further down need
      // fractions that are known only after all elements were seen. The strand counts use their
      // own masks and are tested apart from kClean.
      for (const PileupEntry& e : tumor) {
        if (in(e, kClean)) {
          tn_->hetModel().addBaseLikelihoods(r, e.base, e.qual, lik);
          ++s.cleanDepth;
          ++cleanCount[e.base];
          cleanSum[e.base] += e.qual;
          if (traceLikelihoods) traceUpdate(e.base, e, s.cleanDepth, lik);
        }
        if (in(e, kCleanForward)) ++fwd[e.base], ++fwdDepth;
        if (in(e, kCleanReverse)) ++rev[e.base], ++revDepth;
      }
      // The sign is the reverse of initNLod: here positive values favour a genotype that contains
      // the ALT.
      s.initTLod = log10Sum2(lik[gHet], lik[gHomAlt]) - lik[gHomRef];
      if (traceLikelihoods)
        std::fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", tracePos, s.letter, s.initTLod);
    }
    if (s.cleanDepth == 0 && !opt_.outAllLocus) {
      s.status |= 8;
      continue;
    }
    s.tAltCount = cleanCount[a];
    s.tRefCount = cleanCount[r];
    s.tAltSum = cleanSum[a];
    s.tRefSum = cleanSum[r];
    // From here on tumorF is the fraction among clean elements. It must be set before tLodFstar
    // and the strand powers, which both take it as input.
    s.tumorF = s.tAltCount == 0 ? 0 : static_cast<double>(s.tAltCount) / (s.tAltCount + s.tRefCount);
    s.forwardFrac = fwd[a] > 0 ? static_cast<double>(fwd[a]) / (fwd[a] + fwd[r]) : 0;
    s.reverseFrac = rev[a] > 0 ? static_cast<double>(rev[a]) / (rev[a] + rev[r]) : 0;
    fwdOffsets_.clear();
    revOffsets_.clear();
    for (const PileupEntry& e : tumor) {
      if (in(e, kClean)) {
        s.tLodFstar += tables_.lodTerm(r, a, e.base, e.qual, s.tumorF);
        if (e.base == r) s.tRefMaxMapq = std::max(s.tRefMaxMapq, e.read->mapq);
        if (e.base == a) {
          s.tAltMaxMapq = std::max(s.tAltMaxMapq, e.read->mapq);
          // From the read's first and last match: a deletion at its edge
          // (an N in the reading) is no part of it.
          fwdOffsets_.push_back(pos - e.read->alignedStart());
          // alignedEnd is one past the last match, so both distances start at zero. For a read
          // aligned over 100 up to but not including 150, position 103 gives 3 from the front and
          // 46 from the back.
          revOffsets_.push_back(e.read->alignedEnd() - 1 - pos);
        }
      }
      if (in(e, kCleanForward)) s.tLodForward += tables_.lodTerm(r, a, e.base, e.qual, s.forwardFrac);
      if (in(e, kCleanReverse)) s.tLodReverse += tables_.lodTerm(r, a, e.base, e.qual, s.reverseFrac);
    }
    s.strandCounts[0] = fwd[r];
    s.strandCounts[1] = rev[r];
    s.strandCounts[2] = fwd[a];
    s.strandCounts[3] = rev[a];
    // powerPositive is taken from the reverse depth and powerNegative from the forward depth.
    // failureFlags pairs them accordingly, powerNegative with tLodForward and powerPositive with
    // tLodReverse, so a change here needs the same change there.
    s.powerPositive = tn_->strandPower().power(static_cast<std::uint32_t>(revDepth), s.tumorF);
    s.powerNegative = tn_->strandPower().power(static_cast<std::uint32_t>(fwdDepth), s.tumorF);
    // With outAllLocus an ALT may come this far without one clean ALT element. The flag then keeps
    // failureFlags from reading a median of nothing as a cluster at the read ends.
    s.hasOffsets = !fwdOffsets_.empty();
    if (trace) traceOffsets(tracePos, s.letter);
    computeMedianAndMad(fwdOffsets_, s.fpirMedian, s.fpirMad);
    computeMedianAndMad(revOffsets_, s.rpirMedian, s.rpirMad);
    s.lodMargin = s.tLodFstar - opt_.minTumorLod;
    // This comes last because it reads nearly everything filled in above: LODs, medians, powers,
    // counts and the largest mapping quality.
    s.failures = failureFlags(opt_, tn_->hasNormal(), tn_->contamination(), ls, s);
  }

  if (trace)
    for (const AltStats& s : alts)
      if (s.status == 0) {
        std::fprintf(stderr, "candidate score = %.6f\n", s.initTLod);
        writeCallStats(stderr, ls, s);
      }
  // In this mode every ALT that was fully evaluated gets a call stats line, and the return skips
  // both the choice of one ALT and writeVariant. chooseAlternate does not run, so its flag 0x800
  // is not set here.
  if (opt_.outAllAllele) {
    computePowers(ls);
    if (temps_[kCallStats] != nullptr)
      for (const AltStats& s : alts)
        if (s.status == 0) writeCallStats(temps_[kCallStats], ls, s);
    return;
  }
  const int pick = chooseAlternate(alts, opt_.minTumorLod);
  // chooseAlternate may just have added 0x800, so with outOnlyPass a site with two passing ALTs is
  // left out as well.
  if (pick < 0 || (alts[pick].failures != 0 && opt_.outOnlyPass)) return;
  computePowers(ls);
  // Stage 1 set bit 8 from its own counts. It is decided again from the final depths, and may be
  // set or cleared, before the variant is written.
  const bool covered = coveredAt(ls.tumorDepth, ls.normalDepth, ls.rec.flags, tn_->hasNormal());
  ls.rec.flags = static_cast<std::uint8_t>(covered ? ls.rec.flags | 8 : ls.rec.flags & ~8);
  writeVariant(ls, alts[pick]);
  if (trace) writeCallStats(stderr, ls, alts[pick]);
}

void TNsnv::Engine::traceOffsets(int pos, char alt) const {
  const std::vector<std::uint64_t>* lists[2] = {&fwdOffsets_, &revOffsets_};
  const char* titles[2] = {"c forwardOffset at locus %d alt %c \n", "c reverseOffset at locus %d alt %c \n"};
  for (int k = 0; k < 2; ++k) {
    // Sorts a copy, so tracing leaves the order of the engine's own lists as it was.
    std::vector<std::uint64_t> sorted = *lists[k];
    std::sort(sorted.begin(), sorted.end());
    std::fprintf(stderr, titles[k], pos, alt);
    for (std::uint64_t v : sorted) std::fprintf(stderr, "%lu ", static_cast<unsigned long>(v));
    std::fputc('\n', stderr);
  }
}

// Collects one bit for each failed test; zero means the ALT passes. It also fills normalMargin
// when there is a normal sample. The LODs, medians, powers and counts of the ALT must be complete
// before the call.
std::uint32_t failureFlags(const TNsnv::Options& opt, bool hasNormal, double contamination, const LocusStats& ls,
                           AltStats& s) {
  std::uint32_t f = 0;
  if (s.tLodFstar < opt.minTumorLod) f |= 0x1;
  if (opt.detectPon) return f;  // a panel of normals is built from the LOD alone
  if (ls.tDelCount >= opt.maxIndel || ls.tInsCount >= opt.maxIndel) f |= 0x2;
  // The likelihood a contaminant could explain raises the bar. With a minTumorLod of 6.3 and a
  // contaminantLod of 2.0 the tumor LOD must exceed 8.3, while a negative contaminantLod does not
  // lower the bar.
  if (contamination > 0 && s.tLodFstar <= opt.minTumorLod + std::max(s.contaminantLod, 0.0)) f |= 0x4;
  const bool dbsnp = ls.rec.flags & 1, cosmic = ls.rec.flags & 2;
  if (hasNormal) {
    s.normalMargin = s.initNLod - (dbsnp ? opt.minDbsnpNormalLod : opt.minNormalLod);
    // With the default limits an initNLod of 3.0 at a dbsnp site outside cosmic sets 0x8, as it is
    // below 5.5, but not 0x10, as it reaches 2.2. Below 2.2 both are set.
    if (dbsnp && !cosmic && s.initNLod < opt.minDbsnpNormalLod) f |= 0x8;
    if (s.initNLod < opt.minNormalLod) f |= 0x10;
  }
  // Count or fraction must be high and the quality sum must exceed its limit as well. Two ALT
  // bases of quality 10 sum to 20 and pass with the defaults, while 10 and 11 sum to 21 and fail.
  if ((static_cast<std::int32_t>(s.nAltCount) >= opt.maxNormalAltCnt || s.normalF >= opt.maxNormalAltFrac) &&
      static_cast<std::int32_t>(s.nAltSum) > opt.maxNormalAltQsum)
    f |= 0x20;
  // A small median together with a small spread means that the ALT bases crowd at one end of their
  // reads. Either end suffices, but both values must be small at that same end.
  if (s.hasOffsets && ((s.fpirMedian <= opt.minPirMedian && s.fpirMad <= opt.minPirMad) ||
                       (s.rpirMedian <= opt.minPirMedian && s.rpirMad <= opt.minPirMad)))
    f |= 0x40;
  if (s.tAltMaxMapq < opt.maxAltMapq) f |= 0x200;
  // A weak LOD on one strand counts only where the depth of that strand gave enough power to
  // expect a signal. A thinly covered strand raises no flag.
  if ((s.powerNegative >= opt.minStrandBiasPower && s.tLodForward < opt.minStrandBiasLod) ||
      (s.powerPositive >= opt.minStrandBiasPower && s.tLodReverse < opt.minStrandBiasLod))
    f |= 0x80;
  if (ls.totalReads > 0 && static_cast<float>(ls.mapQ0Reads) / static_cast<float>(ls.totalReads) >= opt.maxMapq0Frac)
    f |= 0x100;
  if ((ls.rec.flags & 4) && !cosmic) f |= 0x400;
  return f;
}

// Returns the index of the likeliest genotype, where values within 1e-8 of the best count as ties
// and go to the later index. The threshold moves only when the best value is matched or beaten, so
// a row of near ties cannot drift downwards. If all ten are equal, as for an empty normal, the
// result is 9.
int bestNormalGenotype(const double* lik) {
  int best = 0;
  double bestValue = lik[0], threshold = lik[0] - 1e-8;
  for (int g = 1; g < 10; ++g)
    if (lik[g] >= threshold) {
      best = g;
      if (lik[g] >= bestValue) {
        bestValue = lik[g];
        threshold = lik[g] - 1e-8;
      }
    }
  return best;
}

// Picks the fully evaluated ALT with the highest initTLod, the later one on a tie, or returns -1
// when none has status 0. Passing is counted by tLodFstar instead, and two or more passing ALTs
// put 0x800 on all four entries, the chosen one included.
int chooseAlternate(AltStats* alts, double minTumorLod) {
  int passing = 0, pick = -1;
  for (int a = 0; a < 4; ++a) {
    if (alts[a].status != 0) continue;
    if (alts[a].tLodFstar >= minTumorLod) ++passing;
    if (pick < 0 || alts[a].initTLod >= alts[pick].initTLod) pick = a;
  }
  if (passing >= 2)
    for (int a = 0; a < 4; ++a) alts[a].failures |= 0x800;
  return pick;
}

// Stage 1 calls this with its early counts and evaluate with the final depths. A normal depth of
// 12 suffices at an ordinary site but not at one that is in dbsnp and not in cosmic. Without a
// normal sample only the tumor depth counts.
bool coveredAt(std::uint64_t tumorDepth, std::uint64_t normalDepth, std::uint8_t flags, bool hasNormal) {
  const std::uint64_t need = (flags & 3) == 1 ? 19 : 8;  // a germline-looking site needs more normal
  return tumorDepth >= 14 && (!hasNormal || normalDepth >= need);
}

// Must run after the depths are tallied and before anything is written that shows the powers. The
// normal power follows the same dbsnp-but-not-cosmic rule as coveredAt, and without a normal
// sample the tumor power stands alone.
void TNsnv::Engine::computePowers(LocusStats& ls) {
  ls.tumorPower = tn_->tumorPower().power(static_cast<std::uint32_t>(ls.tumorDepth));
  ls.normalPowerNsp = tn_->normalPower(false).power(static_cast<std::uint32_t>(ls.normalDepth));
  ls.normalPowerWsp = tn_->normalPower(true).power(static_cast<std::uint32_t>(ls.normalDepth));
  ls.normalPower = (ls.rec.flags & 3) == 1 ? ls.normalPowerWsp : ls.normalPowerNsp;
  ls.power = tn_->hasNormal() ? ls.normalPower * ls.tumorPower : ls.tumorPower;
}

}  // namespace onco::tnsnv
