// How a command that fails says so, the same way in every command: one line
// "ferrylog-cli: TEXT" on standard error and, with --json, one JSON error document
// {"code": CODE, "error": TEXT} as the only output on standard output. Texts name paths in full.
#pragma once

#include <string>

#include "cmd/ferrylog-cli/signals.h"
#include "core/base/errors.h"
#include "core/base/host.h"

namespace cli {

// Exit statuses of the program; a run ended by a stop signal exits with 128 + its number.
enum Exit : int {
  kOk = 0,
  kFailure = 1,
  kUsage = 2,
  kCodexRunning = 3,
  kWrongApp = 4,
  kBusy = 5,  // another import or undo is changing the same store or target
};

struct Failure {
  int status;
  // "usage", "failed", "unknown-ids", "codex-running", "wrong-app", "busy" or "interrupted".
  std::string code;
  std::string message;
};

// A command line that cannot be run as written (status 2).
Failure usageFailure(std::string message);
// The run of a command that a stop signal ended.
Failure interrupted(const StopSignals& stop);
// A failed core call: context (may be empty) before its message; status and code from its kind
// (a cancellation by a stop signal is an interruption).
Failure failureOf(const core::Error& error, const StopSignals& stop, const std::string& context = "");
// The same for a call on the pack at path; a pack of the other app says which --app it takes.
Failure packFailureOf(const core::Error& error, const StopSignals& stop, const std::string& pack,
                      const core::Host& host);

// Prints the failure as above and returns its status.
int report(const Failure& failure, bool json);
// A remark that does not fail the command: "ferrylog-cli: TEXT" on standard error.
void warn(const std::string& text);

}  // namespace cli
