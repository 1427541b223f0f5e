#include "core/jobs/import.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/anchored_dir.h"
#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/claude/app_records.h"
#include "core/claude/app_records_write.h"
#include "core/claude/cleanup.h"
#include "core/codex/reindex.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"
#include "core/codex/sidebar_register.h"
#include "core/jobs/extract.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/plan.h"
#include "core/jobs/stager.h"
#include "core/pack/entry_mode.h"
#include "core/pack/manifest.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

// Everything one import holds while it runs.
class importRun {
 public:
  importRun(const importRequest& req, const Host& host, openedPack& pack, bool targetCreated)
      : req_(req),
        targetCreated_(targetCreated),
        host_(host),
        style_(host.style()),
        pack_(pack),
        now_(host.nowNanos()),
        journal_(backupDirFor(host, req.paths.root(req.app), now_),
                 {req.app, req.pack, req.target, rfc3339(host, now_)}),
        stager_(journal_, written_),
        progress_(pack.accepted.total, req.progress, host),
        mapper_(newMapper(req.paths.config(req.app, host), host.style())) {}

  Result<JobResult> run();

 private:
  Status prepare();
  Status handle(const ZipEntry& e);
  Status putExtra(const ZipEntry& e, const std::string& dest, std::optional<std::int64_t> mtime);
  Status putTranscript(const ZipEntry& e);
  Status recreateFolders();
  void listInApps();
  void recordIndexChange();
  Status recordWritten(const std::string& path, Json fields = Json::object(),
                       std::string_view op = "written");
  Status finish();
  Status saveMap();
  Status backupWhole(const std::string& path);
  Result<anchoredPlace> placeAt(const std::string& dest);
  Status recordCreated();
  Status recordRelocated();
  std::optional<std::int64_t> timeFor(const ZipEntry& e) const;
  Status stop(Error e);

  const importRequest& req_;
  bool targetCreated_;
  const Host& host_;
  PathStyle style_;
  openedPack& pack_;
  std::int64_t now_;
  importJournal journal_;
  syncList written_;
  fileStager stager_;
  progressWriter progress_;
  std::optional<importPlan> plan_;
  mapper mapper_;
  FileMap local_;
  std::unordered_set<std::string> localCodex_;
  std::unordered_map<std::string, const ZipEntry*> chosen_;
  std::unordered_map<std::string, std::int64_t> repairable_;
  std::vector<journalView> unfinished_;
  std::map<std::string, anchoredDirs> roots_;
  std::vector<std::string> created_;
  std::set<std::string, std::less<>> ids_, removed_;
  std::unordered_set<std::string> changedThreads_;
  std::int64_t cleanupDays_ = kClaudeCleanupDays;
  bool mapJournaled_ = false;
  std::optional<std::string> indexBefore_;
  std::size_t relocatedRecorded_ = 0;
  JobResult result_;
};

Result<JobResult> importRun::run() {
  if (Status s = prepare(); !s) return unexpected(s.error());
  for (const ZipEntry& e : pack_.accepted.entries) {
    if (isCanceled(req_.cancel)) return unexpected(stop(canceledError()).error());
    if (Status s = handle(e); !s) return unexpected(stop(s.error()).error());
  }
  if (Status s = stager_.flush(); !s) return unexpected(s.error());
  result_.Sessions = static_cast<std::int64_t>(ids_.size());
  result_.Removed = static_cast<std::int64_t>(removed_.size());
  if (Status s = recreateFolders(); !s) return unexpected(s.error());
  listInApps();
  recordIndexChange();
  if (Status s = finish(); !s) return unexpected(s.error());
  return result_;
}

