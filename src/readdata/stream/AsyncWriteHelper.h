// AsyncWriteHelper.h: a writer thread that writes filled buffers to an output
// stream in fill order, so that reading the next input overlaps with writing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/stream/BlockingQueue.h"

class IOHandle;
class thread_coop;

// One buffer in flight. A buffer whose `written` differs from `count` failed
// its last write with the system error number `error`.
struct WriteBuffer {
  static constexpr int32_t kCapacity = 262144;
  std::unique_ptr<unsigned char[]> data;
  int32_t capacity = kCapacity;
  int32_t count = 0;
  int32_t written = 0;
  int32_t error = 0;
};

// The filling thread takes free buffers (takeFree), fills them and queues them
// (queueFull); the writer thread writes them in that order and hands them back.
// Sixteen buffers of 256 KiB bound the data in flight to 4 MiB. `out` is
// written only by the writer thread between construction and finish.
class AsyncWriteHelper {
 public:
  static constexpr int kBuffers = 16;

  // Starts the writer thread (std::runtime_error naming `path` when the system
  // refuses it). `out` must outlive the helper; `path` names it in messages.
  AsyncWriteHelper(IOHandle* out, std::string path);
  // Stops the thread without reporting write errors (call finish to see them).
  ~AsyncWriteHelper();
  AsyncWriteHelper(const AsyncWriteHelper&) = delete;
  AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

  // A free buffer, waiting while all are in flight. Throws std::runtime_error
  // ("Failed to write to file ...") when its last write failed.
  WriteBuffer* takeFree();
  // Returns a buffer that was taken but not filled.
  void returnFree(WriteBuffer* buffer);
  void queueFull(WriteBuffer* buffer);
  // Writes everything queued, stops the thread, and throws std::runtime_error
  // for any failed write. Call once.
  void finish();

 private:
  void run();
  void stop();

  IOHandle* out_;
  std::string path_;
  BlockingQueue<WriteBuffer> freeBuffers_;
  BlockingQueue<WriteBuffer> fullBuffers_;
  std::vector<std::unique_ptr<WriteBuffer>> buffers_;
  std::unique_ptr<thread_coop> pool_;
  bool stopped_ = false;
};
