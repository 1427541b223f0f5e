// One file of a store as the session file map and the pack writer see it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace core {

// One scanned file.
struct localFile {
  std::string abs;         // full local path; empty for an entry held in memory
  std::int64_t size = 0;   // bytes
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
};

// Key -> file. Iteration order is unspecified; callers that need an order sort the keys.
using FileMap = std::unordered_map<std::string, localFile>;

}  // namespace core