// Steps before the first entry: plan (creating the new folders), save the map at once so that a
// re-run after a failure sends every folder to the same place, scan the store, and pick up what
// an interrupted import into the same target left.
Status importRun::prepare() {
  // Before this import's own journal exists.
  unfinished_ = unfinishedImports(style_, req_.paths.root(req_.app), req_.target);
  result_.Skipped = pack_.accepted.unsafe;
  plan_.emplace(planFor(host_, req_.app, req_.paths, pack_, req_.target, true));
  if (targetCreated_) created_.push_back(style_.clean(req_.target));
  if (Status s = recordRelocated(); !s) return s;
  if (Status s = saveMap(); !s) return s;

  local_ = std::move(pack_.local);
  roots_.emplace(style_.clean(req_.target), anchoredDirs(req_.target));
  for (const source& src : mapper_.srcs) roots_.emplace(style_.clean(src.dir), anchoredDirs(src.dir));
  for (const conversationDir& d : perConversationDirs(host_, req_.app, req_.paths)) {
    roots_.emplace(style_.clean(d.dir), anchoredDirs(d.dir));
  }
  for (const auto& [key, file] : local_) {
    if (std::string base = codexBase(key); !base.empty()) localCodex_.insert(std::move(base));
  }
  for (const ZipEntry& e : pack_.accepted.entries) {
    if (!text::hasPrefix(e.name, "claude/projects/")) continue;
    const ZipEntry*& best = chosen_[plan_->mapKey(e.name).key];
    if (!best || e.size > best->size) best = &e;
  }
  if (req_.app == kClaude) cleanupDays_ = claudeCleanupDays(style_, req_.paths.ClaudeDir);

  for (const journalView& view : unfinished_) {
    for (const Json& r : view.records) {
      const std::string op = *jsonString(r, "op");
      const std::string* path = jsonString(r, "path");
      if (!path) continue;
      if (op == "create" || op == "repair") repairable_[*path] = jsonInt(r, "size").value_or(0);
      // Temporary files of a run cut off between creating and renaming them.
      if (op == "temp" && text::hasSuffix(*path, kTempSuffix)) {
        struct stat st {};
        if (::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path->c_str());
      }
    }
  }
  return {};
}

Status importRun::stop(Error e) {
  (void)stager_.flush();
  return unexpected(std::move(e));
}

// Folders the relocator created since the last call: in planning, and for workspace entries whose
// folder was not decided then.
Status importRun::recordRelocated() {
  const auto& made = plan_->reloc.created();
  created_.insert(created_.end(), made.begin() + static_cast<std::ptrdiff_t>(relocatedRecorded_), made.end());
  relocatedRecorded_ = made.size();
  return recordCreated();
}

Status importRun::recordCreated() {
  for (const std::string& dir : created_) {
    if (Status s = journal_.record("dir", {{"path", dir}}); !s) return s;
  }
  created_.clear();
  return {};
}

// dest reached from the folder it must stay in: the target, or the store folder that holds it
// (the innermost, should one lie in another).
Result<anchoredPlace> importRun::placeAt(const std::string& dest) {
  anchoredDirs* within = nullptr;
  for (auto& [root, dirs] : roots_) {
    if (style_.inside(dest, root) && (!within || root.size() > within->root().size())) within = &dirs;
  }
  if (!within) return unexpected(Error(dest + "：不在导入该去的文件夹里", ErrorKind::invalid));
  auto place = within->place(dest, &created_);
  if (Status s = recordCreated(); !s) return unexpected(s.error());
  return place;
}

std::optional<std::int64_t> importRun::timeFor(const ZipEntry& e) const {
  // Claude Code deletes on start what is older than its clean-up period: such files keep the
  // time of the import instead of the pack's.
  if (e.mtime && text::hasPrefix(e.name, "claude/") && !keepsTime(*e.mtime, now_, cleanupDays_)) {
    return std::nullopt;
  }
  return e.mtime;
}

Status importRun::handle(const ZipEntry& e) {
  const auto size = static_cast<std::int64_t>(e.size);
  if (text::hasPrefix(e.name, "claude/app-sessions/")) {
    progress_.add(size);
    return {};
  }
  // Links and devices are never made.
  if (kindOf(e) == entryKind::special) {
    ++result_.Skipped;
    progress_.add(size);
    return {};
  }
  if (auto dest = extraTarget(host_, req_.app, req_.paths, plan_->reloc, pack_.manifest.Home, e.name)) {
    ++result_.Files;
    if (dest->empty()) {
      ++result_.Skipped;
      progress_.add(size);
      return {};
    }
    if (Status s = putExtra(e, *dest, timeFor(e)); !s)
      return unexpected(Error::wrap(e.name + ": ", s.error()));
    return {};
  }
  if (plan_->skip(e.name)) {
    removed_.insert(claudeSessionOf(e.name));
    progress_.add(size);
    return {};
  }
  ++result_.Files;
  if (std::string id = sessionID(req_.app, e.name); !id.empty()) ids_.insert(std::move(id));
  return putTranscript(e);
}

