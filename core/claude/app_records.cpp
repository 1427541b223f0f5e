/*
 * Finds the desktop app's record folders for the host's platform, reads every "local_*.json"
 * record and "deleted_" marker three levels below them into a claudeAppState, and uses that state
 * to prune a FileMap. Paths are built in the host's path style and turned into "/" form only when
 * the file system is asked. loadClaudeApp builds the state that removed and dropRemoved read. A
 * folder that cannot be listed counts as empty and a bad record is skipped, so loading itself
 * never fails.
 */
#include "core/claude/app_records.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/walk.h"

namespace core {

namespace {

constexpr std::string_view kRootName = "claude-code-sessions";
constexpr std::string_view kDeletedPrefix = "deleted_";

// The file system is asked in "/" form, which Windows accepts as well; so the Windows
// rules can be exercised on any machine.
std::vector<std::string> sortedNames(const PathStyle& style, const std::string& dir) {
  // A folder that cannot be listed yields no names, so callers find nothing below it.
  auto names = listFolder(style.toSlash(dir));
  return names ? std::move(*names) : std::vector<std::string>{};
}

// dir\<name>\tail... for every name in dir that begins with namePrefix and has the tail
// below it, in name order: the folder-pattern search dir\namePrefix*\tail.
void addMatches(std::vector<std::string>& roots, const PathStyle& style, const std::string& dir,
                std::string_view namePrefix, std::vector<std::string_view> tail) {
  for (const std::string& name : sortedNames(style, dir)) {
    if (!text::hasPrefix(name, namePrefix)) continue;
    std::vector<std::string_view> elems{dir, name};
    elems.insert(elems.end(), tail.begin(), tail.end());
    std::string root = style.join(elems);
    // Only matches whose full path exists are kept, so a package folder without the tail adds no
    // root.
    if (fileExists(style.toSlash(root))) roots.push_back(std::move(root));
  }
}

// Converts to whole milliseconds, cutting toward zero: 1700000000000.9 gives 1700000000000 and
// -1.5 gives -1.
std::int64_t truncateMillis(double ms) {
  constexpr double limit = 9223372036854775807.0;  // rounds to 2^63
  // Values at or beyond ±2^63 clamp to the int64 limits instead of being cast out of range.
  if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// One "local_*.json" record, or nothing when it cannot be read, is not an object, has a
// member of the wrong type or names no session.
std::optional<std::pair<std::string, claudeSessionMeta>> readRecord(const PathStyle& style,
                                                                    const std::string& path,
                                                                    std::string rel) {
  auto bytes = readFile(style.toSlash(path), kDesktopRecordLimit);
  if (!bytes) return std::nullopt;
  const auto doc = parseJson(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  using T = Json::value_t;
  // A member present with another type rejects the whole record; an absent member is accepted and
  // leaves its field at the default.
  if (!jsonAbsentOr(*doc, "cliSessionId", T::string) || !jsonAbsentOr(*doc, "cwd", T::string) ||
      !jsonAbsentOr(*doc, "isArchived", T::boolean) || !jsonAbsentOr(*doc, "title", T::string) ||
      !jsonAbsentOr(*doc, "lastActivityAt", T::number_float)) {
    return std::nullopt;
  }
  const std::string* id = jsonString(*doc, "cliSessionId");
  // The session id keys the live map, so a record without a non-empty one has nothing to attach
  // to.
  if (!id || id->empty()) return std::nullopt;
  claudeSessionMeta meta;
  if (const std::string* cwd = jsonString(*doc, "cwd")) meta.Cwd = *cwd;
  meta.Archived = jsonBool(*doc, "isArchived").value_or(false);
  meta.File = path;
  meta.Rel = std::move(rel);
  if (const std::string* title = jsonString(*doc, "title")) meta.Title = *title;
  // A missing lastActivityAt gives 0.
  meta.Updated = truncateMillis(jsonNumber(*doc, "lastActivityAt").value_or(0));
  return std::make_pair(*id, std::move(meta));
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The lowercase UUID at the start of s, or empty.
std::string_view sessionIdPrefix(std::string_view s) {
  // Only the '-' positions of the shape matter; every other position must be a lowercase hex
  // digit, so an uppercase UUID or input shorter than 36 bytes gives empty.
  constexpr std::string_view shape = "00000000-0000-0000-0000-000000000000";
  if (s.size() < shape.size()) return {};
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '-' ? s[i] != '-' : !isLowerHex(s[i])) return {};
  }
  return s.substr(0, shape.size());
}

}  // namespace

std::vector<std::string> claudeMetaRoots(const Host& host) {
  const PathStyle style = host.style();
  std::vector<std::string> roots;
  if (style.isWindows()) {
    const std::string appData = host.env("APPDATA");
    // The APPDATA root is listed whether or not it exists; only the LOCALAPPDATA patterns are
    // checked for existence.
    if (!appData.empty()) roots.push_back(style.join({appData, "Claude", kRootName}));
    const std::string localAppData = host.env("LOCALAPPDATA");
    if (!localAppData.empty()) {
      addMatches(roots, style, style.join(localAppData, "Claude-Data"), "", {kRootName});
      // The Store (MSIX) install keeps what the app writes to %APPDATA% in its package cache.
      addMatches(roots, style, style.join(localAppData, "Packages"), "Claude_",
                 {"LocalCache", "Roaming", "Claude", kRootName});
    }
    return roots;
  }
  const std::string home = host.home();
  std::string configHome = host.env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (!style.isAbs(configHome)) configHome = home.empty() ? "" : style.join(home, ".config");
  if (!configHome.empty()) roots.push_back(style.join({configHome, "Claude", kRootName}));
  if (!home.empty()) {
    // Both POSIX roots are listed unchecked; reading later treats a missing folder as empty.
    roots.push_back(style.join({home, "Library", "Application Support", "Claude", kRootName}));
  }
  return roots;
}

bool claudeDesktopHere(const Host& host) {
  const PathStyle style = host.style();
  const auto roots = claudeMetaRoots(host);
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return dirExists(style.toSlash(style.parent(root))); });
}

