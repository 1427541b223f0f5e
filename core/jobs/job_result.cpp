/*
 * Turns a JobResult into the JSON object the page reads, and builds two notes for the user from
 * its import fields. toJson copies each field under a fixed key, and listOrNull turns empty lists
 * into null. leftOutNote and forkNote each return empty text when nothing applies, so a caller can
 * test or append them directly. someNames shortens the name lists used in the notes.
 */
#include "core/jobs/job_result.h"

#include "core/base/words.h"

namespace core {

namespace {

// An empty list is sent as null rather than [].
Json listOrNull(const std::vector<std::string>& items) {
  return items.empty() ? Json(nullptr) : Json(items);
}

// "a、b、c" for the first names, "等 n 个" when there are more.
std::string someNames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
    out += std::string(i ? say("、") : "") + names[i];
  // The count is the full list size, not the number left over: with names a, b, c, d the result is
  // "a、b、c 等 4 个".
  if (names.size() > kShown) out = sayf("{} 等 {} 个", out, names.size());
  return out;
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
              {"noteWarns", r.NoteWarns},
              {"skippedPacks", r.SkippedPacks},
              {"unreadable", r.Unreadable},
              {"skippedDeps", r.SkippedDeps},
              {"tooLong", listOrNull(r.TooLong)},
              {"damaged", listOrNull(r.Damaged)},
              {"forked", r.Forked}};
}

std::string leftOutNote(const JobResult& r) {
  std::string note;
  if (!r.TooLong.empty())
    note += sayf("名字或路径太长、这台电脑放不下的文件没有导入：{}。", someNames(r.TooLong));
  // When both lists have entries, the two sentences are joined in this order.
  if (!r.Damaged.empty()) note += sayf("压缩包里数据损坏的文件没有导入：{}。", someNames(r.Damaged));
  return note;
}

std::string forkNote(const JobResult& r) {
  // Zero forks gives empty text, so a caller can skip the note.
  if (r.Forked == 0) return "";
  return sayf("{} 个对话在两台电脑上都有新内容，已另存为新对话。", r.Forked);
}

}  // namespace core
