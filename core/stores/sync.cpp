#include "core/stores/sync.h"

#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/walk.h"

namespace core {

mapper newMapper(const Config& cfg, PathStyle style) {
  mapper m{{}, style};
  if (cfg.SyncClaude) m.srcs.push_back({"claude/projects", style.join(cfg.ClaudeDir, "projects")});
  if (cfg.SyncCodex) {
    m.srcs.push_back({"codex/sessions", style.join(cfg.CodexDir, "sessions")});
    m.srcs.push_back({"codex/archived_sessions", style.join(cfg.CodexDir, "archived_sessions")});
  }
  return m;
}

Result<FileMap> mapper::scan() const {
  FileMap files;
  std::optional<Error> failure;
  for (const source& src : srcs) {
    const auto visit = [&](const WalkEntry& e) {
      if (e.error) {
        // A file too deep to be opened by its path is no file of the store for anyone; it
        // must not make the rest unreadable.
        if (e.error->is(ErrorKind::not_found) || e.error->is(ErrorKind::name_too_long)) return WalkStep::next;
        failure = e.error;
        return WalkStep::stop;
      }
      if (e.type == EntryType::folder) return WalkStep::next;
      if (text::hasSuffix(e.path, kTempSuffix) || e.rel.empty()) return WalkStep::next;
      // Links are files too: their own size and time are recorded, they are never followed.
      files[src.prefix + "/" + e.rel] = localFile{e.path, e.size, e.mtime};
      return WalkStep::next;
    };
    // A store folder moved to another disk and left as a link is still the store.
    walkTree(src.dir, visit, WalkRoot::followLink);
    if (failure) return unexpected(*failure);
  }
  return files;
}

std::optional<std::string> mapper::localPath(std::string_view key) const {
  for (const source& src : srcs) {
    const std::string prefix = src.prefix + "/";
    if (!text::hasPrefix(key, prefix)) continue;
    return style.join(src.dir, style.fromSlash(key.substr(prefix.size())));
  }
  return std::nullopt;
}

namespace {

std::string_view lastElement(std::string_view key) {
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  if (key.empty()) return "/";
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

void cutSuffix(std::string_view& s, std::string_view suffix) {
  if (text::hasSuffix(s, suffix)) s.remove_suffix(suffix.size());
}

}  // namespace

std::string sessionID(std::string_view app, std::string_view key) {
  std::string_view last = key.empty() ? std::string_view(".") : lastElement(key);
  if (!text::hasPrefix(key, "claude/projects/") && !text::hasPrefix(key, "codex/sessions/") &&
      !text::hasPrefix(key, "codex/archived_sessions/")) {
    return "";
  }
  if (app == kClaude) {
    std::size_t slashes = 0;
    for (char c : key) slashes += c == '/';
    if (slashes != 3 || !text::hasSuffix(last, ".jsonl")) return "";
    last.remove_suffix(6);
    return std::string(last);
  }
  cutSuffix(last, ".zst");
  cutSuffix(last, ".jsonl");
  if (!text::hasPrefix(last, "rollout-") || last.size() < 64) return "";
  return std::string(last.substr(28, 36));
}

std::string codexBase(std::string_view key) {
  if (!text::hasPrefix(key, "codex/")) return "";
  std::string_view last = lastElement(key);
  cutSuffix(last, ".zst");
  return std::string(last);
}

}  // namespace core
