#include "cmd/ferrylog-cli/failure.h"

#include <csignal>
#include <cstdio>

#include "core/base/json.h"

namespace cli {

namespace {

std::string signalName(int sig) {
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
  return Failure{128 + stop.caught(), "interrupted", "收到 " + signalName(stop.caught()) + "，已停止"};
}

Failure failureOf(const core::Error& error, const StopSignals& stop, const std::string& context) {
  if (error.is(core::ErrorKind::canceled) && stop.caught() != 0) return interrupted(stop);
  const std::string message = context + error.message();
  if (error.is(core::ErrorKind::codex_running)) return Failure{kCodexRunning, "codex-running", message};
  if (error.is(core::ErrorKind::wrong_app)) return Failure{kWrongApp, "wrong-app", message};
  if (error.is(core::ErrorKind::busy)) return Failure{kBusy, "busy", message};
  return Failure{kFailure, "failed", message};
}

int report(const Failure& failure, bool json) {
  warn(failure.message);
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
