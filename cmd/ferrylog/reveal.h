// Showing a result in the desktop's file manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace ferrylog {

// How Reveal reaches the desktop; tests replace both.
struct Opener {
  // Starts a program and does not wait for it.
  std::function<core::Status(const std::vector<std::string>& argv)> start;
  // Asks the running (or activatable) file manager to open the item's folder with the item
  // selected; false when none answered.
  std::function<bool(const std::string& path)> showItem;
};

// A folder opens with xdg-open; anything else (a file, a missing path) is shown selected by
// the file manager, else its parent folder opens with xdg-open. Failures are ignored; an
// empty path shows nothing.
void reveal(const std::string& path, const Opener& opener);

}  // namespace ferrylog
