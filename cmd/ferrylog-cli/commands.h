// The commands of ferrylog-cli. Each command file registers its subcommand and options on the
// parser and returns how to run it; main runs the one the parse chose.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cmd/ferrylog-cli/signals.h"
#include "core/base/host.h"

namespace cli {

// What main hands every command; it outlives the run.
struct Context {
  const core::Host& host;
  // Their token goes to every core call; the signal taken decides a stopped run's status.
  const StopSignals& stop;
};

struct Command {
  CLI::App* parser;
  // Runs the command with the options the parse filled in; returns the exit status.
  std::function<int()> run;
};

using CommandAdder = Command (*)(CLI::App& app, const Context& context);

Command addStatsCommand(CLI::App& app, const Context& context);
Command addListCommand(CLI::App& app, const Context& context);
Command addExportCommand(CLI::App& app, const Context& context);
Command addPackSummaryCommand(CLI::App& app, const Context& context);
Command addImportCommand(CLI::App& app, const Context& context);
Command addImportsCommand(CLI::App& app, const Context& context);
Command addUndoCommand(CLI::App& app, const Context& context);
Command addVerifyCommand(CLI::App& app, const Context& context);
Command addMoveCommand(CLI::App& app, const Context& context);

// The registered commands, in the order --help lists them.
const std::vector<CommandAdder>& commandAdders();

}  // namespace cli
