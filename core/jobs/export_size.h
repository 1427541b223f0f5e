// The size of an export before it runs: what the pack of a selection would hold, counted for
// one selection after another (the whole list, each project, what the user has ticked) while
// the export list is open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/stores/config.h"
#include "core/stores/sync.h"

namespace core {

// Counts with the export's own rules. Each workspace folder is walked once and its files are
// kept, so a folder that changes after its first walk is counted as it was then: make a new
// sizer for a new look at the stores. Safe to use from several threads at once.
class ExportSizer {
 public:
  ExportSizer(std::string app, Paths paths, const Host& host);
  ExportSizer(std::string app, Paths paths, const Host&& host) = delete;

  // The bytes the pack of these conversations (every one the app shows when absent) would
  // hold uncompressed, as ExportBytes counts them.
  Result<std::int64_t> bytes(const std::optional<std::vector<std::string>>& ids, const CancelToken* cancel);

 private:
  // Adds dir's files under prefix, walking it only the first time.
  bool walk(const std::string& dir, FileMap& files, std::string_view prefix, const CancelToken* cancel);

  struct tree {
    bool walked = false;
    FileMap files;  // named with the prefix of the first walk
  };

  const std::string app_;
  const Paths paths_;
  const Host& host_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const tree>> trees_;  // workspace folder -> its walk
};

}  // namespace core
