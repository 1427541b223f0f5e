// Which journals one undo covers, and which of their lines still speak.
//
// An undo takes back the import asked for together with every import it finished after they
// were cut off (their journals say "resumed" by it), newest first. What the other imports,
// of either app and not undone, name in their journals is what they rely on.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/crc.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/undo.h"

namespace core {

// The text of a journal line's field; empty when it has none.
std::string lineText(const Json& line, std::string_view key);

// The size and CRC-32 a journal line records ("size", "crc"); none when it lacks one.
std::optional<fileSum> lineSum(const Json& line);

// Whether a file's sum, as read, is sum.
bool sameSum(const Result<fileSum>& read, const fileSum& sum);

// The import a journal records, as the list of imports shows it.
importEntry entryOf(journalView view, PathStyle style);

// The lines of a journal that still speak, last first: a "create" that a later "notLanded"
// line says did not land names a file that is not the import's.
std::vector<const Json*> linesBackwards(const journalView& view);

// The files a journal names as written or relied on, read line by line without holding it,
// "notLanded" lines paired with the "create" lines before them as linesBackwards pairs them.
std::set<std::string> filesReliedOn(const journalView& view);

// Journals by their backup folders' names, which begin with the time the import started.
void newestFirst(std::vector<journalView>& journals, PathStyle style);

// The import chosen and, recursively, every import it finished: one undo, newest first. The
// journals taken from all are left empty there.
std::vector<journalView> chainOf(journalView chosen, std::vector<journalView>& all, PathStyle style);

// The journals of the app's store, and the one the request names in it.
struct undoChoice {
  std::vector<journalView> journals;
  std::vector<journalView>::iterator chosen;
};

// Fails with "没有可以撤销的导入" (not_found) when nothing is left to undo, with
// "找不到这次导入：<id>" (not_found) for an unknown id.
Result<undoChoice> chooseImport(const undoRequest& req, PathStyle style);

}  // namespace core
