// The folders imports were asked to write into, kept in the store's backup folder apart from
// every journal: <storeRoot>/ferrylog-backup/targets.jsonl, one line {"target": path} each.
//
// An undo removes files only where an import wrote, and a journal is the one thing that says
// where that was. A journal damaged or edited afterwards could name any folder ("/", the home
// folder) as its target; the registry, written by the import itself before it writes there,
// is what undo checks that claim against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"

namespace core {

inline constexpr std::string_view kTargetsFile = "targets.jsonl";

// Adds target (as a cleaned path) to the registry of storeRoot, creating the backup folder and
// the registry (mode 0600, never through a link) when missing; a target listed already is not
// added again. The line is on disk when this returns. The system's error (kind invalid when
// the registry is not a regular file, a link included); nothing is added then.
Status recordImportTarget(const std::string& storeRoot, const std::string& target);

// The targets in the registry of storeRoot, each once, in the order they were first recorded.
// Empty when there is none, when it cannot be read or when it is not a regular file (a link
// is not followed); lines that cannot be read are left out.
std::vector<std::string> recordedTargets(const std::string& storeRoot);

}  // namespace core
