// The page's calls, independent of the window toolkit: each message the page posts,
//   {"id": <number>, "method": <text>, "args": [<JSON>...]}
// runs its method on a thread of its own; the answer goes to the reply callback on that
// thread, as the result in JSON or, for a rejected call, the message as a JSON string.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/ferrylog/methods.h"

namespace ferrylog {

class Bridge {
 public:
  using Reply = std::function<void(std::int64_t id, bool ok, const std::string& json)>;

  Bridge(const Methods& methods, Reply reply) : methods_(methods), reply_(std::move(reply)) {}
  ~Bridge() { close(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Handles one message from the page. Never throws; a message without a whole-number id
  // cannot be answered and is dropped.
  void receive(std::string_view message);

  // Calls still running.
  std::size_t running() const;

  // Refuses further calls and waits for every running one. Not from a call's own thread.
  void close();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();

  const Methods& methods_;
  Reply reply_;
  mutable std::mutex mu_;
  std::vector<Worker> workers_;
  bool closed_ = false;
};

}  // namespace ferrylog
