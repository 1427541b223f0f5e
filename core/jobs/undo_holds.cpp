/*
 * Works out which files an undo must leave in place. The constructor gathers the paths other
 * imports still rely on, each with a reason. findChanged, run before anything is taken away,
 * collects the conversations whose transcript no longer holds what the import wrote. heldBy checks
 * the relied-on paths first. It then holds every non-transcript file of a changed conversation.
 * conversationOf maps a path to its conversation through the session folders, then the
 * per-conversation folders.
 */
#include "core/jobs/undo_holds.h"

#include "core/base/crc.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/jobs/undo_chain.h"
#include "core/jobs/undo_grown.h"

namespace core {

undoHolds::undoHolds(const undoRequest& req, const Host& host, const std::string& chosen,
                     const std::vector<journalView>& others)
    : app_(req.app),
      style_(host.style()),
      sessionDirs_(newMapper(req.paths.config(req.app, host), style_).srcs),
      conversationDirs_(perConversationDirs(host, req.app, req.paths)) {
  const std::string chosenId = style_.base(chosen);
  for (const journalView& view : others) {
    const std::string id = style_.base(view.dir);
    // An import whose folder name sorts after the chosen one gets a reason that says to undo it
    // first.
    const std::string why = id > chosenId ? sayf("导入 {0} 还要用它；先撤销导入 {0}，再撤销这一次", id)
                                          : sayf("导入 {} 还要用它", id);
    // try_emplace keeps the first reason, and with others newest first that is the newest import.
    for (const std::string& path : filesReliedOn(view)) relied_.try_emplace(path, why);
  }
}

void undoHolds::findChanged(const std::vector<journalView>& chain,
                            const std::function<std::string(const std::string&)>& where) {
  // Because lines are read backwards, only the newest line for each transcript path is judged.
  std::set<std::string> seen;
  for (const journalView& view : chain) {
    for (const Json* line : linesBackwards(view)) {
      const std::string op = lineText(*line, "op"), path = lineText(*line, "path");
      if (op != "create" && op != "repair" && op != "replace") continue;
      const conversationFile file = conversationOf(path);
      if (!file.transcript || !seen.insert(path).second) continue;
      const auto now = sumOfFile(where(path));
      const auto sum = lineSum(*line);
      // A conversation that went on after a move, by appended lines alone, goes back whole;
      // not one whose transcript at the new place a moved copy replaced ("movedFrom"): that
      // stays whole where it went on.
      const bool grows = view.header.kind == "move" && !line->contains("movedFrom");
      // The file counts as the import's while it holds the import's sum, or, after a move, grew
      // from it by appends alone.
      const bool wrote = sum && (sameSum(now, *sum) || (grows && grownFrom(where(path), *sum)));
      // A replaced file that already matches its backup, as after an earlier run restored it, is
      // not counted as changed.
      const bool backAlready = op == "replace" && now && sameSum(sumOfFile(lineText(*line, "backup")), *now);
      // A missing transcript marks nothing unless another import relies on it; a relied-on
      // transcript marks its whole conversation.
      if (relied_.contains(path) || (now && !backAlready && !wrote)) changed_.insert(file.id);
    }
  }
}

// By the file's key, the name it travels under in a pack; no id for other files.
undoHolds::conversationFile undoHolds::conversationOf(const std::string& path) const {
  // Gives path relative to dir with slash separators, or nothing when path lies outside dir.
  const auto rest = [&](const std::string& dir) -> std::optional<std::string> {
    const std::string root = style_.clean(dir);
    if (!style_.inside(path, root)) return std::nullopt;
    return style_.toSlash(path.substr(root.size() + 1));
  };
  for (const source& src : sessionDirs_) {
    const auto rel = rest(src.dir);
    if (!rel) continue;
    const std::string key = src.prefix + "/" + *rel;
    // The first session folder that contains path decides. A file is a transcript only when
    // sessionID finds an id for its key; for Claude the id comes from claudeSessionOf.
    const std::string id = app_ == kClaude ? claudeSessionOf(key) : sessionID(app_, key);
    return {id, !sessionID(app_, key).empty()};
  }
  for (const conversationDir& d : conversationDirs_) {
    // The first folder component beneath the root is the conversation; such files are never
    // transcripts.
    if (const auto rel = rest(d.dir)) return {rel->substr(0, rel->find('/')), false};
  }
  return {};
}

std::string undoHolds::heldBy(const std::string& path) const {
  if (const auto it = relied_.find(path); it != relied_.end()) return it->second;
  const conversationFile file = conversationOf(path);
  // Transcripts are not held here, only the other files of a changed conversation.
  if (!file.id.empty() && !file.transcript && changed_.contains(file.id))
    return std::string(say("它所属的对话留着，这个对话的文件也都留着"));
  return "";
}

}  // namespace core
