// Renames of imported files, in batches behind the journal.
//
// A finished temporary file is not renamed onto its place at once: its journal line is written
// first, and the renames of a batch happen only after the journal was synced. So whatever a
// crash leaves in place, empty or short because the kernel had not written it yet, has its line
// on disk, and a re-run knows it as this import's own work. One sync per batch instead of one per
// file keeps the cost of that small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/anchored_dir.h"
#include "core/base/disk.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/jobs/import_journal.h"

namespace core {

// A temporary file written next to its destination.
struct extracted {
  std::string temp;  // its name in the destination's folder
  std::int64_t size = 0;
  std::uint32_t crc = 0;
};

class fileStager {
 public:
  fileStager(importJournal& journal, syncList& written) : journal_(journal), written_(written) {}
  // What is still staged when the stager goes is discarded.
  ~fileStager();
  fileStager(const fileStager&) = delete;
  fileStager& operator=(const fileStager&) = delete;

  // Writes the journal line {"op": op, "path", "size", "crc", ...fields} and stages the rename of
  // file onto dest, with mtime (nanoseconds) set afterwards when given. A full batch is flushed
  // on the way. On failure the file's temporary file is removed.
  Status stage(const anchoredPlace& dest, const extracted& file, std::optional<std::int64_t> mtime,
               std::string_view op, Json fields = Json::object());

  // The staged file that will land at path, if any: its size and CRC-32 as written.
  const extracted* pending(const std::string& path) const;

  // Syncs the journal, then renames every staged file onto its place and sets its time (a
  // failure to set the time is ignored). The first sync or rename error; the temporary files of
  // what was not renamed are removed then.
  Status flush();

  // Removes the temporary files of everything staged.
  void discard();

 private:
  struct staged {
    anchoredPlace dest;
    extracted file;
    std::optional<std::int64_t> mtime;
  };

  importJournal& journal_;
  syncList& written_;
  std::vector<staged> batch_;
  std::unordered_map<std::string, std::size_t> byPath_;
  std::int64_t bytes_ = 0;
};

// Removes a temporary file left next to a destination; failures are ignored.
void removeTemp(const DirFd& dir, const std::string& temp);

}  // namespace core
