/*
 * Checks, writing nothing, how much of a pack's import is present at a target. Verify opens the
 * pack, plans the import as it would run now and scans the local store, then verifyRun routes each
 * accepted entry the way the import would: extra targets and store files are compared whole, and
 * transcripts are compared by whether their lines are contained in the local file. Forks are found
 * before any entry is checked, because places_ redirects entries to their fork's path and key.
 * Each conversation's status, its listing and its index line are then set. The report can be
 * summarized by counts, built as one JSON value or streamed piece by piece.
 */
#include "core/jobs/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/base/files.h"
#include "core/base/line_containment.h"
#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/codex/index_merge.h"
#include "core/codex/rollout.h"
#include "core/codex/session_index.h"
#include "core/codex/state_db.h"
#include "core/jobs/extract.h"
#include "core/jobs/fate.h"
#include "core/jobs/forks.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/plan.h"
#include "core/pack/entry_mode.h"
#include "core/pack/manifest.h"
#include "core/stores/relocate.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

// Counts the bytes read from a pack entry as progress, and into counted.
class countingReader final : public Reader {
 public:
  // Holds references to the caller's progress and counter, so both must outlive the reader.
  countingReader(std::unique_ptr<Reader> in, progressWriter& progress, std::int64_t& counted)
      : in_(std::move(in)), progress_(progress), counted_(counted) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    auto got = in_->read(buf, n);
    // Only successful reads are counted; a failed read's error is passed on unchanged.
    if (got) {
      progress_.add(static_cast<std::int64_t>(*got));
      // The caller reads counted back to add whatever part of the entry was never read, so each
      // entry's size reaches the progress exactly once.
      counted_ += static_cast<std::int64_t>(*got);
    }
    return got;
  }

 private:
  std::unique_ptr<Reader> in_;
  progressWriter& progress_;
  std::int64_t& counted_;
};

bool sameContent(const std::string& path, const ZipEntry& e) {
  // lstat does not follow a link, so a link at path never counts as the same content; the CRC is
  // computed only after the type and size already match.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == e.size && fileCRC(path) == e.crc;
}

// Takes the entry by value and returns it marked unreadable with the error's message.
verifyEntry unreadable(verifyEntry entry, const Error& why) {
  entry.status = verifyStatus::unreadable;
  entry.error = why.message();
  return entry;
}

// A conversation's status from its entries' (those another entry superseded left out).
verifyStatus overall(const std::vector<verifyEntry>& entries) {
  const auto count = [&](verifyStatus s) {
    return std::count_if(entries.begin(), entries.end(), [s](const verifyEntry& e) { return e.status == s; });
  };
  // Superseded entries are left out of the total that all() compares against. For example,
  // {removed, superseded} gives counted 1, so the result is removed; {present, superseded,
  // missing} gives counted 2 and ends as incomplete.
  const auto counted = static_cast<std::ptrdiff_t>(entries.size()) - count(verifyStatus::superseded);
  const auto all = [&](verifyStatus s) { return count(s) == counted; };
  // The check is ordered: all removed wins, then any unreadable, then all present or all missing.
  // With nothing counted, all(present) holds, so the conversation reports present.
  if (counted > 0 && all(verifyStatus::removed)) return verifyStatus::removed;
  if (count(verifyStatus::unreadable) > 0) return verifyStatus::unreadable;
  if (all(verifyStatus::present)) return verifyStatus::present;
  if (all(verifyStatus::missing)) return verifyStatus::missing;
  return verifyStatus::incomplete;
}

class verifyRun {
 public:
  // The progress total comes from the member accepted_, not the moved-from parameter, and mapper_
  // uses style_. Both depend on accepted_ and style_ being declared before them.
  verifyRun(const verifyRequest& req, const Host& host, ZipReader& zip, classifiedEntries accepted,
            packInfo manifest, importPlan plan, FileMap local)
      : req_(req),
        host_(host),
        style_(host.style()),
        zip_(zip),
        accepted_(std::move(accepted)),
        manifest_(std::move(manifest)),
        plan_(std::move(plan)),
        local_(std::move(local)),
        mapper_(newMapper(req.paths.config(req.app, host), style_)),
        progress_(accepted_.total, req.progress, host) {}