Status importRun::putExtra(const ZipEntry& e, const std::string& dest, std::optional<std::int64_t> mtime) {
  auto place = placeAt(dest);
  if (!place) {
    if (!place.error().is(ErrorKind::invalid)) return unexpected(place.error());
    ++result_.Skipped;
    progress_.add(static_cast<std::int64_t>(e.size));
    return {};
  }
  const entryContext ctx{*pack_.zip, progress_, req_.cancel, journal_, stager_, repairable_};
  return restoreExtra(ctx, e, *place, mtime, result_);
}

Status importRun::putTranscript(const ZipEntry& e) {
  const auto size = static_cast<std::int64_t>(e.size);
  const mappedKey mapped = plan_->mapKey(e.name);
  const std::string& key = mapped.key;
  const auto skipped = [&] {
    ++result_.Skipped;
    progress_.add(size);
    return Status{};
  };
  if (const auto it = chosen_.find(key); it != chosen_.end() && it->second != &e) {
    progress_.add(size);
    return {};
  }
  const auto localPath = mapper_.localPath(key);
  if (!localPath) {
    progress_.add(size);
    return {};
  }
  const auto found = local_.find(key);
  const bool present = found != local_.end();
  if (!present && localCodex_.contains(codexBase(key))) return skipped();
  // A transcript an interrupted import left short is ours to finish, whatever its time says.
  const auto ours = repairable_.find(*localPath);
  const bool repair = present && ours != repairable_.end() && found->second.size < ours->second;
  if (present && !repair && localWins(found->second, now_, mapped.rw != nullptr, key)) return skipped();
  auto place = placeAt(*localPath);
  if (!place) {
    if (!place.error().is(ErrorKind::invalid)) return unexpected(Error::wrap(e.name + ": ", place.error()));
    return skipped();
  }
  const entryContext ctx{*pack_.zip, progress_, req_.cancel, journal_, stager_, repairable_};
  // A replacing file is synced before it replaces the one good copy.
  auto file = extractTo(ctx, e, *place, mapped.rw.get(), 0600, present && !repair);
  if (!file) return unexpected(Error::wrap(e.name + ": ", file.error()));
  Json fields = Json::object();
  std::string_view op = present ? "repair" : "create";
  if (present && !repair) {
    if (found->second.size >= file->size) {
      removeTemp(place->dir, file->temp);
      ++result_.Skipped;
      return {};
    }
    if (Status s = journal_.open(); !s) {
      removeTemp(place->dir, file->temp);
      return s;
    }
    const std::string backup = style_.join(journal_.backupDir(), style_.fromSlash(key));
    if (Status s = copyToBackup(*localPath, backup); !s) {
      removeTemp(place->dir, file->temp);
      return s;
    }
    result_.BackupDir = journal_.backupDir();
    op = "replace";
    fields["backup"] = backup;
    fields["mtime"] = found->second.mtime;
  }
  if (Status s = stager_.stage(*place, *file, timeFor(e), op, std::move(fields)); !s) return s;
  ++(present && !repair ? result_.Updated : result_.Added);
  result_.Bytes += file->size;
  if (std::string id = sessionID(req_.app, e.name); !id.empty()) changedThreads_.insert(std::move(id));
  return {};
}

// Empty folders of the workspaces exist in their new places too.
Status importRun::recreateFolders() {
  for (const std::string& name : pack_.accepted.folders) {
    const auto origin = workspaceOrigin(host_, name, pack_.manifest.Home);
    if (!origin) continue;
    const auto dest = plan_->reloc.placeEntry(*origin, true);
    if (!dest) continue;
    (void)roots_.at(style_.clean(req_.target)).folder(*dest, &created_);
    if (Status s = recordCreated(); !s) return s;
  }
  return {};
}

