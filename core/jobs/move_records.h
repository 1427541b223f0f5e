// The files of a Claude store outside its project folders that name working folders, as a move
// of a project folder changes them: Claude Code keeps per-folder settings (trust, allowed tools,
// MCP approvals) in .claude.json under "projects", keyed by the folder, and the prompts typed
// (for the up arrow) in history.jsonl, each line naming its folder in "project".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/host.h"
#include "core/base/paths.h"

namespace core {

// A folder that moves from one path to another, everything inside it going along.
struct folderMove {
  PathStyle style;
  std::string from, to;  // clean absolute paths

  // The path that path becomes: to and the rest of path when path is from or lies inside it;
  // nothing otherwise (a sibling such as from + "2" stays).
  std::optional<std::string> moved(std::string_view path) const;
};

// The path that path becomes by the first of moves that moves it; nothing when none does.
std::optional<std::string> movedBy(const std::vector<folderMove>& moves, std::string_view path);

// Claude Code's config file: .claude.json in CLAUDE_CONFIG_DIR when that is set, else in the
// home folder.
std::string claudeConfigFile(const Host& host);

// The text of .claude.json with every key of "projects" that moves re-keyed, its value kept;
// the other members keep their order and values. A key whose new name is there already stays
// where it is (the settings made for the new folder win). Written as Claude Code writes it,
// indented by two spaces. Nothing when no key moves or the text is no JSON object.
std::optional<std::string> rekeyClaudeProjects(std::string_view text, const folderMove& move);

// The text of history.jsonl with the "project" of every line that moves rewritten; every other
// byte stays. Nothing when no line moves.
std::optional<std::string> moveHistoryProjects(std::string_view text, const folderMove& move);

// text with lineOf run over each of its lines, line ends kept; nothing when no line changes.
std::optional<std::string> mapLines(std::string_view text, const std::function<std::string(std::string_view)>& lineOf);

}  // namespace core
