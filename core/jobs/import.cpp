#include "core/jobs/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/change_lock.h"
#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/name_limits.h"
#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/claude/cleanup.h"
#include "core/jobs/executor.h"
#include "core/jobs/extract.h"
#include "core/jobs/fate.h"
#include "core/jobs/forks.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/import_listing.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/import_targets.h"
#include "core/jobs/own_work.h"
#include "core/jobs/plan.h"
#include "core/pack/entry_mode.h"
#include "core/pack/manifest.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

// Everything one import holds while it runs.
class importRun {
 public:
  importRun(const importRequest& req, const Host& host, openedPack& pack, importJournal& journal)
      : req_(req),
        host_(host),
        style_(host.style()),
        pack_(pack),
        now_(host.nowNanos()),
        journal_(journal),
        exec_(
            journal_, written_, [this](const intent& c) { return redecide(c); },
            [this](const intent& c, const entryFate& f) { landed(c, f); }),
        progress_(pack.accepted.total, req.progress, host),
        mapper_(newMapper(req.paths.config(req.app, host), host.style())) {}

  Result<JobResult> run();
  // Whether a file was put in place (or a change made that the journal names).
  bool changedAnything() const { return journal_.changed(); }

 private:
  // What the import knows of one entry once it decided on it.
  struct entryInfo {
    entryClass what = entryClass::other;
    std::string conversation;
    std::string dest;  // files: the entry's own place, before any " (导入)" name
  };

  Status prepare();
  Status handle(std::size_t i);
  Status putFile(std::size_t i, const std::string& dest);
  Status putTranscript(std::size_t i);
  Result<std::optional<extracted>> extract(std::size_t i, const anchoredPlace& at,
                                           const lineRewriter* rewriter, mode_t mode, bool sync,
                                           const textChange* change = nullptr);
  Status findForks();
  void leave(std::size_t i, leftOut kind, std::int64_t read = 0);
  Status stageExtracted(std::size_t i, const anchoredPlace& at, const entryFate& fate, const extracted& file,
                        std::optional<fileIdentity> replaces, Json fields = Json::object());
  entryFate fileFate(const ZipEntry& e, const anchoredPlace& place, std::optional<bool> proven);
  found lookAt(const ZipEntry& e, const DirFd& dir, const std::string& name) const;
  transcriptFacts transcriptFactsOf(const ZipEntry& e, const std::string& path,
                                    const std::optional<anchoredPlace>& place) const;
  Result<std::pair<entryFate, std::optional<anchoredPlace>>> redecide(const intent& change);
  void landed(const intent& change, const entryFate& fate);
  void settle(std::size_t i, const entryFate& fate, std::int64_t bytes = 0);
  Status uses(const std::string& path);
  void clearLeftTemps(const anchoredPlace& at);
  Status recreateFolders();
  Status saveMap();
  Result<anchoredPlace> placeAt(const std::string& dest);
  Status recordCreated();
  Status recordRelocated();
  std::optional<std::int64_t> timeFor(const ZipEntry& e) const;
  Status checkStop() const;

  const importRequest& req_;
  const Host& host_;
  PathStyle style_;
  openedPack& pack_;
  std::int64_t now_;
  importJournal& journal_;
  syncList written_;
  executor exec_;
  progressWriter progress_;
  std::optional<importPlan> plan_;
  mapper mapper_;
  ownWork earlier_;
  FileMap local_;
  chosenEntries chosen_;
  conversationPlaces places_;
  std::map<std::string, anchoredDirs> roots_;
  std::vector<std::string> created_;
  std::vector<entryInfo> info_;
  std::unordered_set<std::string> clearedFolders_;  // re-runs: folders cleared of left temporary files
  std::unordered_set<std::string> placed_, packConversations_;
  std::int64_t cleanupDays_ = kClaudeCleanupDays;
  bool mapJournaled_ = false;
  std::size_t relocatedRecorded_ = 0;
  fateTally tally_;
  JobResult result_;
};

Status importRun::checkStop() const {
  if (isCanceled(req_.cancel)) return unexpected(canceledError());
  return {};
}

