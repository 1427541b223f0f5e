#include "core/jobs/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/claude/projects.h"
#include "core/codex/session_index.h"
#include "core/codex/sidebar.h"
#include "core/jobs/outputs.h"
#include "core/pack/manifest.h"
#include "core/pack/pack_stream.h"
#include "core/pack/zip_writer.h"
#include "core/stores/packable.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

using idSet = std::set<std::string, std::less<>>;

// What was left out after gathering, and why.
struct leftOut {
  std::int64_t packs = 0;       // packs this program wrote
  std::int64_t unreadable = 0;  // files that cannot be opened
  outputTotals outputs;         // of those, outputs
};

// Everything gathered for one pack before any byte is written.
struct gathered {
  FileMap files;
  std::map<std::string, std::string> memory;           // entries that are not files of their own
  idSet exported;                                      // conversations whose own folders go along
  std::unordered_map<std::string, std::string> cwdOf;  // conversation id -> working directory
  std::vector<std::string> dirs;                       // feeds the workspace collection
  packInfo info;
  outputTotals outputs;  // the outputs found, before any was left out
  leftOut dropped;
};

void recordCwd(gathered& g, const std::string& id, const std::string& cwd) {
  if (cwd.empty()) return;
  g.dirs.push_back(cwd);
  g.cwdOf[id] = cwd;
}

// A top-level transcript: claude/projects/<folder>/<file>.jsonl.
bool claudeTranscript(std::string_view key, claudeKeyParts& parts) {
  parts = claudeSplit(key);
  return parts.found && !parts.project.empty() && parts.rest.find('/') == std::string::npos &&
         text::hasSuffix(parts.rest, ".jsonl");
}

void gatherClaude(gathered& g, const idSet* picked, const Host& host) {
  const claudeAppState state = loadClaudeApp(host);
  g.info.Removed = static_cast<std::int64_t>(dropRemoved(g.files, state));
  if (picked) selectClaude(g.files, *picked);
  const claudeCwds cwds = claudeProjectCwds(g.files, state);
  g.info.Cwds = cwds.projects;
  g.info.SessionCwds = cwds.sessions;
  const PathStyle style = host.style();
  for (const auto& [key, file] : g.files) {
    claudeKeyParts parts;
    if (!claudeTranscript(key, parts)) continue;
    const auto meta = state.live.find(parts.rest.substr(0, parts.rest.size() - 6));
    if (meta == state.live.end() || meta->second.File.empty()) continue;
    if (auto record = readFile(meta->second.File, kDesktopRecordLimit)) {
      g.memory["claude/app-sessions/" + meta->second.Rel + "/" + style.base(meta->second.File)] =
          std::move(*record);
    }
  }
  for (const auto& [key, file] : g.files) {
    const std::string id = sessionID(kClaude, key);
    if (id.empty()) continue;
    g.exported.insert(id);
    const auto meta = state.live.find(id);
    const auto own = cwds.sessions.find(id);
    if (meta != state.live.end() && !meta->second.Cwd.empty()) {
      recordCwd(g, id, meta->second.Cwd);
    } else if (own != cwds.sessions.end()) {
      recordCwd(g, id, own->second);
    }
  }
  for (const auto& [project, cwd] : cwds.projects) g.dirs.push_back(cwd);
}

