// BGZFAsyncState.h: the state of a BGZF writer while a thread_coop pool
// compresses its blocks (private to readdata).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "readdata/stream/BGZFHandle.h"

class thread_coop;

// The libdeflate level used for a zlib-style level (-1 or 0-9).
int bgzfDeflateLevel(int level);

// Up to n blocks (one per worker) are compressed at once, each with its own
// deflate state. Blocks past the first are made only when every block made so
// far is in flight: a shard's output often fits in one block, and n deflate
// states per writer (~0.7 MB each, first touched in every thread) cost more
// than the blocks they compress. A finished block waits in ring slot (number
// mod n); whoever empties the slot of the next block to write writes it, so
// blocks reach the output exactly once and strictly in order without a lock.
// The writer thread alone retires blocks: it reports them to the callback and
// accounts their file offsets.
struct BGZFHandle::AsyncState {
  struct Block {
    Block();
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::future<void> ready;                 // the compression task
    std::unique_ptr<unsigned char[]> data;   // uncompressed bytes
    std::unique_ptr<unsigned char[]> cdata;  // the compressed block
    int len = 0;
    std::atomic<int> clen{0};  // size once compressed; -1 compression failed, -2 write failed
    std::int64_t bidx = 0;     // block number
    libdeflate_compressor* deflater = nullptr;
  };

  // `workers` 0 means no pool thread will run tasks: compress on the caller.
  AsyncState(thread_coop* pool, IOHandle* out, int workers, int level, std::int64_t firstIndex);
  // Waits for every task still in flight (after a failed sync).
  ~AsyncState();
  AsyncState(const AsyncState&) = delete;
  AsyncState& operator=(const AsyncState&) = delete;

  bool ok() const;  // the first block's deflate state was allocated
  // A free block: a new one while fewer than n exist, else null. Null too
  // when its deflate state cannot be had (the blocks made so far carry on).
  Block* addBlock();

  int cut(BGZFHandle& h);   // hands the handle's current block to a task
  int sync(BGZFHandle& h);  // retires every block in flight
  int retire(BGZFHandle& h, Block* b);
  int fail(BGZFHandle& h, Block* b);

  void compress(Block* b);  // on a pool thread
  void writeReady();        // writes ring blocks while the next one is there

  thread_coop* pool;
  IOHandle* out;
  int n;
  bool inlineCompression;
  int level;
  std::vector<std::unique_ptr<Block>> blocks;  // made on demand, at most n
  std::deque<Block*> active;
  std::deque<Block*> free_blocks;
  std::unique_ptr<std::atomic<Block*>[]> ring;
  std::atomic<std::int64_t> block_index;  // next block to write to `out`
  // A block failed to compress or to be written: block_index never moves
  // again, so nothing more is written and nobody waits for it to move.
  std::atomic<bool> failed{false};
};
