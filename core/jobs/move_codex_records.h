// The files of a Codex home outside its rollouts that name working folders, as a move of a
// project folder changes them: config.toml, where Codex keeps the trust given to each folder
// in a table of its own ([projects."<folder>"]), and the desktop program's global state, whose
// workspace roots, project roots, root labels and thread folder hints name folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/jobs/move_records.h"

namespace core {

// The text of config.toml with every table header [projects.<folder>] (and [projects.<folder>.
// <more>]) whose folder moves naming the new folder, as a basic string; every other byte of
// the text stays, comments and other tables included. A folder whose new name has a table
// already keeps its own (two tables of one name would make the file invalid). Nothing when no
// header moves.
std::optional<std::string> rekeyCodexTrust(std::string_view text, const folderMove& move);

// Every string of the global state, member names included, that names the moved folder or one
// inside it, moved (a member whose new name is there already stays as it is). Whether anything
// changed.
bool moveStatePaths(Json& state, const folderMove& move);

}  // namespace core