  Result<verifyReport> run();

 private:
  Status check(const ZipEntry& e);
  Result<verifyEntry> checkTranscript(const ZipEntry& e, const mappedKey& mapped, const std::string& key,
                                      const std::string& planned, std::int64_t& read);
  Status findForks();
  verifyEntry checkFile(const ZipEntry& e, const std::string& dest) const;
  void checkFolders();
  void checkListed();
  Status checkIndexed();
  verifyConversation& conversation(const std::string& id);
  // An entry checked without reading its bytes still counts its whole size as progress.
  void skipped(const ZipEntry& e) { progress_.add(signedSize(e.size)); }

  const verifyRequest& req_;
  const Host& host_;
  PathStyle style_;
  ZipReader& zip_;
  classifiedEntries accepted_;
  packInfo manifest_;
  importPlan plan_;
  FileMap local_;
  mapper mapper_;
  progressWriter progress_;
  // Set by run before findForks, because the facts both use depend on it.
  chosenEntries chosen_;
  // Stores an index rather than a pointer, since report_.conversations grows as conversations are
  // added.
  std::unordered_map<std::string, std::size_t> byId_;  // conversation id -> its index
  // Rebuilt by findForks; it maps a conversation to its fork's id, key and paths.
  conversationPlaces places_;
  verifyReport report_;
};

Result<verifyReport> verifyRun::run() {
  // Must come before findForks, whose facts lambda reads chosen_.
  chosen_ = chooseEntries(accepted_.entries, plan_);
  if (Status s = findForks(); !s) return unexpected(s.error());
  for (const ZipEntry& e : accepted_.entries) {
    // Cancellation is checked between entries. Any error ends the run with no partial report.
    if (isCanceled(req_.cancel)) return unexpected(canceledError());
    if (Status s = check(e); !s) return unexpected(s.error());
  }
  checkFolders();
  // A name that could lead anywhere is never written: what the pack carries under it is not here.
  for (const std::string& name : accepted_.refused)
    report_.files.push_back({text::toValidUtf8(name), "", verifyStatus::missing});
  // A missing target is only a note; every entry is still checked, and reports missing.
  if (!dirExists(req_.target)) {
    report_.notes.push_back(sayf("文件夹 {} 不存在：这个压缩包还没有导入到这里？", req_.target));
  }
  // Run after all entries are in, so each conversation's status covers every entry. The fork id is
  // set here because checkListed and checkIndexed look things up by it.
  for (verifyConversation& c : report_.conversations) {
    c.status = overall(c.entries);
    if (const forkInfo* fork = places_.forkOf(c.id)) c.fork = fork->id;
  }
  checkListed();
  // Only a cancellation fails this step; an unreadable index becomes a note.
  if (Status s = checkIndexed(); !s) return unexpected(s.error());
  report_.app = req_.app;
  report_.pack = req_.pack;
  report_.target = req_.target;
  return std::move(report_);
}

// The conversations an import forks, found as it finds them; each is checked as its fork.
Status verifyRun::findForks() {
  // Built from the scanned local files, so the fork search sees what is on disk now.
  places_ = conversationPlaces(req_.app, local_);
  // Gives the fork search the same planned facts that check() uses, plus the local file's stat.
  const auto facts = [this](const ZipEntry& e, const std::string& key) -> std::optional<transcriptFacts> {
    transcriptFacts f =
        plannedFacts(plan_, chosen_, places_, e, mapper_.localPath(key).value_or(""), host_.nowNanos());
    statLocal(f);
    return f;
  };
  const forkSearch search{req_.app,          &zip_,  &accepted_.entries, &plan_, accepted_.index,
                          manifest_.Machine, style_, req_.cancel,        facts};
  if (Status s = core::findForks(search, places_); !s) return s;
  // A fork not made (yet): the pack's lines are looked for where they were, so a copy changed
  // here after an import shows what it lacks.
  std::unordered_set<std::string> here;
  // here holds the session id of every local file. A fork whose id is not among them has not been
  // written.
  for (const auto& [key, file] : local_) here.insert(sessionID(req_.app, key));
  std::vector<std::string> unmade;
  for (const auto& [id, fork] : places_.forks()) {
    if (!here.contains(fork.id)) unmade.push_back(id);
  }
  // Collected first and dropped afterwards, so forks() is not changed while it is being iterated.
  for (const std::string& id : unmade) places_.dropFork(id);
  // Adds desktop records for the remaining forks, so checkListed treats them as carried.
  for (claudeMetaImport& m : forkRecords(plan_.metas, places_)) plan_.metas.push_back(std::move(m));
  return {};
}

