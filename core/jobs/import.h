// The import job: a pack of one app put on this computer. Workspaces and output files go under
// a target folder (never over a different file), transcripts into the app's store with every old
// path rewritten (a local copy is replaced only when the pack's is larger and the local one was
// not changed in the last ten minutes, after a synced backup), and then the app is made to list
// them: Claude through desktop records, Codex through its session index, titles and sidebar.
//
// A pack is outside input: no entry is written outside the folder it belongs to, through a link,
// as a link or a device, or with more permissions than the user's umask gives. The import keeps
// a journal in its backup folder (import_journal.h), so that a run cut off by a crash or a kill
// can be re-run and finishes the work, and the import can later be undone.
#pragma once

#include <string>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/progress.h"
#include "core/jobs/job_result.h"
#include "core/stores/config.h"

namespace core {

struct importRequest {
  std::string app;  // "claude" or "codex"
  Paths paths;      // the two store roots
  std::string pack;
  std::string target;  // the folder for workspaces and outputs
  Progress progress;   // may be empty
  const CancelToken* cancel = nullptr;
};

// Runs the import. An entry whose place here would have a name or a path longer than the
// system allows, or whose data are damaged, is left out and named in the result (TooLong,
// Damaged) and its note; the rest is imported. Fails, writing nothing, with "没有选择存放项目文件的文件夹" (no target),
// "无法打开压缩包：<cause>", the wrong-app error ("wrong app: 这个压缩包里没有 Claude 的聊天记录",
// kind wrong_app), the running-Codex error (kind codex_running), a pack of the other path style,
// or too little free space. Later failures ("<entry>: <cause>" for one entry, the store scan's,
// a backup's or a rename's, the map file's, the canceled error) keep what was already written;
// a re-run finishes the work. Failures after every file is in place (index merge, titles,
// sidebar, desktop records) are the result's note.
Result<JobResult> Import(const importRequest& request, const Host& host);

// What an import would do, written nowhere: the same checks as Import, then the plan (every
// entry's local key, every folder's new place) and each entry's fate ("add", "update", "keep"
// beside a different file, "skip" and why). Members: "plan" (describePlan), "entries" (one
// object per pack entry in pack order: "name", "action", "dest", "why"), "result" (the counts an
// import would report now). Entries whose place would be too long are left out as the import
// leaves them out; damaged data show only where the dry run reads an entry (a transcript it
// rewrites), a file copied as it is counts as written.
Result<OrderedJson> PreviewImport(const importRequest& request, const Host& host);

// The same findings handed over as they are made, so that a dry run keeps none of them: a
// pack's findings grow with its entries, the dry run's memory does not. In this order: the
// plan's line of every entry (describePlan's "entries", in pack order), the rest of the plan
// (describePlan without "entries"), every entry's fate ("entries" above), the counts.
class previewSink {
 public:
  virtual ~previewSink() = default;
  virtual void planEntry(const OrderedJson& line) = 0;
  virtual void planRest(const OrderedJson& rest) = 0;
  virtual void entry(const OrderedJson& fate) = 0;
  virtual void result(const OrderedJson& counts) = 0;
};

// The failures of PreviewImport; nothing is handed to out then.
Status PreviewImport(const importRequest& request, const Host& host, previewSink& out);

}  // namespace core
