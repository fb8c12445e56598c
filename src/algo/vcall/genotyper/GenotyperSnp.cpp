// GenotyperSnp.cpp: the Genotyper's SNP half: the per-window pileup of table
// rows (overlapping mates through their joint rows) and the SNP step at one
// position.
#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/annotator/ReadEvidence.h"
#include "algo/vcall/genotyper/BaseLikelihoodTable.h"
#include "algo/vcall/genotyper/GenotyperEngine.h"
#include "readdata/reads/Read.h"

namespace {

// Indexed by base code. ALTs of discovered SNPs point into this array, so they need no storage of
// their own.
const char kBases[] = "ACGT";

// Diploid genotype index of the base codes a and b (VCF order).
int diploidIndex(int a, int b) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  // C and T, codes 1 and 3, give 3 * 4 / 2 + 1 = 7, in either argument order.
  return hi * (hi + 1) / 2 + lo;
}

// Rounds to tenths of a log10 unit: -2.347 becomes -2.3.
double roundedLikelihood(double v) { return std::round(v * -10) * -0.1; }

// A sample has data at a position when its accumulated row is not all zero.
bool hasData(const double* row, int n) {
  // Written as a negated comparison, so a NaN also counts as data. Depth can be above zero while
  // the row is empty, since bases that add no row are still counted there.
  bool data = false;
  for (int g = 0; g < n; ++g) data |= !(row[g] == 0);
  return data;
}

// Adds a table row into an accumulator of `n` values.
inline void addRow(double* acc, const double* row, int n) {
  if (n == 10) {
    // The diploid row: a fixed length the compiler adds in pairs.
    for (int i = 0; i < 10; ++i) acc[i] += row[i];
    return;
  }
  for (int i = 0; i < n; ++i) acc[i] += row[i];
}

}  // namespace

void Genotyper::Engine::prepareRead(const Read& read, CigarBlockIter& it, std::uint32_t start,
                                    std::uint32_t end, std::uint32_t kinds) {
  // beginBlocks sets the window and overlapWindow then narrows it in place, so both must run
  // before the first nextBlock.
  read.beginBlocks(it, start, end, kinds);
  overlapWindow(read, it.winStart, it.winEnd);
}

// Clears room for n positions and must run before reads are added. The stride between samples is
// the capacity, not n: with capacity 1000, n = 200 and rows of 10, sample 1 starts at value 10000
// and 2000 of its values are cleared. pileupFrom_ is not touched here, yet the accessors depend on
// it.
void Genotyper::Engine::resetPileup(int n) {
  const std::size_t nSamples = samples->size();
  // Growing changes the stride, so the whole buffer is rebuilt with zeros. The capacity is never
  // reduced here.
  if (pileupCapacity_ < n) {
    pileupCapacity_ = n;
    pileupGL_.assign(nSamples * static_cast<std::size_t>(n) * rowLength_, 0.0);
    pileupCounts_.assign(2 * static_cast<std::size_t>(n), 0);
    return;
  }
  for (std::size_t s = 0; s < nSamples; ++s) {
    double* acc = pileupGL_.data() + s * static_cast<std::size_t>(pileupCapacity_) * rowLength_;
    std::fill(acc, acc + static_cast<std::size_t>(n) * rowLength_, 0.0);
  }
  std::fill(pileupCounts_.begin(), pileupCounts_.begin() + 2 * n, 0);
}

// Adds one aligned block of a read to its sample's rows. `offset` is the read index of the base at
// bs, and acc is the sample's row for pileupFrom_, not for bs.
void Genotyper::Engine::addBlockLikelihoods(const Read& read, std::int32_t offset, std::uint32_t bs,
                                            std::uint32_t be, double* acc) {
  const BaseLikelihoodTable& table = *param_.table;
  const char* readBases = const_cast<Read&>(read).getBases();
  const std::uint8_t* quals = const_cast<Read&>(read).getQuals();
  const int minQual = table.minBaseQual();
  const int mapq = read.mapq;
  for (std::uint32_t p = bs; p < be; ++p) {
    const char r = refAt(p);
    // Positions with N in the reference get neither a row nor depth.
    if (r == 'N' || r == 'n') continue;
    const std::int32_t o = offset + static_cast<std::int32_t>(p - bs);
    const int c = kBaseCode[static_cast<unsigned char>(readBases[o])];
    if (c <= 3) {
      // A base is trusted no more than its read's mapping: quality 35 in a read with mapq 20
      // counts as 20.
      const int q = std::min<int>(quals[o], mapq);
      if (q >= minQual)
        addRow(acc + static_cast<std::size_t>(p - pileupFrom_) * rowLength_, table.single(q, c), rowLength_);
    }
    // Bases that are too poor or not one of A, C, G, T still count towards depth, which is shared
    // by all samples.
    ++depth(p);
  }
}

