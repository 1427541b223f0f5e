// ferrylog-cli: the command-line front end over the same core operations as the window.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/ferrylog-cli/commands.h"

namespace cli {

// The registered commands, in the order --help lists them.
const std::vector<CommandAdder>& commandAdders();

}  // namespace cli

int main(int argc, char** argv) {
  CLI::App app{"ferrylog (渡帆): carries Claude Code and Codex conversation history between computers",
               "ferrylog-cli"};
  app.set_version_flag("--version", std::string("ferrylog-cli ") + FERRYLOG_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);

  int exitStatus = cli::kOk;
  const core::Host& host = core::realHost();
  for (cli::CommandAdder add : cli::commandAdders()) add(app, host, exitStatus);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "ferrylog-cli: %s\nusage: ferrylog-cli [--help] [--version] COMMAND [OPTIONS]\n",
                 e.what());
    return cli::kUsage;
  }
  return exitStatus;
}
