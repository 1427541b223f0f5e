// A minimal HTTP/1.1 server on the loopback interface, for the page test program: one thread
// and one request per connection, bodies by Content-Length, and responses that are either
// whole or a stream of server-sent events. Nothing else of HTTP is spoken.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/errors.h"

namespace ferrylog {

struct HttpRequest {
  std::string method;                        // "GET", "POST"
  std::string path;                          // "/call", without the query
  std::map<std::string, std::string> query;  // decoded
  std::string body;
};

// The answer to one request; used from the handler's thread only.
class HttpResponse {
 public:
  explicit HttpResponse(int fd) : fd_(fd) {}

  // Sends a whole response and ends the connection. False when the peer went away.
  bool send(int status, std::string_view contentType, std::string_view body);
  // Starts a server-sent event stream; then event() sends one event's data (one line of
  // text). Both false when the peer went away.
  bool startEvents();
  bool event(std::string_view data);

 private:
  bool writeAll(std::string_view bytes);
  int fd_;
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  // Listens on 127.0.0.1 at a port the system picks; the error when it cannot.
  static core::Result<std::unique_ptr<HttpServer>> listen(Handler handler);
  ~HttpServer() { stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }

  // Stops accepting, ends every open connection and waits for their handlers. Handlers
  // that block (event streams) must be woken by their owner first.
  void stop();

 private:
  HttpServer(int listenFd, int port, Handler handler);
  void acceptLoop();
  void serve(int fd);

  int listenFd_;
  int port_;
  Handler handler_;
  std::mutex mu_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::set<int> open_;
  std::vector<Connection> connections_;
  std::thread acceptor_;
  bool stopped_ = false;
};

}  // namespace ferrylog