Result<JobResult> importRun::run() {
  if (Status s = prepare(); !s) return unexpected(s.error());
  for (std::size_t i = 0; i < pack_.accepted.entries.size(); ++i) {
    Status s = checkStop();
    if (s) s = handle(i);
    if (!s) {
      (void)exec_.flush();
      return unexpected(s.error());
    }
  }
  if (Status s = exec_.flush(); !s) return unexpected(s.error());
  if (Status s = checkStop(); !s) return unexpected(s.error());
  if (Status s = recreateFolders(); !s) return unexpected(s.error());
  // Nothing counts as imported until the kernel has written it.
  if (Status s = written_.syncAll(); !s) return unexpected(s.error());
  const JobResult counted = tally_.result();
  result_.Sessions = counted.Sessions;
  result_.Files = counted.Files;
  result_.Bytes = counted.Bytes;
  result_.Added = counted.Added;
  result_.Updated = counted.Updated;
  result_.Skipped = counted.Skipped;
  result_.Removed = counted.Removed;
  result_.FolderFiles = counted.FolderFiles;
  result_.Kept = counted.Kept;
  result_.TooLong = counted.TooLong;
  result_.Damaged = counted.Damaged;
  result_.Forked = counted.Forked;
  if (Status s = checkStop(); !s) return unexpected(s.error());

  listingRequest listing;
  listing.app = req_.app;
  listing.paths = req_.paths;
  listing.pack = pack_.zip.get();
  listing.index = pack_.accepted.index;
  if (req_.app == kCodex) listing.forkLines = forkIndexLines(places_, host_);
  listing.manifest = &pack_.manifest;
  listing.plan = &*plan_;
  listing.journal = &journal_;
  listing.packConversations = packConversations_;
  listing.placed = placed_;
  listing.placed.insert(earlier_.conversations().begin(), earlier_.conversations().end());
  listing.cancel = req_.cancel;
  // Conversations taken over from earlier runs: a later run that has to list them again finds
  // them here.
  if (!earlier_.conversations().empty()) {
    Json ids(std::vector<std::string>(earlier_.conversations().begin(), earlier_.conversations().end()));
    if (Status s = journal_.record("placed", Json{{"ids", std::move(ids)}}); !s) return unexpected(s.error());
  }
  if (Status s = listImported(listing, host_, result_); !s) return unexpected(s.error());
  const std::string leftOut = leftOutNote(result_);
  result_.NoteWarns = result_.NoteWarns || !leftOut.empty();
  result_.Note = leftOut + forkNote(result_) + result_.Note;
  if (Status s = checkStop(); !s) return unexpected(s.error());

  if (Status s = recordRelocated(); !s) return unexpected(s.error());
  if (Status s = saveMap(); !s) return unexpected(s.error());
  result_.Folders = static_cast<std::int64_t>(pack_.manifest.Workspaces.size());
  result_.CreatedDirs = plan_->reloc.created();
  std::sort(result_.CreatedDirs.begin(), result_.CreatedDirs.end());
  if (!journal_.changed() && earlier_.empty()) return result_;
  if (Status s = journal_.record("done", {{"result", toJson(result_)}}); !s) return unexpected(s.error());
  if (Status s = journal_.sync(); !s) return unexpected(s.error());
  if (Status s = earlier_.markContinued(journal_.backupDir()); !s) return unexpected(s.error());
  return result_;
}

// Steps before the first entry: what earlier runs of this import left, the plan (creating the
// new folders), the map saved at once so that a re-run after a failure sends every folder to
// the same place, and the local store as scanned.
Status importRun::prepare() {
  earlier_ = ownWork::find(style_, req_.paths.root(req_.app), journal_.header(), journal_.backupDir());
  earlier_.removeTemps();
  tally_.refuse(pack_.accepted.unsafe);
  plan_.emplace(planFor(host_, req_.app, req_.paths, pack_, req_.target, true, req_.cancel));
  if (const auto& failed = plan_->reloc.error()) return unexpected(*failed);
  if (Status s = recordRelocated(); !s) return s;
  if (Status s = saveMap(); !s) return s;

  local_ = std::move(pack_.local);
  roots_.emplace(style_.clean(req_.target), anchoredDirs(req_.target));
  for (const source& src : mapper_.srcs) roots_.emplace(style_.clean(src.dir), anchoredDirs(src.dir));
  for (const conversationDir& d : perConversationDirs(host_, req_.app, req_.paths)) {
    roots_.emplace(style_.clean(d.dir), anchoredDirs(d.dir));
  }
  for (const ZipEntry& e : pack_.accepted.entries) {
    if (std::string id = sessionID(req_.app, e.name); !id.empty()) packConversations_.insert(std::move(id));
  }
  chosen_ = chooseEntries(pack_.accepted.entries, *plan_);
  info_.resize(pack_.accepted.entries.size());
  if (req_.app == kClaude) cleanupDays_ = claudeCleanupDays(style_, req_.paths.ClaudeDir);
  return findForks();
}

