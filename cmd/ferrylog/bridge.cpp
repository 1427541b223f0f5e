/*
 * Turns each message the page posts into a call on its own thread, answered through reply_.
 * receive validates the message and refuses calls once closed_ is set. It starts a Worker whose
 * done flag the thread sets after replying. Finished threads are joined lazily on the next
 * receive. close() sets closed_, takes every worker out under the lock, and joins them.
 */
#include "cmd/ferrylog/bridge.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace ferrylog {

namespace {

std::string jsonText(const std::string& message) {
  return core::writeJson(core::Json(message));
}

}  // namespace

void Bridge::receive(std::string_view message) {
  const std::optional<core::Json> parsed = core::parseJson(message);
  // Without an object and a numeric id there is nothing to address a reply to, so the message is
  // dropped silently.
  if (!parsed || !parsed->is_object()) return;
  const std::optional<std::int64_t> id = core::jsonInt(*parsed, "id");
  if (!id) return;
  const std::string* method = core::jsonString(*parsed, "method");
  if (!method) {
    reply_(*id, false, jsonText("the call names no method"));
    return;
  }
  const auto args = parsed->find("args");
  // A missing args field is treated as an empty argument list.
  core::Json callArgs = args == parsed->end() ? core::Json::array() : *args;

  // The lock is held from the closed_ check through the push_back, so close() cannot swap workers_
  // away in between and miss this thread.
  std::lock_guard lock(mu_);
  if (closed_) {
    reply_(*id, false, jsonText(*method + ": the window is closing"));
    return;
  }
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    // Reserving first means the push_back after the thread starts cannot throw. A joinable
    // std::thread destroyed unstored would terminate the program.
    workers_.reserve(workers_.size() + 1);
    std::thread thread([this, id = *id, name = *method, callArgs = std::move(callArgs), done] {
      const core::Result<core::Json> result = methods_.call(name, callArgs);
      if (result) {
        reply_(id, true, core::writeJson(*result));
      } else {
        reply_(id, false, jsonText(result.error().message()));
      }
      // done is set only after the reply is sent.
      done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    reply_(*id, false, jsonText(*method + ": cannot start a thread: " + e.what()));
  }
}

std::size_t Bridge::running() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); }));
}

void Bridge::reapFinished() {
  for (Worker& w : workers_) {
    if (w.done->load() && w.thread.joinable()) w.thread.join();
  }
  // Joined threads are no longer joinable, so this erases exactly the workers reaped above.
  std::erase_if(workers_, [](const Worker& w) { return !w.thread.joinable(); });
}

void Bridge::close() {
  std::vector<Worker> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Workers are joined outside the lock, so running() and a late receive, which answers
    // "closing", are not blocked while calls finish.
    all.swap(workers_);
  }
  for (Worker& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace ferrylog
