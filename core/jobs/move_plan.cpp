/*
 * Builds the list of Claude store files that a folder move carries. Each project folder's
 * transcripts are read for their first working folder, which decides the destination project
 * folder. A conversation's folder <id>/ follows its transcript, and the folder's other contents
 * follow only when the whole folder leaves for one place. planClaudeMove lists the project
 * folders, planFolder fills the shared plan for each one, and newFolderOf maps one working folder
 * to a new project name.
 */
#include "core/jobs/move_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/base/io.h"
#include "core/base/text.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/claude/projects.h"

namespace core {

namespace {

constexpr std::string_view kTranscriptExt = ".jsonl";

// The project folder a conversation of working folder cwd goes to; nothing when it stays. A
// transcript without a working folder (empty) goes when its folder is the moved folder's own.
std::optional<std::string> newFolderOf(const std::string& folder, const std::string& cwd,
                                       const std::vector<folderMove>& moves, const std::string& newPhysical) {
  // The first move that matches decides; later moves are not tried.
  for (const folderMove& m : moves) {
    if (cwd.empty() ? folder == claudeProjectName(m.from) : m.moved(cwd).has_value()) {
      const std::string rest = cwd.empty() ? "" : *m.moved(cwd);
      // The part of the moved working folder below m.to is joined to newPhysical: with m.to "/b",
      // a cwd moved to "/b/x" and newPhysical "/real/b", the name comes from "/real/b/x".
      return claudeProjectName(newPhysical + rest.substr(std::min(rest.size(), m.to.size())));
    }
  }
  return std::nullopt;
}

std::string transcriptCwd(const std::string& path) {
  auto in = FileReader::open(path);
  return in ? firstCwd(**in) : "";
}

// Every regular file below projectsDir/rel (rel itself when it is a file), "/"-separated.
void filesBelow(const std::string& projectsDir, const std::string& rel, std::vector<std::string>& out) {
  walkTree(projectsDir + "/" + rel, [&](const WalkEntry& e) {
    if (S_ISREG(e.mode)) out.push_back(e.rel.empty() ? rel : rel + "/" + e.rel);
    return WalkStep::next;
  });
}

bool isTranscript(std::string_view name) {
  return text::hasSuffix(name, kTranscriptExt);
}

// The files of one project folder that move, added to plan.
Status planFolder(const std::string& projectsDir, const std::string& folder, const std::vector<folderMove>& moves,
                  const std::string& newPhysical, claudeMovePlan& plan) {
  auto names = listFolder(projectsDir + "/" + folder);
  if (!names) return {};
  std::map<std::string, std::string> going;  // session id -> its new folder
  // staying holds conversations whose working folder does not move; places holds each distinct
  // destination folder.
  std::set<std::string> staying, places;
  for (const std::string& name : *names) {
    if (!isTranscript(name)) continue;
    const std::string id = name.substr(0, name.size() - kTranscriptExt.size());
    const auto to = newFolderOf(folder, transcriptCwd(projectsDir + "/" + folder + "/" + name), moves, newPhysical);
    if (!to) {
      staying.insert(id);
      continue;
    }
    // A destination equal to the source name means there is nothing to move, so the whole plan
    // fails as invalid.
    if (*to == folder) {
      return unexpected(
          Error(sayf("对话 {} 移动后还在同一个项目文件夹 {}，没法移", id, folder), ErrorKind::invalid));
    }
    going[id] = *to;
    places.insert(*to);
  }
  if (going.empty()) return {};
  plan.folders.insert(folder);
  // Unowned files may leave only if no conversation stays and every conversation goes to the same
  // place.
  const bool whole = staying.empty() && places.size() == 1;
  for (const std::string& name : *names) {
    // Non-transcript names are taken as ids, so a conversation's folder <id>/ matches its
    // transcript's entry in going.
    const std::string id = isTranscript(name) ? name.substr(0, name.size() - kTranscriptExt.size()) : name;
    const auto it = going.find(id);
    if (it == going.end() && (!whole || staying.contains(id))) continue;
    // Entries without a conversation go to the single destination, which is the only member of
    // places when whole holds.
    const std::string& to = it == going.end() ? *places.begin() : it->second;
    std::vector<std::string> files;
    filesBelow(projectsDir, folder + "/" + name, files);
    const std::string conversation = it == going.end() ? "" : id;
    for (const std::string& rel : files) {
      // The destination keeps each file's path below the old folder, swapping only the folder
      // name.
      plan.files.push_back({rel, to + rel.substr(folder.size()), isTranscript(rel), conversation,
                            !conversation.empty() && rel == folder + "/" + name && isTranscript(name)});
    }
    if (it != going.end() && isTranscript(name)) plan.conversations.insert(id);
  }
  return {};
}

}  // namespace

Result<claudeMovePlan> planClaudeMove(const std::string& projectsDir, const std::vector<folderMove>& moves,
                                      const std::string& newPhysical) {
  claudeMovePlan plan;
  auto folders = listFolder(projectsDir);
  // A missing projects folder yields an empty plan, not an error.
  if (!folders) return plan;
  for (const std::string& folder : *folders) {
    if (Status s = planFolder(projectsDir, folder, moves, newPhysical, plan); !s) return unexpected(s.error());
  }
  return plan;
}

}  // namespace core