void Genotyper::Engine::countDeletions(const CigarBlockIter& it) {
  for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) {
    const char r = refAt(p);
    if (r != 'N' && r != 'n') ++deletions(p);
  }
}

// Takes each read as independent evidence, so overlapping mates belong in addReadPairs, where
// their common positions get one joint row. Reads without a known sample are skipped entirely,
// depth included.
void Genotyper::Engine::addReads(const std::list<Read*>& reads, std::uint32_t from, std::uint32_t to) {
  for (Read* read : reads) {
    const int s = sampleOf(*read);
    if (s < 0) continue;
    double* acc = accumulator(s, pileupFrom_);
    CigarBlockIter it;
    prepareRead(*read, it, from, to, Read::SNP | Read::DEL);
    while (read->nextBlock(it)) {
      if (it.type == Read::SNP) {
        addBlockLikelihoods(*read, it.queryStart, it.refStart, it.refEnd, acc);
      } else {
        countDeletions(it);
      }
    }
  }
}

// The list is flat: entries 0 and 1 are mates, then 2 and 3, and so on, and the first mate decides
// the sample. Between pairs every note in the window must be kNone; otherwise a base of one pair
// would be joined with a read of the next.
void Genotyper::Engine::addReadPairs(const std::list<Read*>& pairs, std::uint32_t from, std::uint32_t to) {
  const BaseLikelihoodTable& table = *param_.table;
  const int minQual = table.minBaseQual();
  constexpr std::int32_t kNone = -1;
  // The notes are sized by the pileup's capacity, so resetPileup must already have made room for
  // to - from positions.
  if (mateBases_.size() < static_cast<std::size_t>(pileupCapacity_)) mateBases_.resize(pileupCapacity_);
  std::fill(mateBases_.begin(), mateBases_.begin() + (to - from), kNone);

  for (auto i = pairs.begin(); i != pairs.end();) {
    Read* r1 = *i++;
    // A last entry without a partner is dropped.
    if (i == pairs.end()) break;
    Read* r2 = *i++;
    const int s = sampleOf(*r1);
    if (s < 0) continue;
    double* acc = accumulator(s, pileupFrom_);
    Read* mates[2] = {r1, r2};
    // The first mate's aligned bases are noted per position; the second mate
    // then adds the joint rows where both read a position (taking the note)
    // and its single rows elsewhere; the first mate's untaken notes follow.
    for (int m = 0; m < 2; ++m) {
      Read& read = *mates[m];
      const char* readBases = read.getBases();
      const std::uint8_t* quals = read.getQuals();
      CigarBlockIter it;
      prepareRead(read, it, from, to, Read::SNP | Read::DEL);
      while (read.nextBlock(it)) {
        if (it.type != Read::SNP) {
          countDeletions(it);
          continue;
        }
        for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) {
          const char r = refAt(p);
          if (r == 'N' || r == 'n') continue;
          const std::int32_t o = it.queryStart + static_cast<std::int32_t>(p - it.refStart);
          const int c = kBaseCode[static_cast<unsigned char>(readBases[o])];
          const int q = std::min<int>(quals[o], read.mapq);
          std::int32_t& note = mateBases_[p - from];
          if (m == 0) {
            // Quality and base code share one integer: quality 30 with code 2 is 30 * 256 + 2 =
            // 7682. It is not negative, so it can't be mistaken for kNone. Bases other than A, C,
            // G, T are noted too, to keep the depth right.
            note = q << 8 | c;
            continue;
          }
          double* at = acc + static_cast<std::size_t>(p - pileupFrom_) * rowLength_;
          // The first mate has no base here, so the second one counts as a single read.
          if (note == kNone) {
            if (c <= 3 && q >= minQual) addRow(at, table.single(q, c), rowLength_);
            ++depth(p);
            continue;
          }
          const int c1 = note & 0xff, q1 = note >> 8;
          // Taking the note keeps the last pass from adding the first mate's base a second time.
          note = kNone;
          if (c1 <= 3 && c <= 3) {
            // A mate below the limit isn't dropped from the joint row but enters with quality 0.
            // With a limit of 17, qualities 30 and 5 are looked up as 30 and 0.
            addRow(at, table.pair(q1 >= minQual ? q1 : 0, c1, q >= minQual ? q : 0, c), rowLength_);
          } else if (c1 <= 3) {
            if (q1 >= minQual) addRow(at, table.single(q1, c1), rowLength_);
          } else if (c <= 3) {
            if (q >= minQual) addRow(at, table.single(q, c), rowLength_);
          }
          // The likelihood gets at most one row for the two mates, but depth counts both.
          depth(p) += 2;
        }
      }
    }
    // What only the first mate read.
    CigarBlockIter it;
    // Notes come from SNP blocks alone, so walking those blocks again over the same window reaches
    // each note left. Afterwards the notes are all kNone for the next pair.
    prepareRead(*r1, it, from, to, Read::SNP);
    while (r1->nextBlock(it)) {
      for (std::uint32_t p = it.refStart; p < it.refEnd; ++p) {
        std::int32_t& note = mateBases_[p - from];
        if (note == kNone) continue;
        const int c = note & 0xff, q = note >> 8;
        note = kNone;
        if (c <= 3 && q >= minQual)
          addRow(acc + static_cast<std::size_t>(p - pileupFrom_) * rowLength_, table.single(q, c),
                 rowLength_);
        ++depth(p);
      }
    }
  }
}