// Makes the app list what came in. Failures here leave the files in place: they become the note.
void importRun::listInApps() {
  if (req_.app == kCodex) {
    const Config config = req_.paths.config(req_.app, host_);
    std::string indexNote;
    if (pack_.accepted.index) {
      const std::string path = style_.join(req_.paths.CodexDir, "session_index.jsonl");
      const std::unordered_set<std::string> own(ids_.begin(), ids_.end());
      indexBefore_ = readFile(path).value_or("");
      Status merged = backupWhole(path);
      if (merged) {
        auto entry = pack_.zip->openEntry(*pack_.accepted.index);
        auto text = entry ? mergedIndexFile(**entry, path, own)
                          : Result<std::optional<std::string>>(unexpected(entry.error()));
        merged = !text ? Status(unexpected(text.error())) : *text ? writeAtomic(path, **text) : Status();
      }
      // Every file is in place by now: the merge's failure is told, the rest still done.
      if (!merged)
        indexNote = "记录已导入，但没能合并 Codex 的会话索引（" + merged.error().message() + "）。";
    }
    result_.Note = indexNote;
    if (result_.Added + result_.Updated == 0) return;
    auto reindexed = CodexReindex(config, host_, {}, false, nullptr);
    if (!reindexed) {
      result_.Note =
          indexNote + "记录已导入，但没能让 Codex 刷新列表（" + reindexed.error().message() + "）。";
      return;
    }
    std::vector<std::string> missing = unlistedThreads(*reindexed, changedThreads_);
    if (!pack_.manifest.CodexPlaces.empty()) {
      if (Status opened = journal_.open(); !opened) {
        result_.Note =
            indexNote + "记录已导入，但没能登记到 Codex 侧边栏（" + opened.error().message() + "）。";
        return;
      }
      const auto relocate = [this](const std::string& p) { return plan_->reloc.place(p); };
      auto registered = registerCodexSidebar(req_.paths.CodexDir, pack_.manifest.CodexPlaces, changedThreads_,
                                             relocate, journal_.backupDir(), host_, {});
      Json state{{"backup", journal_.backupDir()}};
      if (registered) state["changes"] = registered->changes;
      (void)journal_.record("codexState", std::move(state));
      if (!registered) {
        result_.Note =
            indexNote + "记录已导入，但没能登记到 Codex 侧边栏（" + registered.error().message() + "）。";
        return;
      }
      result_.BackupDir = journal_.backupDir();
      missing.insert(missing.end(), registered->unregistered.begin(), registered->unregistered.end());
    }
    result_.Note = indexNote + unregisteredNote(missing);
    return;
  }

  const claudeAppState state = loadClaudeApp(host_);
  const std::string folder = plan_->metas.empty() ? "" : claudeActiveDir(host_, plan_->metas.front().rel);
  const std::vector<std::string> none;
  const auto before = folder.empty() ? none : listFolder(folder).value_or(none);
  const claudeMetaWritten written = writeClaudeMeta(host_, plan_->metas, state, {});
  result_.Listed = written.written;
  if (written.written > 0) {
    Json paths = Json::array();
    Json files = Json::array();
    for (const std::string& name : listFolder(folder).value_or(none)) {
      if (std::binary_search(before.begin(), before.end(), name)) continue;
      const std::string path = style_.join(folder, name);
      paths.push_back(path);
      if (auto sum = sumOfFile(path))
        files.push_back({{"path", path}, {"size", sum->size}, {"crc", sum->crc}});
    }
    (void)journal_.record("records", {{"paths", std::move(paths)}, {"files", std::move(files)}});
  }
  if (written.error) {
    result_.Note = "记录已导入，但没能写入 Claude 的会话列表（" + written.error->message() + "）。";
  } else if (result_.Listed > 0 || result_.Added + result_.Updated > 0) {
    result_.Note = "完全退出 Claude（包括右下角托盘图标）再重新打开，导入的对话就会出现在列表里。";
  }
}

