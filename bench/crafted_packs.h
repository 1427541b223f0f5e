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
#include <string_view>
#include <vector>

#include <zlib.h>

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
  CraftedPackWriter(const std::string& path, const core::packInfo& manifest)
      : CraftedPackWriter(path, core::encodePackInfo(manifest)) {}
  // A pack whose manifest entry holds these bytes, whatever they are.
  CraftedPackWriter(const std::string& path, std::string_view manifest) {
    auto zip = core::ZipWriter::create(path, core::realHost());
    if (!zip) return;
    zip_ = std::move(*zip);
    add(std::string(core::kManifestName), manifest);
  }
  void add(const std::string& name, std::string_view content) {
    core::ZipEntryHeader header;
    header.name = name;
    header.method = core::packEntryMethod(name);
    if (zip_ && ok_) ok_ = static_cast<bool>(zip_->addBytes(header, content));
  }
  // Adds an entry of head followed by count copies of piece, deflated a piece at a time so that
  // this process never holds the entry: a few megabytes in the pack for gigabytes inflated.
  void addInflating(const std::string& name, std::string_view head, std::string_view piece, int count) {
    if (!zip_ || !ok_) return;
    const std::uint64_t size = head.size() + static_cast<std::uint64_t>(count) * piece.size();
    ok_ = static_cast<bool>(zip_->beginRaw({name}, size));
    z_stream z{};
    ok_ = ok_ && deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    uLong crc = crc32(0, nullptr, 0);
    std::string out(1 << 20, '\0');
    const auto feed = [&](std::string_view in, int flush) {
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), in.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ok_ = ok_ && deflate(&z, flush) != Z_STREAM_ERROR &&
              zip_->writeRaw(std::string_view(out.data(), out.size() - z.avail_out));
      } while (ok_ && z.avail_out == 0);
    };
    feed(head, count == 0 ? Z_FINISH : Z_NO_FLUSH);
    for (int i = 0; i < count; ++i) feed(piece, i + 1 == count ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    ok_ = ok_ && zip_->endRaw(static_cast<std::uint32_t>(crc), size);
  }
  // Whether every entry was written and the pack closed.
  bool close() { return zip_ && ok_ && zip_->close(); }

 private:
  std::unique_ptr<core::ZipWriter> zip_;
  bool ok_ = true;
};

// The manifest of a crafted pack of app with one conversation.
inline core::packInfo craftedInfo(const char* app) {
  core::packInfo info;
  info.Version = core::kPackVersion;
  info.App = app;
  info.Machine = "crafted";
  info.Home = kCraftedHome;
  info.Sessions = 1;
  return info;
}

// The one Claude conversation of a crafted pack.
inline constexpr const char* kCraftedSession = "0b9a4c2e-5f11-4c1e-9d7a-3a1f6c2b8e01";

// A Claude manifest with these workspaces and one project whose working folder is cwd.
inline core::packInfo craftedManifest(std::vector<std::string> workspaces, const std::string& cwd) {
  core::packInfo info = craftedInfo("claude");
  info.Cwds[core::claudeProjectName(cwd)] = cwd;
  info.Workspaces = std::move(workspaces);
  return info;
}

// The one conversation of a crafted pack, working in cwd.
inline void addConversation(CraftedPackWriter& pack, const std::string& cwd) {
  const std::string id = kCraftedSession;
  pack.add("claude/projects/" + core::claudeProjectName(cwd) + "/" + id + ".jsonl",
           core::writeJson(
               core::Json{{"type", "user"},
                          {"cwd", cwd},
                          {"sessionId", id},
                          {"message", {{"role", "user"}, {"content", "look at " + cwd + "/f0.txt"}}}}) +
               "\n");
}

// One Codex thread working in /home/old/proj, and the name of its rollout (which sorts after
// the session index).
inline constexpr const char* kCraftedThread = "0195f2d4-7c3a-7b1e-9d2a-5e8f1a2b3c4d";
inline std::string craftedRollout(const std::string& suffix) {
  return std::string("codex/sessions/2026/01/02/rollout-2026-01-02T03-04-05-") + kCraftedThread + suffix;
}

// The first line of the crafted thread's rollout.
inline std::string craftedSessionMeta() {
  return core::writeJson(core::Json{{"timestamp", "2026-01-02T03:04:05.000Z"},
                                    {"type", "session_meta"},
                                    {"payload",
                                     {{"id", kCraftedThread},
                                      {"timestamp", "2026-01-02T03:04:05.000Z"},
                                      {"cwd", std::string(kCraftedHome) + "/proj"},
                                      {"originator", "codex_cli_rs"},
                                      {"source", "cli"}}}}) +
         "\n";
}

