// The session file map: every file of a store's session folders under a stable,
// machine-independent key (the name it travels under in a pack), and the way back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/errors.h"
#include "core/base/local_file.h"
#include "core/base/paths.h"
#include "core/stores/config.h"

namespace core {

// One store folder that holds session files.
struct source {
  std::string prefix;  // key prefix, no trailing "/"
  std::string dir;     // local folder
};

struct mapper {
  std::vector<source> srcs;
  PathStyle style;

  // Every file below the sources; a missing folder is no error, any other walk error is. A
  // source folder that is a link to a folder is followed, links below it never are.
  Result<FileMap> scan() const;
  // The local path of a key, when one of the sources owns it.
  std::optional<std::string> localPath(std::string_view key) const;
};

// The sources of the app switched on in cfg: claude/projects, or codex/sessions and
// codex/archived_sessions.
mapper newMapper(const Config& cfg, PathStyle style);

// The conversation id a key names for app, or empty when it is not a session file of app.
std::string sessionID(std::string_view app, std::string_view key);

// For a key beginning "codex/": its last element (trailing slashes ignored) without a final
// ".zst", which names one rollout whichever sessions folder holds it and whether or not it is
// compressed; empty for other keys.
std::string codexBase(std::string_view key);

}  // namespace core
