// The commands of ferrylog-cli. Each command file adds its subcommand to the parser; the
// subcommand's callback runs the command on the machine main hands over and stores its exit
// status.
#pragma once

#include <CLI/CLI.hpp>

#include "core/base/host.h"

namespace cli {

// Exit statuses of the program.
enum Exit : int {
  kOk = 0,
  kFailure = 1,
  kUsage = 2,
  kCodexRunning = 3,
  kWrongApp = 4,
  kInterrupted = 130,  // stopped by Ctrl-C, as shells report SIGINT
};

// Every command registers itself here; main calls them in order. The host outlives the parse.
using CommandAdder = void (*)(CLI::App& app, const core::Host& host, int& exitStatus);

void addStatsCommand(CLI::App& app, const core::Host& host, int& exitStatus);
void addListCommand(CLI::App& app, const core::Host& host, int& exitStatus);
void addExportCommand(CLI::App& app, const core::Host& host, int& exitStatus);

}  // namespace cli
