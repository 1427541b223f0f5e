// A client of the Codex app-server: the Codex program started as "codex app-server", which
// answers JSON-RPC requests over its standard input and output, one JSON object a line.
//
// The caller sends strictly one request at a time. A reader thread turns every line the
// server writes into a message and queues it (64 at most; the reader then waits); a call
// takes messages until the answer to its own id comes and drops everything else
// (notifications, the server's own requests, answers to other ids). Lines that are not JSON
// objects are dropped as they arrive. The server never outlives the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "core/base/bounded_queue.h"
#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/process.h"
#include "core/stores/config.h"

namespace core {

// Queue capacity and the longest line the reader takes (256 MiB); a longer one ends the
// reading as the end of the output does.
inline constexpr std::size_t kRpcQueueCapacity = 64;
inline constexpr std::size_t kRpcLineLimit = std::size_t{256} << 20;

struct appServerOptions {
  // How long one call waits for its answer.
  std::chrono::milliseconds callTimeout = std::chrono::seconds(300);
  // How long close() waits for the server to end on its own before killing it.
  std::chrono::milliseconds closeGrace = std::chrono::seconds(3);
  // The job's cancellation, or none. Once it is set, calls end with canceledError() and
  // close() gives the server at most kCanceledGrace.
  const CancelToken* cancel = nullptr;
};

// How often a waiting call looks at the cancellation, and how long the server of a canceled
// client gets to end on its own: together well within the second a stop may take.
inline constexpr std::chrono::milliseconds kCancelPoll{100};
inline constexpr std::chrono::milliseconds kCanceledGrace{300};

class rpcClient {
 public:
  rpcClient(const rpcClient&) = delete;
  rpcClient& operator=(const rpcClient&) = delete;
  // Ends the server when close() has not.
  ~rpcClient();

  // Writes message as one compact line. Fails when the server no longer reads.
  Status send(const OrderedJson& message);

  // Sends {"id", "method", "params"} with the next id and waits for its answer. On success,
  // result (when given) receives the answer's "result". Fails with "<method>: timed out"
  // when no answer comes within the call timeout, "<method>: codex app-server exited" when
  // the request cannot be written or the output ends first, "<method>: <error JSON>" for an
  // answer carrying "error", "<method>: no result" when result is wanted and the answer has
  // none, and canceledError() when the cancellation is set before it or while it waits
  // (seen within kCancelPoll).
  Status call(std::string_view method, const OrderedJson& params, Json* result = nullptr);

  // Closes the server's input, waits up to the grace time (kCanceledGrace at most once the
  // cancellation is set) for it to end, kills it otherwise, and stops the reader. Later
  // calls do nothing.
  void close();

 private:
  friend Result<std::unique_ptr<rpcClient>> startAppServer(const Config& config, const Host& host,
                                                           const appServerOptions& options);
  rpcClient(Child cmd, int wakeRead, int wakeWrite, appServerOptions options);
  void readOutput();
  // Waits for the server to end on its own within the grace of close(); false when it has not.
  bool endedWithinGrace();

  Child cmd_;
  BoundedQueue<Json> msgs_{kRpcQueueCapacity};
  // Written by close() to pull the reader out of its wait.
  int wakeRead_, wakeWrite_;
  appServerOptions options_;
  std::int64_t next_ = 0;
  bool closed_ = false;
  std::thread reader_;
};

// Starts the Codex program that findCodex finds, as "codex app-server", for the store
// config.CodexDir: CODEX_HOME set to it over the inherited environment, standard input and
// output as pipes, standard error to /dev/null. The server is told not to sync plugins, the
// one thing it would reach the network for at start. Fails with noCodexMessage() when no
// program is found, or with the error of making the pipes or starting it.
Result<std::unique_ptr<rpcClient>> startAppServer(const Config& config, const Host& host,
                                                  const appServerOptions& options = {});

}  // namespace core
