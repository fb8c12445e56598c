// VariantCallEngine.cpp: per-shard temporary VCFs, call quality, annotation
// and writing of records, and the gVCF reference blocks between them.
#include "algo/vcalgo/VariantCallEngine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/vcalgo/AlleleCountModels.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/ref/Contig.h"
#include "readdata/stream/IOHandle.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Positions of a block compare as unsigned 32-bit values.
bool before(std::int32_t a, std::int32_t b) {
  // A start of -1 thus counts as the greatest position, not as one before 0.
  return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
}

// Gives 0 both for an empty block (start equals end) and for the state that emitRecord leaves,
// where start lies beyond end.
std::int64_t openPositions(const GQBlock& b) {
  return before(b.start, b.end) ? static_cast<std::int64_t>(static_cast<std::uint32_t>(b.end) -
                                                            static_cast<std::uint32_t>(b.start))
                                : 0;
}

// A band of -1 sets gqLow and gqHigh to -1, so the next site, whose GQ is at least 0, fails the
// band test in addGVCFSites and looks its band up. The arguments are passed by value, so callers
// may hand in the block's own end or gqLow.
void emptyAt(GQBlock& b, std::int32_t x, std::int32_t band) {
  b.gqLow = b.gqHigh = band;
  b.start = b.end = x;
  b.minPL.clear();
  b.GQs.clear();
  b.DPs.clear();
  b.refBases.clear();
}

// An allele from a VCF text: a bracketed name of 3 or more bytes is its
// symbolic code.
Allele alleleOfText(const char* text, std::int32_t length) {
  // The length is passed separately because a piece of a comma-separated ALT list is not
  // terminated where it ends.
  if (length >= 3 && text[0] == '<' && text[length - 1] == '>') return Allele(text, length);
  Allele a;
  a.bases = text;
  a.length = length;
  return a;
}

// std::round (halves away from zero) without the library call, which the
// baseline instruction set has no instruction for; equal to it for every
// double. x - t is exact: t is x cut toward zero and |x| < 2^52.
double roundHalfAway(double x) {
  if (!(std::fabs(x) < 0x1p52)) return x;  // NaN, infinite or integral already
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  const double f = x - t;
  // For -2.5, t is -2 and f is -0.5, giving -3. copysign keeps the sign of a zero result: -0.3
  // gives -0.0.
  return std::copysign(f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t, x);
}

}  // namespace

VariantCallAlgo::Result::~Result() = default;

std::int64_t VariantCallAlgo::Result::size() const {
  // A fixed base plus a weight per position still held in memory: a head of 100 positions and an
  // empty tail give 2624.
  return 1024 + 16 * openPositions(head) + 16 * openPositions(tail);
}

// Shared tables are held as pointers into the algorithm, which must outlive the engine. Thresholds
// are copied, and so are the priors, because getLog10Priors fills their caches and engines must
// not share those.
VariantCallAlgo::Engine::Engine(AlgoContext* context, VariantCallAlgo* algo)
    : Algo::Engine(context, algo),
      header(&algo->header),
      annotators(&algo->annotators),
      samples(&algo->samples),
      inputIndexOfSample(&algo->inputIndexOfSample),
      sampleOfInputIndex(&algo->sampleOfInputIndex),
      outputPath(algo->outputPath),
      callConf(algo->callConf),
      emitConf(algo->emitConf),
      emitMode(algo->emitMode),
      genotypeModel(algo->genotypeModel),
      varTypes(algo->varTypes),
      gqBands(&algo->gqBands),
      priors(algo->priors),
      owner_(algo) {
  emptyAt(openBlock, 0, -1);
  emptyAt(headBlock, 0, -1);
  record.clear();
  // The algorithm has a writer only between init and close, so an engine built outside that span
  // has none and must not reach shardOut.
  if (algo->writer) {
    writer = algo->writer->clone();
    writer->enableAsync(context->pool);
  }
  if (algo->dbsnpCache) dbsnpCache = std::make_unique<VCFCache>(*algo->dbsnpCache);
  if (algo->givenCache) givenCache = std::make_unique<VCFCache>(*algo->givenCache);
}

