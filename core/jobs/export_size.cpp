#include "core/jobs/export_size.h"

#include <utility>

#include "core/jobs/export.h"

namespace core {

ExportSizer::ExportSizer(std::string app, Paths paths, const Host& host)
    : app_(std::move(app)), paths_(std::move(paths)), host_(host) {}

Result<std::int64_t> ExportSizer::bytes(const std::optional<std::vector<std::string>>& ids,
                                        const CancelToken* cancel) {
  exportRequest request;
  request.app = app_;
  request.paths = paths_;
  request.ids = ids;
  request.cancel = cancel;
  return ExportBytes(request, host_,
                     [this](const std::string& dir, FileMap& files, std::string_view prefix,
                            const CancelToken* stop) { return walk(dir, files, prefix, stop); });
}

bool ExportSizer::walk(const std::string& dir, FileMap& files, std::string_view prefix,
                       const CancelToken* cancel) {
  // The key of a folder is the same in every export, so a walk kept under the folder's name
  // fits every later one.
  const std::string key = dir + '\n' + std::string(prefix);
  std::shared_ptr<const tree> found;
  {
    std::lock_guard lock(mu_);
    if (const auto it = trees_.find(key); it != trees_.end()) found = it->second;
  }
  if (!found) {
    auto walked = std::make_shared<tree>();
    walked->walked = walkWorkspace(dir, walked->files, prefix, cancel);
    // A walk cut short is not the folder.
    if (isCanceled(cancel)) return false;
    std::lock_guard lock(mu_);
    found = trees_.try_emplace(key, std::move(walked)).first->second;
  }
  files.insert(found->files.begin(), found->files.end());
  return found->walked;
}

}  // namespace core
