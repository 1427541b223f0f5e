/*
 * Turns the results of the page's job, undo and import-plan calls into JSON objects whose keys are
 * always present. It also maps core errors to the text and code the page reacts to. importFailure
 * handles the two import-only error kinds and passes the rest to jobFailure, which leaves plain
 * errors to errorWords. The remaining helpers normalise app names and pack paths, and build the
 * refusal text for a pack picked on the wrong card.
 */
#include "cmd/ferrylog/outcome.h"

#include "core/base/text.h"
#include "core/base/words.h"
#include "core/stores/config.h"

namespace ferrylog {

core::Json toJson(const Outcome& o) {
  return core::Json{{"canceled", o.Canceled},
                    {"result", o.Result ? core::toJson(*o.Result) : core::Json(nullptr)},
                    {"error", o.Error},
                    {"code", o.Code},
                    {"path", o.Path}};
}

core::Json toJson(const UndoOutcome& o) {
  return core::Json{{"report", o.Report ? core::toJson(*o.Report) : core::Json(nullptr)},
                    {"error", o.Error},
                    {"code", o.Code}};
}

core::Json toJson(const ImportPlan& p) {
  return core::Json{{"canceled", p.Canceled},
                    {"error", p.Error},
                    {"zip", p.Zip},
                    {"pack", p.Pack ? core::Json(core::packSummaryJson(*p.Pack)) : core::Json(nullptr)},
                    {"target", p.Target}};
}

std::string packAppRefusal(std::string_view packApp, std::string_view kind) {
  // Only core::kCodex gets the first shown name, so an empty or unknown kind is shown with the
  // second.
  const auto shown = [](std::string_view app) { return app == core::kCodex ? "ChatGPT" : "Claude"; };
  // Worked cases: packApp equal to kind, or a non-empty packApp naming neither app, gives no
  // refusal. With kind core::kCodex and packApp core::kClaude, the second text names packApp's
  // app. An empty packApp reaches the first text, naming kind's app.
  if (packApp == kind || (!packApp.empty() && packApp != core::kClaude && packApp != core::kCodex)) return {};
  if (packApp.empty()) {
    return core::sayf("这个压缩包里没有 {} 的聊天记录，没有可以导入的内容。请选一个用渡帆导出的压缩包。", shown(kind));
  }
  return core::sayf("这个压缩包是从 {} 导出的，请回到首页选对应的卡片。", shown(packApp));
}

Outcome busyOutcome() {
  return {.Error = std::string(core::say("上一个任务还没完成")), .Code = std::string(kCodeBusy)};
}

Outcome importFailure(const core::Error& error, const std::string& zip) {
  // The core puts this in front of the message meant for the user.
  constexpr std::string_view kWrongAppPrefix = "wrong app: ";
  // This kind carries no text, only the code and the pack path in Path.
  if (error.is(core::ErrorKind::codex_running)) return {.Code = std::string(kCodeCodexRunning), .Path = zip};
  if (error.is(core::ErrorKind::wrong_app)) {
    std::string_view text = error.message();
    // A message without the prefix is passed on whole.
    if (core::text::hasPrefix(text, kWrongAppPrefix)) text.remove_prefix(kWrongAppPrefix.size());
    return {.Error = std::string(text), .Code = std::string(kCodeWrongApp)};
  }
  return jobFailure(error, Task::importPack);
}

Outcome jobFailure(const core::Error& error, Task task) {
  if (error.is(core::ErrorKind::canceled)) return {.Code = std::string(kCodeCanceled)};
  if (error.is(core::ErrorKind::busy)) return {.Error = error.message(), .Code = std::string(kCodeBusy)};
  return {.Error = errorWords(error, task)};
}

std::string_view appKind(std::string_view app) {
  // Any other name, the empty one included, collapses to core::kClaude, so the view always refers
  // to one of the two constants.
  return app == core::kCodex ? core::kCodex : core::kClaude;
}

std::string withZipExtension(const std::string& path, const core::PathStyle& style) {
  // The extension is compared lower-cased, so ".ZIP" counts. Otherwise ".zip" is appended to the
  // whole path: "a/pack" gives "a/pack.zip".
  if (core::text::lowerCase(style.ext(path)) == ".zip") return path;
  return path + ".zip";
}

}  // namespace ferrylog
