// The one folder walker of the program: depth first, entries of each folder in ascending
// byte order of their names, links never followed. Several formats depend on that order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/errors.h"

namespace core {

enum class EntryType { file, folder, link, other };

struct WalkEntry {
  std::string path;      // root joined with rel
  std::string rel;       // path below root with "/" separators; empty for root itself
  std::string name;      // last element
  EntryType type = EntryType::other;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  std::uint32_t mode = 0;  // st_mode
  // Folders only: number of entries found when it was listed.
  std::size_t children = 0;
  // Set when the entry's information could not be read, or, for a folder, when it could
  // not be listed; such a folder is not descended into.
  std::optional<Error> error;
};

enum class WalkStep { next, skipFolder, stop };

// Whether a root that is a link to a folder is walked as that folder. Links below the root
// are never followed either way.
enum class WalkRoot { asIs, followLink };

// Calls visit for root and everything below it. A folder is listed before it is visited, so
// its visit knows whether it is empty; returning skipFolder keeps the walk out of it.
void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit,
              WalkRoot how = WalkRoot::asIs);

// The names in a folder, sorted; an error when it cannot be listed.
Result<std::vector<std::string>> listFolder(const std::string& dir);

// File information without following links.
Result<WalkEntry> statEntry(const std::string& path, bool followLinks = false);

}  // namespace core
