#include "core/codex/rpc_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "core/codex/find_codex.h"

namespace core {

namespace {

// Codex syncs its plugins from the network when it starts; this turns that off for this
// one run, whatever the user's config.toml says.
constexpr std::string_view kNoPluginSync = "features.plugins=false";

// The reader starts with this much room and grows it only for longer lines.
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

rpcClient::rpcClient(Child cmd, int wakeRead, int wakeWrite, appServerOptions options)
    : cmd_(std::move(cmd)), wakeRead_(wakeRead), wakeWrite_(wakeWrite), options_(options) {
  reader_ = std::thread([this] { readOutput(); });
}

rpcClient::~rpcClient() {
  close();
}

void rpcClient::readOutput() {
  std::string pending;
  std::string chunk(kReadBuffer, '\0');
  const auto deliver = [this](std::string_view line) {
    auto message = parseJson(line);
    if (!message || !message->is_object()) return true;
    return msgs_.push(std::move(*message));
  };
  for (;;) {
    pollfd fds[2] = {{cmd_.stdoutFd(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(cmd_.stdoutFd(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only the new bytes can hold a line feed: what was pending had none.
    std::size_t search = pending.size();
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t from = 0;
    bool open = true;
    for (std::size_t nl; open && (nl = pending.find('\n', search)) != std::string::npos; search = from) {
      open = deliver(std::string_view(pending).substr(from, nl - from));
      from = nl + 1;
    }
    if (!open) break;
    pending.erase(0, from);
    if (pending.size() > kRpcLineLimit) break;
  }
  // The output ended, failed, or the client is closing: whoever waits learns it now.
  msgs_.close();
}

Status rpcClient::send(const OrderedJson& message) {
  return cmd_.writeStdin(writeJson(message) + "\n");
}

Status rpcClient::call(std::string_view method, const OrderedJson& params, Json* result) {
  if (isCanceled(options_.cancel)) return unexpected(canceledError());
  const std::int64_t id = ++next_;
  const OrderedJson request = {{"id", id}, {"method", method}, {"params", params}};
  // The only way a write to the pipe fails is a server that no longer reads: one that
  // exited, perhaps before its output has ended for the reader.
  if (Status sent = send(request); !sent) {
    return unexpected(Error(fmt::format("{}: codex app-server exited", method)));
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.callTimeout;
  for (;;) {
    if (isCanceled(options_.cancel)) return unexpected(canceledError());
    // With a cancellation to watch, the wait wakes now and then to look at it.
    const auto wake =
        options_.cancel ? std::min(deadline, std::chrono::steady_clock::now() + kCancelPoll) : deadline;
    Json message;
    switch (msgs_.pop(message, wake)) {
      case BoundedQueue<Json>::Pop::timeout:
        if (std::chrono::steady_clock::now() < deadline) continue;
        return unexpected(Error(fmt::format("{}: timed out", method)));
      case BoundedQueue<Json>::Pop::closed:
        return unexpected(Error(fmt::format("{}: codex app-server exited", method)));
      case BoundedQueue<Json>::Pop::item:
        break;
    }
    if (message.contains("method") || jsonInt(message, "id") != id) continue;
    if (const auto error = message.find("error"); error != message.end()) {
      return unexpected(Error(fmt::format("{}: {}", method, writeJson(*error))));
    }
    if (!result) return {};
    const auto answer = message.find("result");
    if (answer == message.end()) return unexpected(Error(fmt::format("{}: no result", method)));
    *result = std::move(*answer);
    return {};
  }
}

bool rpcClient::endedWithinGrace() {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (;;) {
    // A cancellation that comes while the server is ending shortens what is left of the grace.
    const auto grace =
        isCanceled(options_.cancel) ? std::min(options_.closeGrace, kCanceledGrace) : options_.closeGrace;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + grace - clock::now());
    if (left.count() <= 0) return false;
    const auto ended = cmd_.waitFor(options_.cancel ? std::min(left, kCancelPoll) : left);
    if (!ended) return false;
    if (ended->has_value()) return true;
  }
}

void rpcClient::close() {
  if (closed_) return;
  closed_ = true;
  // End of input asks the server to finish; one that does not within the grace is killed.
  cmd_.closeStdin();
  if (!endedWithinGrace()) {
    cmd_.kill();
    (void)cmd_.wait();
  }
  // A program the server started may still hold its output open: the reader is woken
  // rather than left to wait for an end that may never come.
  msgs_.close();
  const char wake = 1;
  while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
  cmd_.closeStdout();
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

Result<std::unique_ptr<rpcClient>> startAppServer(const Config& config, const Host& host,
                                                  const appServerOptions& options) {
  const std::string program = findCodex(host);
  if (program.empty()) return unexpected(Error(std::string(noCodexMessage()), ErrorKind::not_found));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return unexpected(Error::fromErrno("pipe", "", errno));
  auto child = Child::start({.argv = {program, "app-server", "-c", std::string(kNoPluginSync)},
                             .extraEnv = {"CODEX_HOME=" + config.CodexDir},
                             .pipeStdin = true,
                             .pipeStdout = true});
  if (!child) {
    closeFd(wake[0]);
    closeFd(wake[1]);
    return unexpected(child.error());
  }
  return std::unique_ptr<rpcClient>(new rpcClient(std::move(*child), wake[0], wake[1], options));
}

}  // namespace core
