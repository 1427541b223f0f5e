// Finding the Codex program: the search path first, then the folders its installers use.
#include "core/codex/find_codex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support.h"

namespace {

using testing_support::TempDir;

void program(const std::string& path, mode_t mode = 0755) {
  testing_support::writeFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), mode);
}

TEST(FindCodexTest, SearchPathThenInstallFolders) {
  TempDir t;
  core::FakeHost host = testing_support::fakeHost(t / "home");
  EXPECT_EQ(core::findCodex(host), "");

  // The newest of several node versions, by modification time rather than by name.
  program(t / "home/.nvm/versions/node/v18.0.0/bin/codex");
  program(t / "home/.nvm/versions/node/v22.1.0/bin/codex");
  program(t / "home/.nvm/versions/node/v20.5.0/bin/codex");
  testing_support::setMtime(t / "home/.nvm/versions/node/v18.0.0/bin/codex", 1700000000000000000);
  testing_support::setMtime(t / "home/.nvm/versions/node/v22.1.0/bin/codex", 1600000000000000000);
  testing_support::setMtime(t / "home/.nvm/versions/node/v20.5.0/bin/codex", 1700000000000000000);
  EXPECT_EQ(core::findCodex(host), t / "home/.nvm/versions/node/v18.0.0/bin/codex");

  program(t / "home/.npm-global/bin/codex");
  EXPECT_EQ(core::findCodex(host), t / "home/.npm-global/bin/codex");
  program(t / "home/.local/bin/codex");
  EXPECT_EQ(core::findCodex(host), t / "home/.local/bin/codex");

  // On the search path: the first folder with an executable file of that name; a folder
  // or a file that cannot run does not count, and a relative entry is never searched.
  std::filesystem::create_directories(t / "a/codex");
  program(t / "b/codex", 0644);
  program(t / "c/codex");
  program(t / "d/codex");
  program(t / "rel/codex");
  host.path = {"rel", t / "a", t / "b", t / "c", t / "d"};
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(t.path());
  EXPECT_EQ(core::findCodex(host), t / "c/codex");
  std::filesystem::current_path(before);
}

}  // namespace
