// GenomeIndex.cpp: the kind-independent part of genome indexes: choosing the
// kind, the contig registry and chunk merging.
#include "readdata/index/GenomeIndex.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"
#include "readdata/stream/IOHandle.h"

GenomeIndex::ContigIndex::ContigIndex(const char* name) : name_(name ? name : "") {}

GenomeIndex::ContigIndex::~ContigIndex() = default;

void GenomeIndex::ContigIndex::setOffset(std::int64_t offset) {
  startOffset_ = offset;
  endOffset_ = offset;
}

void GenomeIndex::ContigIndex::finish() {}

void GenomeIndex::ContigIndex::checkOrder(std::uint32_t start) const {
  if (start < lastStart_)
    throw std::logic_error("index of contig " + name_ + ": record start " + std::to_string(start) +
                           " below the previous start " + std::to_string(lastStart_));
}

static bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::unique_ptr<GenomeIndex> GenomeIndex::create(const std::string& dataPath, const Param& param) {
  if (fileExists(dataPath + ".idx")) return std::make_unique<LinearIndex>(param);
  if (fileExists(dataPath + ".tbi")) return std::make_unique<Tabix>(param);
  // The rule that makes the file BGZF makes its index tabix.
  if (hasGzExtension(dataPath.c_str())) return std::make_unique<Tabix>(param);
  return std::make_unique<LinearIndex>(param);
}

GenomeIndex::GenomeIndex(const Param& param) : param_(param) {}

GenomeIndex::~GenomeIndex() = default;

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const std::string& name) {
  auto it = contigIndexes_.find(name);
  return it == contigIndexes_.end() ? nullptr : it->second.get();
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

std::size_t GenomeIndex::setContigs(const std::vector<Contig>& contigs) {
  contigs_ = contigs;
  contigIndexes_.reserve(contigIndexes_.size() + contigs_.size());
  for (Contig& c : contigs_) {
    auto it = contigIndexes_.try_emplace(c.name).first;
    c.name = it->first.c_str();
  }
  return contigs_.size();
}

GenomeIndex::ContigIndexMap::iterator GenomeIndex::registerContig(const std::string& name) {
  auto [it, inserted] = contigIndexes_.try_emplace(name);
  if (inserted) contigs_.push_back(Contig{it->first.c_str(), 0, 0});
  return it;
}

void GenomeIndex::addContigIndex(std::unique_ptr<ContigIndex> index) {
  auto it = registerContig(index->name());
  if (it->second)
    throw std::logic_error("genome index: contig " + index->name() + " indexed twice");
  featureCount_ += static_cast<std::uint32_t>(index->featureCount());
  it->second = std::move(index);
}

void mergeChunks(std::vector<GenomeIndex::Chunk>& chunks, int shift) {
  if (chunks.empty()) return;
  std::sort(chunks.begin(), chunks.end());
  std::size_t cur = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    if ((chunks[i].first >> shift) <= (chunks[cur].second >> shift))
      chunks[cur].second = std::max(chunks[cur].second, chunks[i].second);
    else
      chunks[++cur] = chunks[i];
  }
  chunks.resize(cur + 1);
}
