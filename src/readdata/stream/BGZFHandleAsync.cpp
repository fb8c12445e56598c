// BGZFHandleAsync.cpp: BGZF block compression on a thread_coop pool with
// in-order output and the block callback; range copies and block appends
// that reuse compressed blocks.
#include <libdeflate.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/threads/ThreadCoop.h"
#include "readdata/stream/BGZFAsyncState.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/BlockMap.h"

// ---------------------------------------------------------------- AsyncState

BGZFHandle::AsyncState::Block::Block()
    : data(std::make_unique_for_overwrite<unsigned char[]>(kMaxBlockSize)),
      cdata(std::make_unique_for_overwrite<unsigned char[]>(kMaxBlockSize)) {}

BGZFHandle::AsyncState::Block::~Block() {
  if (deflater) libdeflate_free_compressor(deflater);
}

BGZFHandle::AsyncState::AsyncState(thread_coop* p, IOHandle* o, int workers, int lvl,
                                   std::int64_t firstIndex)
    : pool(p),
      out(o),
      n(std::max(workers, 1)),
      inlineCompression(workers < 1),
      level(lvl),
      ring(std::make_unique<std::atomic<Block*>[]>(static_cast<std::size_t>(n))),
      block_index(firstIndex) {
  blocks.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ring[i].store(nullptr);
  if (Block* b = addBlock()) free_blocks.push_back(b);
}

BGZFHandle::AsyncState::Block* BGZFHandle::AsyncState::addBlock() {
  if (blocks.size() >= static_cast<std::size_t>(n)) return nullptr;
  auto b = std::make_unique<Block>();
  b->deflater = libdeflate_alloc_compressor(bgzfDeflateLevel(level));
  if (b->deflater == nullptr) return nullptr;
  blocks.push_back(std::move(b));
  return blocks.back().get();
}

BGZFHandle::AsyncState::~AsyncState() {
  // Only after a failed sync are blocks still in flight; their tasks use
  // this state, so wait for them.
  for (Block* b : active) {
    if (!b->ready.valid()) continue;
    pool->run(0);
    b->ready.wait();
  }
}

bool BGZFHandle::AsyncState::ok() const { return !blocks.empty(); }

void BGZFHandle::AsyncState::compress(Block* b) {
  int size = compressBlock(b->deflater, b->cdata.get(), b->data.get(), b->len);
  if (size < 0) {
    b->clen = -1;  // the writer thread reports it when it retires the block
    failed.store(true);
    return;
  }
  b->clen = size;
  ring[b->bidx % n].store(b);
  writeReady();
}

void BGZFHandle::AsyncState::writeReady() {
  // Sequentially consistent throughout: a task that stores its block and then
  // finds the slot of block_index empty must not miss that the block before
  // it was just written (the writer of that block then finds this one).
  for (;;) {
    if (failed.load()) return;
    std::int64_t next = block_index.load();
    Block* b = ring[next % n].exchange(nullptr);
    if (b == nullptr) return;
    if (b->bidx != next) {
      // Our `next` went stale while others wrote on, and the slot already
      // holds a later block: put it back and look again.
      ring[next % n].store(b);
      continue;
    }
    if (out->write(b->cdata.get(), static_cast<std::size_t>(b->clen)) != b->clen) {
      b->clen = -2;
      failed.store(true);
      return;
    }
    block_index.store(next + 1);
  }
}

int BGZFHandle::AsyncState::fail(BGZFHandle& h, Block* b) {
  if (b->clen == -1) {
    h.status |= kZlibError;
  } else {
    h.status |= kIoError;
    h.errnum = out->error();
  }
  return -1;
}

