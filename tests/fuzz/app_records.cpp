// libFuzzer target: a Claude desktop record from untrusted bytes, read as every command reads
// the records of the store. Checks that nothing crashes and that a record taken names its
// session and its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/host.h"
#include "core/claude/app_records.h"

namespace {

// A store of its own below the temporary folder, with one record slot.
struct recordStore {
  recordStore() : host(core::PathStyle::posix()) {
    char dir[] = "/tmp/fuzz-records-XXXXXX";
    root = ::mkdtemp(dir);
    host.homeDir = root;
    host.vars["XDG_CONFIG_HOME"] = root;
    const std::filesystem::path inner = std::filesystem::path(root) / "Claude/claude-code-sessions/acct/inner";
    std::filesystem::create_directories(inner);
    record = (inner / "local_1.json").string();
  }
  ~recordStore() { std::filesystem::remove_all(root); }
  core::FakeHost host;
  std::string root, record;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static recordStore store;
  std::ofstream(store.record, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  const core::claudeAppState state = core::loadClaudeApp(store.host);
  if (state.live.size() > 1) std::abort();
  for (const auto& [id, meta] : state.live) {
    if (id.empty() || meta.File != store.record || meta.Rel != "acct/inner") std::abort();
  }
  return 0;
}