VariantCallAlgo::Engine::~Engine() = default;

int VariantCallAlgo::Engine::sampleOf(const Read& read) const { return sampleOfRead(read, *sampleOfInputIndex); }

// A head start of -1 means that the shard's first block is not settled yet; flushGQBlock,
// emitRecord and endShard all test for it.
void VariantCallAlgo::Engine::resetBlocks() {
  emptyAt(headBlock, -1, -1);
  emptyAt(openBlock, 0, -1);
}

void VariantCallAlgo::Engine::beginShard() {
  Algo::Engine::beginShard();
  // The temporary file comes with the first line (shardOut): a draft
  // assembly's many contigs without reads then cost no file work.
  tempPath.clear();
  resetBlocks();
  if (dbsnpCache) dbsnpCache->setContig(context_->shard.contig);
  if (givenCache) givenCache->setContig(context_->shard.contig);
}

IOHandle* VariantCallAlgo::Engine::shardOut() {
  // An empty tempPath doubles as the flag that no part is open; endShard passes the same test on
  // to endPart.
  if (tempPath.empty()) {
    tempPath = tempfile(outputPath, 0);
    writer->openPart(tempPath, context_->shard.contig);
  }
  return writer->out();
}

void VariantCallAlgo::Engine::writeRecord(const VCFRecord& r) {
  // shardOut must come first: it opens the part whose stream and index noteWritten then uses.
  r.write(shardOut(), *samples);
  noteWritten(r.pos, r.end);
}

void VariantCallAlgo::Engine::writeBlock(const GQBlock& block) {
  VCFRecord::writeBlock(shardOut(), block, context_->shard.contig, *samples);
  noteWritten(block.start, block.end);
}

