// libFuzzer target: a Codex session index from untrusted bytes (a pack's index entry, and a store's
// own index before it: the input up to its first NUL), merged as the import merges it, in memory
// and through the file. Checks that nothing crashes and that every line of a merge ends with a
// line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/codex/index_merge.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static scratchFolder folder("fuzz-index");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view local = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string incoming(nul == std::string_view::npos ? input : input.substr(nul + 1));
  const std::unordered_set<std::string> allowed = {"a", "b", "019a0000-0000-7000-8000-000000000001"};

  const std::string merged = core::mergeIndex(local, incoming, allowed);
  if (!merged.empty() && merged.back() != '\n') std::abort();

  const std::string path = folder.path + "/session_index.jsonl";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(local.data(), static_cast<std::streamsize>(local.size()));
  core::StringReader entry(incoming);
  const auto file = core::mergeIndexFile(entry, path, allowed, nullptr);
  if (file && file->staged && file->staged->commit()) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<std::int64_t>(text.size()) != file->size) std::abort();
    if (!text.empty() && text.back() != '\n') std::abort();
  }
  return 0;
}
