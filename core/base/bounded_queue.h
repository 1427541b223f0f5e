// A queue of fixed capacity between one producer thread and one consumer thread: the
// producer waits while it is full, the consumer waits for an item until a deadline. Closing
// it, from either side, ends the exchange: the producer's items are refused from then on,
// the consumer still takes what is queued and then learns that nothing more comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace core {

template <class T>
class BoundedQueue {
 public:
  enum class Pop { item, closed, timeout };

  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds item, waiting while the queue is full. False (item dropped) once it is closed.
  bool push(T item) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Takes the oldest item into out: item; closed when the queue is closed and empty;
  // timeout when deadline passes first.
  Pop pop(T& out, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait_until(lock, deadline, [this] { return closed_ || !items_.empty(); })) {
      return Pop::timeout;
    }
    if (items_.empty()) return Pop::closed;
    out = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return Pop::item;
  }

  // Wakes both sides; later pushes fail, pops drain what is left.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace core
