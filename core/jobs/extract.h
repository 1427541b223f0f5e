// Putting one pack entry in place: extraction to a temporary file next to its destination
// (rewritten on the way when it is a transcript), and the rule for everything that is not a
// transcript: never overwrite a different file, write the pack's copy beside it instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/anchored_dir.h"
#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/job_result.h"
#include "core/jobs/stager.h"
#include "core/pack/zip_reader.h"
#include "core/stores/rewrite.h"

namespace core {

// What the entries of one import share.
struct entryContext {
  const ZipReader& pack;
  progressWriter& progress;
  const CancelToken* cancel;  // may be null
  importJournal& journal;
  fileStager& stager;
  // Files an interrupted earlier import into the same target wrote, path -> size written: one
  // found shorter than that was cut off by the crash and is written again.
  const std::unordered_map<std::string, std::int64_t>& repairable;
};

// Extracts entry into a new temporary file next to dest: a name of its own ending
// ".tidewell-tmp", created exclusively (never through a link) with mode (the umask applies; the
// owner keeps read and write), journaled before it is created. With a rewriter the content is
// rewritten (Zstandard again when dest ends in ".zst"). Every byte read from the entry counts
// as progress. With sync the file is flushed to disk before it is closed. On any failure,
// cancellation included (checked as the entry is read), the temporary file is removed and the
// error returned: the entry's error (damaged, a size or CRC that does not match), the system's,
// or the canceled error.
Result<extracted> extractTo(const entryContext& ctx, const ZipEntry& entry, const anchoredPlace& dest,
                            const lineRewriter* rewriter, mode_t mode, bool sync);

// The CRC-32 of a file's content; 0 when it cannot be opened or read.
std::uint32_t fileCRC(const std::string& path);

// The name used for the n-th copy kept beside a different file: "stem (导入)ext" for n = 1,
// "stem (导入 n)ext" after; ext from the last "." of the last element, so ".bashrc" gives
// " (导入).bashrc".
std::string keptName(const std::string& name, int n);

// Puts a non-transcript entry at dest: left alone when dest (or a copy beside it) already holds
// the same content (Skipped + 1); else written to dest when nothing is there (or when an
// interrupted import left it short), or beside it under the first free keptName (Kept + 1);
// Added, FolderFiles and Bytes count what is written. The entry's time is set; its mode is
// the recorded execute bits and the umask; mtime (nanoseconds), when given, becomes its time.
// The error of the extraction or the staging.
Status restoreExtra(const entryContext& ctx, const ZipEntry& entry, const anchoredPlace& dest,
                    std::optional<std::int64_t> mtime, JobResult& result);

// Copies src to dest, a new file (never one that exists, never through a link) readable by the
// owner alone, with its missing parent folders, and syncs it: a backup must be on disk before
// the file it saves is replaced. The system's error; a partial copy is removed.
Status copyToBackup(const std::string& src, const std::string& dest);

}  // namespace core
