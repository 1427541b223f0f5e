// Test entry point. Every test runs with a throwaway HOME and with the store variables
// cleared, so that no test can read or write the real Claude and Codex data of this machine.
// With FERRYLOG_CI set (as scripts/test sets it), a skipped test fails: tests skip only when
// shared data or a tool is missing, and on the CI machine that is a broken set-up.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/host.h"

namespace {

std::string accountHome() {
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool onCi() {
  const char* ci = std::getenv("FERRYLOG_CI");
  return ci && *ci && std::string_view(ci) != "0";
}

// Turns a skip into a failure that carries the skip's reason. Listeners hear the end of a
// test in reverse order, so the result printer, added first, already sees the failure.
class SkipsFail final : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) reason = result.GetTestPartResult(i).message();
    }
    ADD_FAILURE() << "skipped on the CI machine (FERRYLOG_CI is set): " << reason;
  }
};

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
  if (onCi()) testing::UnitTest::GetInstance()->listeners().Append(new SkipsFail);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
