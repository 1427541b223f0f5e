/*
 * Stands in for the desktop window in the page tests. It serves the page with the HTTP bridge
 * script inlined and runs one Bridge per client id, whose settles and every emitted event wait in
 * per-client queues drained by that client's event stream. Dialogs are answered from a queue the
 * test fills, and each dialog shown is recorded, as are reveals and window closes. Every piece of
 * state sits under mu_; queued data, releases and close notify changed_, on which stream, emit and
 * showDialog wait.
 */
#include "cmd/ferrylog/pagetest/page_host.h"

#include <fmt/format.h>

#include <utility>

#include "cmd/ferrylog/shell/embedded.h"

namespace ferrylog {

namespace {

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool sameToken(const std::string& a, const std::string& b) {
  // A length mismatch returns at once, so only equal-length strings are compared in full.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// chooseFolder breaks out of the switch to reach the final return.
const char* kindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::saveFile:
      return "save";
    case DialogKind::openFile:
      return "open";
    case DialogKind::chooseFolder:
      break;
  }
  return "folder";
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void sendJson(HttpResponse& res, const core::Json& value) {
  res.send(200, "application/json", core::writeJson(value));
}

}  // namespace

std::string PageHost::page() const {
  std::string html(indexHtml());
  // The HTTP bridge script, with the token filled in, is inserted ahead of bridgeScript, so the
  // browser runs it first.
  const std::string scripts = "<script>" + replaceAll(std::string(httpBridgeScript()), "@TOKEN@", token_) +
                              "</script><script>" + std::string(bridgeScript()) + "</script>";
  const std::size_t head = html.find("<head>");
  // Inserted right after "<head>" (6 characters), or at the very start when the page has no such
  // tag.
  html.insert(head == std::string::npos ? 0 : head + 6, scripts);
  return html;
}

// Both callers hold mu_. operator[] creates the client on first use, and its bridge is made only
// once.
PageHost::Client& PageHost::client(const std::string& id) {
  Client& c = clients_[id];
  if (!c.bridge) {
    c.bridge =
        std::make_unique<Bridge>(methods_, [this, id](std::int64_t call, bool ok, const std::string& json) {
          push(id, fmt::format(R"({{"settle":[{},{},{}]}})", call, ok, json));
        });
  }
  return c;
}

void PageHost::push(const std::string& clientId, const std::string& data) {
  std::lock_guard lock(mu_);
  const auto it = clients_.find(clientId);
  if (it == clients_.end()) return;
  // Data is queued even before any stream is open; the stream sends it once the page connects.
  it->second.queue.push_back(data);
  changed_.notify_all();
}

void PageHost::emit(const std::string& event, const core::Json& args) {
  // A single non-array argument is wrapped, so "args" is always a list.
  const core::Json list = args.is_array() ? args : core::Json::array({args});
  const std::string data = core::writeJson(core::Json{{"event", event}, {"args", list}});
  std::unique_lock lock(mu_);
  for (auto& [id, c] : clients_) c.queue.push_back(data);
  changed_.notify_all();
  // Only a progress event can hold. The emitting thread then stays blocked until the test posts a
  // release or the host closes; every other event returns at once.
  if (event != "progress" || !holdsAt(list)) return;
  const std::uint64_t seen = releases_;
  // Compared with the count read before waiting, so a release posted earlier does not let this
  // wait through.
  changed_.wait(lock, [&] { return closed_ || releases_ != seen; });
}

bool PageHost::holdsAt(const core::Json& args) {
  // Holds once and then clears the target. Example: holdAt_ 0.5 does not hold at [3,10] but holds
  // at [5,10]; a total of 0 never holds.
  if (!holdAt_ || args.size() != 2 || !args[0].is_number() || !args[1].is_number()) return false;
  const double done = args[0].get<double>(), total = args[1].get<double>();
  if (total <= 0 || done < *holdAt_ * total) return false;
  holdAt_.reset();
  return true;
}

void PageHost::closeWindow() {
  std::lock_guard lock(mu_);
  ++closes_;
}

// The event headers go out before the lock is taken. Each batch is swapped out and written with
// the lock released, so a slow page does not block emit or push.
void PageHost::stream(const std::string& clientId, HttpResponse& res) {
  if (!res.startEvents()) return;
  std::unique_lock lock(mu_);
  if (closed_) return;
  Client& c = client(clientId);
  for (;;) {
    // Close ends the stream without sending what is left in the queue.
    changed_.wait(lock, [&] { return closed_ || !c.queue.empty(); });
    if (closed_) return;
    std::deque<std::string> batch;
    batch.swap(c.queue);
    lock.unlock();
    for (const std::string& data : batch) {
      if (!res.event(data)) return;  // the page went away
    }
    lock.lock();
  }
}

// Every dialog is recorded first, even when no answer is queued; with no answer, or after close,
// the path returned is empty.
core::Result<std::string> PageHost::showDialog(DialogKind kind, const DialogOptions& options) {
  std::unique_lock lock(mu_);
  shown_.push_back({{"kind", kindName(kind)},
                    {"title", options.Title},
                    {"folder", options.DefaultDirectory},
                    {"name", options.DefaultFilename}});
  if (closed_ || answers_.empty()) return std::string();
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  // A held answer waits for the next release, so the test can act while the dialog is still open.
  // On close it returns empty instead of the answer.
  if (answer.hold) {
    const std::uint64_t seen = releases_;
    changed_.wait(lock, [&] { return closed_ || releases_ != seen; });
    if (closed_) return std::string();
  }
  return std::move(answer.value);
}

void PageHost::revealed(const std::string& path) {
  std::lock_guard lock(mu_);
  reveals_.push_back(path);
}

// An entry with "error" answers with that error even when it also has "path". An entry with
// neither keeps Answer's default value.
void PageHost::addAnswers(const core::Json& list) {
  std::lock_guard lock(mu_);
  for (const core::Json& a : list) {
    Answer answer;
    if (const std::string* path = core::jsonString(a, "path")) answer.value = *path;
    if (const std::string* error = core::jsonString(a, "error"))
      answer.value = core::unexpected(core::Error(*error));
    answer.hold = core::jsonBool(a, "hold").value_or(false);
    answers_.push_back(std::move(answer));
  }
}

void PageHost::handle(const HttpRequest& req, HttpResponse& res) {
  const auto token = req.query.find("token");
  // Every route needs the token in the query, the page itself included.
  if (token == req.query.end() || !sameToken(token->second, token_)) {
    res.send(403, "text/plain", "forbidden\n");
    return;
  }
  const auto clientParam = req.query.find("client");
  const std::string clientId = clientParam == req.query.end() ? "" : clientParam->second;
  const std::string route = req.method + " " + req.path;
  if (route == "GET /") {
    res.send(200, "text/html; charset=utf-8", page());
  } else if (route == "GET /events" && !clientId.empty()) {
    stream(clientId, res);
  } else if (route == "POST /call" && !clientId.empty()) {
    Bridge* bridge = nullptr;
    {
      std::lock_guard lock(mu_);
      // The pointer is taken under the lock but used without it, so mu_ is not held while the call
      // runs. close keeps the clients alive until their bridges are closed.
      if (!closed_) bridge = client(clientId).bridge.get();
    }
    if (bridge) bridge->receive(req.body);
    // The call's result reaches the page only as a settle message through the stream, never in
    // this empty response.
    res.send(204, "text/plain", "");
  } else if (route == "POST /test/answers") {
    const std::optional<core::Json> list = core::parseJson(req.body);
    if (!list || !list->is_array()) {
      res.send(400, "text/plain", "a JSON array of answers\n");
      return;
    }
    addAnswers(*list);
    res.send(204, "text/plain", "");
  } else if (route == "POST /test/release") {
    {
      std::lock_guard lock(mu_);
      // One release frees every waiter that read the earlier count, held dialogs and held progress
      // alike.
      ++releases_;
      changed_.notify_all();
    }
    res.send(204, "text/plain", "");
  } else if (route == "POST /test/hold") {
    const std::optional<core::Json> body = core::parseJson(req.body);
    const auto at = body && body->is_object() ? body->find("at") : core::Json::const_iterator();
    if (!body || !body->is_object() || at == body->end() || !at->is_number()) {
      res.send(400, "text/plain", "{\"at\": F}\n");
      return;
    }
    {
      std::lock_guard lock(mu_);
      // Sets the fraction for the next progress hold; a later post replaces it.
      holdAt_ = at->get<double>();
    }
    res.send(204, "text/plain", "");
  } else if (route == "GET /test/closed") {
    std::lock_guard lock(mu_);
    sendJson(res, closes_);
  } else if (route == "POST /test/emit") {
    const std::optional<core::Json> e = core::parseJson(req.body);
    const std::string* name = e ? core::jsonString(*e, "event") : nullptr;
    if (!name) {
      res.send(400, "text/plain", "{\"event\": NAME, \"args\": [...]}\n");
      return;
    }
    // A missing "args" sends an empty list.
    emit(*name, e->value("args", core::Json::array()));
    res.send(204, "text/plain", "");
  } else if (route == "POST /test/codex") {
    const std::optional<core::Json> body = core::parseJson(req.body);
    const std::optional<bool> running = body ? core::jsonBool(*body, "running") : std::nullopt;
    if (!running) {
      res.send(400, "text/plain", "{\"running\": true | false}\n");
      return;
    }
    codexRunning_.store(*running);
    res.send(204, "text/plain", "");
  } else if (route == "GET /test/dialogs") {
    std::lock_guard lock(mu_);
    sendJson(res, shown_);
  } else if (route == "GET /test/revealed") {
    std::lock_guard lock(mu_);
    sendJson(res, reveals_);
  } else {
    res.send(404, "text/plain", "not found\n");
  }
}

// Order matters. Setting closed_ first wakes streams, held dialogs and held progress, and stops
// new bridges from being made. Each bridge is then closed outside the lock, so running calls can
// still push their settles. Only after that are the clients swapped out; they are destroyed when
// the local map goes out of scope, after the lock is released.
void PageHost::close() {
  std::map<std::string, Client> clients;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }
  // Running calls answer into the clients' queues, so they are waited for before the
  // clients go.
  std::vector<Bridge*> bridges;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, c] : clients_) bridges.push_back(c.bridge.get());
  }
  for (Bridge* b : bridges) b->close();
  std::lock_guard lock(mu_);
  clients.swap(clients_);
}

}  // namespace ferrylog
