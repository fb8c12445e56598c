// KmerFactory.cpp: block allocation of k-mer records and the id index.
#include "algo/assembler/local/KmerFactory.h"

#include <cstring>
#include <stdexcept>

#include "algo/assembler/local/AssemblyDebug.h"

KMerFactory::KMerFactory() {
  entries.reserve(1024);
  index.assign(2048, 0);
  allocateBuff();
  takeSpare();
}

KMerFactory::~KMerFactory() = default;

void KMerFactory::allocateBuff() {
  ASSEMBLY_TIMER(timer, "KMerFactory::allocateBuff");
  blocks.push_back(std::make_unique_for_overwrite<Kmer[]>(kBlockRecords));
  currentBlock = blocks.back().get();
  used = 0;
}

// The next record of the current block becomes the spare; taking a block's last
// record allocates the next block at once, so the current one always has room.
void KMerFactory::takeSpare() {
  spare = currentBlock + used;
  if (++used == kBlockRecords) allocateBuff();
}

uint64_t KMerFactory::hashOf(const char* bases, uint64_t k) {
  uint64_t h = 0;
  for (uint64_t i = 0; i < k; ++i) h = h * 33 + byteValue(bases[i]);
  return h;
}

// The polynomial hash keeps its entropy in the low bits poorly for short k-mers:
// mix before masking.
std::size_t KMerFactory::slotOf(uint64_t hash) const {
  uint64_t x = hash * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(x >> 20) & (index.size() - 1);
}

int64_t KMerFactory::find(const char* bases, uint64_t k, uint64_t hash) const {
  const std::size_t mask = index.size() - 1;
  for (std::size_t s = slotOf(hash);; s = (s + 1) & mask) {
    const uint32_t v = index[s];
    if (v == 0) return -1;
    const Kmer* kmer = entries[v - 1].kmer;
    if (kmer->hash == hash && kmer->length == k &&
        (kmer->bases == bases || std::memcmp(kmer->bases, bases, k) == 0))
      return v - 1;
  }
}

uint64_t KMerFactory::findOrInsert(const char* bases, uint64_t k, uint64_t hash) {
  const std::size_t mask = index.size() - 1;
  std::size_t s = slotOf(hash);
  for (;; s = (s + 1) & mask) {
    const uint32_t v = index[s];
    if (v == 0) break;
    const Kmer* kmer = entries[v - 1].kmer;
    if (kmer->hash == hash && kmer->length == k &&
        (kmer->bases == bases || std::memcmp(kmer->bases, bases, k) == 0))
      return v - 1;
  }
  if (entries.size() >= 0xFFFFFFFEu) throw std::runtime_error("k-mer store: too many distinct k-mers");
  const uint64_t id = entries.size();
  *spare = Kmer{k, bases, hash};
  entries.push_back(KmerEntry{spare, {-1, -1, -1, -1, -1}});
  index[s] = static_cast<uint32_t>(id + 1);
  takeSpare();
  if (entries.size() * 2 > index.size()) growIndex();
  return id;
}

void KMerFactory::growIndex() {
  std::vector<uint32_t> old(index.size() * 2, 0);
  old.swap(index);
  const std::size_t mask = index.size() - 1;
  for (uint32_t v : old) {
    if (v == 0) continue;
    std::size_t s = slotOf(entries[v - 1].kmer->hash);
    while (index[s] != 0) s = (s + 1) & mask;
    index[s] = v;
  }
}

const std::string& KMerFactory::keep(std::string text) {
  strings.push_back(std::make_unique<std::string>(std::move(text)));
  return *strings.back();
}
