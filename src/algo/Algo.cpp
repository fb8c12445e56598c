// Algo.cpp: default operations of algorithms, engines and results, and the
// naming of temporary files.
#include "algo/Algo.h"

#include "algo/RunPart.h"
#include "base/files/PathPlace.h"
#include "base/files/RunFiles.h"
#include "readdata/ref/Interval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <utility>

// Supplies the default behaviour that algorithms and their engines inherit. A derived constructor
// adds its mode bits and notes its files; init then tests the run mode against those bits. During
// traversal an engine takes its read range from its thread's context at each shard, and lowerBound
// decides how far back a window reaches. The deferred exit status is one atomic shared by the
// whole process, while the other state belongs to each object. This table is indexed by run mode,
// 0 to 2.
static const char* const kModeNames[] = {"traversal", "sharded traversal", "non-traversal"};

Algo::Algo(AlgoContext* context, std::string name)
    : context_(context), name_(std::move(name)) {}

// Defined here because the unique_ptr member needs the complete RunPart, which the header only
// declares.
Algo::~Algo() = default;

void Algo::setPart(std::unique_ptr<RunPart> part) { part_ = std::move(part); }

void Algo::init() {
  int mode = context_->mode;
  // The modulus keeps the shift below 32, since a wider one is undefined. The mask starts at 0, so
  // an algorithm that adds no modes always throws here.
  if (supportedModes_ & (1u << (static_cast<unsigned>(mode) % 32)))
    return;
  char text[256];
  if (mode >= 0 && mode <= 2)
    std::snprintf(text, sizeof text, "Algo %s does not support %s mode", name_.c_str(),
                  kModeNames[mode]);
  else
    std::snprintf(text, sizeof text, "Algo %s unknown mode %d", name_.c_str(), mode);
  throw std::runtime_error(text);
}

void Algo::close() {}

static std::atomic<int> deferredStatus{0};

void Algo::deferExitStatus(int status) {
  int seen = deferredStatus.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once this
  // status is stored or one at least as high is there: with 3 stored, a call with 1 changes
  // nothing.
  while (status > seen && !deferredStatus.compare_exchange_weak(seen, status)) {
  }
}

int Algo::deferredExitStatus() { return deferredStatus.load(); }

void Algo::noteInput(const std::string& what, const std::string& path) {
  if (!path.empty()) namedFiles_.push_back({what, path, false, IndexBeside::kNone});
}

void Algo::noteOutput(const std::string& what, const std::string& path, IndexBeside index) {
  if (!path.empty()) namedFiles_.push_back({what, path, true, index});
}

void Algo::noteSideOutput(const std::string& what, const std::string& path) {
  if (!path.empty()) namedFiles_.push_back({what, path, true, IndexBeside::kNone, true});
}

void Algo::releaseEngine(std::unique_ptr<Engine> engine, int algoIndex) {}

bool Algo::skipsUnmappedReads() const { return true; }

void Algo::addProperties(RunProperties& properties) {}

std::string Algo::tempfile(const std::string& dir, const std::string& file, int slen) {
  std::string path = runFiles().makeFile(dir, file, slen);
  if (path.empty()) {
    // Saved first, because building the strings below may overwrite errno.
    const int error = errno;
    const std::string folder = !dir.empty() ? dir : folderOf(file);
    throw std::runtime_error("Cannot create a temporary file for " + file + " in " + folder + ": " +
                             std::strerror(error));
  }
  return path;
}

Algo::Engine::Engine(AlgoContext* threadContext, Algo* algo)
    : context_(threadContext), algo_(algo) {}

Algo::Engine::~Engine() = default;

void Algo::Engine::beginShard() {
  neededStart_ = context_->shard.start;
  neededEnd_ = context_->shard.end;
}

void Algo::Engine::processUnmapped() {}

std::uint32_t Algo::Engine::lowerBound(std::uint32_t from) const {
  const Shard& shard = context_->shard;
  const Interval* region = shard.interval;
  // Only a region's first window reaches back. For regions [100,200) and [500,600) on one contig,
  // a window from 500 gives 200, one from 520 gives 520, and one from 100 gives 0 if that region
  // is the first.
  if (!region || from != region->start) return from;
  // The workItem test keeps region[-1] inside the region list.
  if (shard.workItem > 0 && region[-1].contig == region->contig) return region[-1].end;
  return 0;
}

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
  // Clamped so that a negative or oversized slen cannot cut outside the name. For shard 7, out.bam
  // with slen 4 becomes out_7.bam.
  std::size_t suffixLen = std::min<std::size_t>(std::max(slen, 0), file.size());
  std::size_t cut = file.size() - suffixLen;
  std::string name = file.substr(0, cut) + "_" + std::to_string(context_->shard.number) +
                     file.substr(cut);
  return Algo::tempfile(algo_->context()->tempDir, name, static_cast<int>(suffixLen));
}

Algo::Result::~Result() = default;

std::int64_t Algo::Result::size() const { return 1024; }
