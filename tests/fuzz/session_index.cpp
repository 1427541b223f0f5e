// libFuzzer target: a Codex session index from untrusted bytes (a pack's index entry), merged as
// the import merges it into a store that has none. Checks that nothing crashes and that every
// line of a merge ends with a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/codex/session_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  core::StringReader entry(text);
  const auto merged = core::mergedIndexFile(entry, "/nonexistent/session_index.jsonl", core::indexThreadIds(text));
  if (merged && *merged && !(*merged)->empty() && (*merged)->back() != '\n') std::abort();
  return 0;
}
