// RNASplitReadsAtJunction.cpp: options, the window loop, the order of the
// written pieces and the step histograms.
#include "algo/rnasplit/RNASplitReadsAtJunction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/OptionRows.h"
#include "algo/rnasplit/JunctionSplitter.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/text/TextParsers.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/ref/FAHandle.h"

namespace rnasplit {

namespace {

// Subtraction that stops at 0: near a contig's start a lower bound would otherwise go negative and
// wrap when cast to uint32.
std::int64_t clampedDifference(std::int64_t a, std::int64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Aims at about twenty bins, raising the leading digit of the raw width to 1, 2, 5 or 10. For
// largest 700, x is 710 / 20 = 35, the digit 3 becomes 5, and the width is 50.
std::int32_t histogramBinWidth(std::int32_t largest) {
  const std::int32_t x = (largest + 10) / 20;
  // Below 10 there is nothing to round: one key per bin.
  if (x <= 0) return 1;
  std::int32_t d = x, power = 1;
  // Digits after the first are dropped, so 29 counts as 2 and gives 20, not 50.
  while (d >= 10) {
    d /= 10;
    power *= 10;
  }
  const std::int32_t w = d <= 2 ? d : d <= 5 ? 5 : 10;
  return w * power;
}

// Each line holds a bin's lowest key and its summed count; bins without entries print as 0, so the
// rows run evenly up to the largest key.
int writeHistogram(std::FILE* out, const StepHistogram& histogram) {
  if (histogram.empty()) return 0;
  const std::int32_t largest = histogram.rbegin()->first;
  const std::int32_t width = histogramBinWidth(largest);
  std::vector<std::int64_t> bins(static_cast<std::size_t>(largest / width) + 1, 0);
  for (const auto& [key, count] : histogram)
    if (key >= 0) bins[static_cast<std::size_t>(key / width)] += count;
  for (std::size_t i = 0; i < bins.size(); ++i)
    if (std::fprintf(out, "%d %d\n", static_cast<int>(i) * width, static_cast<int>(bins[i])) < 0) return -1;
  return 0;
}

// The rows must be registered before parseOutput reads the arguments; checks that involve two
// options or the context come after it.
RNASplitReadsAtJunction::RNASplitReadsAtJunction(AlgoContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argv[0]) {
  commandLine_ = pgCommandLine(argc, argv);
  std::int32_t level = 0;
  OptionRows rows(name());
  addWriterRows(rows, level);
  // Negative reaches would shrink the windows and lose reads.
  rows.whole("readahead", &readahead_).atLeast(0);
  rows.whole("readbehind", &readbehind_).atLeast(0);
  rows.text("splices_hist", &splicesHistPath_);
  rows.text("reads_hist", &readsHistPath_);
  rows.action(
      "reassign_mapq",
      [this](const char* text) {
        // Two whole decimal numbers around one ":", nothing else: a value past
        // int must not wrap into a mapq ("4294967296:5" read as 0:5).
        const char* colon = std::strchr(text, ':');
        std::int64_t from = 0, to = 0;
        if (colon == nullptr || parseExactLong(std::string(text, colon).c_str(), 10, from) == EINVAL ||
            parseExactLong(colon + 1, 10, to) == EINVAL)
          throw std::invalid_argument(name() + ": invalid reassign_mapq value, \"from:to\" expected");
        // BAM keeps mapq in one byte, so this range makes the later cast in splitAndWrite
        // lossless.
        if (from < 0 || from > 255 || to < 0 || to > 255)
          throw std::invalid_argument(name() + ": invalid mapq values, [0,255] expected");
        mapqFrom_ = static_cast<std::int32_t>(from);
        mapqTo_ = static_cast<std::int32_t>(to);
      },
      "Set mapq mapping as mapq_from:mapq_to");
  rows.flag("ignore_overhang", &ignoreOverhang_, "Do not fix overhanging sections of the reads");
  rows.whole("overhang_max_bases", &overhangMaxBases_, "Maximum bases in overhang, no clip if > (default: 40)")
      .atLeast(0);
  rows.whole("overhang_max_mismatches", &overhangMaxMismatches_,
             "Maximum mismatches in overhang, clip if > (default: 1)")
      .atLeast(0);
  // Help returns ahead of the checks below, so it can be shown without a reference or reads.
  if (printedHelp(rows, argv, "-i input.bam -r reference.fasta",
                  "--reassign_mapq 255:60 [algo_options] \\\n         output.bam"))
    return;
  const std::string output = parseOutput(rows, argc, argv);
  // Each window fetches reads from 2 x readahead before its start, and the
  // previous window lets the cache drop what lies readbehind before its end.
  if (static_cast<std::int64_t>(readbehind_) < 2LL * readahead_)
    throw std::invalid_argument(name() + ": readbehind " + std::to_string(readbehind_) +
                                " too short, at least twice readahead (" + std::to_string(readahead_) +
                                ") expected");
  if (!context->reference) {
    if (context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing reference", name().c_str()));
    throw std::invalid_argument(formatErrorMessage("%s: Missing reference and bam input", name().c_str()));
  }
  if (!context->reads) throw std::invalid_argument(formatErrorMessage("%s: Missing bam input", name().c_str()));
  outputPath_ = output;
  noteOutput("output file", outputPath_, IndexBeside::kReads);
  noteOutput("reads_hist", readsHistPath_);
  noteOutput("splices_hist", splicesHistPath_);
  // Not passthru: without a traversal no read would reach the output.
  addSupportedModes(modeBit(kModeSharded));
}

RNASplitReadsAtJunction::~RNASplitReadsAtJunction() = default;

void RNASplitReadsAtJunction::writeHistogramFile(const std::string& path, const StepHistogram& histogram) const {
  std::FILE* out = openOutputStream(path);
  if (!out) throw std::invalid_argument(name() + ": cannot open file " + path);
  (void)writeHistogram(out, histogram);  // a failed write fails the close
  if (const int error = closeOutputStream(out))
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", name().c_str(), path.c_str(),
                                                std::strerror(error)));
}

// The maxima are the largest keys of the merged maps, so the shards' results must have passed
// through processResult before this.
void RNASplitReadsAtJunction::close() {
  ReadWriterAlgo::close();
  std::fprintf(stderr, "max reads per step %d\n", readsHistogram_.empty() ? 0 : readsHistogram_.rbegin()->first);
  std::fprintf(stderr, "max splices per step %d\n",
               splicesHistogram_.empty() ? 0 : splicesHistogram_.rbegin()->first);
  if (!readsHistPath_.empty()) writeHistogramFile(readsHistPath_, readsHistogram_);
  if (!splicesHistPath_.empty()) writeHistogramFile(splicesHistPath_, splicesHistogram_);
}

// Adds the shard's counts before passing the result on, because the base call takes ownership and
// `mine` points into it.
void RNASplitReadsAtJunction::processResult(const Shard& shard, std::unique_ptr<Algo::Result> result, int algoIndex) {
  if (auto* mine = dynamic_cast<Result*>(result.get())) {
    for (const auto& [key, count] : mine->readsHistogram) readsHistogram_[key] += count;
    for (const auto& [key, count] : mine->splicesHistogram) splicesHistogram_[key] += count;
  }
  ReadWriterAlgo::processResult(shard, std::move(result), algoIndex);
}

std::unique_ptr<Algo::Engine> RNASplitReadsAtJunction::newEngine(AlgoContext* threadContext, int algoIndex) {
  std::unique_ptr<ReadWriter> writer;
  if (!outputPath_.empty())
    writer = ReadWriter::create(outputPath_, threadContext->reference, writerOptions_, outputFormat_);
  return std::make_unique<Engine>(threadContext, this, std::move(writer));
}

RNASplitReadsAtJunction::Result::~Result() = default;

// record_ and other_ are scratch space: splitReads compares ties in them, and splitAndWrite
// encodes each written piece in record_.
RNASplitReadsAtJunction::Engine::Engine(AlgoContext* threadContext, RNASplitReadsAtJunction* algo,
                                        std::unique_ptr<ReadWriter> shardWriter)
    : ReadWriterAlgo::Engine(threadContext, algo, std::move(shardWriter)),
      splitter_(algo),
      record_(newBamRecord()),
      other_(newBamRecord()) {}

RNASplitReadsAtJunction::Engine::~Engine() = default;

void RNASplitReadsAtJunction::Engine::beginShard() {
  ReadWriterAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  // The shard needs data from beyond both its ends; the upper sum is formed in 64 bits and capped,
  // so an end near UINT32_MAX can't wrap.
  neededStart_ = static_cast<std::uint32_t>(clampedDifference(shard.start, splitter_->readbehind()));
  neededEnd_ = static_cast<std::uint32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(shard.end) + splitter_->readahead(), UINT32_MAX));
  readsHistogram_.clear();
  splicesHistogram_.clear();
}

