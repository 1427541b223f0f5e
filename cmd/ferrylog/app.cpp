/*
 * Implements App's one-job guard, its cancellation, and its window-facing helpers. busy is claimed
 * with a compare-and-swap. Each job taken gets a fresh CancelToken, published in job_ under
 * jobMu_. closing() sets canceled_ before cancelling job_, and takeJob checks canceled_ after
 * publishing. A job taken at the same moment as a close is therefore canceled by one path or the
 * other. Dialogs and events go through ctx and degrade when startup has not set it yet.
 */
#include "cmd/ferrylog/app.h"

#include <utility>

#include "cmd/ferrylog/desktop.h"
#include "core/base/files.h"
#include "core/base/process.h"
#include "core/base/words.h"
#include "core/codex/running_codex.h"

namespace ferrylog {

App::App(core::Paths roots, const core::Host& host) : paths(std::move(roots)), host_(host) {
  opener.start = core::startProcess;
}

bool App::take() {
  // The swap succeeds only when busy is false. On failure, expected receives the current value and
  // busy is left as it was.
  bool expected = false;
  return busy.compare_exchange_strong(expected, true);
}

JobGuard App::takeJob() {
  // Losing the race yields an empty guard that never clears busy.
  if (!take()) return JobGuard(nullptr, nullptr);
  auto token = std::make_shared<core::CancelToken>();
  {
    std::lock_guard lock(jobMu_);
    job_ = token;
  }
  // After the swap: a close that ran meanwhile reached either the old token or this check.
  if (canceled_.canceled()) token->cancel();
  return JobGuard(&busy, std::move(token));
}

void App::CancelJob() {
  std::lock_guard lock(jobMu_);
  if (job_) job_->cancel();
}

void App::closing() {
  canceled_.cancel();
  CancelJob();
}

void App::CloseWindow() {
  closing();
  if (ctx) ctx->closeWindow();
}

std::string App::codexInTheWay(std::string_view kind) const {
  if (kind != core::kCodex) return {};
  const auto running = core::runningCodexCheck(paths.CodexDir, host_);
  std::string names;
  // Names are joined with "、". A check that failed (nullopt) is treated like no process running.
  for (const std::string& p : running.value_or(std::vector<std::string>{})) names += (names.empty() ? "" : "、") + p;
  return names;
}

void App::progress(std::int64_t done, std::int64_t total) {
  // Before startup sets ctx, progress is dropped.
  if (ctx) ctx->emit("progress", core::Json::array({done, total}));
}

core::Result<std::string> App::showDialog(DialogKind kind, const DialogOptions& options) {
  if (!ctx) return core::unexpected(core::Error(std::string(core::say("窗口还没有准备好，无法打开对话框"))));
  return ctx->showDialog(kind, options);
}

std::string App::dialogStart(const std::string& path) const {
  const core::PathStyle style = host_.style();
  // A relative parent would start the dialog in whatever folder the program runs in.
  std::string start = style.parent(path);
  if (!style.isAbs(start) || !core::dirExists(start)) start = desktop(host_);
  return start;
}

std::string App::PickFolder(const std::string& current) {
  const core::Result<std::string> chosen =
      showDialog(DialogKind::chooseFolder, targetFolderDialog(dialogStart(current)));
  // A failed dialog and a cancelled one, which answers empty, both keep the current folder.
  if (!chosen || chosen->empty()) return current;
  return *chosen;
}

void App::Reveal(const std::string& path) {
  reveal(path, opener);
}

}  // namespace ferrylog
