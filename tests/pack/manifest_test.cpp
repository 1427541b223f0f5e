// The manifest, the pack summary, the proposed file name and the compression method choice.
#include "core/pack/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/limits.h"
#include "support.h"

namespace {

using core::packInfo;
using testing_support::TempDir;

// Every field is filled, and the maps are listed out of key order. With these values one encoding
// exercises sorting, escaping and the dropping of empty sub-fields.
packInfo fullInfo() {
  packInfo info;
  info.Version = 2;
  info.App = "codex";
  info.Machine = "<pc&1>";
  info.Created = "2025-03-14T09:30:00.5+08:00";
  info.Sessions = 5;
  info.Files = 7;
  info.Bytes = 1234;
  info.Home = "/home/mika";
  info.Cwds = {{"-srv-b", "/srv/b"}, {"-srv-a", "/srv/a"}};
  info.SessionCwds = {{"s2", "/srv_b"}, {"s1", "/srv.a"}};
  info.Removed = 2;
  info.CodexPlaces = {{"t2", {"chat", "", "", "/h"}}, {"t1", {"project", "App", "/srv/app", ""}}};
  info.Workspaces = {"/a", "/srv/app"};
  info.SkippedFolders = {"/", "/home"};
  return info;
}

TEST(PackInfo, EncodesKeysInOrderAndLeavesOutEmptyOnes) {
  EXPECT_EQ(
      core::encodePackInfo(fullInfo()),
      R"({"version":2,"app":"codex","machine":"\u003cpc\u00261\u003e","created":"2025-03-14T09:30:00.5+08:00",)"
      R"("sessions":5,"files":7,"bytes":1234,"home":"/home/mika","cwds":{"-srv-a":"/srv/a","-srv-b":"/srv/b"},)"
      R"("sessionCwds":{"s1":"/srv.a","s2":"/srv_b"},"removed":2,"codexPlaces":{"t1":{"kind":"project","project":"App","root":"/srv/app"},)"
      R"("t2":{"kind":"chat","hint":"/h"}},"workspaces":["/a","/srv/app"],"skippedFolders":["/","/home"]})"
      "\n");
  // With only version and app set, version through bytes still appear as zero or empty values, and
  // created shows the zero time. Home and every field after it are left out when empty.
  packInfo bare;
  bare.Version = 2;
  bare.App = "claude";
  EXPECT_EQ(
      core::encodePackInfo(bare),
      R"({"version":2,"app":"claude","machine":"","created":"0001-01-01T00:00:00Z","sessions":0,"files":0,"bytes":0})"
      "\n");
  // Decoding the full encoding and encoding it again must give back the same bytes.
  const std::string full = core::encodePackInfo(fullInfo());
  EXPECT_EQ(core::encodePackInfo(core::decodePackInfo(full).value()), full);
}

TEST(PackInfo, DecodingKeepsWhatItCanRead) {
  // Each of these inputs yields no value: empty, not JSON, an array, a string, truncated JSON, or
  // null. Only a JSON object decodes.
  for (const char* junk : {"", "not json", "[1,2]", "\"text\"", "{\"version\":", "null"}) {
    EXPECT_FALSE(core::decodePackInfo(junk)) << junk;
  }
  // Almost every field here has the wrong type or mixes good and bad values. Decoding still
  // succeeds and keeps each value that has the right type.
  const packInfo mixed = core::decodePackInfo(
      R"({"version":"2","app":5,"machine":"m","sessions":"x","files":3.0,"bytes":1.5,"created":"yesterday",)"
      R"("cwds":{"a":1,"b":"/b"},"sessionCwds":{"s":[],"t":"/t"},)"
      R"("codexPlaces":{"t":{"kind":"chat","hint":5},"u":3},)"
      R"("workspaces":["/a",1,null],"skippedFolders":"/","removed":true})").value();
  // The string "2" gives 0, and 3.0 reads as 3 while 1.5 gives 0. "yesterday" is not a timestamp,
  // so Created is empty. Map entries with non-string values are dropped one by one, and the place
  // "u" is dropped because it is not an object. Only the string element of workspaces survives. A
  // bare string for skippedFolders and a boolean for removed both come out empty.
  EXPECT_EQ(mixed.Version, 0);
  EXPECT_EQ(mixed.App, "");
  EXPECT_EQ(mixed.Machine, "m");
  EXPECT_EQ(mixed.Sessions, 0);
  EXPECT_EQ(mixed.Files, 3);
  EXPECT_EQ(mixed.Bytes, 0);
  EXPECT_EQ(mixed.Created, "");
  EXPECT_EQ(mixed.Cwds, (std::map<std::string, std::string>{{"b", "/b"}}));
  EXPECT_EQ(mixed.SessionCwds, (std::map<std::string, std::string>{{"t", "/t"}}));
  ASSERT_EQ(mixed.CodexPlaces.size(), 1u);
  EXPECT_EQ(mixed.CodexPlaces.at("t").Kind, "chat");
  EXPECT_EQ(mixed.CodexPlaces.at("t").Hint, "");
  EXPECT_EQ(mixed.Workspaces, std::vector<std::string>{"/a"});
  EXPECT_TRUE(mixed.SkippedFolders.empty());
  EXPECT_EQ(mixed.Removed, 0);

  // Created survives only as a full timestamp. The date must be real (2024-02-29 passes,
  // 2025-02-29 fails) and the separator must be T. The hour must be below 24, and the zone must be
  // Z or ±hh:mm with a colon. A fraction needs 1 to 9 digits, and nothing may follow the zone.
  const std::vector<std::pair<std::string, bool>> times = {
      {"2024-02-29T23:59:59.123456789-07:00", true},
      {"0001-01-01T00:00:00Z", true},
      {"2025-03-14T09:30:00+08:00", true},
      {"2025-02-29T00:00:00Z", false},
      {"2025-13-01T00:00:00Z", false},
      {"2025-03-14 09:30:00Z", false},
      {"2025-03-14T09:30:00", false},
      {"2025-03-14T09:30:00.Z", false},
      {"2025-03-14T09:30:00.1234567890Z", false},
      {"2025-03-14T24:00:00Z", false},
      {"2025-03-14T09:30:00+0800", false},
      {"2025-03-14T09:30:00Zjunk", false},
  };
  for (const auto& [created, valid] : times) {
    // Each candidate goes into a manifest holding only created, so the timestamp check alone
    // decides the result.
    const packInfo info = core::decodePackInfo(R"({"created":")" + created + R"("})").value();
    EXPECT_EQ(info.Created, valid ? created : "") << created;
  }
}

// Writes a pack as the export lays it out: the manifest first, then the entries as given.
void writePack(const std::string& path, const std::optional<std::string>& manifest,
               const std::vector<std::pair<std::string, std::string>>& entries,
               core::ZipMethod manifestMethod = core::ZipMethod::deflate) {
  auto w = core::ZipWriter::create(path, testing_support::testHost());
  ASSERT_TRUE(w) << w.error().message();
  // Passing std::nullopt writes a pack with no manifest entry at all, for the refusal test below.
  if (manifest) {
    ASSERT_TRUE(
        (*w)->addBytes({std::string(core::kManifestName), manifestMethod, std::nullopt, 0}, *manifest));
  }
  for (const auto& [name, data] : entries) {
    // Each entry takes the method packEntryMethod chooses, as the export does, along with a fixed
    // time and a regular-file mode.
    const core::ZipEntryHeader h{name, core::packEntryMethod(name), 1700000000000000000, 0100644};
    // A name ending in "/" becomes a folder entry, which carries no data.
    ASSERT_TRUE(name.back() == '/' ? (*w)->addFolder(h) : (*w)->addBytes(h, data)) << name;
  }
  ASSERT_TRUE((*w)->close());
}

TEST(ReadPack, SummarisesAPack) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"codex/session_index.jsonl", "{}\n"},
      {"codex/sessions/2025/03/14/rollout-a.jsonl", std::string(500, 'r')},
      {"external/_/srv/out.txt", "out"},
      {"external/~/notes.md", "notes"},
      {"workspace/~/proj/", ""},
      {"workspace/~/proj/main.go", "package main\n"},
  };
  packInfo info = fullInfo();
  info.Machine = "WS1";
  // Adding t3 gives codexPlaces three entries. The summary reports those three as sessions instead
  // of the manifest's five.
  info.CodexPlaces["t3"] = {"chat", "", "", ""};
  info.Bytes = 0;
  // Bytes becomes the total size of the entry contents. The summary is expected to report this
  // total plus the manifest's own length.
  for (const auto& e : entries) info.Bytes += static_cast<std::int64_t>(e.second.size());
  const std::string manifest = core::encodePackInfo(info);
  const std::string path = dir / "pack.zip";
  writePack(path, manifest, entries);

  auto summary = core::ReadPack(path, testing_support::testHost());
  ASSERT_TRUE(summary) << summary.error().message();
  // Three places although the manifest counts five sessions (child threads among them).
  EXPECT_EQ(
      core::writeJson(core::packSummaryJson(*summary)),
      R"({"app":"codex","machine":"WS1","system":"linux","created":"2025-03-14T09:30:00.5+08:00","sessions":3,"folders":2,)"
      R"("outputs":2,"bytes":)" +
          std::to_string(info.Bytes + static_cast<std::int64_t>(manifest.size())) + "}");
}

