// ferrylog-pagetest: serves the page to a browser for the page tests, over loopback HTTP,
// with the real App on a store built for the test under a throwaway home.
//
//   ferrylog-pagetest --store NAME
//
// Prints one line of JSON on standard output once it listens:
//   {"url": "http://127.0.0.1:PORT/?token=T", "base": "http://127.0.0.1:PORT", "token": T,
//    "home": HOME}
// and serves until standard input closes or it gets SIGTERM or SIGINT; then it removes the
// home. The stores are those of tests/e2e/stores.h; the requests those of page_host.h.
#include <fmt/format.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "cmd/ferrylog/app.h"
#include "cmd/ferrylog/bound.h"
#include "cmd/ferrylog/pagetest/http_server.h"
#include "cmd/ferrylog/pagetest/page_host.h"
#include "core/base/files.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/base/words.h"
#include "core/codex/running_codex.h"
#include "e2e/stores.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "ferrylog-pagetest: %s\n", message.c_str());
  return 1;
}

std::string accountHome() {
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// A fresh home with every variable that names a store cleared, so nothing the program does
// can reach the stores of the person running it. Empty when that cannot be made sure of.
std::string throwawayHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrylog-page-home.XXXXXX";
  if (!mkdtemp(tmpl.data())) return "";
  setenv("HOME", tmpl.c_str(), 1);
  for (const char* var : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                          "XDG_CACHE_HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
    unsetenv(var);
  }
  const std::string seen = core::realHost().home();
  if (seen != tmpl || seen == accountHome()) return "";
  return tmpl;
}

// The signals that end the program.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

std::string randomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string hex;
  for (const unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

int serve(const std::string& home) {
  const std::string token = randomToken();
  if (token.empty()) return fail("no random token");
  const core::Host& host = core::realHost();
  ferrylog::App app(core::DefaultPaths(host), host);
  const ferrylog::Methods methods = ferrylog::boundMethods(app);
  ferrylog::PageHost page(methods, token);
  // Reveal is recorded, never handed to the desktop.
  app.opener.start = [&page](const std::vector<std::string>& argv) -> core::Status {
    page.revealed(argv.back());
    return {};
  };
  app.opener.showItem = [&page](const std::string& path) {
    page.revealed(path);
    return true;
  };
  // No Codex can run on the throwaway home, so the test says when the check finds one.
  core::runningCodexCheck = [&page, real = core::runningCodexCheck](const std::string& codexDir,
                                                                    const core::Host& h) {
    if (page.codexRunning())
      return core::Result<std::vector<std::string>>(
          std::vector<std::string>{"codex (pid 4242: codex app-server)"});
    return real(codexDir, h);
  };
  app.startup(&page);

  auto server = ferrylog::HttpServer::listen(
      [&page](const ferrylog::HttpRequest& req, ferrylog::HttpResponse& res) { page.handle(req, res); });
  if (!server) return fail(server.error().message());
  const std::string base = fmt::format("http://127.0.0.1:{}", (*server)->port());
  std::puts(
      core::writeJson(
          core::Json{{"url", base + "/?token=" + token}, {"base", base}, {"token", token}, {"home", home}})
          .c_str());
  std::fflush(stdout);

  // The test that started the program may die without a word; its end closes our input.
  std::thread([] {
    char buf[256];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    kill(getpid(), SIGTERM);
  }).detach();
  const sigset_t stop = stopSignals();
  int sig = 0;
  sigwait(&stop, &sig);

  app.closing();
  page.close();
  (*server)->stop();
  app.startup(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--store") {
    std::fputs("usage: ferrylog-pagetest --store NAME\n", stderr);
    return 2;
  }
  core::setLanguage(core::languageFromEnvironment(core::realHost()));
  // Blocked before any thread starts, so that only sigwait receives them.
  const sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string home = throwawayHome();
  if (home.empty()) return fail("refusing to run: no throwaway home");
  int rc;
  try {
    rc = e2e::buildStore(argv[2], home) ? serve(home) : fail(std::string("unknown store ") + argv[2]);
  } catch (const std::exception& e) {
    rc = fail(std::string("building the store: ") + e.what());
  }
  (void)core::removeAll(home);
  return rc;
}
