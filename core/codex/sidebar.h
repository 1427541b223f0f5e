// The Codex sidebar as the desktop program shows it: which threads it lists, in which project
// or as which chat, under what title, and which sub-threads hang under them. Read from the
// global state file (.codex-global-state.json) and a private copy of the state database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/pack/codex_place.h"

namespace core {

inline constexpr std::string_view kGlobalStateFile = ".codex-global-state.json";

// Folder key: the long-path prefix and every trailing separator removed, lower-cased where
// the style ignores case. Two folders are the same for the sidebar when their keys are equal.
std::string normPath(std::string_view path, PathStyle style);

// The parsed global state of codexDir. A read failure comes back as it is (kind not_found
// when the file is missing); text that is not one JSON object is an error too.
Result<Json> readGlobalState(const std::string& codexDir);

// The member key of object when it is a JSON object; otherwise a new empty object, stored
// under key in place of whatever was there (object itself becomes an object when it is not).
Json& gsMap(Json& object, std::string_view key);
// The member key of object when it is a JSON list; otherwise an empty list (nothing stored).
const Json& gsList(const Json& object, std::string_view key);
// The value when it is a JSON string, otherwise empty.
std::string str(const Json& value);

// One project of the global state with one of its root folders.
struct gsProject {
  std::string id;    // its key in "local-projects"
  std::string name;  // its "name"; empty when not a string
  std::string root;  // one of its "rootPaths", as written there
};

// Every root folder of every project, by folder key. Gives state an empty "local-projects"
// when it had none.
std::unordered_map<std::string, gsProject> gsProjects(Json& state, PathStyle style);

// One row of the state database's threads table.
struct thread {
  std::string cwd;
  std::string kind;  // thread_source
  bool archived = false;
  bool preview = false;     // the preview is a non-empty text
  std::string title;        // name, else title, else preview
  std::int64_t recent = 0;  // last update, milliseconds since the Unix epoch
  std::string rollout;      // rollout_path
  std::string origin;       // originator
};

// What the sidebar shows.
struct sidebarView {
  std::unordered_set<std::string> shown;              // placed top-level threads and their linked sub-threads
  std::unordered_map<std::string, std::string> cwds;  // every shown thread
  std::unordered_map<std::string, codexPlace> places;  // every shown top-level thread
  int hidden = 0;  // top-level threads left out: archived, without preview, or without a place
  std::unordered_map<std::string, std::string> parents;  // shown sub-thread -> its top-level ancestor
  std::unordered_map<std::string, std::string> titles;   // every shown top-level thread
  std::unordered_map<std::string, std::int64_t> recent;  // every shown top-level thread
  std::unordered_map<std::string, bool> workMode;  // shown top-level thread -> its originator says "work"
};

// The sidebar of the Codex store in codexDir. Fails, saying why, when the global state or the
// database cannot be read; fails with kind canceled soon after cancel is set. Folders recorded
// in the store compare in the host's path style. Without a global state file (Codex used
// without the desktop program) the database alone decides: a thread's project is its working
// folder, and a thread without one or in a broad folder is a chat. The database is read
// through a copy under the host's temporary folder, removed before returning, whichever way.
Result<sidebarView> codexSidebar(const std::string& codexDir, const Host& host,
                                 const CancelToken* cancel = nullptr);

}  // namespace core
