/*
 * Gathers from earlier unfinished journals of the same pack and target what those runs wrote, so a
 * re-run can recognise its own files and clear its own leftovers. find picks the journals and
 * replays every line through take, which fills the written sums, conversation ids, temporary paths
 * and whole-file paths. The queries answer from those maps. markContinued then marks each journal
 * that was read as resumed by the new run.
 */
#include "core/jobs/own_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/text.h"

namespace core {

namespace {

bool samePack(const journalHeader& a, const journalHeader& b, PathStyle style) {
  // Paths are compared cleaned, and the pack's size and mtime must match too, so a changed pack
  // counts as another.
  return a.app == b.app && style.clean(a.pack) == style.clean(b.pack) && a.packSize == b.packSize &&
         a.packMtime == b.packMtime && style.clean(a.target) == style.clean(b.target);
}

}  // namespace

ownWork ownWork::find(PathStyle style, const std::string& storeRoot, const journalHeader& header,
                      const std::string& self) {
  ownWork out;
  for (journalView& view : listJournals(style, storeRoot)) {
    // The run's own journal is skipped, as are journals already undone or resumed.
    if (view.dir == self || !view.undone.empty() || !view.resumedBy.empty() ||
        !samePack(view.header, header, style))
      continue;
    // A run that finished with no failed step leaves nothing to redo.
    if (view.finished && !view.stepFailed) continue;
    // Only this pack's runs into this target are read whole, and of them only what a re-run
    // asks: per file written its path and sum.
    const Status read = forEachJournalLine(view, [&out](const Json& r) { out.take(r); });
    // Only journals read to the end are kept for marking, though lines from a failed read have
    // already been taken.
    if (read) out.runs_.push_back(std::move(view));
  }
  return out;
}

void ownWork::take(const Json& r) {
  const std::string* op = jsonString(r, "op");
  const std::string* path = jsonString(r, "path");
  // A "placed" line adds each string id in its "ids" array.
  if (op && *op == "placed" && r.contains("ids") && r["ids"].is_array()) {
    for (const Json& id : r["ids"]) {
      if (id.is_string()) conversations_.insert(id.get<std::string>());
    }
  }
  if (!op || !path) return;
  if (*op == "create" || *op == "repair" || *op == "replace") {
    // A missing size reads as -1 and a missing crc as 0. A later line for the same path replaces
    // the earlier sum.
    wrote_[*path] =
        fileSum{jsonInt(r, "size").value_or(-1), static_cast<std::uint32_t>(jsonInt(r, "crc").value_or(0))};
    if (const std::string* id = jsonString(r, "id"); id && !id->empty()) conversations_.insert(*id);
  } else if (*op == "notLanded") {
    // A "notLanded" line means that write never took effect, so its path is dropped.
    wrote_.erase(*path);
  } else if (*op == "temp" && text::hasSuffix(*path, kTempSuffix)) {
    temps_.push_back(*path);
  } else if (*op == "saved" || *op == "written" || *op == "record") {
    // A file written whole (the map file, the session index, a desktop record) has its
    // temporary file beside it.
    wholes_.push_back(*path);
  }
}

std::optional<fileSum> ownWork::wrote(const std::string& path) const {
  const auto it = wrote_.find(path);
  if (it == wrote_.end()) return std::nullopt;
  return it->second;
}

bool ownWork::wroteAs(const std::string& path, const fileSum& sum) const {
  const auto it = wrote_.find(path);
  return it != wrote_.end() && it->second.size == sum.size && it->second.crc == sum.crc;
}

bool ownWork::unfinishedAt(const std::string& path) const {
  const auto it = wrote_.find(path);
  if (it == wrote_.end()) return false;
  const auto now = sumOfFile(path);
  // A file that cannot be summed counts as unfinished.
  return !now || !wroteAs(path, *now);
}

void ownWork::removeTemps() const {
  for (const std::string& path : wholes_) removeTempsOf(path);
  for (const std::string& path : temps_) {
    struct stat st {};
    // lstat together with S_ISREG keeps a link or a folder at that name from being removed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fileOps().unlinkAt(AT_FDCWD, path.c_str(), 0);
  }
}

Status ownWork::markContinued(const std::string& by) const {
  for (const journalView& view : runs_) {
    // Marking stops at the first journal that fails and returns its error.
    if (Status s = markResumed(view, by); !s) return s;
  }
  return {};
}

}  // namespace core
