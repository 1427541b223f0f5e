// Outputs: files a conversation wrote outside every packed workspace (a report on the desktop,
// a note in the home folder, a script in another repository). Export reads the packed
// transcripts for the paths their file-writing tools wrote and packs each such file that still
// exists under "external/" + its workspace-style name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/host.h"
#include "core/base/io.h"
#include "core/stores/config.h"
#include "core/stores/sync.h"

namespace core {

// The Claude tool names whose calls write a file; compared exactly.
const std::set<std::string, std::less<>>& writeTools();

// The paths a Claude transcript's write-tool calls name ("file_path", then "notebook_path"),
// in the order met, duplicates included. Unreadable or foreign lines, and lines longer than
// kTranscriptLineLimit, are passed over.
std::vector<std::string> claudeWrittenPaths(Reader& transcript);

// The paths a Codex rollout (already decompressed) wrote: the file headers of its patch texts
// and the "path" members inside its file-change objects, duplicates included; lines longer than
// kTranscriptLineLimit are passed over.
std::vector<std::string> codexWrittenPaths(Reader& rollout);

// "external/" + the workspace name of an absolute path less its "workspace/"; nothing when the
// path has no workspace name.
std::optional<std::string> outputKey(const Host& host, std::string_view path);

// True when path lies strictly inside one of the non-empty folders.
bool insideAny(const Host& host, std::string_view path, const std::vector<std::string>& folders);

// True when a folder on the path (its last element excepted) is a skip folder.
bool inSkipDir(const Host& host, std::string_view path);

struct outputTotals {
  int count = 0;
  std::int64_t bytes = 0;
};

// Transcript's absolute local path -> working directory of its conversation (may be empty).
using transcriptList = std::map<std::string, std::string>;

// Adds to files every output of the listed transcripts of app that still exists as a regular
// file and lies outside the workspaces, the store roots and the skip folders. Nothing fails:
// what cannot be read or found is passed over. Stops at once, with what it found so far, when
// cancel (may be null) is set; the caller checks the token.
outputTotals addOutputs(const Host& host, FileMap& files, std::string_view app,
                        const transcriptList& transcripts, const std::vector<std::string>& workspaces,
                        const Paths& storeRoots, const CancelToken* cancel);

}  // namespace core
