#include "core/jobs/job_result.h"

namespace core {

namespace {

Json listOrNull(const std::vector<std::string>& items) {
  return items.empty() ? Json(nullptr) : Json(items);
}

}  // namespace

Json toJson(const JobResult& r) {
  return Json{{"path", r.Path},
              {"sessions", r.Sessions},
              {"files", r.Files},
              {"bytes", r.Bytes},
              {"added", r.Added},
              {"updated", r.Updated},
              {"skipped", r.Skipped},
              {"removed", r.Removed},
              {"createdDirs", listOrNull(r.CreatedDirs)},
              {"folders", r.Folders},
              {"folderFiles", r.FolderFiles},
              {"kept", r.Kept},
              {"skippedFolders", listOrNull(r.SkippedFolders)},
              {"outputs", r.Outputs},
              {"outputBytes", r.OutputBytes},
              {"listed", r.Listed},
              {"target", r.Target},
              {"backupDir", r.BackupDir},
              {"note", r.Note},
              {"skippedPacks", r.SkippedPacks},
              {"unreadable", r.Unreadable}};
}

}  // namespace core