verifyConversation& verifyRun::conversation(const std::string& id) {
  // A new id gets the next index and starts as missing with no entries. An id already seen returns
  // its existing conversation.
  const auto [it, fresh] = byId_.try_emplace(id, report_.conversations.size());
  if (fresh) report_.conversations.push_back(verifyConversation{id, verifyStatus::missing, {}, {}, {}, {}});
  return report_.conversations[it->second];
}

// One entry, where and as the import leaves it.
Status verifyRun::check(const ZipEntry& e) {
  // Records are checked as listings; links and devices are never written.
  if (text::hasPrefix(e.name, "claude/app-sessions/") || kindOf(e) == entryKind::special) {
    skipped(e);
    return {};
  }
  // The owning conversation lets pathFor send the entry to its fork's place when one exists.
  const std::string owner = conversationOf(req_.app, e.name);
  // Tried before the session id is worked out: an entry with an extra target is reported among the
  // files, never under a conversation.
  if (auto dest = extraTarget(host_, req_.app, req_.paths, plan_.reloc, manifest_.Home, e.name)) {
    // A name that leads out of its folder is never written.
    if (!dest->empty()) report_.files.push_back(checkFile(e, places_.pathFor(owner, *dest)));
    skipped(e);
    return {};
  }
  // An entry with no session id goes to the loose files list.
  const std::string id = req_.app == kClaude ? claudeSessionOf(e.name) : sessionID(req_.app, e.name);
  // Taken after conversation() may have grown the vector, so the reference is still valid when it
  // is used below.
  std::vector<verifyEntry>& into = id.empty() ? report_.files : conversation(id).entries;
  // A store file the plan maps outside the session folders is compared whole, by size and CRC.
  if (auto local = storeFileTarget(plan_, mapper_, e.name)) {
    into.push_back(checkFile(e, places_.pathFor(owner, *local)));
    skipped(e);
    return {};
  }
  // Where the import puts it, decided as the import decides; what it writes there is checked
  // by its lines, since a conversation may have gone on here since.
  const mappedKey mapped = plan_.mapKey(e.name);
  // keyFor replaces the mapped key with its fork's key when the conversation forks.
  const std::string key = places_.keyFor(mapped.key);
  const transcriptFacts facts =
      plannedFacts(plan_, chosen_, places_, e, mapper_.localPath(key).value_or(""), host_.nowNanos());
  const entryFate fate = decideTranscript(facts);
  // In both cases nothing is read. A removed entry records that; a superseded one records the path
  // that supersedes it.
  if (fate.kind == fateKind::removed || fate.kind == fateKind::none) {
    if (fate.kind == fateKind::removed) into.push_back({e.name, "", verifyStatus::removed});
    if (facts.superseded && !facts.path.empty())
      into.push_back({e.name, facts.path, verifyStatus::superseded});
    skipped(e);
    return {};
  }
  // read collects the bytes checkTranscript actually pulled from the entry.
  std::int64_t read = 0;
  auto entry = checkTranscript(e, mapped, key, facts.path, read);
  // Whatever of the entry was not read still counts as done.
  progress_.add(std::max<std::int64_t>(0, signedSize(e.size) - read));
  if (!entry) return unexpected(entry.error());
  into.push_back(std::move(*entry));
  return {};
}

