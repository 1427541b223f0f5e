// A ShellContext for tests: dialogs answer from a script, events are recorded.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cmd/ferrylog/context.h"

namespace testing_support {

class ScriptedShell : public ferrylog::ShellContext {
 public:
  struct Shown {
    ferrylog::DialogKind kind;
    ferrylog::DialogOptions options;
  };
  struct Event {
    std::string name;
    core::Json args;
  };

  // The answer of the next dialog; a dialog with no answer left is cancelled.
  void answer(core::Result<std::string> next) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(next));
  }

  core::Result<std::string> showDialog(ferrylog::DialogKind kind,
                                       const ferrylog::DialogOptions& options) override {
    std::lock_guard lock(mu_);
    shown_.push_back({kind, options});
    if (answers_.empty()) return std::string();
    core::Result<std::string> next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  void emit(const std::string& event, const core::Json& args) override {
    std::lock_guard lock(mu_);
    events_.push_back({event, args});
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<core::Result<std::string>> answers_;
  std::vector<Shown> shown_;
  std::vector<Event> events_;
};

}  // namespace testing_support