// Picks the ALTs, from the given sites or from each sample's best genotype, then reads the
// genotypes over REF and those ALTs out of the pileup rows. Meanwhile sampleGLs_ carries one value
// per sample with data, and an empty vector marks a sample without. REF must be A, C, G or T,
// because its code indexes the rows.
void Genotyper::Engine::genotypeSnp(std::uint32_t p, std::uint32_t, const std::list<Read*>& reads) {
  const char R = refAt(p);
  const int Q = kBaseCode[static_cast<unsigned char>(R)];
  const Allele ref(&refBases[p - refStart], 1);
  const int P = param_.ploidy;
  const std::size_t nSamples = samples->size();
  alts_.clear();
  int withData = 0;

  // Samples may agree on a base, so it is added just once; the order is that of discovery.
  auto addAlt = [&](int code) {
    for (const Allele& a : alts_)
      if (kBaseCode[static_cast<unsigned char>(a.bases[0])] == code) return;
    alts_.emplace_back(kBases + code, 1);
  };

  if (givenCache) {
    for (const auto& pair : givenSnpSites_.at(p)) alts_.push_back(pair.second);
    for (std::size_t s = 0; s < nSamples; ++s) {
      std::vector<double>& v = sampleGLs_[s].gl;
      v.clear();
      if (hasData(accumulator(static_cast<int>(s), p), rowLength_)) {
        // Only marks the sample as having data. The value is 0 because it is subtracted later, and
        // the scaling to the best genotype is done at the end for given alleles.
        v.push_back(0);
        ++withData;
      }
    }
    if (withData == 0) {
      if (emitMode == VariantCallAlgo::kEmitAll) writeBareRecord(p, alts_, reads);
      return;
    }
  } else {
    for (std::size_t s = 0; s < nSamples; ++s) {
      std::vector<double>& v = sampleGLs_[s].gl;
      v.clear();
      const double* W = accumulator(static_cast<int>(s), p);
      if (!hasData(W, rowLength_)) continue;
      double best;
      if (P == 2) {
        // The search starts from the homozygous reference and needs a strictly better value, so a
        // tie with it adds no ALT. With REF A, a best genotype C/T adds both C and T, and C/C adds
        // C once.
        int a = Q, b = Q;
        best = W[diploidIndex(Q, Q)];
        for (int hi = 0, g = 0; hi < 4; ++hi)
          for (int lo = 0; lo <= hi; ++lo, ++g)
            if (W[g] > best) {
              best = W[g];
              a = lo;
              b = hi;
            }
        if (a != Q) addAlt(a);
        if (b != Q && b != a) addAlt(b);
      } else if (P == 1) {
        int a = Q;
        best = W[Q];
        for (int k = 0; k < 4; ++k)
          if (W[k] > best) {
            best = W[k];
            a = k;
          }
        if (a != Q) addAlt(a);
      } else {
        // For other ploidies the lowest index wins a tie, with no preference for the reference.
        // With ploidy 3 and REF A, best counts of A 1 and G 2 add G.
        best = -std::numeric_limits<double>::infinity();
        int counts[4] = {0, 0, 0, 0};
        bool found = false;
        for (bases_.reset(P); bases_.index >= 0; bases_.next()) {
          if (W[bases_.index] > best) {
            best = W[bases_.index];
            std::copy(bases_.counts.begin(), bases_.counts.end(), counts);
            found = true;
          }
        }
        if (!found) continue;
        for (int k = 0; k < 4; ++k)
          if (k != Q && counts[k] > 0) addAlt(k);
      }
      // A NaN best leaves the vector empty, so the sample is handled as one without data.
      if (!std::isnan(best)) {
        v.push_back(best);
        ++withData;
      }
    }
    if (alts_.empty()) {
      if (emitMode == VariantCallAlgo::kEmitVariant) return;
      if (withData == 0) {
        if (emitMode == VariantCallAlgo::kEmitAll) writeBareRecord(p, alts_, reads);
        return;
      }
      // A reference call is still genotyped, against a stand-in ALT.
      alts_.emplace_back(kBases + (Q == 0 ? 1 : 0), 1);
    }
  }

  // Genotype likelihoods over REF and the chosen ALTs, in VCF order.
  const int n = static_cast<int>(alts_.size());
  std::vector<int>& code = alleleCodes_;
  // Maps allele numbers of the record to base codes: 0 is REF and j is alts_[j - 1].
  code.resize(n + 1);
  code[0] = Q;
  for (int j = 1; j <= n; ++j) code[j] = kBaseCode[static_cast<unsigned char>(alts_[j - 1].bases[0])];
  for (std::size_t s = 0; s < nSamples; ++s) {
    std::vector<double>& v = sampleGLs_[s].gl;
    if (v.empty()) continue;
    // Read before clear(), since the same vector now receives the genotype likelihoods.
    const double U = v.front();
    v.clear();
    const double* W = accumulator(static_cast<int>(s), p);
    if (P == 2) {
      // For REF G and ALT A, genotypes 0/0, 0/1 and 1/1 are taken from entries 5, 3 and 0 of the
      // row.
      for (int k = 0; k <= n; ++k)
        for (int l = 0; l <= k; ++l) v.push_back(W[diploidIndex(code[l], code[k])] - U);
    } else if (P == 1) {
      for (int l = 0; l <= n; ++l) v.push_back(W[code[l]] - U);
    } else {
      for (GenotypeIndex gi(n, P); gi.index >= 0; gi.next()) {
        // Counts over the record's alleles are translated to counts over A, C, G, T to find the
        // row's entry: with ploidy 3, REF G and ALT T, one REF and two ALT copies become G 1 and T
        // 2.
        bases_.reset(0);
        for (int j = 0; j <= n; ++j)
          if (gi.counts[j] > 0) bases_.set(code[j], bases_.counts[code[j]] + gi.counts[j]);
        v.push_back(W[bases_.getIndex()] - U);
      }
    }
    // Given alleles may leave out the sample's best genotype, so the maximum is taken over the
    // listed ones. For discovered alleles the best genotype is among them and already stands at 0.
    const double u = givenCache ? *std::max_element(v.begin(), v.end()) : 0.0;
    for (double& x : v) x = roundedLikelihood(x - u);
  }

  double qual = std::numeric_limits<double>::quiet_NaN();
  // The null arguments are the clips and the read-by-haplotype likelihoods that genotypeIndel
  // passes; the SNP step has neither.
  if (calcQual(ref, alts_, sampleGLs_, qual, emitMode, callConf, emitConf, genotypeModel, true) != 0)
    annotate(p, ref, alts_, sampleGLs_, &reads, qual, nullptr, nullptr);
}