// A transcript (or any file of the store's session folders) against the local file the import
// writes or leaves at key: a Codex rollout's may lie in the other sessions folder or compressed.
Result<verifyEntry> verifyRun::checkTranscript(const ZipEntry& e, const mappedKey& mapped,
                                               const std::string& key, const std::string& planned,
                                               std::int64_t& read) {
  // Starts as missing with the planned path; the path is replaced by the local file once one is
  // found under key.
  verifyEntry entry{e.name, planned, verifyStatus::missing};
  std::string local;
  if (const auto it = local_.find(key); it != local_.end()) local = it->second.abs;
  if (local.empty()) return entry;
  entry.local = local;
  // A pack entry that cannot be opened makes this entry unreadable; the run goes on.
  auto stream = zip_.openEntry(e);
  if (!stream) return unreadable(std::move(entry), stream.error());
  auto counted = std::make_unique<countingReader>(std::move(*stream), progress_, read);
  lineContainment lines(
      [local]() -> Result<std::unique_ptr<Reader>> {
        auto file = FileReader::open(local);
        if (!file) return unexpected(file.error());
        return openRollout(local, std::move(*file));
      },
      req_.cancel);
  Status copied;
  // A forked conversation's lines are first changed as the fork changes them, then looked for in
  // the fork's file.
  if (const forkInfo* fork = places_.forkOf(conversationOf(req_.app, e.name))) {
    copied = writeChanged(lines, std::move(counted), e.name, mapped.rw.get(), fork->change);
  } else {
    auto text = openRollout(e.name, std::move(counted));
    if (!text) return unreadable(std::move(entry), text.error());
    // When the mapping has no rewriter, the lines are copied unchanged through a plain rewriter
    // that lives until the copy ends.
    const lineRewriter asIs(style_);
    copied = (mapped.rw ? *mapped.rw : asIs).copy(lines, **text);
  }
  // finish() runs only after a successful copy; otherwise the copy's error is used.
  auto found = copied ? lines.finish() : Result<containment>(unexpected(copied.error()));
  if (!found) {
    // A cancellation stops the whole run, while any other failure only marks this entry
    // unreadable.
    if (found.error().is(ErrorKind::canceled)) return unexpected(found.error());
    return unreadable(std::move(entry), found.error());
  }
  // The entry is present only when every line was found; the line counts and the first missing
  // line are copied for the report.
  entry.status = found->complete() ? verifyStatus::present : verifyStatus::incomplete;
  entry.lines = found->lines;
  entry.missingLines = found->missing;
  entry.firstMissing = found->firstMissing;
  entry.missingCounted = found->counted;
  return entry;
}

// A file the import never overwrites: at dest with the pack's content, or written beside a
// different one under the first free " (导入)" name, as the import decides.
verifyEntry verifyRun::checkFile(const ZipEntry& e, const std::string& dest) const {
  // decideFile probes candidates: n 0 is dest itself, and n 1 and up are the kept names beside it.
  // Each probe reports nothing there, the same content or other content.
  const entryFate fate = decideFile(fileFacts{}, [&](int n) {
    const std::string at = n == 0 ? dest : style_.join(style_.parent(dest), keptName(style_.base(dest), n));
    return std::pair{at, !fileExists(at) ? found::nothing : sameContent(at, e) ? found::same : found::other};
  });
  // Skipping at dest means the file is present; skipping at a kept name means the pack's copy sits
  // beside a different file.
  if (fate.kind == fateKind::skip)
    return {e.name, fate.dest, fate.dest == dest ? verifyStatus::present : verifyStatus::kept};
  // An add means the import would still write the file; any other outcome means a different file
  // is in the way.
  return {e.name, dest, fate.kind == fateKind::add ? verifyStatus::missing : verifyStatus::differs};
}

