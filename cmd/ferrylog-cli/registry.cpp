/*
 * Lists the functions that add each subcommand; main calls them in this order, so each command's
 * parser is added in this order.
 */
#include <vector>

#include "cmd/ferrylog-cli/commands.h"

namespace cli {

// Built once, on the first call, and returned by reference, so every caller sees the same list.
const std::vector<CommandAdder>& commandAdders() {
  static const std::vector<CommandAdder> adders = {addStatsCommand,       addListCommand,   addExportCommand,
                                                   addPackSummaryCommand, addImportCommand, addImportsCommand,
                                                   addUndoCommand,        addVerifyCommand, addMoveCommand};
  return adders;
}

}  // namespace cli
