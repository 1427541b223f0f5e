/*
 * Reads journals for the undo. lineText, lineSum and sameSum pull fields and compare sums. entryOf
 * classifies an import's state. linesBackwards and filesReliedOn both cancel a "create" with a
 * later "notLanded" for the same path. chooseImport lists the store's journals and picks one;
 * chainOf then takes from that same list every import the pick finished, recursively. newestFirst
 * orders journals by folder name.
 */
#include "core/jobs/undo_chain.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/base/words.h"

namespace core {

namespace {

// The files a line says the import wrote or relies on.
std::vector<std::string> filesNamed(const Json& line) {
  // These ops name a single file in their "path" field.
  static const std::set<std::string, std::less<>> kOps{"create", "repair", "replace",
                                                       "uses",   "saved",  "record"};
  const std::string op = lineText(line, "op");
  if (kOps.contains(op)) return {lineText(line, "path")};
  std::vector<std::string> out;
  // A "records" line names files in two lists: objects with a "path" under "files", and plain
  // strings under "paths", where entries that are not strings are skipped.
  if (op != "records") return out;
  for (const Json& f : line.value("files", Json::array())) out.push_back(lineText(f, "path"));
  for (const Json& p : line.value("paths", Json::array())) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

// Whether the journal says it was resumed by the import of the backup folder dir.
bool resumedBy(const journalView& view, PathStyle style, const std::string& dir) {
  return std::any_of(view.resumedBy.begin(), view.resumedBy.end(),
                     [&](const std::string& by) { return style.base(by) == style.base(dir); });
}

}  // namespace

std::string lineText(const Json& line, std::string_view key) {
  const std::string* s = jsonString(line, key);
  return s ? *s : "";
}

std::optional<fileSum> lineSum(const Json& line) {
  const auto size = jsonInt(line, "size"), crc = jsonInt(line, "crc");
  // Both fields are needed; a line with a size but no crc yields no sum.
  if (!size || !crc) return std::nullopt;
  return fileSum{*size, static_cast<std::uint32_t>(*crc)};
}

bool sameSum(const Result<fileSum>& read, const fileSum& sum) {
  return read && read->size == sum.size && read->crc == sum.crc;
}

importEntry entryOf(journalView view, PathStyle style) {
  importEntry e;
  e.id = style.base(view.dir);
  e.dir = view.dir;
  e.header = view.header;
  e.undone = view.undone;
  // Undone wins over done, and done over resumed: a finished journal that was later undone reads
  // "undone".
  e.state = !e.undone.empty()         ? "undone"
            : view.finished           ? "done"
            : !view.resumedBy.empty() ? "resumed"
                                      : "unfinished";
  e.result = std::move(view.result);
  return e;
}

std::vector<const Json*> linesBackwards(const journalView& view) {
  std::vector<const Json*> out;
  // Counts per path, so two "notLanded" lines cancel two earlier "create" lines.
  std::multiset<std::string> notLanded;
  for (auto it = view.records.rbegin(); it != view.records.rend(); ++it) {
    const std::string op = lineText(*it, "op"), path = lineText(*it, "path");
    if (op == "notLanded") {
      notLanded.insert(path);
      continue;
    }
    // Reading backwards, a pending "notLanded" cancels the nearest earlier "create" of its path.
    // For create A, notLanded A, create A, the last create stays and the first is dropped. Other
    // ops on that path are never cancelled.
    if (const auto cancelled = notLanded.find(path); op == "create" && cancelled != notLanded.end()) {
      notLanded.erase(cancelled);
      continue;
    }
    out.push_back(&*it);
  }
  return out;
}

std::set<std::string> filesReliedOn(const journalView& view) {
  std::set<std::string> out;
  std::map<std::string, int> creates;
  (void)forEachJournalLine(view, [&](const Json& line) {
    const std::string op = lineText(line, "op");
    if (op == "create") {
      ++creates[lineText(line, "path")];
    } else if (op == "notLanded") {
      if (const auto it = creates.find(lineText(line, "path")); it != creates.end() && it->second > 0)
        --it->second;
    } else {
      // Neither "create" nor "notLanded" reaches here; every other line adds the files filesNamed
      // finds in it.
      for (std::string& path : filesNamed(line)) out.insert(std::move(path));
    }
  });
  for (const auto& [path, n] : creates) {
    if (n > 0) out.insert(path);
  }
  return out;
}

void newestFirst(std::vector<journalView>& journals, PathStyle style) {
  std::sort(journals.begin(), journals.end(), [&](const journalView& a, const journalView& b) {
    // Sorts folder names in descending order, so the name with the later start time comes first.
    return style.base(a.dir) > style.base(b.dir);
  });
}

std::vector<journalView> chainOf(journalView chosen, std::vector<journalView>& all, PathStyle style) {
  std::vector<journalView> chain{std::move(chosen)};
  // Indexing by i lets newly added members be scanned too, which gives the recursion. Exchanging a
  // view empties its dir, so it is never added twice.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (journalView& view : all) {
      if (!view.dir.empty() && view.dir != chain[i].dir && view.undone.empty() &&
          resumedBy(view, style, chain[i].dir))
        chain.push_back(std::exchange(view, journalView{}));
    }
  }
  newestFirst(chain, style);
  return chain;
}

Result<undoChoice> chooseImport(const undoRequest& req, PathStyle style) {
  undoChoice c;
  c.journals = listJournals(style, req.paths.root(req.app));
  c.chosen = std::find_if(c.journals.begin(), c.journals.end(), [&](const journalView& view) {
    if (view.header.app != req.app) return false;
    // With an id given, the match ignores whether that import is already undone.
    if (!req.import.empty()) return style.base(view.dir) == req.import;
    // Without an id, the first journal in list order that is not undone and fits the pack and
    // target (each checked only when set) is chosen.
    return view.undone.empty() && (req.pack.empty() || view.header.pack == req.pack) &&
           (req.target.empty() || view.header.target == req.target);
  });
  if (c.chosen == c.journals.end()) {
    // Which not_found message is given depends on whether an id was asked for.
    if (req.import.empty())
      return unexpected(Error(std::string(say("没有可以撤销的导入")), ErrorKind::not_found));
    return unexpected(Error(sayf("找不到这次导入：{}", req.import), ErrorKind::not_found));
  }
  return c;
}

}  // namespace core
