// The page over loopback HTTP, for the browser tests: the embedded page with a bridge that
// posts the page's calls to App's methods and receives answers and events as server-sent
// events; file dialogs answered from a script the test sets. Every request must carry the
// token in its query ("?token=..."); any other request is refused with 403.
//
//   GET  /                 the page, with the bridge injected
//   GET  /events?client=C  the answers to client C's calls and every event, in order
//   POST /call?client=C    one call (the bridge's message: id, method, args)
//   POST /test/answers     appends dialog answers: [{"path": P} | {"cancel": true} |
//                          {"error": TEXT}, ...], each optionally with "hold": true, which
//                          keeps the dialog open until POST /test/release
//   POST /test/release     answers the dialogs held open and lets a held job go on
//   POST /test/hold        {"at": F}: the job that next reports progress with done at least
//                          F x total (total > 0) stops right after sending that event, until
//                          POST /test/release
//   GET  /test/dialogs     the dialogs shown so far: [{"kind", "title", "folder", "name"}]
//   POST /test/emit        sends an event to every page: {"event": NAME, "args": [...]}
//   GET  /test/revealed    the paths Reveal was asked to show
//   POST /test/codex       {"running": true | false}: what the running-Codex check finds
//   GET  /test/closed      how many times the page asked to close the window
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cmd/ferrylog/bridge.h"
#include "cmd/ferrylog/context.h"
#include "cmd/ferrylog/methods.h"
#include "cmd/ferrylog/pagetest/http_server.h"
#include "core/base/json.h"

namespace ferrylog {

// The bridge script that talks to this host; built into the test program.
std::string_view httpBridgeScript();

class PageHost final : public ShellContext {
 public:
  PageHost(const Methods& methods, std::string token) : methods_(methods), token_(std::move(token)) {}
  ~PageHost() override { close(); }

  // Serves one request; runs on the server's connection threads.
  void handle(const HttpRequest& req, HttpResponse& res);

  core::Result<std::string> showDialog(DialogKind kind, const DialogOptions& options) override;
  void emit(const std::string& event, const core::Json& args) override;
  void closeWindow() override;

  // Records a Reveal instead of starting a program.
  void revealed(const std::string& path);

  // Whether the test asked the running-Codex check to find a Codex (POST /test/codex).
  bool codexRunning() const { return codexRunning_.load(); }

  // Ends the event streams, answers held dialogs as cancelled and waits for running calls.
  void close();

 private:
  struct Client {
    std::deque<std::string> queue;  // event data not yet sent
    std::unique_ptr<Bridge> bridge;
  };
  struct Answer {
    core::Result<std::string> value = std::string();
    bool hold = false;
  };

  std::string page() const;
  // The client of this id, made on first use.
  Client& client(const std::string& id);
  void push(const std::string& clientId, const std::string& data);
  void stream(const std::string& clientId, HttpResponse& res);
  void addAnswers(const core::Json& list);
  // Whether a progress event with args is the one POST /test/hold waits for (and disarms it).
  bool holdsAt(const core::Json& args);

  const Methods& methods_;
  const std::string token_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Client> clients_;
  std::deque<Answer> answers_;
  core::Json shown_ = core::Json::array();
  core::Json reveals_ = core::Json::array();
  std::uint64_t releases_ = 0;  // how many times held dialogs and jobs were released
  std::optional<double> holdAt_;
  int closes_ = 0;
  bool closed_ = false;
  std::atomic<bool> codexRunning_{false};
};

}  // namespace ferrylog
