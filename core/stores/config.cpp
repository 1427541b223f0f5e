/*
 * Builds the two store roots from the environment or home folder, and the per-operation options
 * from them.
 */
#include "core/stores/config.h"

namespace core {

Config Paths::config(std::string_view app, const Host& host) const {
  Config c;
  c.Machine = host.hostName();
  c.ClaudeDir = ClaudeDir;
  c.CodexDir = CodexDir;
  // Names are compared exactly, so any other app name leaves both flags false.
  c.SyncClaude = app == kClaude;
  c.SyncCodex = app == kCodex;
  return c;
}

Paths DefaultPaths(const Host& host) {
  const PathStyle style = host.style();
  const std::string home = host.home();
  Paths p;
  p.ClaudeDir = host.env("CLAUDE_CONFIG_DIR");
  // A variable that is set but empty counts as unset.
  if (p.ClaudeDir.empty()) p.ClaudeDir = style.join(home, ".claude");
  p.CodexDir = host.env("CODEX_HOME");
  if (p.CodexDir.empty()) p.CodexDir = style.join(home, ".codex");
  return p;
}

}  // namespace core