int BGZFHandle::AsyncState::retire(BGZFHandle& h, Block* b) {
  // Help while waiting: a writer that is itself a worker must make progress
  // when every other worker is busy. One task at a time, so that the writer
  // does not take over blocks that idle workers are about to start.
  waitHelping(*pool, b->ready);
  b->ready.get();  // rethrows what the task threw
  if (b->clen < 0 || failed.load()) return fail(h, b);
  if (b->bidx == block_index.load()) {
    Block* taken = ring[b->bidx % n].exchange(nullptr);
    if (taken == b) {
      if (out->write(b->cdata.get(), static_cast<std::size_t>(b->clen)) != b->clen) {
        b->clen = -2;
        failed.store(true);
        return fail(h, b);
      }
      block_index.store(b->bidx + 1);
    } else {
      assert(taken == nullptr);
      // A pool thread is writing it right now.
      while (block_index.load() <= b->bidx) {
        if (b->clen < 0 || failed.load()) return fail(h, b);
        pool->run(0);
        std::this_thread::yield();
      }
    }
  }
  if (h.callback != nullptr) {
    h.callback(h.callback_data, static_cast<std::int64_t>(h.block_async << 16) | b->len,
               (h.block_address << 16) | b->len);
  }
  h.block_address += b->clen;
  ++h.block_async;
  return 0;
}

int BGZFHandle::AsyncState::cut(BGZFHandle& h) {
  if (h.block_offset == 0) return 0;
  if (failed.load()) {
    h.status |= kIoError;
    h.errnum = out->error();
    return -1;
  }
  Block* b = nullptr;
  if (!free_blocks.empty()) {
    b = free_blocks.front();
    free_blocks.pop_front();
  } else {
    b = addBlock();
  }
  if (b == nullptr) {
    assert(!active.empty() && "no block in flight and none free");
    b = active.front();
    active.pop_front();
    if (retire(h, b) < 0) {
      free_blocks.push_back(b);
      return -1;
    }
  }
  std::swap(b->data, h.block);  // the filled buffer goes to the task, no copy
  b->len = h.block_offset;
  b->clen = 0;
  b->bidx = static_cast<std::int64_t>(h.block_index);
  thread_coop::task_type task([this, b] { compress(b); });
  b->ready = task.get_future();
  if (inlineCompression)
    task();  // no worker will ever run it
  else
    pool->enqueue(std::move(task));
  active.push_back(b);
  h.block_offset = 0;
  ++h.block_index;
  return 0;
}

int BGZFHandle::AsyncState::sync(BGZFHandle& h) {
  while (!active.empty()) {
    Block* b = active.front();
    active.pop_front();
    int r = retire(h, b);
    free_blocks.push_back(b);
    if (r < 0) return -1;
  }
  // A block that failed earlier was dropped without being counted: the
  // stream stays failed.
  if (h.block_async != h.block_index) {
    assert(h.status != 0);
    return -1;
  }
  if (h.block_offset > 0 && h.callback != nullptr) {
    h.callback(h.callback_data,
               static_cast<std::int64_t>(h.block_index << 16) | h.block_offset,
               (h.block_address << 16) | h.block_offset);
  }
  return 0;
}

// ---------------------------------------------------------------- BGZFHandle

int BGZFHandle::sync() { return async ? async->sync(*this) : 0; }

int BGZFHandle::set_block_callback(thread_coop* pool, BlockCallback cb, void* user) {
  if (!rw_mode || !inner) return 0;
  if (async) {
    int r = async->sync(*this);
    async.reset();
    callback = nullptr;
    callback_data = nullptr;
    if (r < 0) return r;
  }
  if (pool != nullptr) {
    auto state = std::make_unique<AsyncState>(pool, inner.get(), pool->workerCount(), level,
                                              static_cast<std::int64_t>(block_index));
    if (!state->ok()) {
      status |= kZlibError;
      return -1;
    }
    async = std::move(state);
    callback = cb;
    callback_data = user;
  }
  return 1;
}

