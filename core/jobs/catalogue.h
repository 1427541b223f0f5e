// What this computer holds per app (statistics) and the conversations offered for export,
// as the assistants' own applications show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/stores/config.h"

namespace core {

struct Stats {
  bool Found = false;
  std::string Dir;
  std::int64_t Sessions = 0;
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
};

struct Conversation {
  std::string ID;
  std::string Title;
  std::string Mode;          // "Code", "Codex" or "Work"
  std::string Group;         // project name, or "无项目对话"
  std::string Folder;        // working directory, may be empty
  std::int64_t Updated = 0;  // milliseconds since the Unix epoch; 0 when unknown
};

// Group of the conversations that belong to no project.
inline constexpr std::string_view kNoProject = "无项目对话";

Json toJson(const Stats& s);
Json toJson(const Conversation& c);
Json toJson(const std::vector<Conversation>& list);  // always an array, never null

// Never fails: a missing store is Found false, an unreadable one zero counts.
Stats GetStats(std::string_view app, const Paths& paths, const Host& host);

// Newest first. For Codex an unreadable sidebar state gives an empty list and no error.
Result<std::vector<Conversation>> ListConversations(std::string_view app, const Paths& paths,
                                                    const Host& host);

}  // namespace core
