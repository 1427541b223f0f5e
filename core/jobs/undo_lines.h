// The per-line reversal: each journal line of an undo taken back, the newest import first and
// each from its last work back, so that what a later step built on goes before its ground.
//
// A file the import created goes while it holds what the import wrote; a transcript it
// replaced and a file it rewrote whole (session index, map file) get their old copy back; a
// session index changed since loses the merged lines instead; the desktop records it wrote go;
// the Codex state loses what the registration added; the folders it made go when empty. A
// conversation file a move wrote that the app only appended to since comes back to its old
// place with the appended lines, their paths taken back (undo_grown.h). What
// must stay (undo_holds.h) stays, and only the places an undo may change (undo_places.h) are
// changed, through the undo's executor (undo_executor.h).
#pragma once

#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"

namespace core {

// Undoes chain (undo_chain.h; its journals read whole) and appends the "undone" line to each
// of its journals; others: every other import not undone, newest first.
Result<undoReport> undoJournals(const undoRequest& req, const Host& host, std::vector<journalView> chain,
                                const std::vector<journalView>& others);

}  // namespace core