void gatherCodex(gathered& g, const idSet* picked, const Paths& paths, const Host& host) {
  auto view = codexSidebar(paths.CodexDir, host);
  if (view && picked) {
    for (auto it = view->shown.begin(); it != view->shown.end();) {
      const auto parent = view->parents.find(*it);
      const bool keep =
          picked->count(*it) || (parent != view->parents.end() && picked->count(parent->second));
      if (!keep) view->places.erase(*it);
      it = keep ? std::next(it) : view->shown.erase(it);
    }
  }
  // The threads that travel: those the sidebar shows; when it cannot be read, exactly the
  // picked ones (a user who picked two must never ship the whole store), or every thread of
  // the store when none were picked.
  std::optional<std::unordered_set<std::string>> travel;
  if (view) {
    travel = view->shown;
  } else if (picked) {
    travel.emplace(picked->begin(), picked->end());
  }
  if (travel) {
    for (auto it = g.files.begin(); it != g.files.end();) {
      const std::string id = sessionID(kCodex, it->first);
      it = !id.empty() && !travel->count(id) ? g.files.erase(it) : std::next(it);
    }
    g.exported.insert(travel->begin(), travel->end());
  }
  if (view) {
    g.info.Removed = view->hidden;
    g.info.CodexPlaces = std::map<std::string, codexPlace>(view->places.begin(), view->places.end());
    for (const std::string& id : view->shown) {
      const auto cwd = view->cwds.find(id);
      if (cwd != view->cwds.end()) recordCwd(g, id, cwd->second);
    }
  }
  if (auto index = readFile(host.style().join(paths.CodexDir, "session_index.jsonl"))) {
    g.memory["codex/session_index.jsonl"] = travel ? filterIndex(*index, *travel) : std::move(*index);
  }
}

// A Claude sub-agent transcript: claude/projects/<folder>/<session>/subagents/<file>.jsonl.
bool claudeSubagentTranscript(std::string_view key, std::string_view session) {
  const claudeKeyParts parts = claudeSplit(key);
  const std::string folder = std::string(session) + "/subagents/";
  return text::hasPrefix(parts.rest, folder) && text::hasSuffix(parts.rest, ".jsonl") &&
         parts.rest.find('/', folder.size()) == std::string::npos;
}

// Each transcript's local path with the working directory of its conversation; a Claude
// conversation's sub-agents write files too, so their transcripts are searched as well.
transcriptList transcriptsOf(const gathered& g, std::string_view app) {
  transcriptList list;
  for (const auto& [key, file] : g.files) {
    std::string id = sessionID(app, key);
    if (id.empty() && app == kClaude) {
      id = claudeSessionOf(key);
      if (!id.empty() && !claudeSubagentTranscript(key, id)) id.clear();
    }
    if (id.empty() || file.abs.empty()) continue;
    std::string cwd;
    if (const auto it = g.cwdOf.find(id); it != g.cwdOf.end()) {
      cwd = it->second;
    } else if (app == kClaude) {
      const auto project = g.info.Cwds.find(claudeSplit(key).project);
      if (project != g.info.Cwds.end()) cwd = project->second;
    }
    list[file.abs] = cwd;
  }
  return list;
}

// The file's identity when it exists (links followed).
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// A pack this program wrote: the destination itself (the pack this run replaces), a temporary
// pack, or a pack under one of the default names lying in a workspace. A pack inside the next
// pack would grow the pack with every export.
bool ownPack(const std::string& name, const localFile& file, const std::string& dest,
             const std::optional<std::pair<dev_t, ino_t>>& destId) {
  if (file.abs.empty()) return false;
  if (text::hasSuffix(name, kTempSuffix)) return true;
  const PathStyle local = PathStyle::posix();
  const std::string base = local.base(file.abs);
  if (text::hasPrefix(name, "workspace/") && isDefaultExportName(base)) return true;
  return destId && base == local.base(dest) && fileIdentity(file.abs) == destId;
}

// The reason a file cannot be read, when it cannot be opened. A file gone since it was listed
// is not one: its entry stays, empty, as for any file that vanishes before it is written.
std::optional<Error> openError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT) return std::nullopt;
  return Error::fromErrno("open", path, errno);
}

// Leaves out this program's own packs and the files that cannot be opened (which would go
// into the pack as empty entries), telling the request of each unreadable one. A Codex thread
// whose rollout was left out loses its place in the sidebar of the pack as well.
leftOut leaveOut(gathered& g, const exportRequest& r, std::string_view app) {
  leftOut out;
  const auto destId = fileIdentity(r.dest);
  std::unordered_set<std::string> lostThreads;
  for (auto it = g.files.begin(); it != g.files.end();) {
    const auto& [name, file] = *it;
    const bool pack = ownPack(name, file, r.dest, destId);
    std::optional<Error> unreadable;
    if (!pack && !file.abs.empty() && name.back() != '/') unreadable = openError(file.abs);
    if (!pack && !unreadable) {
      ++it;
      continue;
    }
    if (pack && !text::hasSuffix(name, kTempSuffix)) ++out.packs;
    if (unreadable) {
      ++out.unreadable;
      if (r.unreadable) r.unreadable(file.abs, *unreadable);
      if (app == kCodex) lostThreads.insert(sessionID(app, name));
    }
    if (text::hasPrefix(name, "external/")) {
      out.outputs.count += 1;
      out.outputs.bytes += file.size;
    }
    it = g.files.erase(it);
  }
  for (const std::string& id : lostThreads) g.info.CodexPlaces.erase(id);
  return out;
}