// The conversations that fork, before any entry is handled; their records and sidebar places.
Status importRun::findForks() {
  places_ = conversationPlaces(req_.app, local_);
  const auto facts = [this](const ZipEntry& e, const std::string& key) -> std::optional<transcriptFacts> {
    const auto path = mapper_.localPath(key);
    if (!path || unreachablePath(*path)) return std::nullopt;
    transcriptFacts f = plannedFacts(*plan_, chosen_, places_, e, *path, now_);
    statLocal(f);
    if (f.present) f.unfinished = earlier_.unfinishedAt(*path);
    return f;
  };
  const forkSearch search{req_.app, pack_.zip.get(),      &pack_.accepted.entries,
                          &*plan_,  pack_.accepted.index, pack_.manifest.Machine,
                          style_,   req_.cancel,          facts};
  if (Status s = core::findForks(search, places_); !s) return s;
  for (claudeMetaImport& m : forkRecords(plan_->metas, places_)) plan_->metas.push_back(std::move(m));
  addForkPlaces(pack_.manifest.CodexPlaces, places_);
  // The index names a fork by its own line; the thread here keeps its own.
  for (const auto& [id, fork] : places_.forks()) {
    packConversations_.erase(id);
    packConversations_.insert(fork.id);
  }
  return {};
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
  if (!within) return unexpected(Error(sayf("{}：不在导入该去的文件夹里", dest), ErrorKind::invalid));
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

// A fate decided without writing is counted at once; one that writes, once the executor tells
// what happened.
void importRun::settle(std::size_t i, const entryFate& fate, std::int64_t bytes) {
  const entryInfo& info = info_[i];
  tally_.add(fate, info.what, info.conversation, bytes);
}

void importRun::landed(const intent& change, const entryFate& fate) {
  const bool wrote = fate.kind != fateKind::skip;
  settle(change.entry, fate, wrote ? change.file.size : 0);
  const std::string& id = info_[change.entry].conversation;
  if (wrote && info_[change.entry].what == entryClass::transcript && !id.empty()) {
    const forkInfo* fork = places_.forkOf(id);
    placed_.insert(fork ? fork->id : id);
  }
}

// The temporary files earlier runs left in a folder this run writes into: a run cut off before
// its journal named them (a power loss drops what was not synced) leaves them unknown. Only this
// program names a file so ("<name>.<eight hex digits>.tidewell-tmp"), and no other run can be
// writing here while this one holds the locks.
void importRun::clearLeftTemps(const anchoredPlace& at) {
  if (earlier_.empty() || !clearedFolders_.insert(at.dir.path()).second) return;
  for (const std::string& name : listFolder(at.dir.path()).value_or(std::vector<std::string>{})) {
    if (!isTempName(name)) continue;
    const auto st = statAt(at.dir, name);
    if (st && S_ISREG(st->st_mode)) removeTemp(at.dir, name);
  }
}

Status importRun::uses(const std::string& path) {
  return journal_.record("uses", Json{{"path", path}});
}

Status importRun::handle(std::size_t i) {
  const ZipEntry& e = pack_.accepted.entries[i];
  const auto size = signedSize(e.size);
  if (text::hasPrefix(e.name, "claude/app-sessions/")) {
    progress_.add(size);
    return {};
  }
  // Links and devices are never made.
  if (kindOf(e) == entryKind::special) {
    settle(i, specialFate());
    progress_.add(size);
    return {};
  }
  // A file of a forked conversation goes where the fork's files go.
  const std::string owner = conversationOf(req_.app, e.name);
  if (auto dest = extraTarget(host_, req_.app, req_.paths, plan_->reloc, pack_.manifest.Home, e.name)) {
    if (!dest->empty()) *dest = places_.pathFor(owner, *dest);
    info_[i] = {entryClass::file, "", *dest};
    return putFile(i, *dest);
  }
  if (auto dest = storeFileTarget(*plan_, mapper_, e.name)) {
    *dest = places_.pathFor(owner, *dest);
    info_[i] = {entryClass::file, "", *dest};
    return putFile(i, *dest);
  }
  // A conversation removed here counts once, whatever files of it the pack holds.
  const std::string id = plan_->skip(e.name) ? claudeSessionOf(e.name) : sessionID(req_.app, e.name);
  info_[i] = {entryClass::transcript, id, ""};
  return putTranscript(i);
}

// What lies at a name: the disk first, then a file staged to land there.
found importRun::lookAt(const ZipEntry& e, const DirFd& dir, const std::string& name) const {
  const std::string path = dir.path() + "/" + name;
  const auto st = statAt(dir, name);
  if (!st) {
    const extracted* staged = exec_.pending(path);
    if (!staged) return found::nothing;
    return static_cast<std::uint64_t>(staged->size) == e.size && staged->crc == e.crc ? found::same
                                                                                      : found::other;
  }
  if (!S_ISREG(st->st_mode)) return found::other;
  if (holdsEntry(dir, name, e)) return found::same;
  return earlier_.wrote(path) ? found::unfinished : found::other;
}

entryFate importRun::fileFate(const ZipEntry& e, const anchoredPlace& place, std::optional<bool> proven) {
  fileFacts facts;
  facts.proven = proven;
  return decideFile(facts, [&](int n) {
    const std::string name = n == 0 ? place.name : keptName(place.name, n);
    return std::pair{place.dir.path() + "/" + name, lookAt(e, place.dir, name)};
  });
}

Status importRun::putFile(std::size_t i, const std::string& dest) {
  const ZipEntry& e = pack_.accepted.entries[i];
  if (unreachablePath(dest)) {
    leave(i, leftOut::tooLong);
    return {};
  }
  // A name with no place inside its folder is never written.
  auto place = placeAt(dest);
  if (!place) {
    if (!place.error().is(ErrorKind::invalid)) return unexpected(place.error());
    fileFacts outside;
    outside.outside = true;
    settle(i, decideFile(outside, [](int) { return std::pair{std::string(), found::nothing}; }));
    progress_.add(signedSize(e.size));
    return {};
  }
  clearLeftTemps(*place);
  entryFate fate = fileFate(e, *place, std::nullopt);
  std::optional<extracted> file;
  const auto at = [&](const entryFate& f) {
    anchoredPlace p = *place;
    p.name = style_.base(f.dest);
    return p;
  };
  if (fate.kind == fateKind::measure) {
    // What an earlier run left: ours to finish only when it is a beginning of what we write.
    auto got = extract(i, at(fate), nullptr, createMode(e), false);
    if (!got || !*got) return got ? Status{} : unexpected(got.error());
    file = **got;
    const bool proven = earlier_.wroteAs(fate.dest, {file->size, file->crc}) &&
                        beginsLike(place->dir, style_.base(fate.dest), file->temp);
    fate = fileFate(e, *place, proven);
  }
  // A " (导入)" name keeps within a name's length, yet makes the path longer.
  if (fate.kind == fateKind::keepBeside && unreachablePath(fate.dest)) {
    if (file) removeTemp(place->dir, file->temp);
    leave(i, leftOut::tooLong, file ? file->size : 0);
    return {};
  }
  if (fate.kind == fateKind::skip) {
    if (file)
      removeTemp(place->dir, file->temp);
    else
      progress_.add(signedSize(e.size));
    settle(i, fate);
    return fate.dest.empty() ? Status{} : uses(fate.dest);
  }
  if (!file) {
    auto got = extract(i, at(fate), nullptr, createMode(e), false);
    if (!got || !*got) return got ? Status{} : unexpected(got.error());
    file = **got;
  }
  std::optional<fileIdentity> replaces;
  if (fate.kind == fateKind::repair) replaces = identityAt(place->dir, style_.base(fate.dest));
  return stageExtracted(i, at(fate), fate, *file, replaces);
}

// Entry i extracted next to at; nothing when its data are damaged (the entry is then left out,
// no temporary file stays). Any other failure is an error.
Result<std::optional<extracted>> importRun::extract(std::size_t i, const anchoredPlace& at,
                                                    const lineRewriter* rewriter, mode_t mode, bool sync,
                                                    const textChange* change) {
  const ZipEntry& e = pack_.accepted.entries[i];
  const entryContext ctx{*pack_.zip, progress_, req_.cancel, journal_};
  const std::int64_t before = progress_.done();
  auto got = extractTo(ctx, e, at, rewriter, mode, sync, change);
  if (got) return std::optional<extracted>(*got);
  // The reader and the decompressors tell bad data by kind invalid; the system's errors are io.
  if (!got.error().is(ErrorKind::invalid)) return unexpected(Error::wrap(e.name + ": ", got.error()));
  leave(i, leftOut::damaged, progress_.done() - before);
  return std::optional<extracted>();
}

// Entry i left out whole, read bytes of it already counted as progress.
void importRun::leave(std::size_t i, leftOut kind, std::int64_t read) {
  const ZipEntry& e = pack_.accepted.entries[i];
  progress_.add(std::max<std::int64_t>(0, static_cast<std::int64_t>(e.size) - read));
  tally_.leave(kind, e.name);
}

Status importRun::stageExtracted(std::size_t i, const anchoredPlace& at, const entryFate& fate,
                                 const extracted& file, std::optional<fileIdentity> replaces, Json fields) {
  const ZipEntry& e = pack_.accepted.entries[i];
  if (!info_[i].conversation.empty() && info_[i].what == entryClass::transcript)
    fields["id"] = info_[i].conversation;
  intent change{at, file, fate, replaces, timeFor(e), i};
  if (Status s = exec_.stage(std::move(change), std::move(fields)); !s)
    return unexpected(Error::wrap(e.name + ": ", s.error()));
  return {};
}

transcriptFacts importRun::transcriptFactsOf(const ZipEntry& e, const std::string& path,
                                             const std::optional<anchoredPlace>& place) const {
  transcriptFacts f = plannedFacts(*plan_, chosen_, places_, e, path, now_);
  if (!place) return f;
  if (const auto there = identityAt(place->dir, place->name)) {
    f.present = true;
    f.localSize = there->size;
    f.localMtime = there->mtime;
    f.unfinished = earlier_.unfinishedAt(path);
  }
  return f;
}

Status importRun::putTranscript(std::size_t i) {
  const ZipEntry& e = pack_.accepted.entries[i];
  const auto size = signedSize(e.size);
  const mappedKey mapped = plan_->mapKey(e.name);
  const std::string key = places_.keyFor(mapped.key);
  const auto localPath = mapper_.localPath(key);
  const forkInfo* fork = places_.forkOf(conversationOf(req_.app, e.name));
  const textChange* change = fork ? &fork->change : nullptr;
  std::optional<anchoredPlace> place;
  if (localPath && !plan_->skip(e.name)) {
    if (unreachablePath(*localPath)) {
      leave(i, leftOut::tooLong);
      return {};
    }
    auto got = placeAt(*localPath);
    if (got) {
      place = *got;
      clearLeftTemps(*place);
    } else if (!got.error().is(ErrorKind::invalid)) {
      return unexpected(Error::wrap(e.name + ": ", got.error()));
    }
  }
  transcriptFacts facts = transcriptFactsOf(e, localPath && place ? *localPath : "", place);
  entryFate fate = decideTranscript(facts);
  std::optional<extracted> file;
  if (fate.kind == fateKind::measure && facts.unfinished) {
    // A replacing file is synced before it replaces the one good copy.
    auto got = extract(i, *place, mapped.rw.get(), 0600, true, change);
    if (!got || !*got) return got ? Status{} : unexpected(got.error());
    file = **got;
    facts.proven = earlier_.wroteAs(*localPath, {file->size, file->crc}) &&
                   beginsLike(place->dir, place->name, file->temp);
    fate = decideTranscript(facts);
  }
  if (fate.kind == fateKind::measure) {
    auto lines = relateCopy(*pack_.zip, e, mapped.rw.get(), change, *localPath, style_, req_.cancel);
    if (!lines) {
      if (file) removeTemp(place->dir, file->temp);
      if (!lines.error().is(ErrorKind::invalid)) return unexpected(Error::wrap(e.name + ": ", lines.error()));
      leave(i, leftOut::damaged);
      return {};
    }
    facts.lines = *lines;
    fate = decideTranscript(facts);
  }
  switch (fate.kind) {
    case fateKind::add:
    case fateKind::fork:
    case fateKind::replace:
    case fateKind::repair:
      break;
    default:
      if (file)
        removeTemp(place->dir, file->temp);
      else
        progress_.add(size);
      settle(i, fate);
      if (fate.kind == fateKind::skip && facts.present) return uses(fate.dest);
      return {};
  }
  if (!file) {
    auto got = extract(i, *place, mapped.rw.get(), 0600, fate.kind == fateKind::replace, change);
    if (!got || !*got) return got ? Status{} : unexpected(got.error());
    file = **got;
  }
  std::optional<fileIdentity> replaces;
  Json fields = Json::object();
  if (fate.kind == fateKind::repair) replaces = identityAt(place->dir, place->name);
  if (fate.kind == fateKind::replace) {
    const std::string backup = style_.join(journal_.backupDir(), style_.fromSlash(key));
    auto copied = backUpFile(*localPath, backup);
    if (!copied || copied->size != facts.localSize || copied->mtime != facts.localMtime) {
      removeTemp(place->dir, file->temp);
      if (copied) fileOps().unlinkAt(AT_FDCWD, backup.c_str(), 0);
      if (!copied && !copied.error().is(ErrorKind::exists)) return unexpected(copied.error());
      // It changed while this import looked at it: its app is writing it.
      settle(i, {fateKind::skip, *localPath, std::string(say("导入时这里的副本正在改"))});
      return uses(*localPath);
    }
    replaces = *copied;
    result_.BackupDir = journal_.backupDir();
    fields["backup"] = backup;
    fields["mtime"] = copied->mtime;
    fields["mode"] = copied->mode;
  }
  return stageExtracted(i, *place, fate, *file, replaces, std::move(fields));
}

// The entry's fate again when the disk changed under a staged change.
Result<std::pair<entryFate, std::optional<anchoredPlace>>> importRun::redecide(const intent& change) {
  const ZipEntry& e = pack_.accepted.entries[change.entry];
  if (info_[change.entry].what == entryClass::file) {
    anchoredPlace own = change.dest;
    own.name = style_.base(info_[change.entry].dest);
    entryFate fate = fileFate(e, own, false);
    if (fate.kind != fateKind::add && fate.kind != fateKind::keepBeside)
      return std::pair{fate, std::optional<anchoredPlace>()};
    anchoredPlace at = own;
    at.name = style_.base(fate.dest);
    return std::pair{fate, std::optional<anchoredPlace>(at)};
  }
  transcriptFacts facts = transcriptFactsOf(e, change.dest.path(), change.dest);
  entryFate fate = decideTranscript(facts);
  if (fate.kind != fateKind::add && fate.kind != fateKind::fork)
    return std::pair{entryFate{fateKind::skip, change.dest.path(),
                               fate.why.empty() ? std::string(say("导入时这里有了别的文件")) : fate.why},
                     std::optional<anchoredPlace>()};
  return std::pair{fate, std::optional<anchoredPlace>(change.dest)};
}

// Empty folders of the workspaces exist in their new places too.
Status importRun::recreateFolders() {
  for (const std::string& name : pack_.accepted.folders) {
    if (Status s = checkStop(); !s) return s;
    const auto origin = workspaceOrigin(plan_->reloc.mover().style, name, pack_.manifest.Home);
    if (!origin) continue;
    const auto dest = plan_->reloc.placeEntry(*origin, true);
    if (!dest || unreachablePath(*dest)) continue;
    (void)roots_.at(style_.clean(req_.target)).folder(*dest, &created_);
    if (Status s = recordCreated(); !s) return s;
  }
  return {};
}

// The map file, rewritten only when this import decided a folder anew: its old copy and its
// line go to the journal before it changes; left as it is, it is a file this import relies on.
Status importRun::saveMap() {
  const std::string path = style_.join(plan_->reloc.target(), kMapFileName);
  const std::string text = plan_->reloc.mapText();
  const auto before = readFile(path);
  if (before && *before == text) return uses(path);
  if (!mapJournaled_) {
    std::string backup;
    int mode = 0600;
    if (before) {
      backup = style_.join(journal_.backupDir(), kMapFileName);
      auto copied = backUpFile(path, backup);
      if (!copied) return unexpected(copied.error());
      mode = static_cast<int>(copied->mode & 0777);
    }
    // The sums are those of what this import wrote last; an undo finds them on the "written" line.
    Json line{{"path", path}, {"backup", backup}, {"mode", mode}};
    if (Status s = journal_.record("saved", std::move(line)); !s) return s;
    mapJournaled_ = true;
  }
  if (Status s =
          journal_.record("written", Json{{"path", path}, {"size", text.size()}, {"crc", crc32Of(text)}});
      !s)
    return s;
  if (Status s = journal_.sync(); !s) return s;
  return writeAtomic(path, text);
}

// A folder where the import will write: the nearest existing one on its way must be a folder
// this user may write into, or nothing is created at all.
Status checkWritable(const std::string& path) {
  const PathStyle style = PathStyle::posix();
  std::string at = style.clean(path);
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return unexpected(Error(sayf("{}：不是文件夹，没法往里写", at), ErrorKind::invalid));
      if (::access(at.c_str(), W_OK | X_OK) != 0)
        return unexpected(Error::fromErrno(std::string(say("没有写入权限")), at, errno));
      return {};
    }
    if (errno != ENOENT) return unexpected(Error::fromErrno("stat", at, errno));
    const std::string up = style.parent(at);
    if (up == at) return {};
    at = up;
  }
}