// Output trails the traversal by readahead, so the reads needed past a window's end lie before t.
// With readahead 3000 and a shard from 10000 to 50000, a call for 20000 to 30000 writes [17000,
// 27000), fetches reads from 14000 to 30000 and reference from 11000 to 33000.
void RNASplitReadsAtJunction::Engine::process(std::uint32_t f, std::uint32_t t) {
  static ProfileTimer* refTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* calcTimer = ProfileTimer::get("calc");
  const Shard& shard = context_->shard;
  const std::int64_t ra = splitter_->readahead();
  // Set before the early returns, so the lower limit moves on even when nothing is written.
  neededStart_ = static_cast<std::uint32_t>(clampedDifference(t, splitter_->readbehind()));
  const std::int64_t h = std::max<std::int64_t>(shard.start, clampedDifference(f, ra));
  // The shard's last window has no successor to pick up the trailing readahead bases, so it runs
  // to the shard's end.
  const std::int64_t e = t == shard.end ? t : clampedDifference(t, ra);
  // A first step shorter than readahead yields nothing here; the next one still begins at
  // shard.start, because h is clamped to it.
  if (e <= h) return;
  const std::int64_t l = clampedDifference(h, ra);
  {
    TimerScope timing(refTimer);
    const std::int64_t from = clampedDifference(l, ra);
    const std::int64_t to = e + 2 * ra;
    ref_.resize(static_cast<std::size_t>(to - from));
    // A failed fetch would drop every read of the window.
    const std::int32_t got = context_->reference->fetchOrThrow(
        splitter_->name(), shard.contig, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), ref_.data());
    if (got == 0) return;
    // A short fetch shrinks the view handed to the clipper, which then leaves overhangs outside it
    // unclipped.
    ref_.resize(static_cast<std::size_t>(got));
    refStart_ = from;
  }
  reads_.clear();
  {
    TimerScope timing(fetchTimer);
    context_->reads->getReads(static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(e + ra),
                              splitter_->readFlagMask(), reads_, ReadCache::Bases::optional);
  }
  TimerScope timing(calcTimer);
  splitAndWrite(h, e, reads_);
}