// The empty folders of the workspaces, recreated in their new places.
void verifyRun::checkFolders() {
  for (const std::string& name : accepted_.folders) {
    const auto origin = workspaceOrigin(plan_.reloc.mover().style, name, manifest_.Home);
    // A folder with no known origin, or no new place, is left out of the report.
    if (!origin) continue;
    const auto dest = plan_.reloc.placeEntry(*origin, true);
    if (!dest) continue;
    // The trailing slash marks the entry as a folder in the report.
    report_.files.push_back(
        {name + "/", *dest, dirExists(*dest) ? verifyStatus::present : verifyStatus::missing});
  }
}

// Claude: a desktop record for each conversation whose record the pack carries. Codex: a row
// in the state database for each thread.
void verifyRun::checkListed() {
  std::unordered_set<std::string> ids;
  if (req_.app == kClaude) {
    // With no records carried, listed stays unset for every conversation.
    if (plan_.metas.empty()) return;
    // Without the desktop app's records, listed also stays unset; only a note is added.
    if (!claudeDesktopHere(host_)) {
      report_.notes.push_back(
          std::string(say("这台电脑上没有 Claude 桌面版的会话记录，没有核对它的会话列表")));
      return;
    }
    // Listed is what the app shows: an archived or deleted conversation is not.
    const claudeAppState app = loadClaudeApp(host_);
    // A record that is live but archived or deleted does not count as listed.
    for (const auto& [id, meta] : app.live) {
      if (!app.removed(id)) ids.insert(id);
    }
    std::unordered_set<std::string> carried;
    for (const claudeMetaImport& m : plan_.metas) carried.insert(m.sid);
    for (verifyConversation& c : report_.conversations) {
      // A forked conversation is looked for under its fork's id. Only conversations the pack
      // carries a record for, and that are not removed, get listed set.
      const std::string& shown = c.fork.empty() ? c.id : c.fork;
      if (c.status != verifyStatus::removed && carried.contains(shown)) c.listed = ids.contains(shown);
    }
    return;
  }
  if (auto rows = codexThreadIds(req_.paths.CodexDir, host_)) {
    ids = std::move(*rows);
  } else {
    report_.notes.push_back(
        sayf("读不出 Codex 的状态数据库（{}），对话都算没有列出", rows.error().message()));
  }
  for (verifyConversation& c : report_.conversations) {
    if (c.status != verifyStatus::removed) c.listed = ids.contains(c.fork.empty() ? c.id : c.fork);
  }
}

// Codex: a line in the local session index for each thread the pack's index names. Both are
// read line by line, for the pack's conversations only.
Status verifyRun::checkIndexed() {
  // Claude, or a pack without an index, leaves indexed unset.
  if (req_.app != kCodex || !accepted_.index) return {};
  std::unordered_set<std::string> ids;
  // Limits the index lines read to the conversations that are not removed.
  for (const verifyConversation& c : report_.conversations) {
    if (c.status != verifyStatus::removed) ids.insert(c.id);
  }
  const auto unread = [&](std::string_view what, const Error& e) -> Status {
    // A cancellation is passed on. Any other failure becomes a note and leaves indexed unset.
    if (e.is(ErrorKind::canceled)) return unexpected(e);
    report_.notes.push_back(sayf("读不出{}（{}），没有核对索引", what, e.message()));
    return {};
  };
  auto entry = zip_.openEntry(*accepted_.index);
  if (!entry) return unread(say("压缩包里的会话索引"), entry.error());
  auto named = indexThreadIds(**entry, ids, req_.cancel);
  if (!named) return unread(say("压缩包里的会话索引"), named.error());
  // A fork is named by its own line.
  std::unordered_set<std::string> wanted = *named;
  for (const verifyConversation& c : report_.conversations) {
    if (!c.fork.empty() && named->contains(c.id)) wanted.insert(c.fork);
  }
  std::unordered_set<std::string> here;
  // If the local index cannot be opened, here stays empty and every named conversation is set to
  // not indexed, with no note added.
  if (auto local = FileReader::open(style_.join(req_.paths.CodexDir, kSessionIndexFile))) {
    auto found = indexThreadIds(**local, wanted, req_.cancel);
    if (!found) return unread(say("这台电脑上的会话索引"), found.error());
    here = std::move(*found);
  }
  for (verifyConversation& c : report_.conversations) {
    // Only conversations the pack's index names get indexed set.
    if (named->contains(c.id)) c.indexed = here.contains(c.fork.empty() ? c.id : c.fork);
  }
  return {};
}

}  // namespace