// Each case pairs a manifest with entries and gives the summary values the manifest alone cannot
// supply.
TEST(ReadPack, TakesWhatTheManifestLacksFromTheEntries) {
  TempDir dir;
  struct Case {
    std::string what;
    std::optional<std::string> manifest;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string app;
    std::int64_t sessions, folders;
    std::string machine, created;
  };
  // An empty app is taken from the top folder of the first entry, but a non-empty app stays even
  // when the entries disagree. Wrong-typed app, sessions and created count as absent. A workspace/
  // entry names no app, so app stays empty, while one workspace gives one folder. A missing or
  // invalid created shows as the zero time in the summary, unlike the empty string decodePackInfo
  // gives.
  const std::vector<Case> cases = {
      {"empty app, first family decides",
       R"({"app":"","sessions":4,"machine":"m"})",
       {{"claude/projects/p/s.jsonl", "x"}, {"codex/sessions/a.jsonl", "y"}},
       "claude",
       4,
       0,
       "m",
       "0001-01-01T00:00:00Z"},
      {"app kept",
       R"({"app":"codex"})",
       {{"claude/projects/p/s.jsonl", "x"}},
       "codex",
       0,
       0,
       "",
       "0001-01-01T00:00:00Z"},
      {"wrong types",
       R"({"app":3,"sessions":"5","workspaces":"x","created":5,"machine":"m"})",
       {{"codex/x", "y"}},
       "codex",
       0,
       0,
       "m",
       "0001-01-01T00:00:00Z"},
      {"only workspaces",
       R"({"workspaces":["/a"],"created":"2025-01-02T03:04:05Z"})",
       {{"workspace/_/a/x", "x"}},
       "",
       0,
       1,
       "",
       "2025-01-02T03:04:05Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "pack.zip";
    writePack(path, c.manifest, c.entries);
    auto s = core::ReadPack(path, testing_support::testHost());
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->App, c.app);
    EXPECT_EQ(s->Sessions, c.sessions);
    EXPECT_EQ(s->Folders, c.folders);
    EXPECT_EQ(s->Machine, c.machine);
    EXPECT_EQ(s->Created, c.created);
  }
}

