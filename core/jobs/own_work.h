// What earlier runs of the same import left to finish: a run cut off by a crash, a kill or a
// full disk, or one that put every file in place but could not make the app list them.
//
// Only runs of the same pack (the same file, of the same size and time) into the same target
// count: their files may be written again when what is there now is provably a beginning of
// what the pack gives (a crash loses what the kernel had not written yet), and their
// conversations are listed by the re-run. Any other pack's leftovers are files like the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/crc.h"
#include "core/base/host.h"
#include "core/jobs/import_journal.h"

namespace core {

class ownWork {
 public:
  // The journals in storeRoot's backup folder of header's pack and target that are neither
  // undone nor continued by a later run, and that stopped before their end or left a listing
  // step undone; the journal in the backup folder self (the run asking) left out.
  static ownWork find(PathStyle style, const std::string& storeRoot, const journalHeader& header,
                      const std::string& self = "");

  // The size and CRC-32 an earlier run wrote at path, if it wrote there.
  std::optional<fileSum> wrote(const std::string& path) const;
  // Whether an earlier run wrote exactly sum at path.
  bool wroteAs(const std::string& path, const fileSum& sum) const;
  // Whether an earlier run wrote at path and the file there now holds something else (or
  // cannot be read): work it left unfinished, or a file changed since.
  bool unfinishedAt(const std::string& path) const;
  // The conversations those runs put in place: the re-run lists them.
  const std::unordered_set<std::string>& conversations() const { return conversations_; }
  // Whether there is anything to continue.
  bool empty() const { return runs_.empty(); }

  // Removes the temporary files those runs were cut off with (never through a link).
  void removeTemps() const;
  // Marks every run as continued by the import whose backup folder is by. The first error.
  Status markContinued(const std::string& by) const;

 private:
  // Takes what a re-run needs from one line of an earlier run's journal.
  void take(const Json& line);

  std::vector<journalView> runs_;  // summaries
  std::unordered_map<std::string, fileSum> wrote_;
  std::unordered_set<std::string> conversations_;
  std::vector<std::string> temps_;
  std::vector<std::string> wholes_;  // files written whole, beside which a temporary file may be
};

}  // namespace core