void RNASplitReadsAtJunction::Engine::splitReads(std::int64_t h, std::int64_t e, const std::vector<Read*>& reads,
                                                 std::vector<OutPiece>& out) {
  const bool ignore = splitter_->ignoreOverhang();
  // The clipper keeps a view of ref_, so ref_ must stay unchanged until the reads are split.
  clipper_.reset(splitter_->overhangMaxBases(), splitter_->overhangMaxMismatches(),
                 std::string_view(ref_.data(), ref_.size()), refStart_);
  const std::int64_t ra = splitter_->readahead();
  // Splices from up to readahead outside [h, e) are collected too, since they can clip pieces
  // inside it.
  const std::int64_t rangeStart = clampedDifference(h, ra), rangeEnd = e + ra;
  std::deque<Piece>& local = local_;
  local.clear();
  for (Read* read : reads) splitAtJunctions(*read, local, rangeStart, rangeEnd, ignore ? nullptr : &clipper_);
  // Counted before the queue is drained. The keys are queued pieces, not input reads, and with
  // ignore_overhang both are 0 because the clipper is handed nothing.
  readsHistogram_[static_cast<std::int32_t>(clipper_.queue().size())] += 1;
  splicesHistogram_[static_cast<std::int32_t>(clipper_.spliceCount())] += 1;
  if (!ignore) {
    for (Piece& p : clipper_.queue()) local.push_back(std::move(p));
    clipper_.queue().clear();
  }
  out.clear();
  for (Piece& p : local) {
    p.finishClipping();
    if (!p.read) continue;
    const std::int64_t start = p.read->pos;
    const std::int64_t end = p.read->coverEnd();
    // The wider range brought in pieces from around the window; those outside [h, e) are dropped
    // only now, when clipping has settled their extent.
    if (!(end > h && start < e)) continue;
    // The fields toBam writes: contig and flag from the read, the position
    // from its record (at or above 0 in a window).
    const auto& bam = static_cast<const BAMRead&>(*p.read);
    // Orders by contig, then position, then forward before reverse. A position is below 2^31, so
    // shifted by one it stays clear of the contig bits: tid 1, position 100, reverse gives (1 <<
    // 32) | 201.
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.read->tid)) << 32 |
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(bam.record.pos)) << 1 |
                              ((p.read->flag & 0x10) ? 1 : 0);
    out.push_back({key, std::move(p)});
  }
  local.clear();
  // Records are encoded only when key and name tie. The comparator overwrites record_ and other_,
  // so neither may hold live data during the sort; full ties keep their queue order.
  std::stable_sort(out.begin(), out.end(), [this](const OutPiece& a, const OutPiece& b) {
    if (a.key != b.key) return a.key < b.key;
    if (int c = std::strcmp(a.piece.read->name, b.piece.read->name)) return c < 0;
    a.piece.read->toBam(record_.get());
    b.piece.read->toBam(other_.get());
    return compareBamRecords(record_.get(), other_.get(), 4, nullptr, nullptr, false, 0) < 0;
  });
}