// A pack without a manifest this build can read would import as nothing from nowhere; a
// manifest too large or too deep would cost gigabytes: each is refused with a reason, and
// every older version is read.
TEST(ReadPack, RefusesAManifestItCannotTrust) {
  TempDir dir;
  // The prefix and suffix push huge past kManifestLimit. Cutting it to the limit minus 2 and
  // closing with two characters gives a manifest of exactly kManifestLimit bytes, which must still
  // be read.
  const std::string huge = R"({"app":"claude","machine":")" + std::string(core::kManifestLimit, 'm') + R"("})";
  // An object holding arrays nested in each other: levels deep in all.
  const auto nested = [](std::size_t levels) {
    // The object counts as one level and each bracket pair as another. For example, nested(3)
    // gives {"app":"claude","cwds":[[]]}, three levels in all.
    return R"({"app":"claude","cwds":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const struct {
    std::string what;
    std::optional<std::string> manifest;
    std::string refusal;  // empty: read
  } cases[] = {
      {"no manifest", std::nullopt, "压缩包里没有 ferrylog.json"},
      {"not JSON", "{oops", "压缩包里的 ferrylog.json 读不出来"},
      {"not an object", "[1]", "压缩包里的 ferrylog.json 读不出来"},
      {"over the size limit", huge, "压缩包里的 ferrylog.json 读不出来：内容太大"},
      {"at the size limit", huge.substr(0, core::kManifestLimit - 2) + "\"}", ""},
      {"nested too deep", nested(core::kJsonDepthLimit + 1), "压缩包里的 ferrylog.json 读不出来"},
      {"nested to the limit", nested(core::kJsonDepthLimit), ""},
      {"newer version", R"({"version":3,"app":"claude"})", "格式版本 3），请先更新渡帆（ferrylog）"},
      {"this version", R"({"version":2,"app":"claude"})", ""},
      {"older version", R"({"version":1,"app":"claude"})", ""},
      {"no version", R"({"app":"claude"})", ""},
  };
  // An empty refusal means the pack must read and report the app "claude". Otherwise the error
  // must contain the refusal text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "pack.zip";
    writePack(path, c.manifest, {{"claude/projects/p/s.jsonl", "x"}});
    auto s = core::ReadPack(path, testing_support::testHost());
    if (c.refusal.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->App, "claude");
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.refusal), std::string::npos) << s.error().message();
    // Every refusal, whether for a missing manifest, bad JSON, size, depth or a newer version, is
    // reported as an invalid error.
    EXPECT_TRUE(s.error().is(core::ErrorKind::invalid));
  }
}

