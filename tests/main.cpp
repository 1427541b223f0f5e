// Test entry point. Every test runs with a throwaway HOME and with the store variables
// cleared, so that no test can read or write the real Claude and Codex data of this machine.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/host.h"

namespace {

std::string accountHome() {
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string realHome = accountHome();
  const std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
  char tmpl[] = "/tmp/ferrylog-test-home.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string home = tmpl;
  setenv("HOME", home.c_str(), 1);
  // Tests of the store written by the real programs run inside with-generated-store, which
  // lays it out under its own HOME; they find that home here.
  setenv("FERRYLOG_TEST_OUTER_HOME", before.c_str(), 1);
  setenv("FERRYLOG_TEST_REAL_HOME", realHome.empty() ? before.c_str() : realHome.c_str(), 1);
  for (const char* var : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                          "XDG_CACHE_HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE"}) {
    unsetenv(var);
  }
  const std::string seen = core::realHost().home();
  if (seen != home || seen == realHome || seen == before) {
    std::fprintf(stderr, "refusing to run: the test home %s is not a throwaway folder\n", seen.c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
