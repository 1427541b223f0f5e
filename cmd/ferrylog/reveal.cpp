/*
 * Picks one way to show a path on the desktop, trying the file manager before falling back to
 * xdg-open.
 */
#include "cmd/ferrylog/reveal.h"

#include "core/base/files.h"
#include "core/base/paths.h"

namespace ferrylog {

void reveal(const std::string& path, const Opener& opener) {
  if (path.empty()) return;
  if (core::dirExists(path)) {
    if (opener.start) (void)opener.start({"xdg-open", path});
    return;
  }
  // When showItem is unset or returns false, the parent folder opens instead.
  if (opener.showItem && opener.showItem(path)) return;
  if (opener.start) (void)opener.start({"xdg-open", core::PathStyle::posix().parent(path)});
}

}  // namespace ferrylog
