// BlockingQueue.h: a first-in first-out queue of pointers between threads,
// with blocking pop and a closed state that ends the consumers' waits.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Safe from any thread. A null item closes the queue: later pushes are dropped
// and pop returns null once the queue is empty.
template <class T>
class BlockingQueue {
 public:
  explicit BlockingQueue(std::uint32_t capacity = 2147483647) : capacity_(capacity) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Waits while the queue holds `capacity` items.
  void push(T* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return;
    if (!item) {
      closed_ = true;
      notEmpty_.notify_all();
      return;
    }
    notFull_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(item);
    notEmpty_.notify_one();
  }

  void close() { push(nullptr); }

  // The front item; waits while the queue is empty and open; null when it is
  // empty and closed.
  T* pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return nullptr;
    T* item = items_.front();
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

 private:
  std::deque<T*> items_;
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::uint32_t capacity_;
  bool closed_ = false;
};
