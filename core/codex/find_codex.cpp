/*
 * Searches for an executable named codex: findCodex tries each absolute folder of the host's
 * search path, then two fixed folders under home, and only then falls back to newestNvmCodex,
 * which scans every node version under nvm. Each candidate must pass isExecutableFile, which
 * follows links and needs a regular file that the current process may run.
 */
#include "core/codex/find_codex.h"

#include <unistd.h>

#include <vector>

#include "core/base/walk.h"

namespace core {

namespace {

constexpr std::string_view kProgram = "codex";

bool isExecutableFile(const std::string& path) {
  const auto entry = statEntry(path, /*followLinks=*/true);
  return entry && entry->type == EntryType::file && ::access(path.c_str(), X_OK) == 0;
}

// The newest home/.nvm/versions/node/<version>/bin/codex; empty when there is none.
std::string newestNvmCodex(const Host& host) {
  const PathStyle style = host.style();
  const std::string versions = style.join({host.home(), ".nvm", "versions", "node"});
  const auto names = listFolder(versions);
  if (!names) return "";
  std::string best;
  std::int64_t bestTime = 0;
  for (const std::string& version : *names) {
    const std::string path = style.join({versions, version, "bin", kProgram});
    if (!isExecutableFile(path)) continue;
    const auto entry = statEntry(path, /*followLinks=*/true);
    if (!entry) continue;
    // best.empty() takes the first match even when its mtime is 0 or below; the strict ">" then
    // keeps the earlier-listed path when two times are equal.
    if (best.empty() || entry->mtime > bestTime) {
      best = path;
      bestTime = entry->mtime;
    }
  }
  return best;
}

}  // namespace

std::string findCodex(const Host& host) {
  const PathStyle style = host.style();
  for (const std::string& dir : host.searchPath()) {
    if (!style.isAbs(dir)) continue;
    const std::string path = style.join(dir, kProgram);
    if (isExecutableFile(path)) return path;
  }
  // The remaining folders all lie under home, so with no home known the search ends empty.
  if (host.home().empty()) return "";
  for (const char* dir : {".local/bin", ".npm-global/bin"}) {
    const std::string path = style.join({host.home(), style.fromSlash(dir), kProgram});
    if (isExecutableFile(path)) return path;
  }
  return newestNvmCodex(host);
}

}  // namespace core
