// The steps of an import that write nothing: which entries of the pack are taken, whether the
// pack may be imported here at all (its app, a running Codex, its path style, the free space),
// and where a non-transcript entry belongs. Shared by the import and its preview.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/local_file.h"
#include "core/jobs/import.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/plan.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_reader.h"
#include "core/stores/config.h"
#include "core/stores/relocate.h"
#include "core/stores/sync.h"

namespace core {

struct classifiedEntries {
  std::vector<ZipEntry> entries;     // taken: files under the app's prefix, "workspace/" or "external/"
  std::vector<std::string> folders;  // folder entries under "workspace/", without the final "/"
  std::optional<ZipEntry> index;     // "codex/session_index.jsonl"
  std::int64_t total = 0;            // uncompressed bytes of entries
  std::int64_t unsafe = 0;           // taken by prefix but with a name that could lead anywhere, or a
                                     // second entry of one name: never written, counted as skipped
  std::vector<std::string> refused;  // the names of the first kind
};

// The entries of pack for app, in archive order.
classifiedEntries classify(const ZipReader& pack, std::string_view app);

// A pack that passed every check before the first write.
struct openedPack {
  std::unique_ptr<ZipReader> zip;
  classifiedEntries accepted;
  packInfo manifest;
  FileMap local;  // the app's store as scanned
};

// The error of a job given no folder for the project files.
Error noTargetError();

// Opens the pack, takes its entries for app and reads its manifest (local is left empty). The
// error "无法打开压缩包：<cause>" when it does not open, the wrong-app error when it holds no entry
// of app, the error of readPackInfo when its manifest is refused.
Result<openedPack> openPackFor(const std::string& pack, std::string_view app, const Host& host);

// Nothing when the pack's paths can be rewritten into this computer's: always on a POSIX
// computer (a Windows or macOS pack's paths become POSIX ones), on Windows for a Windows pack or
// one that tells nothing; else why it cannot be imported here.
Status checkPathStyle(const openedPack& p, const Host& host);

// The plan of an opened pack going to target, as an import makes it, with this computer's Claude
// folder. createFolders false: every folder decided, none created (a dry run, a verification).
// A folder name that cannot be looked up, or cancel, is the plan's relocator's error().
importPlan planFor(const Host& host, std::string_view app, const Paths& paths, const openedPack& p,
                   const std::string& target, bool createFolders, const CancelToken* cancel);

// Opens the pack and checks, in this order: a target is given, it is no broad folder and
// neither inside nor around a store root, the pack opens, it holds entries
// of app (openPackFor), Codex is not running (Codex only; a check that cannot run lets the import
// go on), its paths can be rewritten here (checkPathStyle), the store can be scanned (its error), and
// the free space of the target's and the store's file systems is not far below what the pack
// holds.
Result<openedPack> openForImport(const importRequest& request, const Host& host);

// The journal header of an import of request starting at now (nanoseconds): the pack named
// with its size and time, so that a pack written anew under the same name is another pack.
journalHeader importHeader(const importRequest& request, const Host& host, std::int64_t now);

// Where a non-transcript entry goes: a workspace entry below its new folder in the target, an
// output entry below the target's outputs folder, a per-conversation entry into the store's
// folder for it. Nothing for a transcript; an empty text for an entry of these kinds that has no
// place that stays inside its folder.
std::optional<std::string> extraTarget(const Host& host, std::string_view app, const Paths& paths,
                                       relocator& reloc, std::string_view packHome, std::string_view name);

// The local place of a file of the store's conversation folders that is no conversation log (a
// sub-agent's description, a project's memory notes). Only a log grows as its conversation goes
// on, so only a log may be replaced by a longer copy: such a file, where it differs here, keeps
// its content and the pack's copy goes beside it, as a workspace file does. Nothing for a log
// (".jsonl", a Codex rollout also ".jsonl.zst"), a file of a conversation deleted here, or a
// key with no local place.
std::optional<std::string> storeFileTarget(const importPlan& plan, const mapper& local, std::string_view name);

}  // namespace core