// The entries in ascending byte order of name, with the manifest's counts.
std::vector<packEntry> sortedEntries(gathered& g, std::string_view app) {
  std::vector<packEntry> entries;
  entries.reserve(g.files.size());
  std::unordered_set<std::string> ids;
  for (auto& [name, file] : g.files) {
    packEntry e{name, file, {}};
    if (const auto mem = g.memory.find(name); mem != g.memory.end()) e.memory = std::move(mem->second);
    std::string id = sessionID(app, name);
    if (!id.empty()) ids.insert(std::move(id));
    g.info.Bytes += file.size;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const packEntry& a, const packEntry& b) { return a.name < b.name; });
  g.info.Sessions = static_cast<std::int64_t>(ids.size());
  g.info.Files = static_cast<std::int64_t>(entries.size());
  return entries;
}

// Writes the pack beside the destination and renames it into place; the temporary file is
// removed on every failure, so the destination is touched only by the final rename.
Status writePack(const std::string& dest, const packInfo& info, const std::vector<packEntry>& entries,
                 const exportRequest& r, const Host& host) {
  // A temporary file of its own, so that two exports to one destination never write into
  // each other's: the last one complete wins the rename.
  auto temp = createTempBeside(dest);
  if (!temp) return unexpected(temp.error());
  const std::string tmp = temp->path;
  std::unique_ptr<ZipWriter> writer = ZipWriter::adopt(temp->fd, tmp, host);
  const auto fail = [&](const Error& e) {
    writer.reset();
    std::remove(tmp.c_str());
    return unexpected(e);
  };
  ZipEntryHeader manifest;
  manifest.name = std::string(kManifestName);
  manifest.method = ZipMethod::deflate;
  if (Status s = writer->addBytes(manifest, encodePackInfo(info)); !s) return fail(s.error());
  progressWriter progress(info.Bytes, r.progress, host);
  packStreamOptions options;
  options.cancel = r.cancel;
  if (Status s = writePackEntries(*writer, entries, progress, options); !s) return fail(s.error());
  if (Status s = writer->close(); !s) return fail(s.error());
  if (std::rename(tmp.c_str(), dest.c_str()) != 0) return fail(Error::fromErrno("rename", tmp, errno));
  return {};
}

}  // namespace

void selectClaude(FileMap& files, const idSet& picked) {
  std::set<std::string, std::less<>> projects;
  for (const auto& [key, file] : files) {
    const std::string session = claudeSessionOf(key);
    if (!session.empty() && picked.count(session)) projects.insert(claudeSplit(key).project);
  }
  for (auto it = files.begin(); it != files.end();) {
    const std::string& key = it->first;
    bool keep = true;
    if (text::hasPrefix(key, "claude/projects/")) {
      const std::string session = claudeSessionOf(key);
      keep = session.empty() ? projects.count(claudeSplit(key).project) > 0 : picked.count(session) > 0;
    }
    it = keep ? std::next(it) : files.erase(it);
  }
}

