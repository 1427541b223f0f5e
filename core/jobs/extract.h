// Extracting one pack entry to a temporary file next to its destination (rewritten on the way
// when it is a transcript), the names of copies kept beside a different file, and the checks
// of what lies at a name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/anchored_dir.h"
#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/jobs/executor.h"
#include "core/jobs/import_journal.h"
#include "core/jobs/job_result.h"
#include "core/pack/zip_reader.h"
#include "core/stores/id_change.h"
#include "core/stores/rewrite.h"

namespace core {

// What the entries of one import share.
struct entryContext {
  const ZipReader& pack;
  progressWriter& progress;
  const CancelToken* cancel;  // may be null
  importJournal& journal;
};

// Extracts entry into a new temporary file next to dest: a name of its own ending
// ".tidewell-tmp", created exclusively (never through a link) with mode (the umask applies; the
// owner keeps read and write), journaled before it is created. With a rewriter the content is
// rewritten (Zstandard again when dest ends in ".zst"). Every byte read from the entry counts
// as progress. A Codex rollout held here in the other form (compressed, or plain) is written in
// that form (recompressed). With sync the file is flushed to disk before it is closed. On any
// failure, cancellation included (checked as the entry is read), the temporary file is removed
// and the error returned: the entry's error (damaged, a size or CRC that does not match), the
// system's, or the canceled error. With a change (a fork's new id) the rewritten text goes
// through it too, and is written plain whatever the entry's compression.
Result<extracted> extractTo(const entryContext& ctx, const ZipEntry& entry, const anchoredPlace& dest,
                            const lineRewriter* rewriter, mode_t mode, bool sync,
                            const textChange* change = nullptr);

// The CRC-32 of a file's content; 0 when it cannot be opened or read.
std::uint32_t fileCRC(const std::string& path);

// Whether the file name in dir holds the content of entry (size and CRC-32), links not
// followed.
bool holdsEntry(const DirFd& dir, const std::string& name, const ZipEntry& entry);

// Whether the file name in dir holds a beginning of the file temp beside it, NUL bytes counting
// as any byte (what a crash leaves of a file whose data the kernel had not written yet).
bool beginsLike(const DirFd& dir, const std::string& name, const std::string& temp);

// The name used for the n-th copy kept beside a different file: "stem (导入)ext" for n = 1,
// "stem (导入 n)ext" after; ext from the last "." of the last element, so ".bashrc" gives
// " (导入).bashrc".
std::string keptName(const std::string& name, int n);

// Copies src to dest, a new file (never one that exists, never through a link) readable by the
// owner alone, with its missing parent folders, and syncs it: a backup must be on disk before
// the file it saves is replaced. The system's error; a partial copy is removed.
Status copyToBackup(const std::string& src, const std::string& dest);

// The same, telling which file was copied: it must not change while it is read (an app
// appending to it), or the copy is removed and the error is of kind exists.
Result<fileIdentity> backUpFile(const std::string& src, const std::string& dest);

}  // namespace core
