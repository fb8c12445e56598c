// TNsvEngine.cpp: the window arithmetic of the evidence scan, the pair
// evidence and tumor coverage pass, and the two line formats.
#include "algo/TNsv/TNsvEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "algo/TNsv/SoftClipScan.h"
#include "base/errors/ErrorFormatCatalog.h"
#include "base/files/OutputStream.h"
#include "base/files/RunFiles.h"
#include "base/timing/ProfileTimer.h"
#include "base/timing/TimerScope.h"
#include "readdata/cache/ReadCache.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"
#include "readdata/ref/Contig.h"
#include "readdata/ref/FAHandle.h"

namespace sv {

namespace {

// Reads are fetched this far around the scanned range, so that clips and
// pairs near a window's edge are seen whole.
constexpr std::int64_t kPad = 150;
// The reference is fetched this far past the scanned range.
constexpr std::int64_t kRefPad = 350;

std::uint32_t clampedSub(std::int64_t a, std::int64_t b) { return static_cast<std::uint32_t>(std::max<std::int64_t>(a - b, 0)); }

// One read of an abnormal pair.
struct PairEvidence {
  const Read* read;
  int kind;     // 0 distance out of range, 1 same strand, 2 mate unmapped
  int tumor;    // 1 tumor, 0 normal
  int forward;  // 1 forward strand
  BamRecordPtr record;  // for the order of the mate lines
};

}  // namespace

TNsv::Engine::Engine(AlgoContext* threadContext, TNsv* algo) : Algo::Engine(threadContext, algo), algo_(algo) {}

TNsv::Engine::~Engine() {
  // Only a failed shard leaves files open; its paths are removed with the run.
  if (dataFile_) std::fclose(dataFile_);
  if (mateFile_) std::fclose(mateFile_);
}

void TNsv::Engine::beginShard() {
  Algo::Engine::beginShard();
  const Shard& shard = context_->shard;
  const std::uint32_t length = context_->contig ? context_->contig->end : shard.end;
  neededStart_ = clampedSub(shard.start, kPad);
  neededEnd_ = static_cast<std::uint32_t>(std::min<std::int64_t>(length, std::int64_t{shard.end} + kPad));
  scanEnd_ = shard.start;
  closeFiles();
  dataPath_ = tempfile(algo_->dataPath(), 0);
  dataFile_ = openShardFile(dataPath_);
  matePath_ = tempfile(algo_->matePath(), 0);
  mateFile_ = openShardFile(matePath_);
}

std::FILE* TNsv::Engine::openShardFile(const std::string& path) const {
  std::FILE* f = openOutputStream(path);
  if (f) return f;
  const int error = errno;
  // The part was made for this shard (Engine::tempfile): it goes with it.
  runFiles().removeOwnFile(path);
  throw std::invalid_argument(algo_->name() + ": cannot open file " + path + ", " + std::strerror(error));
}

void TNsv::Engine::process(std::uint32_t from, std::uint32_t to) {
  static ProfileTimer* const travTimer = ProfileTimer::get("SVTrav");
  static ProfileTimer* const fetchTimer = ProfileTimer::get("fetch");
  static ProfileTimer* const refTimer = ProfileTimer::get("fetch_ref");
  static ProfileTimer* const scanTimer = ProfileTimer::get("SCDet");
  TimerScope timing(travTimer);
  const Shard& shard = context_->shard;
  // Each window scans up to kPad before its end, so that the next window has
  // the reads on both sides of its first positions; scanning never goes back
  // before what an earlier window of the shard scanned (short windows).
  const std::uint32_t scanStart = from == shard.start ? from : std::max(clampedSub(from, kPad), scanEnd_);
  std::uint32_t scanEnd, fetchEnd;
  if (to == shard.end) {
    scanEnd = to;
    fetchEnd = neededEnd_;
  } else {
    scanEnd = clampedSub(to, kPad);
    fetchEnd = to;
  }
  const std::uint32_t fetchStart = clampedSub(scanStart, kPad);
  neededStart_ = clampedSub(to, 2 * kPad);
  if (scanStart >= scanEnd) return;
  scanStart_ = scanStart;
  scanEnd_ = scanEnd;
  fetchStart_ = fetchStart;
  fetchEnd_ = fetchEnd;
  ReadList fetched;
  {
    TimerScope t(fetchTimer);
    if (context_->reads) context_->reads->getReads(fetchStart, fetchEnd, algo_->param().read_flag_mask, fetched);
  }
  if (fetched.empty()) return;
  {
    TimerScope t(refTimer);
    refStart_ = clampedSub(scanStart, kRefPad);
    refBases_.assign(std::size_t{scanEnd} + kRefPad - refStart_, 'N');
    if (context_->reference)
      (void)context_->reference->fetch(shard.contig, refStart_, static_cast<std::uint32_t>(scanEnd + kRefPad),
                                       refBases_.data());
  }
  TimerScope t(scanTimer);
  const std::vector<Read*> reads(fetched.begin(), fetched.end());
  scanRegion(shard.contig, scanStart, scanEnd, reads, algo_->param(), fetchStart, fetchEnd, context_->pool);
}

void TNsv::Engine::scanRegion(const char* contig, std::uint32_t scanStart, std::uint32_t scanEnd,
                              const std::vector<Read*>& reads, const OncoSVAlgoParam& param, std::uint32_t fetchStart,
                              std::uint32_t fetchEnd, thread_coop* pool) {
  const int tumorIndex = algo_->tumorIndex();
  std::vector<std::uint64_t> coverage(std::max<std::uint32_t>(fetchEnd - std::min(fetchStart, fetchEnd), 1), 0);
  // Tumor reads are counted as steps (+1 at the start, -1 at the end) and
  // summed once: a pass over every base of every read costs more than the
  // rest of the scan.
  std::vector<std::int64_t> steps(coverage.size() + 1, 0);
  // Groups by kind, sample (normal, tumor) and strand (reverse, forward).
  std::vector<const Read*> groups[3][2][2];
  const auto minMapq = static_cast<std::uint8_t>(param.min_maq_sv & 0xff);
  for (const Read* r : reads) {
    const bool tumor = r->readGroup && r->readGroup->sampleIndex == tumorIndex;
    const std::uint16_t f = r->flag;
    // A mate line stands at the mate's position: none from a read whose mate
    // is placed past its contig's end (Read::malFormed), a place that is
    // evidence of nothing.
    if (scanStart <= r->pos && r->pos < scanEnd && r->mapq >= minMapq && r->mapq != 255 && (f & 1) && !(f & 4) &&
        !(r->status & Read::malFormed)) {
      const bool forward = !(f & 0x10);
      int kind = -1;
      if (f & 8) {
        kind = 2;
      } else if (((f & 0x10) != 0) == ((f & 0x20) != 0)) {
        kind = 1;
      } else {
        const std::int64_t d = forward ? std::int64_t{r->matePos} - r->pos : std::int64_t{r->pos} - r->matePos;
        if (!(param.min_isize < d && d < param.max_isize)) kind = 0;
      }
      if (kind >= 0) groups[kind][tumor][forward].push_back(r);
    }
    if (tumor) {
      const std::uint32_t from = r->alignedStart(), to = r->alignedEnd();
      const std::uint32_t b = std::max(from, fetchStart), e = std::min(to, fetchEnd);
      if (b < e) {
        ++steps[b - fetchStart];
        --steps[e - fetchStart];
      }
    }
  }
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = static_cast<std::uint64_t>(depth += steps[i]);
  std::vector<PairEvidence> pairs;
  for (int kind = 0; kind < 3; ++kind)
    for (int tumor = 0; tumor < 2; ++tumor)
      for (int forward = 0; forward < 2; ++forward)
        for (const Read* r : groups[kind][tumor][forward]) {
          BamRecordPtr record(newBamRecord());
          const_cast<Read*>(r)->toBam(record.get());
          pairs.push_back({r, kind, tumor, forward, std::move(record)});
        }
  std::stable_sort(pairs.begin(), pairs.end(), [](const PairEvidence& a, const PairEvidence& b) {
    return compareBamRecords(a.record.get(), b.record.get(), 2, nullptr, nullptr, false, 0) < 0;
  });
  for (const PairEvidence& e : pairs) {
    const Read& r = *e.read;
    const char* mateContig = r.mateContigName();
    const char* ownContig = r.contigName();
    std::fprintf(mateFile_, "%s\t%u\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=%d;aprrname=%s;aprpos=%u;aprmapq=%d;aprend=%d\n",
                 mateContig ? mateContig : "*", static_cast<std::uint32_t>(r.matePos + 1), r.name, r.flag, e.kind,
                 e.tumor, e.forward, ownContig ? ownContig : "*", r.pos, r.mapq, static_cast<int>(r.end));
  }

  SoftClipWindow window;
  window.scanStart = scanStart;
  window.scanEnd = scanEnd;
  window.fetchStart = fetchStart;
  window.fetchEnd = fetchEnd;
  window.tumorIndex = tumorIndex;
  window.pool = pool;
  // A breakpoint moved into the clip by reads that run past the contig's end
  // would stand outside it: no place.
  const std::uint32_t contigEnd = context_->contig ? context_->contig->end : UINT32_MAX;
  for (const SoftClipCall& c : findSoftClipCalls(reads, param, window, coverage))
    if (c.pos < contigEnd)
      std::fprintf(dataFile_, "%s\t%u\t*\t*\t*\t*\t*\tend=%u;rct=%u;type=%c;ref=%s;alt=%s;tmapq=%u;rd=%u\n",
                   contig, c.pos + 1, c.endPos + 1, c.rct, c.type, c.ref.c_str(), c.alt.c_str(), c.tmapq, c.rd);
}

void TNsv::Engine::closeFiles() {
  if (dataFile_) std::fclose(dataFile_);
  if (mateFile_) std::fclose(mateFile_);
  dataFile_ = mateFile_ = nullptr;
}

std::unique_ptr<Algo::Result> TNsv::Engine::endShard() {
  std::FILE* files[2] = {dataFile_, mateFile_};
  const std::string* paths[2] = {&dataPath_, &matePath_};
  dataFile_ = mateFile_ = nullptr;
  std::string failed;
  int error = 0;
  for (int i = 0; i < 2; ++i) {
    if (!files[i]) continue;
    // A full disk shows only here: the lines were buffered.
    const int e = closeOutputStream(files[i]);
    if (e != 0 && failed.empty()) {
      failed = *paths[i];
      error = e;
    }
  }
  if (!failed.empty())
    throw std::runtime_error(formatErrorMessage("%s: Failed to close file %s: %s\n", algo_->name().c_str(),
                                                failed.c_str(), std::strerror(error)));
  auto result = std::make_unique<Result>();
  result->dataPath = dataPath_;
  result->matePath = matePath_;
  return result;
}

}  // namespace sv
