// What this computer holds per app (statistics) and the conversations offered for export,
// as the assistants' own applications show them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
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
  // Why the counts fall back to plain file counts (the Codex sidebar could not be read); empty
  // otherwise. Not one of the record's JSON keys: toJson leaves it out.
  std::string Note;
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

// Counts only what an export would pack. Never fails: a missing store is Found false, an
// unreadable one zero counts. When cancel is set it returns early with partial counts, which
// the caller that set it throws away.
Stats GetStats(std::string_view app, const Paths& paths, const Host& host,
               const CancelToken* cancel = nullptr);

// Newest first, only conversations an export would pack. For Codex an unreadable sidebar state
// gives an empty list and no error; note, when given, then receives why. Fails with kind
// canceled soon after cancel is set.
Result<std::vector<Conversation>> ListConversations(std::string_view app, const Paths& paths,
                                                    const Host& host, const CancelToken* cancel = nullptr,
                                                    std::string* note = nullptr);

// The ids an export of app accepts as picked conversations: every conversation the list shows,
// and for Codex the sub-threads under them too; when the Codex sidebar cannot be read, the
// thread ids of the session files. Fails when the Claude store cannot be scanned, and with kind
// canceled soon after cancel is set.
Result<std::set<std::string>> conversationIds(std::string_view app, const Paths& paths, const Host& host,
                                              const CancelToken* cancel);

}  // namespace core
