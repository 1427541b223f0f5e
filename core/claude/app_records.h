// The Claude desktop application's own records of the conversations it lists in its Code
// mode: one small JSON file per conversation ("local_*.json") and "deleted_" markers, kept
// two folder levels below each "claude-code-sessions" root. Read into claudeAppState, they
// tell which transcripts the app still shows; nothing here ever fails loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/host.h"
#include "core/stores/sync.h"

namespace core {

// What one "local_*.json" record says about a conversation.
struct claudeSessionMeta {
  std::string Cwd;
  bool Archived = false;
  std::string File;  // full path of the record
  std::string Rel;   // "account/inner": its folder below the root
  std::string Title;
  std::int64_t Updated = 0;  // last activity, milliseconds since the Unix epoch
};

// What the desktop app knows, built per operation.
struct claudeAppState {
  bool hasApp = false;                                      // at least one record was loaded
  std::unordered_map<std::string, claudeSessionMeta> live;  // by "cliSessionId"
  std::set<std::string, std::less<>> deleted;               // names of the "deleted_" markers

  // Whether the conversation is gone from the app's list: deleted there, or, once the app
  // keeps any record at all, archived or not listed.
  bool removed(std::string_view id) const;
};

// The "claude-code-sessions" folders, in reading order, in the host's path style.
// Windows: %APPDATA%\Claude\..., then %LOCALAPPDATA%\Claude-Data\*\... and the Store
// install's %LOCALAPPDATA%\Packages\Claude_*\LocalCache\Roaming\Claude\... where present.
// POSIX: $XDG_CONFIG_HOME/Claude/... (default ~/.config) and ~/Library/Application
// Support/Claude/...; the desktop app keeps them there on Linux and macOS respectively.
std::vector<std::string> claudeMetaRoots(const Host& host);

// Whether the desktop application keeps its records on this computer: the folder of at least
// one metadata root exists (the application made it on its first start). Without it nothing
// lists conversations through records.
bool claudeDesktopHere(const Host& host);

// Every record and marker below the roots; unreadable or malformed records count as absent.
claudeAppState loadClaudeApp(const Host& host);

// A claude/projects key taken apart: the project folder and what follows its "/".
struct claudeKeyParts {
  std::string project;  // the whole remainder when there is no further "/"
  std::string rest;
  bool found = false;  // whether that "/" was there
};
// Any key outside claude/projects gives empty parts and found false.
claudeKeyParts claudeSplit(std::string_view key);

// The session a claude/projects key belongs to: the lowercase UUID that begins the first
// element below the project folder (the transcript or the session's own folder); else empty.
std::string claudeSessionOf(std::string_view key);

// Removes the files of every removed conversation from files; returns how many distinct
// conversations went. Keys without a session are kept.
std::size_t dropRemoved(FileMap& files, const claudeAppState& state);

}  // namespace core
