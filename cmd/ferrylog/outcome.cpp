#include "cmd/ferrylog/outcome.h"

#include "core/base/text.h"
#include "core/stores/config.h"

namespace ferrylog {

core::Json toJson(const Outcome& o) {
  return core::Json{{"canceled", o.Canceled},
                    {"result", o.Result ? core::toJson(*o.Result) : core::Json(nullptr)},
                    {"error", o.Error},
                    {"code", o.Code},
                    {"path", o.Path}};
}

Outcome busyOutcome() {
  return {.Error = "上一个任务还没完成", .Code = std::string(kCodeBusy)};
}

std::string_view appKind(std::string_view app) {
  return app == core::kCodex ? core::kCodex : core::kClaude;
}

std::string withZipExtension(const std::string& path, const core::PathStyle& style) {
  if (core::text::lowerCase(style.ext(path)) == ".zip") return path;
  return path + ".zip";
}

}  // namespace ferrylog
