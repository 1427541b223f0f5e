// Where the Codex sidebar shows a top-level thread; recorded in a pack's manifest.
#pragma once

#include <string>

namespace core {

struct codexPlace {
  std::string Kind;     // "project" or "chat"
  std::string Project;  // project display name (kind "project")
  std::string Root;     // project root folder as the global state writes it (kind "project")
  std::string Hint;     // the chat's remembered folder (kind "chat"), may be empty
};

}  // namespace core
