// ferrylog (渡帆): the desktop program. One window showing the embedded page, through which
// the page calls the methods of the one App.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/bound.h"
#include "cmd/ferrylog/selftest.h"
#include "cmd/ferrylog/shell/file_manager.h"
#include "cmd/ferrylog/shell/window.h"
#include "core/base/files.h"
#include "core/base/host.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/stores/config.h"

namespace {

// A log line of a failure outside the page's calls: local date and time, then the message.
void logLine(const core::Host& host, const std::string& message) {
  const core::LocalTime t = core::localTime(host, host.nowNanos());
  std::fputs(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}\n", t.year, t.month, t.day, t.hour, t.minute,
                         t.second, message)
                 .c_str(),
             stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const core::Host& host = core::realHost();
  core::setLanguage(core::languageFromEnvironment(host));
  ferrylog::WindowOptions options;
  if (argc == 3 && std::string_view(argv[1]) == "--self-test") {
    core::Result<std::string> script = core::readFile(argv[2]);
    if (!script) {
      logLine(host, script.error().message());
      return 1;
    }
    options.selfTestScript = *script;
  } else if (argc != 1) {
    std::fputs("usage: ferrylog [--self-test SCRIPT]\n", stderr);
    return 2;
  }

  ferrylog::App app(core::DefaultPaths(host), host);
  app.opener.showItem = ferrylog::showItemInFileManager;
  ferrylog::Methods methods = ferrylog::boundMethods(app);
  if (!options.selfTestScript.empty()) ferrylog::addSelfTestJob(methods, app);

  if (core::Status s = ferrylog::runWindow(app, methods, options); !s) {
    logLine(host, s.error().message());
    return 1;
  }
  return 0;
}