// Whether the run changed nothing but the folders it made and the map file: then a failure
// takes all of it back (a store or target it cannot write leaves nothing behind).
bool onlyPrepared(const journalView& view) {
  for (const Json& r : view.records) {
    const std::string* op = jsonString(r, "op");
    const std::string* path = jsonString(r, "path");
    if (!op || *op == "temp" || *op == "uses" || *op == "dir") continue;
    const bool map = path && PathStyle::posix().base(*path) == kMapFileName;
    if (!map || (*op != "saved" && *op != "written")) return false;
  }
  return true;
}

// Takes back what an import that put no file in place made: the map file it wrote (its old copy
// back, or none), the folders it created, innermost first, and its journal.
void rollBack(importJournal& journal) {
  auto view = readJournal(journal.backupDir());
  if (!view || !onlyPrepared(*view)) {
    if (!journal.changed()) (void)journal.discard();
    return;
  }
  std::vector<std::string> dirs;
  for (const Json& r : view->records) {
    const std::string* op = jsonString(r, "op");
    const std::string* path = jsonString(r, "path");
    if (!op || !path) continue;
    if (*op == "dir") dirs.push_back(*path);
    if (*op != "saved") continue;
    const std::string* backup = jsonString(r, "backup");
    // Kept with its journal when it cannot be taken back: an undo finds both.
    if (backup && !backup->empty()) {
      if (!copyFile(*backup, *path)) return;
    } else if (fileOps().unlinkAt(AT_FDCWD, path->c_str(), 0) != 0 && errno != ENOENT) {
      return;
    }
  }
  (void)journal.discard();
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

Result<JobResult> Import(const importRequest& req, const Host& host) {
  auto pack = openForImport(req, host);
  if (!pack) return unexpected(pack.error());
  const std::string storeRoot = req.paths.root(req.app);
  for (const std::string& where : {storeRoot, req.target}) {
    if (Status s = checkWritable(where); !s) return unexpected(s.error());
  }
  const std::int64_t now = host.nowNanos();
  importJournal journal(backupDirFor(host, storeRoot, now), importHeader(req, host, now));
  if (Status s = journal.open(); !s) return unexpected(s.error());
  std::vector<std::string> made;
  Status targetMade = makeDirs(req.target, &made);
  for (const std::string& dir : made) {
    if (Status s = journal.record("dir", {{"path", dir}}); !s && targetMade) targetMade = s;
  }
  if (!targetMade) {
    rollBack(journal);
    return unexpected(Error::wrap(sayf("无法创建文件夹 {}：", req.target), targetMade.error()));
  }
  // One import or undo at a time changes a store or a target.
  auto held = lockForChange(storeRoot, req.target, kChangeLockWait, req.cancel);
  if (!held) {
    rollBack(journal);
    return unexpected(held.error());
  }
  // An undo touches a target only when the store knows it as one an import went to.
  if (Status s = recordImportTarget(storeRoot, req.target); !s) {
    rollBack(journal);
    return unexpected(s.error());
  }
  importRun run(req, host, *pack, journal);
  auto result = run.run();
  if (!result) {
    rollBack(journal);
    return result;
  }
  if (!run.changedAnything()) rollBack(journal);
  result->Path = req.pack;
  result->Target = req.target;
  return result;
}

}  // namespace core
