// The toolkit's native file choosers. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd/ferrylog/dialogs.h"
#include "core/base/errors.h"

namespace ferrylog {

class NativeDialogs {
 public:
  // The chosen path, empty when the user cancelled.
  using Done = std::function<void(core::Result<std::string>)>;

  NativeDialogs() = default;
  NativeDialogs(const NativeDialogs&) = delete;
  NativeDialogs& operator=(const NativeDialogs&) = delete;
  ~NativeDialogs() { cancelAll(); }

  // Shows the dialog modal over parent and returns at once; done runs once, later.
  void show(GtkWindow* parent, DialogKind kind, const DialogOptions& options, Done done);
  // Answers every open dialog as cancelled and closes it.
  void cancelAll();

 private:
  struct Open {
    NativeDialogs* owner;
    GtkFileChooserNative* chooser;
    Done done;
  };
  static void onResponse(GtkNativeDialog* dialog, gint response, gpointer data);
  void finish(Open* open, core::Result<std::string> answer);

  std::vector<Open*> open_;
};

}  // namespace ferrylog
