// Helpers shared by the tests: throwaway folders under the test HOME and small file tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/host.h"
#include "core/base/io.h"
#include "core/base/json.h"

namespace testing_support {

// A fresh folder under the test HOME, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative "/"-separated path.
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes a file, creating its parent folders.
void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);
// Waits until the process pid has run into a program named name, with its arguments and
// environment laid out (the kernel renames a process before it lays them out); false when it
// ended or did not get there within a minute.
bool waitUntilRunning(int pid, const std::string& name);
// Sets the modification time, nanoseconds since the Unix epoch.
void setMtime(const std::string& path, std::int64_t nanos);

// Whether a text has a Chinese character (CJK Unified Ideographs) outside the name mark
// "(导入)", which stays in file names whatever the language: a message left untranslated.
bool hasChinese(std::string_view text);

// A POSIX host whose home is the given folder, with a fixed clock and zone.
core::FakeHost fakeHost(const std::string& home);
// The same host at the test HOME, for calls whose outcome does not depend on the machine.
const core::FakeHost& testHost();

// The shared material beside the checkout (real files written by the real assistants);
// empty when it is absent.
std::string sharedDir();

// The home of the store written by the real programs (/home/mika) when the tests run inside
// shared/peers/with-generated-store; empty otherwise (such tests then skip).
std::string generatedHome();
// Exports app's conversations of the store at home (generatedHome()) into the pack dest, as its
// user would there; the export's error, if any.
core::Status exportGenerated(const std::string& home, const std::string& app, const std::string& dest);
// One conversation of that store as its manifest lists it.
struct GeneratedSession {
  std::string label;
  std::string id;
  std::string cwd;
  std::string projectFolder;       // Claude only: the folder below projects/
  std::vector<std::string> files;  // absolute paths of the files the program wrote for it
};
// The conversations of app ("claude" or "codex") in the manifest's order. Throws when the
// manifest cannot be read or lists none of app, so that a test looping over them cannot pass
// on an empty list.
std::vector<GeneratedSession> generatedSessions(std::string_view app);

// Runs a command through the core's process runner (no shell) and returns its exit status
// (128 + signal number when killed; -1 when it cannot start). Its standard output goes to
// out, its standard error to /dev/null; extraEnv replaces variables of the same name.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>& extraEnv = {});

// Hands out its bytes a few at a time, as a pipe or a pack entry may; with failAtEnd, a read
// after the last byte fails instead of reporting the end.
class TrickleReader final : public core::Reader {
 public:
  TrickleReader(std::string data, std::size_t step, bool failAtEnd = false)
      : data_(std::move(data)), step_(step), failAtEnd_(failAtEnd) {}
  core::Result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t step_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
};

}  // namespace testing_support