claudeAppState loadClaudeApp(const Host& host) {
  claudeAppState state;
  const PathStyle style = host.style();
  for (const std::string& root : claudeMetaRoots(host)) {
    for (const std::string& account : sortedNames(style, root)) {
      const std::string accountDir = style.join(root, account);
      for (const std::string& inner : sortedNames(style, accountDir)) {
        const std::string dir = style.join(accountDir, inner);
        // Names are read at root/account/inner/name, and Rel keeps "account/inner" joined by "/"
        // on every platform.
        for (const std::string& name : sortedNames(style, dir)) {
          if (text::hasPrefix(name, kDeletedPrefix)) {
            // The marker name minus "deleted_" is the id: "deleted_abc" marks "abc". Markers count
            // even when no record loads.
            state.deleted.insert(name.substr(kDeletedPrefix.size()));
            continue;
          }
          if (!text::hasPrefix(name, "local_") || !text::hasSuffix(name, ".json")) continue;
          auto record = readRecord(style, style.join(dir, name), account + "/" + inner);
          if (!record) continue;
          // A session recorded under several roots or accounts keeps the last one read, since
          // later records overwrite earlier ones.
          state.live.insert_or_assign(std::move(record->first), std::move(record->second));
          // Set only by a parsed record, so a folder holding nothing but markers leaves hasApp
          // false.
          state.hasApp = true;
        }
      }
    }
  }
  return state;
}

bool claudeAppState::removed(std::string_view id) const {
  if (deleted.find(id) != deleted.end()) return true;
  // With hasApp false only a marker removes a session; an unlisted id is not taken as removed.
  if (!hasApp) return false;
  const auto it = live.find(std::string(id));
  return it == live.end() || it->second.Archived;
}

claudeKeyParts claudeSplit(std::string_view key) {
  constexpr std::string_view prefix = "claude/projects/";
  if (!text::hasPrefix(key, prefix)) return {};
  key.remove_prefix(prefix.size());
  const auto slash = key.find('/');
  // "claude/projects/p" gives project "p" and found false; "claude/projects/p/a.jsonl" gives "p",
  // "a.jsonl" and true.
  if (slash == std::string_view::npos) return {std::string(key), "", false};
  return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1)), true};
}

std::string claudeSessionOf(std::string_view key) {
  const claudeKeyParts parts = claudeSplit(key);
  if (!parts.found) return "";
  const std::string_view rest = parts.rest;
  // Only the first element after the project is examined: "<uuid>.jsonl" and "<uuid>/sub/x.jsonl"
  // both give the uuid.
  return std::string(sessionIdPrefix(rest.substr(0, rest.find('/'))));
}

std::size_t dropRemoved(FileMap& files, const claudeAppState& state) {
  std::unordered_set<std::string> dropped;
  for (auto it = files.begin(); it != files.end();) {
    std::string id = claudeSessionOf(it->first);
    if (!id.empty() && state.removed(id)) {
      dropped.insert(std::move(id));
      // erase returns the next iterator, so the loop advances without touching the erased entry.
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  // The set counts each session once, however many of its files were erased.
  return dropped.size();
}

}  // namespace core
