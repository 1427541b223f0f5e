// The file dialogs the bound methods show, described independently of the window toolkit,
// with the options of the dialogs the program uses.
#pragma once

#include <string>
#include <vector>

namespace ferrylog {

enum class DialogKind { saveFile, openFile, chooseFolder };

struct FileFilter {
  std::string DisplayName;
  std::string Pattern;  // "*.zip"
};

struct DialogOptions {
  std::string Title;
  std::string DefaultDirectory;
  std::string DefaultFilename;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false;
  bool CanCreateDirectories = false;
};

// Where an export goes: the pack filter, hidden files not shown, no new folders.
DialogOptions exportDialog(const std::string& defaultFolder, const std::string& defaultName);
// Which pack to import: the pack filter, nothing else set.
DialogOptions importDialog(const std::string& defaultFolder);
// The folder an import unpacks into; new folders can be made in the dialog.
DialogOptions targetFolderDialog(const std::string& startFolder);
// A project folder's new place, or where it is now (the title asks which); new folders can be
// made in the dialog.
DialogOptions moveFolderDialog(const std::string& startFolder, const std::string& title);

}  // namespace ferrylog
