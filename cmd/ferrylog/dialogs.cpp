/*
 * Builds the options for the program's four file dialogs; the caller supplies each start folder,
 * and titles and filter names are looked up through core::say.
 */
#include "cmd/ferrylog/dialogs.h"

#include "core/base/words.h"

namespace ferrylog {

namespace {

// Export and import share this, so both dialogs offer the same zip filter.
FileFilter packFilter() {
  return {std::string(core::say("聊天记录压缩包 (*.zip)")), "*.zip"};
}

}  // namespace

DialogOptions exportDialog(const std::string& defaultFolder, const std::string& defaultName) {
  return {.Title = std::string(core::say("导出到哪里？")),
          .DefaultDirectory = defaultFolder,
          .DefaultFilename = defaultName,
          .Filters = {packFilter()},
          .ShowHiddenFiles = false,
          .CanCreateDirectories = false};
}

DialogOptions importDialog(const std::string& defaultFolder) {
  // Fields not named keep their defaults: no file name, hidden files off, no new folders.
  return {.Title = std::string(core::say("选择要导入的聊天记录压缩包")), .DefaultDirectory = defaultFolder, .Filters = {packFilter()}};
}

DialogOptions targetFolderDialog(const std::string& startFolder) {
  return {.Title = std::string(core::say("选一个新文件夹，对话用到的所有文件都会放在这里")),
          .DefaultDirectory = startFolder,
          .CanCreateDirectories = true};
}

DialogOptions moveFolderDialog(const std::string& startFolder, const std::string& title) {
  return {.Title = title, .DefaultDirectory = startFolder, .CanCreateDirectories = true};
}

}  // namespace ferrylog
