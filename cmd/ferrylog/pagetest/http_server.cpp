/*
 * Implements the loopback server declared alongside it. listen binds a system-chosen port, and the
 * constructor starts an accept thread that gives each connection its own thread. That thread reads
 * one request, hands it to the handler with an HttpResponse on the same socket, then closes it.
 * mu_ guards the open sockets, the connection list and stopped_, which acceptLoop, serve and stop
 * all share. stop shuts the sockets down so blocked accepts and reads return, then joins every
 * thread; finished connection threads are otherwise reaped only when the next connection is
 * accepted.
 */
#include "cmd/ferrylog/pagetest/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "core/base/text.h"

namespace ferrylog {

namespace {

// Once more than 64 KiB is buffered without the blank line ending the headers, the request is
// dropped. A declared body over 16 MiB is refused outright.
constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// Any status not listed gets the generic phrase "Error"; only the number is checked by the code
// here.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Error";
  }
}

// Returns -1 for a non-hex character so that decode can leave a bad escape as it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query component, "+" as a blank.
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on "&" and on the first "=" of each pair, and decodes only after splitting, so "%26" or
// "%3D" stays inside a value. A key without "=" maps to "", a later duplicate overwrites the
// earlier one, and "a=1&&b=2" adds an empty key.
std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out[decode(pair)] = "";
    } else {
      out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// Reads one request: request line, headers and a body of Content-Length bytes.
std::optional<HttpRequest> readRequest(int fd) {
  std::string data;
  std::size_t headerEnd;
  char buf[8192];
  // recv returning 0 or an error drops the request; this includes the receive timeout set on
  // accept.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeader) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  const std::string_view head(data.data(), headerEnd);
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  // The second blank is searched after the first. If the first is missing, find from npos gives
  // npos, and the check below refuses the line.
  const std::size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;

  HttpRequest req;
  req.method = std::string(line.substr(0, sp1));
  // Example: "GET /call?token=T&client=c HTTP/1.1" gives method "GET", path "/call" and query
  // {token: T, client: c}.
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t qmark = target.find('?');
  req.path = std::string(target.substr(0, qmark));
  if (qmark != std::string_view::npos) req.query = parseQuery(target.substr(qmark + 1));

  std::size_t length = 0;
  // Header names are compared case-insensitively, and the last Content-Length wins. A value
  // strtoull cannot read counts as 0, which means an empty body.
  for (std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
       !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    const std::size_t colon = header.find(':');
    if (colon != std::string_view::npos &&
        core::text::lowerCase(header.substr(0, colon)) == "content-length") {
      length = std::strtoull(std::string(header.substr(colon + 1)).c_str(), nullptr, 10);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (length > kMaxBody) return std::nullopt;
  // Bytes read past the blank line begin the body. Reading goes on until length is reached, and
  // resize cuts any excess, since one request is served per connection.
  req.body = data.substr(headerEnd + 4);
  while (req.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  req.body.resize(length);
  return req;
}

}  // namespace

// The loop is needed because send may write only part of the bytes; an interrupted send is
// retried. MSG_NOSIGNAL makes a vanished peer an error return instead of SIGPIPE.
bool HttpResponse::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpResponse::send(int status, std::string_view contentType, std::string_view body) {
  // Connection: close matches serve closing the socket once the handler returns.
  return writeAll(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                              "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                              status, reason(status), contentType, body.size())) &&
         writeAll(body);
}

bool HttpResponse::startEvents() {
  // No Content-Length is sent, so the stream lasts until the socket closes.
  return writeAll(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: keep-alive\r\n\r\n");
}

bool HttpResponse::event(std::string_view data) {
  // The blank line after the "data:" line ends one event for the receiving EventSource.
  return writeAll(fmt::format("data: {}\n\n", data));
}

core::Result<std::unique_ptr<HttpServer>> HttpServer::listen(Handler handler) {
  // SOCK_CLOEXEC keeps child processes from inheriting the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::unexpected(core::Error::fromErrno("socket", "", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick; getsockname then reads back the chosen port for port().
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close can overwrite it.
    const int err = errno;
    ::close(fd);
    return core::unexpected(core::Error::fromErrno("listen", "127.0.0.1", err));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(fd, ntohs(addr.sin_port), std::move(handler)));
}

HttpServer::HttpServer(int listenFd, int port, Handler handler)
    : listenFd_(listenFd), port_(port), handler_(std::move(handler)) {
  // Started last in the constructor, so every field the loop reads is already set.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Any other error ends the loop, including the one accept returns after stop shuts the
      // socket down.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    // A client that sends half a request must not hold its thread for ever.
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Checked under the same lock stop takes, so no connection thread starts after stopped_ is
    // set, and stop's joins see them all.
    std::lock_guard lock(mu_);
    if (stopped_) {
      ::close(fd);
      return;
    }
    // Reaps threads whose serve has returned; once joined they are no longer joinable and are
    // erased. Threads still running keep done false and stay.
    for (Connection& c : connections_) {
      if (c.done->load() && c.thread.joinable()) c.thread.join();
    }
    std::erase_if(connections_, [](const Connection& c) { return !c.thread.joinable(); });
    // The fd is registered before its thread starts, so stop can shut it down even while its
    // handler blocks.
    open_.insert(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, fd, done] {
                              serve(fd);
                              done->store(true);
                            }),
                            done});
  }
}

void HttpServer::serve(int fd) {
  // A request that cannot be read gets no response; the socket is simply closed.
  if (std::optional<HttpRequest> req = readRequest(fd)) {
    HttpResponse response(fd);
    handler_(*req, response);
  }
  std::lock_guard lock(mu_);
  // Erased under the lock before close, so stop never shuts down a descriptor number the system
  // may have reused.
  open_.erase(fd);
  ::close(fd);
}

void HttpServer::stop() {
  // Stopping runs in two phases. Under the lock, it marks the server stopped and shuts every
  // socket down, waking accept and any blocked recv. Then it joins without the lock, because the
  // acceptor and serve both take it before ending.
  std::vector<Connection> all;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mu_);
    // Swapped out under the lock and joined outside it.
    all.swap(connections_);
  }
  for (Connection& c : all) {
    if (c.thread.joinable()) c.thread.join();
  }
}

}  // namespace ferrylog
