#include "core/jobs/undo_places.h"

#include <climits>
#include <cstdlib>

#include "core/base/broad.h"
#include "core/base/words.h"
#include "core/claude/app_records.h"
#include "core/jobs/import_targets.h"

namespace core {

namespace {

std::string realOf(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : "";
}

}  // namespace

undoPlaces::undoPlaces(const undoRequest& req, const Host& host)
    : req_(req), host_(host), style_(host.style()), recordRoots_(claudeMetaRoots(host)) {}

void undoPlaces::enter(const journalView& view) {
  target_ = view.header.target;
  roots_ = {req_.paths.root(req_.app)};
  targetProblem_ = targetProblem(target_);
  if (!target_.empty() && targetProblem_.empty()) roots_.push_back(target_);
}

// Why the journal's target may not be touched; empty when it may.
std::string undoPlaces::targetProblem(const std::string& target) const {
  if (target.empty()) return "";
  const std::string clean = style_.clean(target);
  if (broadFolder(host_, clean)) return sayf("目标文件夹 {} 太宽泛", target);
  for (const std::string& root : {req_.paths.ClaudeDir, req_.paths.CodexDir}) {
    for (const std::string& recorded : recordedTargets(root)) {
      if (style_.equal(style_.clean(recorded), clean)) return "";
    }
  }
  return sayf("目标文件夹 {} 没有导入的登记", target);
}

bool undoPlaces::folderAllowed(const std::string& dir) const {
  if (allowed(dir) || inRecordFolders(dir) || dir == style_.clean(req_.paths.root(req_.app))) return true;
  if (target_.empty() || !targetProblem_.empty()) return false;
  const std::string target = style_.clean(target_);
  return dir == target || (style_.inside(target, dir) && !broadFolder(host_, dir));
}

std::string undoPlaces::notTouched(const std::string& path) const {
  if (!targetProblem_.empty() && style_.inside(path, style_.clean(target_)))
    return sayf("{}：{}，没有动", path, targetProblem_);
  return sayf("{}：不在这次导入该动的文件夹里，没有动", path);
}

// Whether path is a clean absolute path inside one of roots, its folder too once links are
// resolved: a journal, read from the user's store, never sends a change elsewhere.
bool undoPlaces::inside(const std::string& path, const std::vector<std::string>& roots) const {
  if (path.empty() || path.front() != '/' || style_.clean(path) != path) return false;
  for (const std::string& root : roots) {
    if (root.empty() || !style_.inside(path, style_.clean(root))) continue;
    const std::string realRoot = realOf(root), realParent = realOf(style_.parent(path));
    // A folder removed already leaves nothing to follow.
    if (realParent.empty() || realRoot.empty()) return true;
    if (realParent == realRoot || style_.inside(realParent, realRoot)) return true;
  }
  return false;
}

}  // namespace core
