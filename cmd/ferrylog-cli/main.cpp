// ferrylog-cli: the command-line front end over the same core operations as the window.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/arguments.h"
#include "cmd/ferrylog-cli/commands.h"
#include "cmd/ferrylog-cli/failure.h"
#include "cmd/ferrylog-cli/signals.h"
#include "core/base/words.h"

int main(int argc, char** argv) {
  // Before anything else: every thread started later inherits the blocked stop signals.
  cli::StopSignals stop;
  const cli::Context context{core::realHost(), stop};
  core::setLanguage(core::languageFromEnvironment(context.host));

  CLI::App app{"ferrylog (渡帆): carries Claude Code and Codex conversation history between computers",
               "ferrylog-cli"};
  app.set_version_flag("--version", std::string("ferrylog-cli ") + FERRYLOG_VERSION);
  app.fallthrough(false);
  // Unknown arguments are collected and refused in our words, not the library's.
  app.allow_extras();
  std::vector<cli::Command> commands;
  std::vector<std::string> names;
  for (cli::CommandAdder add : cli::commandAdders()) {
    commands.push_back(add(app, context));
    commands.back().parser->allow_extras();
    names.push_back(commands.back().parser->get_name());
  }

  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool json = cli::wantsJson(args);
  if (auto failure = cli::commandNameFailure(args, names)) return cli::report(*failure, json);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return cli::report(cli::parseFailure(e), json);
  }
  const cli::Command* chosen = nullptr;
  for (const cli::Command& command : commands) {
    if (command.parser->parsed()) chosen = &command;
  }
  if (!chosen) return cli::report(*cli::commandNameFailure({}, names), json);
  if (auto failure = cli::leftoverFailure(app)) return cli::report(*failure, json);
  return chosen->run();
}