void RNASplitReadsAtJunction::Engine::splitAndWrite(std::int64_t h, std::int64_t e, const std::vector<Read*>& reads) {
  static ProfileTimer* splitTimer = ProfileTimer::get("splitReads");
  static ProfileTimer* writeTimer = ProfileTimer::get("write");
  const std::int64_t w = lowerBound(static_cast<std::uint32_t>(h));
  std::vector<OutPiece>& pieces = pieces_;
  {
    TimerScope timing(splitTimer);
    splitReads(h, e, reads, pieces);
  }
  TimerScope timing(writeTimer);
  const std::int32_t from = splitter_->mapqFrom(), to = splitter_->mapqTo();
  for (OutPiece& p : pieces) {
    auto& read = static_cast<BAMRead&>(*p.piece.read);
    const std::int64_t start = read.record.pos;
    const std::int64_t end = read.end;
    // A piece starting at e is left to the next window, whose h is this e when the calls adjoin.
    // The lowest start allowed comes from lowerBound, not from h itself.
    if (!(w <= start && start < e && end >= h)) continue;
    bam1_t* b = record_.get();
    read.toBam(b);
    // The change is made in the scratch copy and after sorting, so it alters neither the piece's
    // read nor the order of the output.
    if (b->mapq == from) b->mapq = static_cast<std::uint8_t>(to);
    writeRecord(b);
  }
  pieces.clear();
}

std::unique_ptr<Algo::Result> RNASplitReadsAtJunction::Engine::endShard() {
  auto result = std::make_unique<Result>();
  closePart(*result);
  result->readsHistogram = std::move(readsHistogram_);
  result->splicesHistogram = std::move(splicesHistogram_);
  // A moved-from map has no guaranteed content, so both are cleared before they are used again.
  readsHistogram_.clear();
  splicesHistogram_.clear();
  return result;
}

static TemplateAlgoBuilder<RNASplitReadsAtJunction> rnaSplitBuilder("RNASplitReadsAtJunction",
                                                                    "RNASplitReadsAtJunction");

}  // namespace rnasplit
