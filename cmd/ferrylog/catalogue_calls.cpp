// App's calls over the conversation catalogue: statistics, the export list and the size of an
// export before it runs.
#include "cmd/ferrylog/app.h"

namespace ferrylog {

core::Stats App::Stats(const std::string& app) {
  const std::string_view kind = appKind(app);
  sizer(kind, true);
  return core::GetStats(kind, paths, host_);
}

std::vector<core::Conversation> App::Conversations(const std::string& app) {
  const std::string_view kind = appKind(app);
  sizer(kind, true);
  // The page starts an export of everything when the list is empty, so a list that cannot
  // be built is shown as no list rather than as a failure.
  core::Result<std::vector<core::Conversation>> list = core::ListConversations(kind, paths, host_);
  if (!list) return {};
  return std::move(*list);
}

core::Json App::ExportSize(const std::string& app, const std::optional<std::vector<std::string>>& ids) {
  // Closing the window stops a count, so that it does not hold the window open.
  const core::Result<std::int64_t> bytes = sizer(appKind(app), false)->bytes(ids, &canceled_);
  if (!bytes) return core::Json{{"error", bytes.error().message()}};
  return core::Json{{"bytes", *bytes}};
}

std::shared_ptr<core::ExportSizer> App::sizer(std::string_view app, bool fresh) {
  std::lock_guard lock(sizeMu_);
  std::shared_ptr<core::ExportSizer>& kept = sizers_[std::string(app)];
  if (fresh || !kept) kept = std::make_shared<core::ExportSizer>(std::string(app), paths, host_);
  return kept;
}

}  // namespace ferrylog
