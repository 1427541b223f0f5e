#include "core/jobs/catalogue.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/base/broad.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/claude/projects.h"
#include "core/claude/titles.h"
#include "core/codex/sidebar.h"
#include "core/stores/packable.h"
#include "core/stores/sync.h"

namespace core {

Json toJson(const Stats& s) {
  return Json{
      {"found", s.Found}, {"dir", s.Dir}, {"sessions", s.Sessions}, {"files", s.Files}, {"bytes", s.Bytes}};
}

Json toJson(const Conversation& c) {
  return Json{{"id", c.ID},       {"title", c.Title},   {"mode", c.Mode},
              {"group", c.Group}, {"folder", c.Folder}, {"updated", c.Updated}};
}

Json toJson(const std::vector<Conversation>& list) {
  Json out = Json::array();
  for (const Conversation& c : list) out.push_back(toJson(c));
  return out;
}

namespace {

// Drops from files every session file of a thread the sidebar does not show; files without a
// thread id (stray files in the session folders) stay.
void keepShownThreads(FileMap& files, const sidebarView& view) {
  for (auto it = files.begin(); it != files.end();) {
    const std::string id = sessionID(kCodex, it->first);
    it = !id.empty() && !view.shown.count(id) ? files.erase(it) : std::next(it);
  }
}

std::set<std::string> sessionIds(std::string_view app, const FileMap& files) {
  std::set<std::string> ids;
  for (const auto& [key, file] : files) {
    std::string id = sessionID(app, key);
    if (!id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

// The files of app's store as an export would find them: scanned, without what no pack can
// hold and, for Claude, without the conversations the desktop app removed. The Claude desktop
// app's state comes back through state when asked for.
Result<FileMap> storeFiles(std::string_view app, const Paths& paths, const Host& host,
                           claudeAppState* state = nullptr) {
  auto files = newMapper(paths.config(app, host), host.style()).scan();
  if (!files) return files;
  dropUnpackable(*files);
  if (app == kClaude) {
    claudeAppState loaded = loadClaudeApp(host);
    dropRemoved(*files, loaded);
    if (state) *state = std::move(loaded);
  }
  return files;
}

// Why the Codex sidebar is missing, as the user reads it: what was made of the store instead.
std::string sidebarNote(const Error& why, std::string_view instead) {
  return sayf("读不了 Codex 侧边栏的状态（{}），{}", why.message(), instead);
}

// A leading "\\?\" removed, a title filled in, newest first.
std::vector<Conversation> finish(std::vector<Conversation> list, const PathStyle& style) {
  for (Conversation& c : list) {
    if (c.Folder.size() >= 4) c.Folder = style.stripLongPrefix(c.Folder);
    if (c.Title.empty()) c.Title = kUntitled;
  }
  std::sort(list.begin(), list.end(),
            [](const Conversation& a, const Conversation& b) { return a.Updated > b.Updated; });
  return list;
}

std::vector<Conversation> codexConversations(const sidebarView& view) {
  std::vector<Conversation> list;
  list.reserve(view.places.size());
  const auto find = [](const auto& table, const std::string& id, auto fallback) {
    const auto it = table.find(id);
    return it == table.end() ? fallback : it->second;
  };
  for (const auto& [id, place] : view.places) {
    Conversation c;
    c.ID = id;
    c.Title = oneLine(find(view.titles, id, std::string()));
    c.Mode = find(view.workMode, id, false) ? "Work" : "Codex";
    c.Folder = find(view.cwds, id, std::string());
    c.Updated = find(view.recent, id, std::int64_t{0});
    c.Group = place.Kind == "project" && !place.Project.empty() ? place.Project : std::string(kNoProject);
    list.push_back(std::move(c));
  }
  return list;
}

// The group of a Claude conversation: the last element of its folder, or no project for an
// unknown, broad or scratch folder.
std::string claudeGroup(const Host& host, const std::string& folder) {
  const PathStyle style = host.style();
  const std::string scratch = std::string(1, style.separator()) + "scratch-workspaces" + style.separator();
  if (folder.empty() || broadFolder(host, folder) ||
      text::lowerCase(folder).find(scratch) != std::string::npos) {
    return std::string(kNoProject);
  }
  return style.base(folder);
}

Result<std::vector<Conversation>> claudeConversations(const Paths& paths, const Host& host,
                                                      const CancelToken* cancel) {
  claudeAppState state;
  auto files = storeFiles(kClaude, paths, host, &state);
  if (!files) return unexpected(files.error());
  const claudeCwds cwds = claudeProjectCwds(*files, state);

  // One transcript per session: the same session may sit in two project folders, the larger wins.
  std::unordered_map<std::string, const std::pair<const std::string, localFile>*> kept;
  for (const auto& entry : *files) {
    const std::string id = sessionID(kClaude, entry.first);
    if (id.empty()) continue;
    auto [it, inserted] = kept.try_emplace(id, &entry);
    if (!inserted && entry.second.size > it->second->second.size) it->second = &entry;
  }

  std::vector<Conversation> list;
  list.reserve(kept.size());
  for (const auto& [id, entry] : kept) {
    // Titles may read thousands of lines per conversation: the place to notice a stop.
    if (isCanceled(cancel)) return unexpected(canceledError());
    const auto& [key, file] = *entry;
    Conversation c;
    c.ID = id;
    c.Mode = "Code";
    c.Folder = cwds.of(claudeSplit(key).project, id);
    c.Updated = file.mtime / 1000000;
    if (const auto meta = state.live.find(id); meta != state.live.end()) {
      c.Title = meta->second.Title;
      c.Updated = std::max(c.Updated, meta->second.Updated);
      if (!meta->second.Cwd.empty()) c.Folder = meta->second.Cwd;
    }
    if (c.Title.empty()) c.Title = claudeTranscriptTitle(file.abs);
    c.Title = oneLine(c.Title);
    c.Group = claudeGroup(host, c.Folder);
    list.push_back(std::move(c));
  }
  return list;
}

}  // namespace

Stats GetStats(std::string_view app, const Paths& paths, const Host& host, const CancelToken* cancel) {
  Stats s;
  s.Dir = paths.root(app == kClaude ? kClaude : kCodex);
  if (!dirExists(s.Dir)) return s;
  s.Found = true;
  auto files = storeFiles(app, paths, host);
  if (!files || isCanceled(cancel)) return s;
  bool counted = false;
  if (app != kClaude) {
    const auto view = codexSidebar(paths.CodexDir, host, cancel);
    if (view) {
      keepShownThreads(*files, *view);
      s.Sessions = static_cast<std::int64_t>(view->places.size());
      counted = true;
    } else if (!view.error().is(ErrorKind::canceled)) {
      s.Note = sidebarNote(view.error(), say("对话数按会话文件计"));
    }
  }
  for (const auto& [key, file] : *files) {
    ++s.Files;
    s.Bytes += file.size;
  }
  if (!counted) s.Sessions = static_cast<std::int64_t>(sessionIds(app, *files).size());
  return s;
}

Result<std::vector<Conversation>> ListConversations(std::string_view app, const Paths& paths,
                                                    const Host& host, const CancelToken* cancel,
                                                    std::string* note) {
  if (app == kCodex) {
    // No store at all needs no explanation.
    if (!dirExists(paths.CodexDir)) return std::vector<Conversation>{};
    const auto view = codexSidebar(paths.CodexDir, host, cancel);
    if (view) return finish(codexConversations(*view), host.style());
    if (view.error().is(ErrorKind::canceled)) return unexpected(view.error());
    if (note) *note = sidebarNote(view.error(), say("列不出对话；导出时会带上所有会话文件"));
    return std::vector<Conversation>{};
  }
  auto list = claudeConversations(paths, host, cancel);
  if (!list) return list;
  return finish(std::move(*list), host.style());
}

Result<std::set<std::string>> conversationIds(std::string_view app, const Paths& paths, const Host& host,
                                              const CancelToken* cancel) {
  if (app == kClaude) {
    auto files = storeFiles(kClaude, paths, host);
    if (!files) return unexpected(files.error());
    return sessionIds(kClaude, *files);
  }
  if (!dirExists(paths.CodexDir)) return std::set<std::string>{};
  const auto view = codexSidebar(paths.CodexDir, host, cancel);
  if (view) return std::set<std::string>(view->shown.begin(), view->shown.end());
  if (view.error().is(ErrorKind::canceled)) return unexpected(view.error());
  auto files = storeFiles(kCodex, paths, host);
  if (!files) return unexpected(files.error());
  return sessionIds(kCodex, *files);
}

}  // namespace core
