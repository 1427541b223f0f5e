// Where the two stores live, and the options record built afresh for every operation.
#pragma once

#include <string>
#include <string_view>

#include "core/base/host.h"

namespace core {

inline constexpr std::string_view kClaude = "claude";
inline constexpr std::string_view kCodex = "codex";

// The per-operation options: host name, the two store roots, and which app takes part.
struct Config {
  std::string Machine;
  std::string ClaudeDir;
  std::string CodexDir;
  bool SyncClaude = false;
  bool SyncCodex = false;
};

// The two store roots, fixed at program start.
struct Paths {
  std::string ClaudeDir;
  std::string CodexDir;

  // Options for one operation on app (exactly "claude" or "codex"); the host name is read now.
  Config config(std::string_view app, const Host& host) const;
  // The store root of app: ClaudeDir for "claude", CodexDir otherwise.
  const std::string& root(std::string_view app) const { return app == kClaude ? ClaudeDir : CodexDir; }
};

// CLAUDE_CONFIG_DIR, else home/.claude; CODEX_HOME, else home/.codex. Nothing is checked.
Paths DefaultPaths(const Host& host);

}  // namespace core
