// Project workspaces and per-conversation folders: which folders of this computer travel in a
// pack, the pack names of their files and the way back, and where each app keeps the folders
// it fills per conversation (file snapshots, generated images, attachments).
//
// Pack names of absolute paths, in both path styles:
//   below the user's home folder       workspace/~/rest
//   Windows, on drive D:               workspace/D/rest
//   POSIX, anywhere else               workspace/_/path-without-its-leading-slash
// Network shares, relative paths and names that are not valid UTF-8 (or, on POSIX, that hold a
// "\", which a pack name never does) have no pack name and are never packed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/host.h"
#include "core/base/walk.h"
#include "core/stores/config.h"
#include "core/stores/sync.h"

namespace core {

// Folder names whose contents are caches or installed dependencies; compared exactly.
const std::set<std::string, std::less<>>& skipDirs();

// The pack name of an absolute folder or file path, beginning "workspace/"; home and path
// style come from host.
std::optional<std::string> workspaceKey(const Host& host, std::string_view path);

// The path on the exporting computer of a name beginning "workspace/" (or of such a name with
// that prefix already removed), given the exporting user's home folder and the path style of
// that computer. Nothing when the name has no form of that style.
std::optional<std::string> workspaceOrigin(const PathStyle& style, std::string_view name,
                                           std::string_view home);

struct collectedWorkspaces {
  std::vector<std::string> workspaces;  // folders to pack, shortest first, none inside another
  std::vector<std::string> skipped;     // folders left out as too broad, in ascending byte order
};

// The workspaces of the given working directories (duplicates allowed). Folders that do not
// exist, and folders inside a store root, are dropped without notice.
collectedWorkspaces collectWorkspaces(const Host& host, const std::vector<std::string>& dirs,
                                      const Paths& storeRoots);

// Adds every file and every empty subfolder below root to files under prefix + its path
// relative to root. Links below root are never followed, root itself only as `how` says; skip
// folders, this program's own temporary files and names a pack cannot carry are left out;
// whatever cannot be read is left out silently. Stops at once, with files only partly added,
// when cancel (may be null) is set; the caller checks the token.
//
// Returns true when root was a folder that could be listed, false when nothing of it could be
// walked (gone, not a folder, a link not followed, unreadable). Adds the number of skip folders
// left out to skipped when given.
bool addTree(const std::string& root, FileMap& files, std::string_view prefix, const CancelToken* cancel,
             WalkRoot how, std::int64_t* skipped = nullptr);

// One folder whose subfolders are named after conversation ids, and the pack-name prefix of
// its contents.
struct conversationDir {
  std::string prefix;
  std::string dir;
};

// "claude": the Claude "file-history" folder; any other app: the Codex "generated_images",
// "attachments" and "codex-remote-attachments" folders, in that order.
std::vector<conversationDir> perConversationDirs(const Host& host, std::string_view app,
                                                 const Paths& storeRoots);

// Adds the per-conversation folders of the conversations in ids; stops like addTree.
void addConversationFiles(const Host& host, FileMap& files, std::string_view app, const Paths& storeRoots,
                          const std::set<std::string, std::less<>>& ids, const CancelToken* cancel);

// Where a per-conversation entry of a pack belongs in this computer's stores; nothing for names
// of other families and for names that would lead out of their folder.
std::optional<std::string> conversationFileTarget(const Host& host, std::string_view app,
                                                  const Paths& storeRoots, std::string_view name);

}  // namespace core
