#include "cmd/ferrylog/pack_folder.h"

#include "cmd/ferrylog/desktop.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/xdg_dirs.h"

namespace ferrylog {

namespace {

constexpr const char* kKey = "packFolder";

// The settings file; empty when there is no place for it.
std::string stateFile(const core::Host& host) {
  const std::string config = core::configHome(host, host.home());
  if (config.empty()) return "";
  return host.style().join({config, "ferrylog", "state.json"});
}

}  // namespace

std::string packFolder(const core::Host& host) {
  const std::string file = stateFile(host);
  if (!file.empty()) {
    const core::Result<std::string> text = core::readFile(file, 1 << 16);
    const std::optional<core::Json> state = text ? core::parseJson(*text) : std::nullopt;
    const std::string* folder = state && state->is_object() ? core::jsonString(*state, kKey) : nullptr;
    if (folder && host.style().isAbs(*folder) && core::dirExists(*folder)) return *folder;
  }
  return desktop(host);
}

void rememberPackFolder(const core::Host& host, const std::string& pack) {
  const std::string file = stateFile(host);
  const std::string folder = host.style().parent(pack);
  if (file.empty() || !host.style().isAbs(folder)) return;
  if (!core::makeDirs(host.style().parent(file))) return;
  // A setting that cannot be kept only means the next dialog starts on the desktop.
  (void)core::writeAtomic(file, core::writeJson(core::Json{{kKey, folder}}));
}

}  // namespace ferrylog
