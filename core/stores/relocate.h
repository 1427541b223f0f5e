// Where the folders and files of an imported pack land under the import target.
//
// An import unpacks the pack's project folders (workspaces) and stray output files into one
// target folder. The relocator decides, folder by folder, where each old folder of the old
// computer goes, creates the new folders, and remembers every decision in the map file
// ".ferrylog-map.json" in the target, so that importing the same folders again lands them in
// the same places. From its decisions it builds the rewriter of the transcripts.
//
// Three kinds of old paths:
//   - paths under a folder decided already (in this import or an earlier one into the same
//     target) follow that folder;
//   - broad folders (a file system root, the home folder, its standard folders) are not copied:
//     they only move from the old home to this computer's home; broadness is judged by the
//     names alone, since this computer's mounts and links say nothing about the old one's;
//   - any other folder gets a new folder of its own directly under the target, named after its
//     last element; folders below Documents/Codex of a known home go below the target's
//     "Codex 对话".
// Whatever the pack says, the files it carries are only ever placed inside the target.
//
// Old paths are compared as the pack's path style compares them (folderKey: a Mac's ignoring
// case, composition and /private), new paths as this computer's does; the rest of an old path
// below a decided folder takes the new style's separators. A relocator belongs to one import
// and is not safe to share between threads.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/stores/path_mover.h"
#include "core/stores/rewrite.h"

namespace core {

// The map file's name, directly in the target.
inline constexpr std::string_view kMapFileName = ".ferrylog-map.json";

class relocator {
 public:
  // A relocator for target (cleaned) that knows the decisions of the target's map file. A map
  // file that cannot be read or is not a JSON object is ignored; so is every member that is not
  // a text naming a folder inside the target through plain folders only (never a link).
  // mover.style is the pack's path style; packHome the pack's home (manifest), may be empty.
  static relocator newRelocator(const Host& host, std::string_view target, pathMover mover,
                                std::string packHome);

  // Whether assign and place create the folders they choose (the default). Off, they only
  // decide names, as a dry run needs: nothing is created under the target.
  void createFolders(bool on) { create_ = on; }

  // A token that, once set, stops the search for a free name with the canceled error.
  void cancelWith(const CancelToken* cancel) { cancel_ = cancel; }

  // The first failure of a decision, kept: a name that cannot be looked up (the target is a
  // file, a folder on the way cannot be searched, a name too long), no free name among the
  // 10,000 numbered names one search tries, or the cancel token. From then on assign and place return ""
  // and placeEntry nothing, and nothing more is decided or created. Planning checks it.
  const std::optional<Error>& error() const { return error_; }

  // Records that the old folder goes to the new one.
  void remember(std::string_view old, std::string_view now);

  // Writes the map file atomically: one member per old folder, sorted by name, indented by two
  // spaces, escaped HTML-safe, no final line feed. Returns the write error, if any.
  Status save() const;
  // The text save writes.
  std::string mapText() const;

  // The new folder of an old folder (cleaned, without long-path prefix): its recorded one, or
  // a new one chosen, created (failure to create is left to the extraction) and recorded. A
  // candidate name is taken when it is recorded already, or when anything but an empty plain
  // folder exists there (a non-empty folder, a file, a link). With make false the folder is
  // not created now: a later place of the old folder itself creates it (a workspace of which
  // the pack carries no file, which is a working folder too). "" when error() is or becomes set.
  std::string assign(std::string_view old, bool make = true);

  // The new location of an old folder or any old path, for working folders and the paths of
  // transcripts and app records: under a decided folder it follows that folder; a chat root
  // goes to the target's "Codex 对话"; a broad folder moves to this computer's home and nothing
  // is recorded or created; any other folder is assigned (make: as assign). Empty for an empty
  // path and when error() is or becomes set.
  std::string place(std::string_view path, bool make = true);

  // Where a workspace entry of the pack goes, always strictly inside the target: below the
  // folder decided for the old folder that holds it, or else below a folder assigned for the
  // entry itself (a folder entry) or for its parent (a file entry). Nothing when the path
  // cannot name such a place, and when error() is or becomes set.
  std::optional<std::string> placeEntry(std::string_view path, bool folder);

  // The rewriter for everything this import placed: each folder to its new folder (longer
  // folders first), then each old home to this computer's home.
  lineRewriter rewriter() const;

  // The new place of an output entry of the pack ("external/~/a/b" goes to target/其他产出文件/
  // 用户目录/a/b; any other first element stays as it is). Nothing for a name that does not
  // start with "external/" or could lead out of that folder.
  std::optional<std::string> outputTarget(std::string_view key) const;

  // (old path, new path) of every output entry among the pack's entry names, in their order.
  std::vector<std::pair<std::string, std::string>> outputPairs(const std::vector<std::string>& names) const;

  const std::string& target() const { return target_; }
  const pathMover& mover() const { return mover_; }
  // The folders assign created in this import, in creation order.
  const std::vector<std::string>& created() const { return created_; }

 private:
  relocator(const Host& host, std::string target, pathMover mover, std::string packHome);
  void loadMap();
  std::string chatFolder() const;
  std::optional<std::string> chatPlace(std::string_view old) const;
  // Whether a new folder may take this name; the lookup's error when it cannot be told.
  Result<bool> nameFree(const std::string& candidate) const;
  void fail(Error error);
  // The key under which spellings of one old folder are one (folderKey of the old style).
  std::string oldKey(std::string_view old) const;
  // A rest of an old path (below a folder) with the new style's separators.
  std::string newRest(std::string_view rest) const;
  // The decided folder that holds p (or is p), longest first: (its new folder, the rest).
  std::optional<std::pair<std::string, std::string>> decided(std::string_view p, bool underTargetOnly);
  bool ownedBelow(const std::string& path) const;
  // Creates folder (when folders are created) and notes it as created.
  void makeFolder(const std::string& folder);

  const Host* host_;
  PathStyle oldStyle_, newStyle_;
  std::string target_;
  pathMover mover_;
  std::string packHome_;
  std::vector<std::string> chatRoots_;
  std::unordered_map<std::string, std::string> m_;        // old folder key -> new folder
  std::vector<std::string> olds_;                         // old folders as first recorded
  std::unordered_map<std::string, std::string> byClean_;  // cleaned old folder key -> key in m_
  std::set<std::string> used_;                            // new folder keys
  std::unordered_map<std::string, int> nextNumber_;       // base name key -> the number to try next
  std::set<std::string> unmade_;                          // new folder keys decided, not created yet
  std::set<std::string> active_;                          // old folder keys placed in this import
  std::vector<std::string> created_;
  bool create_ = true;
  const CancelToken* cancel_ = nullptr;
  std::optional<Error> error_;
};

// The default import target for app ("claude" or "codex"): "Claude 对话迁移" or "ChatGPT 对话迁移"
// in the home folder, numbered " (2)", " (3)", ... while the name is taken by anything but a
// folder that is empty or holds a map file (an earlier import's target, whose decisions an
// import there re-uses). When a name cannot be looked up (the home is not a searchable
// folder), the first name.
std::string SuggestTarget(const Host& host, std::string_view app);

}  // namespace core
