// App: the one object through which the page reaches the system. It holds what every bound
// method shares (the window's context, the store roots, the one-job-at-a-time guard, the
// progress callback) and the bound methods. None of them fails toward the page: every
// failure comes back inside the returned record.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ferrylog/context.h"
#include "cmd/ferrylog/move_outcome.h"
#include "cmd/ferrylog/outcome.h"
#include "cmd/ferrylog/reveal.h"
#include "core/base/cancel.h"
#include "core/base/host.h"
#include "core/jobs/catalogue.h"
#include "core/jobs/export_size.h"
#include "core/stores/config.h"

namespace ferrylog {

// Holds the job guard from a successful take until it goes out of scope, so every way out of
// a job (returns, a dialog's cancel, an exception) frees the guard; with it, the job's cancel
// token.
class JobGuard {
 public:
  JobGuard(JobGuard&& other) noexcept : busy_(other.busy_), cancel_(std::move(other.cancel_)) {
    other.busy_ = nullptr;
  }
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  JobGuard& operator=(JobGuard&&) = delete;
  ~JobGuard() {
    if (busy_) busy_->store(false);
  }
  // True when this caller won the guard.
  explicit operator bool() const { return busy_ != nullptr; }
  // What the job polls: set by App::CancelJob and by closing. Only for a guard that was won.
  const core::CancelToken* cancel() const { return cancel_.get(); }

 private:
  friend class App;
  JobGuard(std::atomic<bool>* busy, std::shared_ptr<core::CancelToken> cancel)
      : busy_(busy), cancel_(std::move(cancel)) {}
  std::atomic<bool>* busy_;
  std::shared_ptr<core::CancelToken> cancel_;
};

class App {
 public:
  // The host must outlive App.
  App(core::Paths roots, const core::Host& host);
  App(core::Paths roots, const core::Host&& host) = delete;

  // Set once by startup, before the page can call anything.
  ShellContext* ctx = nullptr;
  const core::Paths paths;
  // True while an export, import or undo job runs.
  std::atomic<bool> busy{false};
  // How Reveal starts programs; the window adds the file manager call.
  Opener opener;

  void startup(ShellContext* context) { ctx = context; }

  // One compare-and-swap of busy from false to true; false (and nothing changed) when taken.
  bool take();
  void release() { busy.store(false); }
  // take() as a guard that releases on destruction, with a fresh cancel token (already set
  // once closing); empty when the guard was taken.
  JobGuard takeJob();

  // Stops the running job at its next look; nothing when none runs. The job then ends with
  // code "canceled", keeping what it finished (an import's journal lets a later import of the
  // same pack finish it, or an undo take it back).
  void CancelJob();
  // The window closes: cancels the running job and every later one.
  void closing();

  // The core jobs' progress callback: the "progress" event with done and total.
  void progress(std::int64_t done, std::int64_t total);

  // What this computer holds for the app ("codex", anything else is Claude); never fails.
  core::Stats Stats(const std::string& app);
  // The app's conversations, newest first; empty when none can be listed.
  std::vector<core::Conversation> Conversations(const std::string& app);
  // What the pack of these conversations (all the app shows when absent) would hold
  // uncompressed, counted with the export's rules: {"bytes": N}, or {"error": text}. Each
  // project folder is walked once between two calls of Stats or Conversations for the app,
  // which start a new count.
  core::Json ExportSize(const std::string& app, const std::optional<std::vector<std::string>>& ids);
  // Asks where the pack goes, then writes the conversations with these ids (all the app
  // shows when ids is absent) into it. Canceled when the user closes the dialog; code
  // "busy" while another job runs; otherwise the job's result or its error text.
  Outcome Export(const std::string& app, const std::optional<std::vector<std::string>>& ids);

  // Asks which pack to import and summarises it, with the suggested import folder. Canceled
  // when the user closes the dialog; the error of an unreadable pack, of a pack the other
  // app's card should import or of one with no conversations to import, otherwise.
  ImportPlan PickPack(const std::string& app);
  // The same for a pack dropped on the window, given as its file:// URI: the pack goes to the
  // app it names (app when it names none), so the plan's pack says which app to import into.
  ImportPlan OpenPack(const std::string& app, const std::string& uri);

