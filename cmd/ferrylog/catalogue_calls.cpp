// App's calls over the conversation catalogue: statistics and the export list.
#include "cmd/ferrylog/app.h"

namespace ferrylog {

core::Stats App::Stats(const std::string& app) {
  return core::GetStats(appKind(app), paths, host_);
}

std::vector<core::Conversation> App::Conversations(const std::string& app) {
  // The page starts an export of everything when the list is empty, so a list that cannot
  // be built is shown as no list rather than as a failure.
  core::Result<std::vector<core::Conversation>> list = core::ListConversations(appKind(app), paths, host_);
  if (!list) return {};
  return std::move(*list);
}

}  // namespace ferrylog