TEST(ReadPack, RefusesADamagedManifest) {
  TempDir dir;
  const std::string path = dir / "pack.zip";
  const std::string manifest = R"({"version":2,"app":"claude","machine":"WS1","sessions":1})";
  // The manifest is stored uncompressed, so its bytes appear verbatim in the file and can be
  // located and altered.
  writePack(path, manifest, {{"claude/projects/p/s.jsonl", "x"}}, core::ZipMethod::stored);
  std::string bytes = testing_support::readFile(path);
  // A local file header is 30 fixed bytes followed by the name. With no extra field, the data
  // starts right after the name.
  const std::size_t data = 30 + core::kManifestName.size();  // no time, so no extra field
  ASSERT_EQ(bytes.substr(data, manifest.size()), manifest);
  bytes[data + 40] = 'X';  // inside "WS1": still JSON, but the CRC no longer matches
  testing_support::writeFile(path, bytes);
  auto s = core::ReadPack(path, testing_support::testHost());
  ASSERT_FALSE(s);
  // rfind with position 0 checks that the message starts with the manifest prefix, so a CRC
  // mismatch is reported as an unreadable manifest.
  EXPECT_EQ(s.error().message().rfind("压缩包里的 ferrylog.json 读不出来：", 0), 0u) << s.error().message();
}

// Six cases are tried: a missing file, plain text, the first half of a valid zip, an empty file, a
// directory and a FIFO.
TEST(ReadPack, UnreadableArchive) {
  TempDir dir;
  const std::string good = dir / "good.zip";
  writePack(good, R"({"app":"claude"})", {{"claude/projects/p/s.jsonl", std::string(1000, 's')}});
  const std::string bytes = testing_support::readFile(good);
  testing_support::writeFile(dir / "text.zip", "just some text");
  testing_support::writeFile(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));
  testing_support::writeFile(dir / "empty.zip", "");
  ::mkdir((dir / "folder.zip").c_str(), 0755);
  ::mkfifo((dir / "fifo.zip").c_str(), 0600);
  for (const char* name : {"missing.zip", "text.zip", "cut.zip", "empty.zip", "folder.zip", "fifo.zip"}) {
    auto s = core::ReadPack(dir / name, testing_support::testHost());
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().message().rfind("无法打开压缩包：", 0), 0u) << s.error().message();
    // The message must be longer than its prefix, so each failure states a cause after it.
    EXPECT_GT(s.error().message().size(), std::string("无法打开压缩包：").size());
  }
}