  // Imports the pack zip into the app's store, its folders under target. Code "busy" while
  // another job runs; code "codex-running" with the pack as path while Codex uses its store,
  // with the processes as error text when they were found before the job started;
  // code "wrong-app" with the core's message when the pack holds none of the app's
  // conversations; otherwise the job's result or its error text.
  Outcome ImportTo(const std::string& app, const std::string& zip, const std::string& target);

  // Undoes the newest import of zip into target that is not undone yet. Code "busy" while
  // another job runs; code "codex-running" while Codex uses its store (with the processes, as
  // ImportTo); the error text when
  // there is no such import or the undo fails; otherwise the undo's report.
  UndoOutcome UndoImport(const std::string& app, const std::string& zip, const std::string& target);

  // Moving a project folder on this computer with its history (move_call.cpp).
  // The folders the conversations of both apps name, folders no longer there first, then the
  // most recently used; a store that cannot be listed adds none.
  std::vector<MoveProject> MoveProjects();
  // Asks where the folder from goes: while it is still there, the folder to put it in (the new
  // place is that folder joined with its name); once it is gone, where it is now. Empty when
  // the dialog fails or is cancelled.
  std::string PickMoveTarget(const std::string& from);
  // What moving from to to would do, as a dry run of each app whose store is there, or why it
  // is refused (code "exists" when both folders are there and historyOnly is not set).
  MovePreview PreviewMove(const std::string& from, const std::string& to, bool historyOnly);
  // Moves the folder and the history of both apps. Code "busy" while another job runs or
  // Claude Code works in the folder, "codex-running" while Codex uses its store, "exists" as
  // in PreviewMove; otherwise the move's report or its error text.
  MoveOutcome MoveFolder(const std::string& from, const std::string& to, bool historyOnly);
  // Undoes the move that wrote these journals (each app's backup folder; empty for an app
  // that did not move), Codex's half first. The codes of UndoImport.
  UndoOutcome UndoMove(const std::string& claudeJournal, const std::string& codexJournal);
  // Undoes the import recorded in the backup folder named id (an entry of Imports), as
  // UndoImport does.
  UndoOutcome UndoById(const std::string& app, const std::string& id);

  // The imports recorded in the app's store, newest first (core::importEntryJson of each).
  core::Json Imports(const std::string& app);

  // The page confirmed closing while a job runs: cancels it and closes the window.
  void CloseWindow();

  // The folder the user chose; current unchanged when the dialog fails or is cancelled.
  std::string PickFolder(const std::string& current);
  void Reveal(const std::string& path);

  const core::Host& host() const { return host_; }

 private:
  // The dialog's answer: the chosen path, empty when cancelled; an error when it failed or
  // there is no window to show it in.
  core::Result<std::string> showDialog(DialogKind kind, const DialogOptions& options);
  // Where a folder dialog near path starts: its parent folder when that is there, else the
  // desktop.
  std::string dialogStart(const std::string& path) const;

  // The undo of request (its app, paths and cancel filled in here) under the job guard.
  UndoOutcome undo(core::undoRequest request);
  // The Codex processes using the store while the app is Codex, joined by "、" ("codex (pid
  // 4242: codex app-server)"); empty for Claude, when none runs and when the check fails (the
  // job checks again). Asked before a job starts, so a refusal never shows the work view.
  std::string codexInTheWay(std::string_view kind) const;

  // The sizer of the app's current count; a new one when fresh is set.
  std::shared_ptr<core::ExportSizer> sizer(std::string_view app, bool fresh);

  const core::Host& host_;
  std::mutex sizeMu_;
  std::map<std::string, std::shared_ptr<core::ExportSizer>, std::less<>> sizers_;  // by app
  // Set by closing(): every later job starts canceled.
  core::CancelToken canceled_;
  std::mutex jobMu_;
  std::shared_ptr<core::CancelToken> job_;  // the token of the last job taken
};

}  // namespace ferrylog