void VariantCallAlgo::Engine::noteWritten(std::int32_t start, std::int32_t end) {
  IOHandle* out = writer->out();
  // The entry goes in even when the write failed: the index then matches
  // whatever the file holds.
  writer->cache().add(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
  // A compressed stream's error() is a set of failure kinds, no errno: its
  // text names the system's cause.
  if (out->error() != 0)
    throw std::runtime_error(formatErrorMessage("%s: Failed to write to file %s: %s\n", owner_->name().c_str(),
                                                tempPath.c_str(), out->error_text()));
}

// Closes the open block. The first one of a shard, when no record came before it, is kept as the
// head and returned in the Result; later ones go to the temporary file.
void VariantCallAlgo::Engine::flushGQBlock() {
  if (headBlock.start == -1) {
    headBlock.gqLow = openBlock.gqLow;
    headBlock.gqHigh = openBlock.gqHigh;
    headBlock.start = openBlock.start;
    headBlock.end = openBlock.end;
    std::swap(headBlock.minPL, openBlock.minPL);
    std::swap(headBlock.GQs, openBlock.GQs);
    std::swap(headBlock.DPs, openBlock.DPs);
    std::swap(headBlock.refBases, openBlock.refBases);
  } else {
    writeBlock(openBlock);
  }
  // The block restarts empty at its old end, so that addGVCFSites can continue from there. This
  // also clears the vectors swapped in from the head.
  emptyAt(openBlock, openBlock.end, -1);
}

// Extends the open block over the sites [from, to), starting a new block at each change of GQ
// band. The arrays are indexed from `from`, with n + 1 log10 likelihoods per site. Sites already
// covered by a block or record are skipped.
void VariantCallAlgo::Engine::addGVCFSites(std::uint32_t from, std::uint32_t to, const char* bases,
                                           const std::int32_t* depths, const double* likelihoods,
                                           int n) {
  GQBlock& B = openBlock;
  std::uint32_t p;
  if (!before(B.end, B.start)) {  // empty or open
    const std::uint32_t end = static_cast<std::uint32_t>(B.end);
    if (end >= to) return;
    // With a block open over [100, 150) and sites 140 to 200, work resumes at 150 and the first
    // ten rows are ignored.
    if (end >= from) {
      p = end;
    } else {
      // Sites are missing between the block and `from`, and a block must be contiguous, so the
      // open one is closed first.
      if (before(B.start, B.end)) flushGQBlock();
      B.start = static_cast<std::int32_t>(from);
      p = from;
    }
  } else {  // just after a record covering [end, start)
    // After a record over [100, 103), end is 100 and start is 103, so sites below 103 are left to
    // the record. Setting end to start turns this into an ordinary empty block.
    const std::uint32_t start = static_cast<std::uint32_t>(B.start);
    if (start >= to) return;
    B.end = B.start;
    if (start >= from) {
      p = start;  // refBases already holds the base of p
    } else {
      B.start = static_cast<std::int32_t>(from);
      p = from;
      B.refBases.clear();
    }
  }
  const std::vector<std::int32_t>& bands = *gqBands;
  for (; p < to; ++p) {
    const double* L = likelihoods + static_cast<std::size_t>(p - from) * (n + 1);
    double best = -std::numeric_limits<double>::infinity(), second = best;
    for (int k = 0; k <= n; ++k) {
      if (L[k] > best) {
        second = best;
        best = L[k];
      } else {
        second = std::max(second, L[k]);
      }
    }
    // Rows without a finite second best give the top GQ.
    double q = (second - best) * -10;
    // GQ is ten times the gap between the two best likelihoods, cut down to an integer and capped
    // at 99: 0 and -2.57 give 25. A row with only minus infinity gives NaN, hence 0.
    std::int32_t gq = std::isnan(q) ? 0 : q >= 99 ? 99 : static_cast<std::int32_t>(q);
    if (gq < B.gqLow || gq >= B.gqHigh) {
      // end is otherwise brought up to date only after the loop, so it must be set here for the
      // flush to see the sites added so far.
      B.end = static_cast<std::int32_t>(p);
      if (before(B.start, B.end)) flushGQBlock();
      // Bands include their lower bound and exclude the upper: with bounds 20, 60 and INT_MAX, a
      // GQ of 20 falls in [20, 60) and 19 in [0, 20).
      auto it = std::upper_bound(bands.begin(), bands.end(), gq);
      B.gqHigh = it == bands.end() ? INT_MAX : *it;
      B.gqLow = it == bands.begin() ? 0 : *(it - 1);
      B.start = static_cast<std::int32_t>(p);
    }
    B.GQs.push_back(gq);
    B.DPs.push_back(depths[p - from]);
    // Each entry keeps the smallest PL seen in the block. INT_MAX remains where no site gave a
    // usable value.
    if (B.minPL.empty()) B.minPL.assign(n + 1, INT_MAX);
    for (int k = 0; k <= n; ++k) {
      double v = roundHalfAway((L[k] - best) * -10);
      // Written as a negation so that NaN is skipped along with infinite and too large values.
      if (!(v < static_cast<double>(INT_MAX))) continue;
      std::int32_t pl = v <= static_cast<double>(INT_MIN) ? INT_MIN : static_cast<std::int32_t>(v);
      B.minPL[k] = std::min(B.minPL[k], pl);
    }
    // False only for a first base that emitRecord has already stored; pushing it again would shift
    // the later bases by one.
    if (B.refBases.size() == p - static_cast<std::uint32_t>(B.start)) B.refBases.push_back(bases[p - from]);
  }
  B.end = static_cast<std::int32_t>(to);
}

// Runs the allele count model, sets qual and returns the number of ALTs that pass `emit`. 0 means
// that the site is not to be emitted, -1 that the mode wants it although no ALT passes.
int VariantCallAlgo::Engine::calcQual(const Allele& ref, std::vector<Allele>& alts,
                                      const std::vector<GenotypeLikelihoods>& likelihoods,
                                      double& qual, int mode, double call, double emit, int model,
                                      bool snp) {
  int N = 0, ploidy = -1;
  bool common = true;
  for (const GenotypeLikelihoods& g : likelihoods) {
    // Samples without likelihoods add no chromosomes and do not affect the ploidy check. If no
    // sample has any, the method returns 0 and leaves qual untouched.
    if (g.gl.empty()) continue;
    N += g.ploidy;
    if (ploidy == -1)
      ploidy = g.ploidy;
    else if (ploidy != g.ploidy)
      common = false;
  }
  if (N == 0) return 0;
  const int nAlts = static_cast<int>(alts.size());
  if (model == 1) {
    std::vector<double> pseudo{priors.refPseudoCount};
    for (const Allele& a : alts)
      pseudo.push_back(a.length == ref.length ? priors.snpPseudoCount : priors.indelPseudoCount);
    FrequencyEMACModel::compute(nAlts, likelihoods, pseudo, acResult);
  } else {
    const std::vector<double>& p = priors.getLog10Priors(N, snp);
    // The diploid model is used only if every sample with likelihoods has ploidy 2; one haploid
    // sample among them selects the general model.
    if (common && ploidy == 2)
      MultiAllelicDiploidACModel::compute(nAlts, likelihoods, p, acResult);
    else
      MultiAllelicACModel::compute(nAlts, likelihoods, p, acResult);
  }
  int passing = 0;
  for (int i = 0; i < nAlts; ++i) {
    // With emit at 30, a log10 posterior of -3.5 for allele count 0 gives 35 and passes, while
    // exactly 30 does not. A failing ALT keeps its slot with length 0, so the indexes of the
    // others stay valid.
    if (-10 * acResult.log10PosteriorAC0PerAllele[i] > emit)
      ++passing;
    else if (mode != kEmitGvcf && !givenCache)
      alts[i].length = 0;
  }
  if (passing > 0) {
    qual = -10 * acResult.log10PosteriorAC0;
    if (mode == kEmitAll) return passing;
    // The site is dropped only when qual is below both thresholds, so the lower of the two
    // decides.
    return qual < call && qual < emit ? 0 : passing;
  }
  // With no passing ALT, qual normally expresses confidence that the site does not vary, so it
  // comes from the posterior of a nonzero count. Given alleles keep the variant scale.
  qual = -10 * (givenCache ? acResult.log10PosteriorAC0 : acResult.log10PosteriorACNonZero);
  if (mode == kEmitAll) return -1;
  if (qual < call && qual < emit) return 0;
  return mode == kEmitConfident ? -1 : 0;
}

// Sets the ID and the DB flag from the first event that shares position, REF and one ALT with the
// record. The early return relies on events in ascending position. Slots behind the record are set
// to null, so records must arrive in position order too.
void VariantCallAlgo::Engine::markDbsnp() {
  for (const VCFCache::Event*& e : dbsnpEvents) {
    if (e == nullptr) continue;
    if (e->pos > record.pos) return;
    if (e->pos < record.pos) {
      e = nullptr;
      continue;
    }
    const char* refText = e->line + e->refOffset;
    if (alleleOfText(refText, static_cast<std::int32_t>(std::strlen(refText))) != record.ref)
      continue;
    const char* alt = e->line + e->altOffset;
    const char* end = alt + std::strlen(alt);
    for (const char* p = alt; p < end;) {
      const char* comma = std::strchr(p, ',');
      // An empty piece stands for the rest of the text.
      const char* stop = comma == nullptr || comma == p ? end : comma;
      Allele a = alleleOfText(p, static_cast<std::int32_t>(stop - p));
      for (const Allele& site : record.alts) {
        if (site == a) {
          record.id = e->line + e->idOffset;
          record.setInfoFlag("DB", true);
          return;
        }
      }
      // Stepping past the comma is valid only when one was found; otherwise the loop ends here.
      p = stop == end ? end : stop + 1;
    }
  }
}

// Fills the engine's reused record, annotates it and writes it. The site and genotype fields are
// filled before the annotators run, and the record is cleared only after emitRecord has written
// it.
void VariantCallAlgo::Engine::annotate(std::uint32_t position, const Allele& ref,
                                       const std::vector<Allele>& alts,
                                       std::vector<GenotypeLikelihoods>& likelihoods,
                                       const std::list<Read*>* pileup, double qual,
                                       const std::vector<ReadClip>* reads,
                                       const double* readLikelihoods) {
  static ProfileTimer* const timer = ProfileTimer::get("annotate");
  AnnotationContext ac;
  ac.varType = getVarType(ref, alts);
  ac.position = position;
  ac.ref = &ref;
  ac.alts = &alts;
  ac.qual = qual;
  ac.genotypeLikelihoods = &likelihoods;
  ac.pileup = pileup;
  ac.reads = reads;
  ac.readLikelihoods = readLikelihoods;
  ac.alleleCountResult = &acResult;
  ac.refStart = refStart;
  ac.refEnd = refEnd;
  ac.refBases = &refBases;
  ac.samples = samples;
  ac.inputIndexOfSample = inputIndexOfSample;
  ac.sampleOfInputIndex = sampleOfInputIndex;
  ac.header = header;
  ac.context = context_;
  {
    TimerScope timed(timer);
    ac.fillSite(record);
    ac.fillGenotypes(record);
    for (const std::unique_ptr<Annotator>& a : *annotators) a->annotate(record, ac);
  }
  if (callConf > qual) record.filters.insert("LowQual");
  markDbsnp();
  emitRecord(record);
  record.clear();
}

// Writes a record after closing the block before it, which keeps the file in order. If nothing
// precedes the record, the head becomes empty at its position, so that later blocks go to the file
// and not into the head.
void VariantCallAlgo::Engine::emitRecord(const VCFRecord& r) {
  if (before(openBlock.start, openBlock.end))
    flushGQBlock();
  else if (headBlock.start == -1)
    emptyAt(headBlock, r.pos, headBlock.gqLow);
  writeRecord(r);
  // Deliberately reversed: end takes the record's start and start its end, which tells
  // addGVCFSites which positions the record covers.
  openBlock.end = r.pos;
  openBlock.start = r.end;
  // Stores the base just after the record while the reference window is at hand, or '.' when that
  // position lies outside [refStart, refEnd).
  openBlock.refBases.assign(
      1, static_cast<std::uint32_t>(r.end) < refEnd && static_cast<std::uint32_t>(r.end) >= refStart
             ? refBases[static_cast<std::uint32_t>(r.end) - refStart]
             : '.');
}

// Hands over the shard's first and last blocks in the Result instead of writing them. An open
// block at the contig's end is flushed, since nothing can continue it; elsewhere it becomes the
// tail. If it is the shard's only output, the head is left empty at its start.
std::unique_ptr<Algo::Result> VariantCallAlgo::Engine::endShard() {
  const Shard& shard = context_->shard;
  if (before(openBlock.start, openBlock.end)) {
    if (context_->contig != nullptr && shard.end == context_->contig->end)
      flushGQBlock();
    else if (headBlock.start == -1)
      emptyAt(headBlock, openBlock.start, headBlock.gqLow);
  } else if (headBlock.start == -1) {
    // The shard had neither blocks nor records, so both ends are marked empty at its end position.
    emptyAt(headBlock, static_cast<std::int32_t>(shard.end), headBlock.gqLow);
    emptyAt(openBlock, static_cast<std::int32_t>(shard.end), openBlock.gqLow);
  }
  auto result = std::make_unique<Result>();
  emptyAt(result->head, -1, -1);
  emptyAt(result->tail, -1, -1);
  result->tempPath = tempPath;
  std::swap(result->head, headBlock);
  std::swap(result->tail, openBlock);
  if (writer) writer->endPart(*result, !tempPath.empty(), shard.contig);
  return result;
}
