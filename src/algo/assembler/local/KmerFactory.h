// KmerFactory.h: the k-mer store of one assembly attempt: turns k-mers (views
// into sequences that outlive the store) into dense ids, in first-seen order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A k-mer: `length` bases from `bases`, which points into a sequence owned
// elsewhere (nothing is copied), and their base-33 polynomial hash.
struct Kmer {
  uint64_t length;
  const char* bases;
  uint64_t hash;
};

// Per id: its record and the ids of the k-mers that follow it through the
// bases A, C, G, T and any other byte (-1 until the builder fills them).
struct KmerEntry {
  const Kmer* kmer;
  int32_t next[5];
};

// One per assembly attempt, on one thread. Records live in blocks of 256 so
// that their addresses stay fixed; ids and records are valid until the factory
// is destroyed, so graphs that point at them must go first.
class KMerFactory {
 public:
  static constexpr std::size_t kBlockRecords = 256;

  KMerFactory();
  ~KMerFactory();
  KMerFactory(const KMerFactory&) = delete;
  KMerFactory& operator=(const KMerFactory&) = delete;

  // h = b0*33^(k-1) + ... + b(k-1) in wrapping 64-bit arithmetic, bytes as signed chars.
  static uint64_t hashOf(const char* bases, uint64_t k);
  static uint64_t byteValue(char c) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))); }

  // The id of the k bases at `bases` (whose hash is `hash`), interning them when
  // new: the new id is the number of ids handed out so far.
  uint64_t findOrInsert(const char* bases, uint64_t k, uint64_t hash);
  // The id, or -1 when the k-mer was never interned.
  int64_t find(const char* bases, uint64_t k, uint64_t hash) const;

  std::size_t size() const { return entries.size(); }
  // Room for n ids without moving the entries (nothing is touched until used).
  void reserve(std::size_t n) { entries.reserve(n); }
  KmerEntry& entry(uint64_t id) { return entries[id]; }
  const KmerEntry& entry(uint64_t id) const { return entries[id]; }
  // Keeps `text` for the life of the factory; k-mers may then point into it.
  const std::string& keep(std::string text);

  // Test access: blocks allocated and records taken from the newest.
  std::size_t blockCount() const { return blocks.size(); }
  uint64_t usedInBlock() const { return used; }

 private:
  void allocateBuff();
  void takeSpare();
  void growIndex();
  std::size_t slotOf(uint64_t hash) const;

  std::vector<std::unique_ptr<Kmer[]>> blocks;
  uint64_t used = 0;
  Kmer* currentBlock = nullptr;
  Kmer* spare = nullptr;
  std::vector<KmerEntry> entries;
  std::vector<std::unique_ptr<std::string>> strings;
  // Open addressing over ids (id + 1, 0 empty); a power of two, at most half full.
  std::vector<uint32_t> index;
};
