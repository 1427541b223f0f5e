/*
 * Rewrites the two Claude Code records that name working folders when a folder moves.
 * folderMove::moved maps one path, and movedBy tries a list of moves in order. rekeyClaudeProjects
 * runs each key of the config's "projects" object through moved, and moveHistoryProjects does the
 * same for each history line by way of mapLines. Each returns nothing when no entry changes, so a
 * caller writes a file only when the move touches it.
 */
#include "core/jobs/move_records.h"

#include "core/base/json.h"

namespace core {

std::optional<std::string> folderMove::moved(std::string_view path) const {
  // The exact match comes first so that from itself gives to with nothing after it.
  if (style.equal(path, from)) return to;
  if (!style.inside(path, from)) return std::nullopt;
  // The rest keeps its leading separator: from "/a/b", to "/c" and path "/a/b/x" give "/c" + "/x"
  // = "/c/x".
  return to + std::string(path.substr(from.size()));
}

std::optional<std::string> movedBy(const std::vector<folderMove>& moves, std::string_view path) {
  for (const folderMove& m : moves) {
    // The first move that matches wins, so the order of moves decides between overlapping ones.
    if (auto to = m.moved(path)) return to;
  }
  return std::nullopt;
}

std::string claudeConfigFile(const Host& host) {
  const std::string dir = host.env("CLAUDE_CONFIG_DIR");
  // A set but empty CLAUDE_CONFIG_DIR counts as unset and falls back to the home folder.
  return host.style().join(dir.empty() ? host.home() : dir, ".claude.json");
}

std::optional<std::string> rekeyClaudeProjects(std::string_view text, const folderMove& move) {
  auto config = parseOrderedJson(text);
  // Text that is not an object, or has no object under "projects", yields nothing and the file is
  // left as it is.
  if (!config || !config->is_object() || !config->contains("projects") || !(*config)["projects"].is_object())
    return std::nullopt;
  OrderedJson& projects = (*config)["projects"];
  // The keys are built into a fresh object so that the old order holds and each moved key takes
  // its old key's place.
  OrderedJson rekeyed = OrderedJson::object();
  bool changed = false;
  for (auto& [key, value] : projects.items()) {
    const auto to = move.moved(key);
    // The clash test looks at the original keys, so a key already under the new name keeps its own
    // settings.
    if (to && !projects.contains(*to)) {
      rekeyed[*to] = std::move(value);
      changed = true;
    } else {
      rekeyed[key] = std::move(value);
    }
  }
  if (!changed) return std::nullopt;
  projects = std::move(rekeyed);
  return writeJsonIndented(*config);
}

namespace {

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJsonString(out, s, JsonEscaping::plain);
  return out;
}

// The line with its project moved; the line itself when it does not move.
std::string movedHistoryLine(std::string_view line, const folderMove& move) {
  const auto parsed = parseJson(line);
  // A line that does not parse, or has no string "project", falls through to be returned
  // unchanged.
  const std::string* project = parsed && parsed->is_object() ? jsonString(*parsed, "project") : nullptr;
  const auto to = project ? move.moved(*project) : std::nullopt;
  if (!to) return std::string(line);
  // The member as Claude Code writes it, so that every other byte of the line stays.
  const std::string was = "\"project\":" + jsonQuoted(*project);
  // The member is swapped as text so the rest of the line keeps its spacing and key order.
  if (const std::size_t at = line.find(was); at != std::string_view::npos) {
    return std::string(line.substr(0, at)) + "\"project\":" + jsonQuoted(*to) + std::string(line.substr(at + was.size()));
  }
  // When the member is spelled another way, for example with a space after the colon, the line is
  // written out again and loses its original layout.
  Json copy = *parsed;
  copy["project"] = *to;
  return writeJson(copy);
}

}  // namespace

// Lines split only on '\n', so a '\r' stays part of its line. For "a\nb\n" the lines are "a" and
// "b", and the trailing newline is kept because the loop ends on the empty rest. Empty text gives
// nothing.
std::optional<std::string> mapLines(std::string_view text, const std::function<std::string(std::string_view)>& lineOf) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    std::string now = lineOf(line);
    // A line counts as changed only when its bytes differ, not merely because it was rebuilt.
    changed |= now != line;
    out += now;
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  if (!changed) return std::nullopt;
  return out;
}

std::optional<std::string> moveHistoryProjects(std::string_view text, const folderMove& move) {
  return mapLines(text, [&](std::string_view line) { return movedHistoryLine(line, move); });
}

}  // namespace core
