// Packs made the way an attacker or a damaged download would make them, to measure what reading
// them costs: each is one row of craftedPacks(), which says how to write it at a scale (its
// full size, and a small one for CI), what to put in the store before it is read (a history of
// earlier imports), and the peak memory no command may exceed on it. A new kind of pack is one
// more row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/files.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/claude/projects.h"
#include "core/jobs/import_journal.h"
#include "core/pack/manifest.h"
#include "core/pack/zip_writer.h"

namespace bench {

// The home folder every crafted pack says it was exported from.
inline constexpr const char* kCraftedHome = "/home/old";

// Writes a pack as the export lays it out: the manifest first, then the entries, which the
// caller adds in ascending byte order of their names.
class CraftedPackWriter {
 public:
  CraftedPackWriter(const std::string& path, const core::packInfo& manifest) {
    auto zip = core::ZipWriter::create(path, core::realHost());
    if (!zip) return;
    zip_ = std::move(*zip);
    add(std::string(core::kManifestName), core::encodePackInfo(manifest));
  }
  void add(const std::string& name, std::string_view content) {
    core::ZipEntryHeader header;
    header.name = name;
    header.method = core::packEntryMethod(name);
    if (zip_ && ok_) ok_ = static_cast<bool>(zip_->addBytes(header, content));
  }
  // Whether every entry was written and the pack closed.
  bool close() { return zip_ && ok_ && zip_->close(); }

 private:
  std::unique_ptr<core::ZipWriter> zip_;
  bool ok_ = true;
};

// A Claude manifest of the crafted home with these workspaces and one project of one
// conversation whose working folder is cwd.
inline core::packInfo craftedManifest(std::vector<std::string> workspaces, const std::string& cwd) {
  core::packInfo info;
  info.Version = core::kPackVersion;
  info.App = "claude";
  info.Machine = "crafted";
  info.Home = kCraftedHome;
  info.Sessions = 1;
  info.Cwds[core::claudeProjectName(cwd)] = cwd;
  info.Workspaces = std::move(workspaces);
  return info;
}

// The one conversation of a crafted pack, working in cwd.
inline void addConversation(CraftedPackWriter& pack, const std::string& cwd) {
  const std::string id = "0b9a4c2e-5f11-4c1e-9d7a-3a1f6c2b8e01";
  pack.add("claude/projects/" + core::claudeProjectName(cwd) + "/" + id + ".jsonl",
           core::writeJson(
               core::Json{{"type", "user"},
                          {"cwd", cwd},
                          {"sessionId", id},
                          {"message", {{"role", "user"}, {"content", "look at " + cwd + "/f0.txt"}}}}) +
               "\n");
}

// A workspace of n small files, a thousand to a folder.
inline bool writeManyEntries(const std::string& path, int n) {
  const std::string ws = std::string(kCraftedHome) + "/proj";
  CraftedPackWriter pack(path, craftedManifest({ws}, ws));
  addConversation(pack, ws);
  char name[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "workspace/~/proj/d%04d/f%07d.txt", i / 1000, i);
    pack.add(name, std::string(name + 17) + "\n");
  }
  return pack.close();
}

// n workspaces of one last name (/w1/proj, /w2/proj, ...) of which the pack carries no file.
inline bool writeSameNameWorkspaces(const std::string& path, int n) {
  std::vector<std::string> workspaces;
  for (int i = 1; i <= n; ++i) workspaces.push_back("/w" + std::to_string(i) + "/proj");
  CraftedPackWriter pack(path, craftedManifest(workspaces, workspaces.front()));
  addConversation(pack, workspaces.front());
  return pack.close();
}

// A pack of one conversation and one file.
inline bool writeTinyPack(const std::string& path, int) {
  const std::string ws = std::string(kCraftedHome) + "/tiny";
  CraftedPackWriter pack(path, craftedManifest({ws}, ws));
  addConversation(pack, ws);
  pack.add("workspace/~/tiny/f0.txt", "tiny\n");
  return pack.close();
}

// Two finished imports of another pack in the store of home, each a journal of n created
// files, as a pack of n entries leaves them.
inline bool writeTwoLongJournals(const std::string& home, int n) {
  const std::string root = home + "/.claude/" + std::string(core::kBackupFolder);
  for (const char* name : {"20250101-100000", "20250102-100000"}) {
    const std::string target = home + "/old-import-" + name;
    core::importJournal journal(root + "/" + name, {"claude", home + "/other.zip", target, "", 1, 1});
    char file[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(file, sizeof file, "/proj/d%04d/f%07d.txt", i / 1000, i);
      const core::Json line{{"path", target + file}, {"size", 20}, {"crc", 123456789}, {"mode", 0644}};
      if (!journal.record("create", line)) return false;
    }
    if (!journal.record("done", core::Json{{"result", core::Json::object()}}) || !journal.sync())
      return false;
  }
  return true;
}

struct CraftedPack {
  const char* name;
  int fullScale, smallScale;  // the n given to write and before
  // Writes the pack of scale n to path; false when it could not be written.
  std::function<bool(const std::string& path, int n)> write;
  // Fills the store of home before the commands run; may be empty.
  std::function<bool(const std::string& home, int n)> before;
  // The peak resident set no command may exceed: a fixed part and a part per unit of n
  // (an entry, a workspace), 0 where n must not count (journals of other imports).
  double baseMB, perUnitKB;
  double boundMB(int n) const { return baseMB + perUnitKB * n / 1024; }
};

// What every command may use whatever the pack (the program, the libraries, buffers), and
// what it may use per entry of the pack: about 0.36 KB per entry are measured for inspect, 0.5
// for the dry run and the import, 0.75 for verify (its report names every entry's place).
inline constexpr double kBaseMB = 48, kPerEntryKB = 1;

inline const std::vector<CraftedPack>& craftedPacks() {
  static const std::vector<CraftedPack> packs = {
      {"many_entries", 200'000, 3'000, writeManyEntries, nullptr, kBaseMB, kPerEntryKB},
      {"same_name_workspaces", 16'000, 1'000, writeSameNameWorkspaces, nullptr, kBaseMB, kPerEntryKB},
      {"long_history", 200'000, 3'000, writeTinyPack, writeTwoLongJournals, kBaseMB, 0},
  };
  return packs;
}

}  // namespace bench
