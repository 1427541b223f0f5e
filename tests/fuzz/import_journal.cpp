// libFuzzer target: an import journal from untrusted bytes (a damaged or hand-edited backup
// folder), read as listing, re-running and undoing read it. Checks that nothing crashes and that
// what is read back is what the lines say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/jobs/import_journal.h"
#include "tests/fuzz/scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static scratchFolder folder("fuzz-journal");
  std::ofstream(folder.path + "/" + std::string(core::kJournalName), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const auto view = core::readJournal(folder.path);
  if (!view) return 0;
  bool done = false;
  for (const core::Json& r : view->records) {
    const std::string* op = core::jsonString(r, "op");
    if (!op) std::abort();  // only lines that say what they record are kept
    done = done || *op == "done";
  }
  if (done != view->finished) std::abort();
  return 0;
}