// These names appear in the JSON and as the counts' keys. The empty string is returned only for a
// value outside the enum.
std::string_view statusName(verifyStatus s) {
  switch (s) {
    case verifyStatus::present:
      return "present";
    case verifyStatus::kept:
      return "kept";
    case verifyStatus::missing:
      return "missing";
    case verifyStatus::incomplete:
      return "incomplete";
    case verifyStatus::differs:
      return "differs";
    case verifyStatus::unreadable:
      return "unreadable";
    case verifyStatus::removed:
      return "removed";
    case verifyStatus::superseded:
      return "superseded";
  }
  return "";
}

// present, kept, removed and superseded are not differences.
bool isDifference(verifyStatus s) {
  return s == verifyStatus::missing || s == verifyStatus::incomplete || s == verifyStatus::differs ||
         s == verifyStatus::unreadable;
}

bool verifyReport::complete() const {
  const auto bad = [](const verifyEntry& e) { return isDifference(e.status); };
  for (const verifyConversation& c : conversations) {
    if (std::any_of(c.entries.begin(), c.entries.end(), bad)) return false;
    // An unset listed or indexed compares unequal to false, so only an explicit false makes the
    // report incomplete.
    if (c.listed == false || c.indexed == false) return false;
  }
  return std::none_of(files.begin(), files.end(), bad);
}

Result<verifyReport> Verify(const verifyRequest& req, const Host& host) {
  // Without a target there is nothing to compare against.
  if (req.target.empty()) return unexpected(noTargetError());
  auto pack = openPackFor(req.pack, req.app, host);
  if (!pack) return unexpected(pack.error());
  if (Status s = checkPathStyle(*pack, host); !s) return unexpected(s.error());
  // Decided as an import would decide now, with the target's map file; nothing created.
  importPlan plan = planFor(host, req.app, req.paths, *pack, req.target, false, req.cancel);
  // A failed relocation plan fails the whole verify.
  if (const auto& failed = plan.reloc.error()) return unexpected(*failed);
  // Scans the app's store through a mapper built from the same config as verifyRun's.
  auto local = newMapper(req.paths.config(req.app, host), host.style()).scan();
  if (!local) return unexpected(local.error());
  return verifyRun(req, host, *pack->zip, std::move(pack->accepted), pack->manifest, std::move(plan),
                   std::move(*local))
      .run();
}

// Returns the target of the first journal listJournals yields whose app matches and whose pack
// path equals pack after cleaning. Journals with no target are skipped.
std::optional<std::string> importedTarget(const Host& host, std::string_view app, const Paths& paths,
                                          const std::string& pack) {
  const PathStyle style = host.style();
  for (const journalView& view : listJournals(style, paths.root(app))) {
    if (view.header.app == app && !view.header.target.empty() &&
        style.equal(style.clean(view.header.pack), style.clean(pack))) {
      return view.header.target;
    }
  }
  return std::nullopt;
}

namespace {

// Every field is written, even when it is empty or zero.
OrderedJson entryJson(const verifyEntry& e) {
  OrderedJson out = OrderedJson::object();
  out["name"] = e.name;
  out["local"] = e.local;
  out["status"] = statusName(e.status);
  out["lines"] = e.lines;
  out["missingLines"] = e.missingLines;
  out["firstMissing"] = e.firstMissing;
  out["missingCounted"] = e.missingCounted;
  out["error"] = e.error;
  return out;
}

// An unset value becomes JSON null.
OrderedJson optionalJson(const std::optional<bool>& v) {
  return v ? OrderedJson(*v) : OrderedJson();
}

}  // namespace

