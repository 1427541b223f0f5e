#include "core/jobs/import_listing.h"

#include <sys/stat.h>

#include "core/base/crc.h"
#include "core/base/files.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/claude/app_records_write.h"
#include "core/codex/index_merge.h"
#include "core/codex/reindex.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"
#include "core/codex/sidebar_register.h"
#include "core/jobs/extract.h"

namespace core {

namespace {

class listing {
 public:
  listing(const listingRequest& req, const Host& host, JobResult& result)
      : req_(req), host_(host), style_(host.style()), journal_(*req.journal), result_(result) {}

  Status codex();
  Status claude();

 private:
  Status step(std::string_view name, bool ok) {
    if (Status s = journal_.record("step", Json{{"name", name}, {"ok", ok}}); !s) return s;
    return journal_.sync();
  }
  Status mergeIndex(std::string& note);
  Result<std::unique_ptr<Reader>> packIndex() const;
  Status registerSidebar(const reindexReport& listed, std::string& note);

  const listingRequest& req_;
  const Host& host_;
  PathStyle style_;
  importJournal& journal_;
  JobResult& result_;
};

// The pack's index lines merged into the local index, its old copy backed up and the change
// journaled first; nothing at all when the merge leaves the file as it is. Codex rewrites the
// index while it runs, so the merge is not written when Codex started since the import began
// (or that cannot be checked): the step fails, and a later run of the import finishes it.
Status listing::mergeIndex(std::string& note) {
  if (!req_.index && req_.forkLines.empty()) return {};
  const std::string path = style_.join(req_.paths.CodexDir, kSessionIndexFile);
  const auto fail = [&](const Error& e) {
    if (e.is(ErrorKind::canceled)) return Status(unexpected(e));
    note += sayf("记录已导入，但没能合并 Codex 的会话索引（{}）。", e.message());
    result_.NoteWarns = true;
    return step("index", false);
  };
  auto entry = packIndex();
  if (!entry) return fail(entry.error());
  auto merged = mergeIndexFile(**entry, path, req_.packConversations, req_.cancel);
  if (!merged) return fail(merged.error());
  if (merged->skipped > 0) {
    result_.NoteWarns = true;
    note += sayf("压缩包的会话索引里有 {} 行没有合并（一行超过 {} MiB，或合起来超过 {} MiB）。",
                 merged->skipped, kIndexLineLimit >> 20, kIndexPackBytes >> 20);
  }
  if (!merged->staged) return {};
  if (Status s = codexStopped(req_.paths.CodexDir, host_); !s) return fail(s.error());
  std::string backup;
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  if (existed) {
    backup = style_.join(journal_.backupDir(), style_.base(path));
    if (Status s = copyToBackup(path, backup); !s) return fail(s.error());
  }
  Json line{{"path", path},
            {"backup", backup},
            {"mode", existed ? static_cast<int>(st.st_mode & 0777) : 0600},
            {"size", merged->size},
            {"crc", merged->crc},
            {"added", merged->added},
            {"dropped", merged->dropped}};
  if (Status s = journal_.record("saved", std::move(line)); !s) return s;
  if (Status s = journal_.sync(); !s) return s;
  if (Status s = merged->staged->commit(); !s) return fail(s.error());
  return step("index", true);
}

// The pack's index lines, then the forks'.
Result<std::unique_ptr<Reader>> listing::packIndex() const {
  if (req_.forkLines.empty()) return req_.pack->openEntry(*req_.index);
  std::string text;
  if (req_.index) {
    auto entry = req_.pack->openEntry(*req_.index);
    if (!entry) return unexpected(entry.error());
    auto read = readAll(**entry, kIndexPackBytes);
    if (!read) return unexpected(read.error());
    text = std::move(*read);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return std::unique_ptr<Reader>(std::make_unique<StringReader>(text + req_.forkLines));
}

// The threads registered in the sidebar; the registration's changes are journaled before its
// database commit.
Status listing::registerSidebar(const reindexReport& listed, std::string& note) {
  std::vector<std::string> missing = unlistedThreads(listed, req_.placed);
  if (!req_.manifest->CodexPlaces.empty()) {
    const auto relocate = [this](const std::string& p) { return req_.plan->reloc.place(p); };
    Status journaled;
    const auto beforeCommit = [&](const Json& changes) -> Status {
      journaled = journal_.record("codexState", Json{{"backup", journal_.backupDir()}, {"changes", changes}});
      if (journaled) journaled = journal_.sync();
      return journaled;
    };
    auto registered = registerCodexSidebar(req_.paths.CodexDir, req_.manifest->CodexPlaces, req_.placed,
                                           relocate, journal_.backupDir(), host_, beforeCommit);
    if (!journaled) return journaled;
    if (!registered) {
      note += sayf("记录已导入，但没能登记到 Codex 侧边栏（{}）。", registered.error().message());
      result_.NoteWarns = true;
      return step("sidebar", false);
    }
    result_.BackupDir = journal_.backupDir();
    missing.insert(missing.end(), registered->unregistered.begin(), registered->unregistered.end());
    if (Status s = step("sidebar", true); !s) return s;
  }
  note += unregisteredNote(missing);
  result_.NoteWarns = result_.NoteWarns || !missing.empty();
  return {};
}

Status listing::codex() {
  std::string note;
  if (Status s = mergeIndex(note); !s) return s;
  result_.Note = note;
  if (req_.placed.empty()) return {};
  if (isCanceled(req_.cancel)) return unexpected(canceledError());
  const Config config = req_.paths.config(req_.app, host_);
  auto reindexed = CodexReindex(config, host_, {}, false, {.cancel = req_.cancel});
  if (!reindexed) {
    if (reindexed.error().is(ErrorKind::canceled)) return unexpected(reindexed.error());
    result_.Note = note + sayf("记录已导入，但没能让 Codex 刷新列表（{}）。", reindexed.error().message());
    result_.NoteWarns = true;
    return step("titles", false);
  }
  if (Status s = step("titles", true); !s) return s;
  if (isCanceled(req_.cancel)) return unexpected(canceledError());
  if (Status s = registerSidebar(*reindexed, note); !s) return s;
  result_.Note = note;
  return {};
}

// The desktop records, each journaled by its name and content before it is created: a record
// the desktop application writes meanwhile is never counted as the import's.
Status listing::claude() {
  const claudeAppState state = loadClaudeApp(host_);
  Status journaled;
  const auto beforeWrite = [&](const std::string& path, std::string_view bytes) -> Status {
    journaled =
        journal_.record("record", Json{{"path", path}, {"size", bytes.size()}, {"crc", crc32Of(bytes)}});
    if (journaled) journaled = journal_.sync();
    return journaled;
  };
  const claudeMetaWritten written = writeClaudeMeta(host_, req_.plan->metas, state, beforeWrite);
  if (!journaled) return journaled;
  result_.Listed = written.written;
  if (written.error) {
    result_.Note = sayf("记录已导入，但没能写入 Claude 的会话列表（{}）。", written.error->message());
    result_.NoteWarns = true;
    return step("records", false);
  }
  if (written.written > 0) {
    if (Status s = step("records", true); !s) return s;
  }
  if (result_.Listed > 0 || result_.Added + result_.Updated > 0) {
    // The desktop program lists records it read at start; on other systems the conversations
    // are met in the command line program, which reads the store each time it starts.
    result_.Note =
        style_.isWindows()
            ? say("彻底退出 Claude 桌面版（不只是关掉窗口）再重新打开，导入的对话就会出现在列表里。")
            : say("在对话的新项目文件夹里运行 claude --resume，就能看到导入的对话并接着聊。");
  }
  return {};
}

}  // namespace

Status listImported(const listingRequest& req, const Host& host, JobResult& result) {
  listing run(req, host, result);
  return req.app == kCodex ? run.codex() : run.claude();
}

}  // namespace core