// A whole file of the apps or the target rewritten by the import: its old copy goes to the backup
// folder first (none when it does not exist yet).
Status importRun::backupWhole(const std::string& path) {
  std::string backup;
  if (fileExists(path)) {
    if (Status s = journal_.open(); !s) return s;
    backup = style_.join(journal_.backupDir(), style_.base(path));
    if (Status s = copyToBackup(path, backup); !s) return s;
  }
  return journal_.record("saved", {{"path", path}, {"backup", backup}});
}

// The map file is written after planning and again at the end. Its first change in this import
// is journaled with the old copy beside the journal; a map that stays as it was is no change.
Status importRun::saveMap() {
  const std::string path = style_.join(plan_->reloc.target(), kMapFileName);
  const auto before = readFile(path);
  if (Status s = plan_->reloc.save(); !s) return s;
  if (mapJournaled_ || (before && readFile(path).value_or("") == *before)) return {};
  mapJournaled_ = true;
  std::string backup;
  if (before) {
    if (Status s = journal_.open(); !s) return s;
    backup = style_.join(journal_.backupDir(), kMapFileName);
    if (Status s = writeNew(backup, *before); !s) return s;
  }
  return recordWritten(path, {{"backup", backup}}, "saved");
}

// The file as this import leaves it, journaled for an undo: it takes a file back only when
// nothing changed it since.
Status importRun::recordWritten(const std::string& path, Json fields, std::string_view op) {
  fields["path"] = path;
  if (auto sum = sumOfFile(path)) {
    fields["size"] = sum->size;
    fields["crc"] = sum->crc;
  } else if (op == "written") {
    return {};
  }
  return journal_.record(op, std::move(fields));
}

// The session index as the merge, the title restore and Codex left it, with the lines it
// gained and lost: what an undo takes out and puts back when the file changed again since.
void importRun::recordIndexChange() {
  if (!indexBefore_) return;
  const std::string path = style_.join(req_.paths.CodexDir, kSessionIndexFile);
  const auto after = readFile(path);
  if (!after) return;
  const auto was = indexLines(*indexBefore_), is = indexLines(*after);
  Json added = Json::array(), dropped = Json::array();
  for (const std::string& line : is) {
    if (!was.contains(line)) added.push_back(line);
  }
  for (const std::string& line : was) {
    if (!is.contains(line)) dropped.push_back(line);
  }
  (void)recordWritten(path, {{"added", std::move(added)}, {"dropped", std::move(dropped)}});
}

Status importRun::finish() {
  if (Status s = recordRelocated(); !s) return s;
  if (Status s = saveMap(); !s) return s;
  if (mapJournaled_) {
    if (Status s = recordWritten(style_.join(plan_->reloc.target(), kMapFileName)); !s) return s;
  }
  result_.Folders = static_cast<std::int64_t>(pack_.manifest.Workspaces.size());
  result_.CreatedDirs = plan_->reloc.created();
  std::sort(result_.CreatedDirs.begin(), result_.CreatedDirs.end());
  // Nothing counts as imported until the kernel has written it.
  if (Status s = written_.syncAll(); !s) return s;
  // An import that changed nothing leaves no backup folder behind.
  if (!journal_.changed() && unfinished_.empty()) return journal_.discard();
  if (Status s = journal_.record("done", {{"result", toJson(result_)}}); !s) return s;
  if (Status s = journal_.sync(); !s) return s;
  for (const journalView& view : unfinished_) (void)markResumed(view, journal_.backupDir());
  return {};
}

}  // namespace

Result<JobResult> Import(const importRequest& req, const Host& host) {
  auto pack = openForImport(req, host);
  if (!pack) return unexpected(pack.error());
  const bool existed = dirExists(req.target);
  if (Status s = makeDirs(req.target); !s) {
    return unexpected(Error::wrap("无法创建文件夹 " + req.target + "：", s.error()));
  }
  importRun run(req, host, *pack, !existed);
  auto result = run.run();
  if (result) {
    result->Path = req.pack;
    result->Target = req.target;
  }
  return result;
}

}  // namespace core