// A manifest of n MiB of "[": tiny in the pack, a deep and huge document once inflated.
inline bool writeBracketManifest(const std::string& path, int n) {
  CraftedPackWriter pack(path, std::string(static_cast<std::size_t>(n) << 20, '['));
  addConversation(pack, std::string(kCraftedHome) + "/proj");
  return pack.close();
}

// Three desktop records of the one conversation, each a valid record but for one value: the
// value is nested n levels deep when deep, else a string of n MiB.
inline bool writeBadRecords(const std::string& path, int n, bool deep) {
  const std::string ws = std::string(kCraftedHome) + "/proj";
  CraftedPackWriter pack(path, craftedManifest({ws}, ws));
  for (int i = 1; i <= 3; ++i) {
    const std::string value = deep ? std::string(n, '[') + std::string(n, ']')
                                   : '"' + std::string(static_cast<std::size_t>(n) << 20, 'x') + '"';
    pack.add("claude/app-sessions/a/i/local_" + std::to_string(i) + ".json",
             R"({"sessionId":"local_)" + std::to_string(i) +
                 R"(","cliSessionId":")" + kCraftedSession + R"(","cwd":")" + ws +
                 R"(","extra":)" + value + "}");
  }
  addConversation(pack, ws);
  return pack.close();
}

// A Codex pack whose session index inflates to about n MiB: lines over the line limit, runs of
// blank lines, and the thread's own line first.
inline bool writeInflatedIndex(const std::string& path, int n) {
  CraftedPackWriter pack(path, craftedInfo("codex"));
  const std::string own = std::string(R"({"id":")") + kCraftedThread +
                          R"(","thread_name":"Inflated","updated_at":"2026-01-01T00:00:00Z"})" + "\n";
  const std::string piece = std::string((3 << 20) / 2, 'x') + "\n" + std::string(512 << 10, '\n');
  pack.addInflating("codex/session_index.jsonl", own, piece, n / 2);
  pack.add(craftedRollout(".jsonl"), craftedSessionMeta());
  return pack.close();
}

// A compressed rollout whose one Zstandard frame asks for a window of 2^31 bytes (its content
// is the session's first line, stored raw in a single block).
inline bool writeWideWindowRollout(const std::string& path, int) {
  const std::string meta = craftedSessionMeta();
  std::string frame = "\x28\xb5\x2f\xfd";                   // magic number
  frame += '\0';                                                // no content size, no checksum
  frame += static_cast<char>((31 - 10) << 3);                   // window descriptor: 2^31
  const std::uint32_t block = 1 | static_cast<std::uint32_t>(meta.size()) << 3;  // last, raw
  frame += {static_cast<char>(block), static_cast<char>(block >> 8), static_cast<char>(block >> 16)};
  frame += meta;
  CraftedPackWriter pack(path, craftedInfo("codex"));
  pack.add(craftedRollout(".jsonl.zst"), frame);
  return pack.close();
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

// How the commands end on a crafted pack.
enum class Outcome {
  imported,  // every command exits 0
  leftOut,   // as imported, but verify finds something the pack carries missing (exit 1)
  refused,   // every command refuses the pack (exit 1; verify 2, it could not check)
};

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
  const char* app = "claude";  // the --app of the commands
  Outcome outcome = Outcome::imported;
  // The exit status the command named counter must end with.
  int status(std::string_view counter) const {
    const bool verify = counter == "verify";
    if (outcome == Outcome::refused) return verify ? 2 : 1;
    return outcome == Outcome::leftOut && verify ? 1 : 0;
  }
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
      {"bracket_manifest", 64, 16, writeBracketManifest, nullptr, kBaseMB, 0, "claude", Outcome::refused},
      {"deep_records", 100'000, 20'000, [](const std::string& p, int n) { return writeBadRecords(p, n, true); },
       nullptr, kBaseMB, 0},
      {"large_records", 16, 2, [](const std::string& p, int n) { return writeBadRecords(p, n, false); },
       nullptr, kBaseMB, 0},
      // No Codex program here to list the thread: verify finds it unlisted.
      {"inflated_index", 1536, 32, writeInflatedIndex, nullptr, kBaseMB, 0, "codex", Outcome::leftOut},
      // The rollout is left out as damaged.
      {"wide_zstd_window", 1, 1, writeWideWindowRollout, nullptr, kBaseMB, 0, "codex", Outcome::leftOut},
  };
  return packs;
}

}  // namespace bench