namespace {

// Everything the export of r packs, with nothing written; each workspace folder is walked by walk.
Result<gathered> gather(const exportRequest& r, const Host& host, const treeWalker& walk) {
  const Config cfg = r.paths.config(r.app, host);
  auto scanned = newMapper(cfg, host.style()).scan();
  if (!scanned) return unexpected(scanned.error());

  gathered g;
  g.files = std::move(*scanned);
  dropUnpackable(g.files);
  std::optional<idSet> picked;
  if (r.ids) picked.emplace(r.ids->begin(), r.ids->end());
  g.info.Version = kPackVersion;
  g.info.App = r.app;
  g.info.Machine = cfg.Machine;
  const std::int64_t now = host.nowNanos();
  g.info.Created = rfc3339(host, now);
  g.info.Home = host.home();

  if (r.app == kClaude) {
    gatherClaude(g, picked ? &*picked : nullptr, host);
  } else {
    gatherCodex(g, picked ? &*picked : nullptr, r.paths, host);
  }
  for (const auto& [name, bytes] : g.memory)
    g.files[name] = localFile{"", static_cast<std::int64_t>(bytes.size()), now};
  if (isCanceled(r.cancel)) return unexpected(canceledError());

  const collectedWorkspaces ws = collectWorkspaces(host, g.dirs, r.paths);
  std::vector<std::string> packed;
  for (const std::string& dir : ws.workspaces) {
    const auto key = workspaceKey(host, dir);
    if (!key) continue;
    // A working folder moved elsewhere and left as a link is followed; links inside never are.
    // A folder of which nothing could be walked is not reported as carried.
    const bool walked = walk(dir, g.files, *key + "/", r.cancel);
    if (isCanceled(r.cancel)) return unexpected(canceledError());
    if (!walked) continue;
    g.info.Workspaces.push_back(dir);
    packed.push_back(dir);
  }
  g.info.SkippedFolders = ws.skipped;
  addConversationFiles(host, g.files, r.app, r.paths, g.exported, r.cancel);
  g.outputs = addOutputs(host, g.files, r.app, transcriptsOf(g, r.app), packed, r.paths, r.cancel);
  if (isCanceled(r.cancel)) return unexpected(canceledError());
  g.dropped = leaveOut(g, r, r.app);
  return g;
}

}  // namespace

bool walkWorkspace(const std::string& dir, FileMap& files, std::string_view prefix, const CancelToken* cancel,
                   std::int64_t* skippedDeps) {
  return addTree(dir, files, prefix, cancel, WalkRoot::followLink, skippedDeps);
}

Result<std::int64_t> ExportBytes(const exportRequest& r, const Host& host, const treeWalker& walk) {
  Result<gathered> g = gather(r, host, walk);
  if (!g) return unexpected(g.error());
  std::int64_t bytes = 0;
  for (const auto& [name, file] : g->files) bytes += file.size;
  return bytes;
}

Result<JobResult> Export(const exportRequest& r, const Host& host) {
  std::int64_t skippedDeps = 0;
  const treeWalker walk = [&skippedDeps](const std::string& dir, FileMap& files, std::string_view prefix,
                                         const CancelToken* cancel) {
    return walkWorkspace(dir, files, prefix, cancel, &skippedDeps);
  };
  Result<gathered> gathering = gather(r, host, walk);
  if (!gathering) return unexpected(gathering.error());
  gathered& g = *gathering;
  if (g.files.empty()) {
    return unexpected(
        Error(sayf("没有找到聊天记录（{}）", r.app == kClaude ? r.paths.ClaudeDir : r.paths.CodexDir),
              ErrorKind::not_found));
  }
  const std::vector<packEntry> entries = sortedEntries(g, r.app);
  if (Status s = writePack(r.dest, g.info, entries, r, host); !s) return unexpected(s.error());

  JobResult result;
  result.Path = r.dest;
  result.Sessions =
      g.info.CodexPlaces.empty() ? g.info.Sessions : static_cast<std::int64_t>(g.info.CodexPlaces.size());
  result.Files = g.info.Files;
  struct stat st {};
  if (::stat(r.dest.c_str(), &st) == 0) result.Bytes = st.st_size;
  result.Removed = g.info.Removed;
  result.Folders = static_cast<std::int64_t>(g.info.Workspaces.size());
  result.SkippedFolders = g.info.SkippedFolders;
  result.Outputs = g.outputs.count - g.dropped.outputs.count;
  result.OutputBytes = g.outputs.bytes - g.dropped.outputs.bytes;
  result.SkippedPacks = g.dropped.packs;
  result.Unreadable = g.dropped.unreadable;
  result.SkippedDeps = skippedDeps;
  return result;
}

}  // namespace core