namespace {

OrderedJson conversationJson(const verifyConversation& c) {
  OrderedJson entries = OrderedJson::array();
  for (const verifyEntry& e : c.entries) entries.push_back(entryJson(e));
  OrderedJson one = OrderedJson::object();
  one["id"] = c.id;
  one["status"] = statusName(c.status);
  one["listed"] = optionalJson(c.listed);
  one["indexed"] = optionalJson(c.indexed);
  one["fork"] = c.fork;
  one["entries"] = std::move(entries);
  return one;
}

// The members before "conversations".
OrderedJson reportHead(const verifyReport& r) {
  OrderedJson out = OrderedJson::object();
  out["app"] = r.app;
  out["pack"] = r.pack;
  out["target"] = r.target;
  out["complete"] = r.complete();
  out["counts"] = verifyCounts(r);
  return out;
}

}  // namespace

OrderedJson verifyCounts(const verifyReport& r) {
  // std::map's operator[] yields 0 for a status never seen, so each listed key is present even
  // when zero.
  std::map<std::string, std::int64_t> conversations, files;
  std::int64_t unlisted = 0, unindexed = 0, unreadableEntries = 0;
  for (const verifyConversation& c : r.conversations) {
    ++conversations[std::string(statusName(c.status))];
    // A bool is added: only an explicit false counts, while unset counts nothing.
    unlisted += c.listed == false;
    unindexed += c.indexed == false;
    for (const verifyEntry& e : c.entries) unreadableEntries += e.status == verifyStatus::unreadable;
  }
  for (const verifyEntry& e : r.files) {
    ++files[std::string(statusName(e.status))];
    unreadableEntries += e.status == verifyStatus::unreadable;
  }
  OrderedJson counts = OrderedJson::object();
  counts["conversations"] = static_cast<std::int64_t>(r.conversations.size());
  // Only four conversation statuses get keys. A conversation that is unreadable counts in the
  // total but under none of them.
  for (const char* s : {"present", "incomplete", "missing", "removed"}) counts[s] = conversations[s];
  counts["forked"] =
      static_cast<std::int64_t>(std::count_if(r.conversations.begin(), r.conversations.end(),
                                              [](const verifyConversation& c) { return !c.fork.empty(); }));
  counts["unlisted"] = unlisted;
  counts["unindexed"] = unindexed;
  counts["files"] = static_cast<std::int64_t>(r.files.size());
  counts["filesPresent"] = files["present"];
  counts["filesKept"] = files["kept"];
  counts["filesMissing"] = files["missing"];
  counts["filesDiffer"] = files["differs"];
  counts["unreadable"] = unreadableEntries;
  return counts;
}

// Builds the whole report as a single value in memory.
OrderedJson verifyJson(const verifyReport& r) {
  OrderedJson out = reportHead(r);
  out["conversations"] = OrderedJson::array();
  for (const verifyConversation& c : r.conversations) out["conversations"].push_back(conversationJson(c));
  out["files"] = OrderedJson::array();
  for (const verifyEntry& e : r.files) out["files"].push_back(entryJson(e));
  out["notes"] = r.notes;
  return out;
}

void writeVerifyJson(const verifyReport& r, const std::function<void(std::string_view)>& write) {
  // Only the head is serialized whole; its last character, the closing brace, is cut off so more
  // members can follow.
  const std::string head = writeJson(reportHead(r));
  write(std::string_view(head).substr(0, head.size() - 1));  // the object stays open
  // Writes a comma before every item except the first, and serializes one item at a time.
  const auto list = [&](std::string_view open, const auto& items, const auto& toJson) {
    write(open);
    bool first = true;
    for (const auto& item : items) {
      if (!first) write(",");
      first = false;
      write(writeJson(toJson(item)));
    }
    write("]");
  };
  // Written in the same order as verifyJson: the head, conversations, files, then notes and the
  // closing brace.
  list(R"(,"conversations":[)", r.conversations, conversationJson);
  list(R"(,"files":[)", r.files, entryJson);
  write(R"(,"notes":)");
  write(writeJson(OrderedJson(r.notes)));
  write("}");
}

}  // namespace core
