/*
 * Serialises the move types into the JSON the page reads, and maps a refused move or undo to the
 * code the page reacts to.
 */
#include "cmd/ferrylog/move_outcome.h"

#include "cmd/ferrylog/outcome.h"

namespace ferrylog {

core::Json toJson(const MoveProject& p) {
  return core::Json{
      {"folder", p.Folder}, {"exists", p.Exists}, {"claude", p.Claude}, {"codex", p.Codex}, {"updated", p.Updated}};
}

core::Json toJson(const std::vector<MoveProject>& list) {
  core::Json out = core::Json::array();
  for (const MoveProject& p : list) out.push_back(toJson(p));
  return out;
}

core::Json toJson(const MovePreview& p) {
  return core::Json{
      {"error", p.Error}, {"code", p.Code}, {"claude", p.Claude}, {"codex", p.Codex}, {"folder", p.Folder}};
}

core::Json toJson(const MoveOutcome& o) {
  // A move that did not run sends "report": null, so the key is always present.
  return core::Json{{"report", o.Report ? core::toJson(*o.Report) : core::Json(nullptr)},
                    {"error", o.Error},
                    {"code", o.Code}};
}

std::string moveCode(const core::Error& error) {
  // The first matching kind wins, in the order busy, codex-running, exists.
  if (error.is(core::ErrorKind::busy)) return std::string(kCodeBusy);
  if (error.is(core::ErrorKind::codex_running)) return std::string(kCodeCodexRunning);
  if (error.is(core::ErrorKind::exists)) return std::string(kCodeExists);
  // Any other kind gives an empty code.
  return {};
}

}  // namespace ferrylog
