// The stores the browser tests start the page test program with, built on disk under a
// throwaway home by the fixture builders.
//
//   empty     nothing at all
//   none      a Claude store folder without any conversation
//   sample    Claude: three projects, a hostile title, conversations opened in three broad
//             folders, one removed in the desktop app; Codex: two projects, a Work thread
//             and a chat
//   unlisted  Codex rollouts without any sidebar state, so nothing can be listed
//   many      3000 Claude conversations in 40 projects
//   picker-bench  FERRYLOG_PICKER_CONVERSATIONS Claude conversations (300 when unset), a
//             hundred to a project
//   moving    projects to move: code/app of both apps, code/app2 beside it, old/site moved
//             to new/site already; the empty folder work, and taken/app there already
//   packs     no store of its own; packs/claude.zip and packs/codex.zip, exported from the
//             sample stores of a computer named ana-laptop, and packs/unnamed.zip, which
//             names no app and holds no conversation
//   cut-off   packs, and an import of packs/claude.zip into the suggested folder canceled
//             halfway, not finished yet
#pragma once

#include <string>

namespace e2e {

// Builds the named store under home; false for an unknown name. A file that cannot be
// written throws.
bool buildStore(const std::string& name, const std::string& home);

}  // namespace e2e
