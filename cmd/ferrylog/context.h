// What the window hands to App at start: its dialogs and its way of sending events to the
// page. Both may be used from any thread; the window moves the work onto its own thread.
#pragma once

#include <string>

#include "cmd/ferrylog/dialogs.h"
#include "core/base/errors.h"
#include "core/base/json.h"

namespace ferrylog {

class ShellContext {
 public:
  virtual ~ShellContext() = default;

  // Shows a dialog and waits for the answer: the chosen path, empty when the user cancelled.
  virtual core::Result<std::string> showDialog(DialogKind kind, const DialogOptions& options) = 0;
  // Sends an event to the page; its handlers receive the elements of args as arguments.
  virtual void emit(const std::string& event, const core::Json& args) = 0;
  // Closes the window once every call has ended, as its close button does when no job runs.
  // Nothing where there is no window to close.
  virtual void closeWindow() {}
};

}  // namespace ferrylog
