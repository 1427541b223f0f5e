#include "cmd/ferrylog/dialogs.h"

namespace ferrylog {

namespace {

const FileFilter kPackFilter{"聊天记录压缩包 (*.zip)", "*.zip"};

}  // namespace

DialogOptions exportDialog(const std::string& defaultFolder, const std::string& defaultName) {
  return {.Title = "导出到哪里？",
          .DefaultDirectory = defaultFolder,
          .DefaultFilename = defaultName,
          .Filters = {kPackFilter},
          .ShowHiddenFiles = false,
          .CanCreateDirectories = false};
}

DialogOptions importDialog(const std::string& defaultFolder) {
  return {.Title = "选择要导入的聊天记录压缩包", .DefaultDirectory = defaultFolder, .Filters = {kPackFilter}};
}

DialogOptions targetFolderDialog(const std::string& startFolder) {
  return {.Title = "选一个新文件夹，对话用到的所有文件都会放在这里",
          .DefaultDirectory = startFolder,
          .CanCreateDirectories = true};
}

DialogOptions moveFolderDialog(const std::string& startFolder, const std::string& title) {
  return {.Title = title, .DefaultDirectory = startFolder, .CanCreateDirectories = true};
}

}  // namespace ferrylog
