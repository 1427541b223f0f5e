// The desktop's file manager, reached over the session bus.
#pragma once

#include <string>

namespace ferrylog {

// org.freedesktop.FileManager1.ShowItems for the one item: its folder opens with the item
// selected. False when there is no session bus or no file manager answered. Blocks while the
// bus activates a file manager, so call it off the window's thread.
bool showItemInFileManager(const std::string& path);

}  // namespace ferrylog
