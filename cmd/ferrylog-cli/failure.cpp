/*
 * Maps core errors and caught signals onto a Failure of exit status, machine code and readable
 * message, and report delivers one. report always writes the message to stderr and, under --json,
 * also prints {"error", "code"} on stdout, then returns the status for main to exit with.
 * packFailureOf adds a hint to a wrong-app failure by reading which app the pack belongs to.
 */
#include "cmd/ferrylog-cli/failure.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>

#include "core/base/json.h"
#include "core/base/words.h"
#include "core/pack/manifest.h"
#include "core/stores/config.h"

namespace cli {

namespace {

std::string signalName(int sig) {
  // Four signals get their names; any other shows as "signal N".
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace

Failure usageFailure(std::string message) {
  return Failure{kUsage, "usage", std::move(message)};
}

Failure interrupted(const StopSignals& stop) {
  // Follows the shell convention of 128 plus the signal number: SIGINT (2) gives 130.
  return Failure{128 + stop.caught(), "interrupted", core::sayf("收到 {}，已停止", signalName(stop.caught()))};
}

Failure failureOf(const core::Error& error, const StopSignals& stop, const std::string& context) {
  // A cancellation counts as interrupted only when a signal was caught; otherwise it falls through
  // to the cases below.
  if (error.is(core::ErrorKind::canceled) && stop.caught() != 0) return interrupted(stop);
  std::string message = context + error.message();
  if (error.is(core::ErrorKind::codex_running)) return Failure{kCodexRunning, "codex-running", message};
  if (error.is(core::ErrorKind::wrong_app)) {
    // The core marks the message for its callers; a person reads the rest.
    constexpr std::string_view kMark = "wrong app: ";
    // Only the first occurrence of the mark is removed.
    if (const std::size_t at = message.find(kMark); at != std::string::npos) message.erase(at, kMark.size());
    return Failure{kWrongApp, "wrong-app", message};
  }
  if (error.is(core::ErrorKind::busy)) return Failure{kBusy, "busy", message};
  return Failure{kFailure, "failed", message};
}

Failure packFailureOf(const core::Error& error, const StopSignals& stop, const std::string& pack,
                      const core::Host& host) {
  Failure failure = failureOf(error, stop);
  // The pack is read only for a wrong-app failure; if it cannot be read, or names another app, the
  // failure is returned unchanged.
  if (failure.status != kWrongApp) return failure;
  const auto summary = core::ReadPack(pack, host);
  if (summary && (summary->App == core::kClaude || summary->App == core::kCodex)) {
    failure.message += core::sayf("；它是 {} 的聊天记录，请用 --app {}",
                                   summary->App == core::kClaude ? "Claude" : "ChatGPT Codex", summary->App);
  }
  return failure;
}

int report(const Failure& failure, bool json) {
  warn(failure.message);
  // The JSON document comes in addition to the stderr line, so a caller reading stdout still gets
  // the error and its code.
  if (json) {
    core::Json doc = core::Json::object();
    doc["error"] = failure.message;
    doc["code"] = failure.code;
    std::puts(core::writeJson(doc).c_str());
  }
  return failure.status;
}

void warn(const std::string& text) {
  std::fprintf(stderr, "ferrylog-cli: %s\n", text.c_str());
}

}  // namespace cli
