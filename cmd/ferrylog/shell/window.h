// The desktop window: a GTK window with a web view showing the embedded page, the page's
// calls to App's methods and App's events to the page.
#pragma once

#include <string>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/methods.h"
#include "core/base/errors.h"

namespace ferrylog {

struct WindowOptions {
  // For the smoke test: a function body run in the page once it has loaded (it may await);
  // its value is printed on standard output as one line of JSON.
  std::string selfTestScript;
};

// Opens the window, hands it to app.startup and runs until the window is closed (or the
// program gets SIGTERM or SIGINT, which close it the same way). Closing cancels a running
// job and waits for every call to end. Fails when the window cannot be created.
core::Status runWindow(App& app, const Methods& methods, const WindowOptions& options);

}  // namespace ferrylog