// The name is built from the app's label, the host name, and the local date and minute. Local time
// is now plus zoneOffset, with seconds dropped. An unknown app gives an empty label, and an empty
// host leaves two dashes in a row.
TEST(DefaultExportName, AppLabelHostAndLocalMinute) {
  core::FakeHost host(core::PathStyle::posix());
  host.host = "WS1";
  host.zoneOffset = 8 * 3600;
  host.now = 1741915845000000000;  // 2025-03-14T01:30:45Z, 09:30 at UTC+8
  EXPECT_EQ(core::DefaultExportName("codex", host), "ChatGPT-Codex-聊天记录-WS1-20250314-0930.zip");
  EXPECT_EQ(core::DefaultExportName("claude", host), "Claude-聊天记录-WS1-20250314-0930.zip");
  EXPECT_EQ(core::DefaultExportName("other", host), "-聊天记录-WS1-20250314-0930.zip");
  host.host = "";
  EXPECT_EQ(core::DefaultExportName("claude", host), "Claude-聊天记录--20250314-0930.zip");
}

// isDefaultExportName must accept whatever DefaultExportName produces, even for a host with a
// space or an empty host.
TEST(DefaultExportName, RecognisedWhateverTheHostAndTime) {
  core::FakeHost host(core::PathStyle::posix());
  for (const char* name : {"my box", ""}) {
    host.host = name;
    EXPECT_TRUE(core::isDefaultExportName(core::DefaultExportName("claude", host)));
    EXPECT_TRUE(core::isDefaultExportName(core::DefaultExportName("codex", host)));
  }
  // The rejected names have no timestamp, a trailing suffix, a seven-digit date, a lower-case
  // label, a leading prefix, or an empty label. So the name made for an unknown app is not
  // recognised.
  for (const char* other :
       {"Claude-聊天记录-notes.zip", "Claude-聊天记录-box-20250314-0930.zip.bak",
        "Claude-聊天记录-box-2025031-0930.zip", "claude-聊天记录-box-20250314-0930.zip",
        "backup-Claude-聊天记录-box-20250314-0930.zip", "-聊天记录-box-20250314-0930.zip"}) {
    EXPECT_FALSE(core::isDefaultExportName(other)) << other;
  }
}

TEST(PackEntryMethod, StoredForFoldersAndCompressedContents) {
  // This check pins the size of the stored-extension list, so adding or removing an extension must
  // update the count.
  EXPECT_EQ(core::storedExtensions().size(), 47u);
  // Folder names ending in "/" are stored. Otherwise only the last extension counts, compared
  // without regard to case (PNG, WOFF2, .tar.gz by gz, .zst). It must match whole, so .ts is
  // stored but .tsx and .tar are deflated. A dot in a folder name, a leading-dot file name and a
  // name without a dot all deflate.
  const std::vector<std::pair<std::string, core::ZipMethod>> cases = {
      {"ferrylog.json", core::ZipMethod::deflate},
      {"workspace/D/proj/", core::ZipMethod::stored},
      {"workspace/D/proj", core::ZipMethod::deflate},
      {"workspace/~/Shot.PNG", core::ZipMethod::stored},
      {"workspace/~/data.tar.gz", core::ZipMethod::stored},
      {"workspace/~/.gitignore", core::ZipMethod::deflate},
      {"workspace/~/Makefile", core::ZipMethod::deflate},
      {"workspace/~/docs.old/readme", core::ZipMethod::deflate},
      {"codex/sessions/2025/rollout-a.jsonl", core::ZipMethod::deflate},
      {"codex/sessions/2025/rollout-a.jsonl.zst", core::ZipMethod::stored},
      {"workspace/~/font.WOFF2", core::ZipMethod::stored},
      {"workspace/~/app.pack", core::ZipMethod::stored},
      {"workspace/~/a.tar", core::ZipMethod::deflate},
      {"workspace/~/video.ts", core::ZipMethod::stored},
      {"workspace/~/main.tsx", core::ZipMethod::deflate},
  };
  for (const auto& [name, method] : cases) EXPECT_EQ(core::packEntryMethod(name), method) << name;
}

}  // namespace