int BGZFHandle::copy_range(IOHandle* source, std::int64_t from, std::int64_t to, BlockMap* map) {
  auto* src = dynamic_cast<BGZFHandle*>(source);
  if (src == nullptr || src->rw_mode || !src->inner) {
    errnum = EINVAL;
    return -1;
  }
  if (!rw_mode || !inner) {
    status |= kUsageError;
    return -3;
  }
  if (to <= from) return 0;
  const std::int64_t toAddress = to >> 16;
  const int toOffset = static_cast<int>(to & 0xffff);
  // The source ended before `to`.
  auto sourceEnded = [src] {
    src->status |= kIoError;
    return -2;
  };

  if (src->seek(from, SEEK_SET) < 0) return -2;
  if ((from & 0xffff) != 0) {
    // The partial first block goes through write(), recompressed.
    if (src->block_length == 0) {
      int r = src->readBlock();
      if (r < 0) return -2;
      if (r == 0) return sourceEnded();
    }
    bool sameBlock = toAddress == src->block_address;
    int end = std::min(sameBlock ? toOffset : src->block_length, src->block_length);
    int part = std::max(end - src->block_offset, 0);
    if (block_offset + part > kMaxBlockData && flush() < 0) return -3;
    // Synchronised, so that block_address is exact for the map.
    if (sync() < 0) return -3;
    if (map) (*map)[from] = (block_address << 16) | block_offset;
    if (write(src->block.get() + src->block_offset, static_cast<std::size_t>(part)) < 0)
      return -3;
    if (sameBlock) {
      src->block_offset = toOffset;
      return 0;
    }
    src->block_address = src->next_address;
    src->block_length = 0;
    src->block_offset = 0;
    from = src->block_address << 16;
  }

  // From a block boundary on, whole blocks are copied unchanged.
  if (flush() < 0 || sync() < 0) return -3;
  if (map) (*map)[from] = block_address << 16;
  if (src->inner->seek(src->block_address, SEEK_SET) < 0) {
    src->ioFailure(src->inner.get());
    return -2;
  }
  src->block_length = 0;
  src->block_offset = toOffset;
  src->next_address = toAddress;
  unsigned char* raw = threadBlockBuffer();
  while (src->block_address < toAddress) {
    int size = readRawBlock(src, raw);
    if (size < 0) {
      src->failed_address = src->block_address;
      return -2;
    }
    if (size == 0) return sourceEnded();
    if (inner->write(raw, static_cast<std::size_t>(size)) != size) {
      ioFailure(inner.get());
      return -3;
    }
    src->block_address += size;
    block_address += size;
    ++block_async;
    ++block_index;
  }
  if (async) async->block_index = static_cast<std::int64_t>(block_index);
  if (toOffset == 0) return 0;

  // The partial last block, recompressed.
  int r = src->readBlock();
  if (r < 0) return -2;
  if (r == 0) return sourceEnded();
  int take = std::min(toOffset, src->block_length);
  if (write(src->block.get(), static_cast<std::size_t>(take)) < 0) return -3;
  src->block_offset = toOffset;
  return 0;
}

int BGZFHandle::appendBlocks(BGZFHandle* src) {
  if (!rw_mode || !inner || src == nullptr || src->rw_mode || !src->inner) {
    status |= kUsageError;
    return -1;
  }
  if (src->block_offset < src->block_length) {
    if (write(src->block.get() + src->block_offset,
              static_cast<std::size_t>(src->block_length - src->block_offset)) < 0)
      return -1;
  }
  if (flush() < 0 || sync() < 0) return -1;
  if (src->inner->seek(src->next_address, SEEK_SET) < 0) return src->ioFailure(src->inner.get());
  src->block_address = src->next_address;
  src->block_length = 0;
  src->block_offset = 0;
  unsigned char* raw = threadBlockBuffer();
  for (;;) {
    int size = readRawBlock(src, raw);
    if (size < 0) {
      src->failed_address = src->block_address;
      return -1;
    }
    if (size == 0) break;
    if (inner->write(raw, static_cast<std::size_t>(size)) != size) return ioFailure(inner.get());
    src->next_address += size;
    src->block_address = src->next_address;
    block_address += size;
    ++block_async;
    ++block_index;
  }
  if (async) async->block_index = static_cast<std::int64_t>(block_index);
  return 0;
}
