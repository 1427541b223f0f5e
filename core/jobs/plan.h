// Import planning: before any file of a pack is written, where each transcript of the pack is
// filed locally, which rewriter runs over it, which conversations are not imported because
// they were removed here, which Claude desktop records are written, and the relocator that
// holds every folder decision of the import.
//
// A plan is a value: it can be described (describePlan) as the import's dry run shows it.
// Planning reads the manifest, the first working folder of transcripts and the desktop
// records carried in the pack; it writes no transcript. It creates the new folders under the
// target unless the caller asks it only to decide (a dry run creates nothing).
//
// Working folders come from the pack: one that is empty, relative or holds a NUL counts as
// unknown, never as a place to put anything; a broad one (a root, a home, its standard
// folders) only moves to this computer's home and is never given a folder of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/claude/app_records.h"
#include "core/claude/app_records_write.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "core/stores/relocate.h"
#include "core/stores/rewrite.h"

namespace core {

// The first working folder recorded in a transcript entry of the pack (decompressed when the
// name ends with ".zst"); empty when the entry cannot be read or names none.
std::string entryCwd(const ZipReader& pack, const ZipEntry& entry);

// Where one pack entry goes in the local store.
struct mappedKey {
  std::string key;                         // the local key (session file map)
  std::shared_ptr<const lineRewriter> rw;  // run over the entry while extracted; null: copied as is
};

struct importPlan {
  std::string app;  // "claude" or "codex"
  relocator reloc;  // every folder decision; the import places workspace files and saves it
  std::vector<claudeMetaImport> metas;  // Claude desktop records to write (none for Codex)

  // The local key of a pack key and its rewriter. Claude: a transcript or session file is
  // filed under the project folder of its session's record's new working folder, else of the
  // new place of the working folder the manifest names for its session alone, else of its
  // project's new working folder, else keeps its key; only ".jsonl" files are rewritten.
  // Codex: keys stay, rollouts share one rewriter.
  mappedKey mapKey(std::string_view key) const;
  // True for a file of a Claude conversation deleted in the desktop application here.
  bool skip(std::string_view key) const;

  // What planning decided, kept for describePlan.
  std::vector<std::pair<std::string, std::string>> folders;  // old folder -> new, as first placed
  std::vector<std::string> keys;                             // the pack keys planned for

  // Filled by the planners; read through mapKey and skip.
  std::map<std::string, std::string, std::less<>> projRename;  // old project folder -> new
  // Session id -> new project folder, for a session filed apart from its project: one with a
  // desktop record, or one that ran in a working folder of its own.
  std::map<std::string, std::string, std::less<>> sessionProj;
  std::map<std::string, std::shared_ptr<const lineRewriter>, std::less<>> sessionRw;
  std::shared_ptr<const lineRewriter> general;
  std::set<std::string, std::less<>> deleted;  // session ids deleted in the desktop app here
};

// What the planners read: the entries the import accepted (files only, in pack order), the
// open pack they come from, the target folder and the manifest.
struct planInput {
  const ZipReader* pack = nullptr;
  std::vector<ZipEntry> entries;
  std::vector<std::string> folders;  // the names of the pack's folder entries under "workspace/"
  std::string target;
  packInfo manifest;
  // This computer's Claude configuration folder, whose projects/ receives the transcripts.
  // Empty: paths into the old project folders (under the old home's .claude) only move home.
  std::string claudeDir;
  // False: decide every folder name but create none (a dry run).
  bool createFolders = true;
  // Stops the search for free folder names; may be null.
  const CancelToken* cancel = nullptr;
};

// The plan of a Claude pack. Never fails: what cannot be read only means less is known.
importPlan planClaude(const Host& host, const planInput& in);
// The plan of a Codex pack.
importPlan planCodex(const Host& host, const planInput& in);

// Every decision of a plan, for the dry run: each entry -> its local key and rewriter (or
// skipped as removed), each folder -> its new folder, each rewriter's pairs, each record to
// write with its new working folder. Members in this order: "entries", "folders",
// "rewriters", "records".
OrderedJson describePlan(const importPlan& plan);
// The same in parts: each member of "entries" handed to each in order, and the other members.
void describePlanEntries(const importPlan& plan, const std::function<void(const OrderedJson&)>& each);
OrderedJson describePlanRest(const importPlan& plan);
// The same as lines of text, one decision per line.
std::string describePlanText(const importPlan& plan);

}  // namespace core
