/*
 * Reads and writes the pack manifest and builds the summary shown before an import. encodePackInfo
 * and decodePackInfo mirror each other: encoding fixes the key order and drops empty optional
 * members, and decoding leaves absent or mistyped members at their defaults instead of failing.
 * readPackInfo finds the manifest entry, reads it under a size limit and refuses versions newer
 * than kPackVersion. summarizePack builds on that and on one pass over every entry. The remaining
 * helpers make and recognise default export names and choose stored or deflate for each entry by
 * its extension.
 */
#include "core/pack/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/pack/pack_system.h"

namespace core {

namespace {

// "created" is written with at most nine fraction digits (nanoseconds); a time with more is
// not one this program wrote.
bool validCreated(std::string_view s) {
  const auto t = parseRfc3339(s);
  // A time parseRfc3339 cannot read fails here too, so decode leaves Created empty.
  return t && t->fraction.size() <= 9;
}

// Array members that are not strings are skipped; a missing or non-array key gives an empty list.
std::vector<std::string> stringList(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  if (const Json* list = jsonArray(obj, key)) {
    for (const auto& v : *list) {
      if (v.is_string()) out.push_back(v.get_ref<const std::string&>());
    }
  }
  return out;
}

// Only string values are kept; a missing or non-object key gives an empty map.
std::map<std::string, std::string> stringMap(const Json& obj, std::string_view key) {
  std::map<std::string, std::string> out;
  if (const Json* map = jsonObject(obj, key)) {
    for (auto it = map->begin(); it != map->end(); ++it) {
      if (it.value().is_string()) out[it.key()] = it.value().get_ref<const std::string&>();
    }
  }
  return out;
}

// The map as an object with its keys in ascending order; nothing when it is empty.
void putStringMap(OrderedJson& j, std::string_view key, const std::map<std::string, std::string>& map) {
  if (map.empty()) return;
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : map) out[k] = v;
  j[std::string(key)] = std::move(out);
}

std::string stringOr(const Json& obj, std::string_view key) {
  const std::string* s = jsonString(obj, key);
  return s ? *s : std::string();
}

// "kind" is always written, even when empty; the other members only when set, and decode reads an
// absent one back as empty.
OrderedJson placeJson(const codexPlace& p) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = p.Kind;
  if (!p.Project.empty()) out["project"] = p.Project;
  if (!p.Root.empty()) out["root"] = p.Root;
  if (!p.Hint.empty()) out["hint"] = p.Hint;
  return out;
}

// Saturating add for a non-negative total: with total = max-10, n = 10 passes the test and gives
// max, while n = 9 gives max-1.
std::int64_t addCapped(std::int64_t total, std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return n >= kMax - static_cast<std::uint64_t>(total) ? std::numeric_limits<std::int64_t>::max()
                                                       : total + static_cast<std::int64_t>(n);
}

}  // namespace

std::string encodePackInfo(const packInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["version"] = info.Version;
  j["app"] = info.App;
  j["machine"] = info.Machine;
  // An empty Created becomes kZeroTime, so "created" is always present.
  j["created"] = info.Created.empty() ? std::string(kZeroTime) : info.Created;
  j["sessions"] = info.Sessions;
  j["files"] = info.Files;
  j["bytes"] = info.Bytes;
  if (!info.Home.empty()) j["home"] = info.Home;
  putStringMap(j, "cwds", info.Cwds);
  putStringMap(j, "sessionCwds", info.SessionCwds);
  // Optional members are written only when set, which keeps a manifest without them byte-identical
  // across encodes.
  if (info.Removed != 0) j["removed"] = info.Removed;
  if (!info.CodexPlaces.empty()) {
    OrderedJson places = OrderedJson::object();
    for (const auto& [id, place] : info.CodexPlaces) places[id] = placeJson(place);
    j["codexPlaces"] = std::move(places);
  }
  if (!info.Workspaces.empty()) j["workspaces"] = info.Workspaces;
  if (!info.SkippedFolders.empty()) j["skippedFolders"] = info.SkippedFolders;
  return writeJson(j) + "\n";
}

Result<packInfo> decodePackInfo(std::string_view json) {
  packInfo info;
  const auto doc = parseJson(json);
  // Only unparsable text or a non-object document fails; everything below falls back to defaults.
  if (!doc || !doc->is_object())
    return unexpected(Error(std::string(say("不是 JSON 对象")), ErrorKind::invalid));
  const Json& j = *doc;
  // A missing or non-integer number reads as 0.
  info.Version = jsonInt(j, "version").value_or(0);
  info.App = stringOr(j, "app");
  info.Machine = stringOr(j, "machine");
  // A created time validCreated rejects is dropped, not an error.
  if (const std::string* created = jsonString(j, "created"); created && validCreated(*created)) {
    info.Created = *created;
  }
  info.Sessions = jsonInt(j, "sessions").value_or(0);
  info.Files = jsonInt(j, "files").value_or(0);
  info.Bytes = jsonInt(j, "bytes").value_or(0);
  info.Home = stringOr(j, "home");
  info.Cwds = stringMap(j, "cwds");
  info.SessionCwds = stringMap(j, "sessionCwds");
  info.Removed = jsonInt(j, "removed").value_or(0);
  if (const Json* places = jsonObject(j, "codexPlaces")) {
    for (auto it = places->begin(); it != places->end(); ++it) {
      // Places that are not objects are skipped; their missing members become empty strings.
      if (!it.value().is_object()) continue;
      const Json& p = it.value();
      info.CodexPlaces[it.key()] =
          codexPlace{stringOr(p, "kind"), stringOr(p, "project"), stringOr(p, "root"), stringOr(p, "hint")};
    }
  }
  info.Workspaces = stringList(j, "workspaces");
  info.SkippedFolders = stringList(j, "skippedFolders");
  return info;
}

Result<packInfo> readPackInfo(const ZipReader& pack) {
  const auto& entries = pack.entries();
  // Only the exact name counts, and the first such entry wins.
  const auto e = std::find_if(entries.begin(), entries.end(),
                              [](const ZipEntry& x) { return x.name == kManifestName; });
  if (e == entries.end()) {
    return unexpected(
        Error(std::string(say("压缩包里没有 ferrylog.json，不是渡帆导出的压缩包")), ErrorKind::invalid));
  }
  auto in = pack.openEntry(*e);
  // The open, read (including going over kManifestLimit) and decode errors pass along one chain,
  // so each ends in the same worded message below.
  auto bytes = in ? readAll(**in, kManifestLimit) : Result<std::string>(unexpected(in.error()));
  auto info = bytes ? decodePackInfo(*bytes) : Result<packInfo>(unexpected(bytes.error()));
  if (!info)
    return unexpected(
        Error(sayf("压缩包里的 ferrylog.json 读不出来：{}", info.error().message()), ErrorKind::invalid));
  // Version 0 and older versions are accepted; only a newer one is refused.
  if (info->Version > kPackVersion) {
    return unexpected(
        Error(sayf("这个压缩包是较新版本的渡帆导出的（格式版本 {}），请先更新渡帆（ferrylog）再打开",
                   info->Version),
              ErrorKind::invalid));
  }
  return info;
}

OrderedJson packSummaryJson(const PackSummary& s) {
  OrderedJson j = OrderedJson::object();
  j["app"] = s.App;
  j["machine"] = s.Machine;
  j["system"] = s.System;
  j["created"] = s.Created;
  j["sessions"] = s.Sessions;
  j["folders"] = s.Folders;
  j["outputs"] = s.Outputs;
  j["bytes"] = s.Bytes;
  return j;
}

Result<PackSummary> summarizePack(const ZipReader& pack) {
  const auto read = readPackInfo(pack);
  if (!read) return unexpected(read.error());
  const packInfo& info = *read;
  PackSummary s;
  s.App = info.App;
  s.Machine = info.Machine;
  s.System = packSystem(info.Home, pack.entries());
  s.Created = info.Created.empty() ? std::string(kZeroTime) : info.Created;
  // Sessions is the number of recorded Codex places when there are any, else the manifest's count.
  s.Sessions = info.CodexPlaces.empty() ? info.Sessions : static_cast<std::int64_t>(info.CodexPlaces.size());
  s.Folders = static_cast<std::int64_t>(info.Workspaces.size());
  // One pass over every entry: sizes summed with saturation, entries under "external/" counted as
  // outputs, and an App the manifest lacks taken from the first entry under "claude/" or "codex/".
  for (const ZipEntry& e : pack.entries()) {
    s.Bytes = addCapped(s.Bytes, e.size);
    if (text::hasPrefix(e.name, "external/")) ++s.Outputs;
    if (s.App.empty() && text::hasPrefix(e.name, "claude/")) s.App = "claude";
    if (s.App.empty() && text::hasPrefix(e.name, "codex/")) s.App = "codex";
  }
  return s;
}

Result<PackSummary> ReadPack(const std::string& path, const Host& host) {
  auto pack = ZipReader::open(path, host);
  if (!pack) return unexpected(Error::wrap(say("无法打开压缩包："), pack.error()));
  return summarizePack(**pack);
}

std::string DefaultExportName(std::string_view app, const Host& host) {
  // Any other app leaves the label empty, so the name then starts with "-".
  const std::string_view label = app == "claude" ? "Claude" : app == "codex" ? "ChatGPT-Codex" : "";
  const LocalTime t = localTime(host, host.nowNanos());
  // Every date and time field is zero-padded, so month 3 writes "03" and minute 5 writes "05",
  // giving the fixed-width tail isDefaultExportName checks.
  return fmt::format("{}-聊天记录-{}-{:04}{:02}{:02}-{:02}{:02}.zip", label, host.hostName(), t.year, t.month,
                     t.day, t.hour, t.minute);
}

bool isDefaultExportName(std::string_view name) {
  if (!text::hasPrefix(name, "Claude-聊天记录-") && !text::hasPrefix(name, "ChatGPT-Codex-聊天记录-"))
    return false;
  // The dated tail: "-" + YYYYMMDD + "-" + HHMM + ".zip".
  constexpr std::string_view shape = "-########-####.zip";
  if (name.size() < shape.size()) return false;
  const std::string_view tail = name.substr(name.size() - shape.size());
  // A '#' position takes any ASCII digit and every other position must match exactly:
  // "-12345678-1234.zip" fits, "-1234567a-1234.zip" does not. The host name in between is not
  // checked.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool fits = shape[i] == '#' ? tail[i] >= '0' && tail[i] <= '9' : tail[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

const std::unordered_set<std::string_view>& storedExtensions() {
  static const std::unordered_set<std::string_view> set{
      ".zst",   ".zip",  ".7z",   ".rar",  ".gz",   ".tgz",  ".bz2",  ".xz",   ".br",   ".mp4",
      ".mov",   ".m4v",  ".mkv",  ".webm", ".avi",  ".flv",  ".wmv",  ".mpg",  ".mpeg", ".ts",
      ".mp3",   ".m4a",  ".aac",  ".ogg",  ".opus", ".flac", ".wma",  ".png",  ".jpg",  ".jpeg",
      ".gif",   ".webp", ".avif", ".heic", ".ico",  ".pdf",  ".docx", ".xlsx", ".pptx", ".woff",
      ".woff2", ".jar",  ".apk",  ".whl",  ".exe",  ".dll",  ".pack"};
  return set;
}

ZipMethod packEntryMethod(std::string_view name) {
  if (name == kManifestName) return ZipMethod::deflate;
  // A folder entry is always stored; it has no content to compress.
  if (text::hasSuffix(name, "/")) return ZipMethod::stored;
  // With no '/' in the name, rfind gives npos and npos + 1 wraps to 0, so last is the whole name.
  const std::string_view last = name.substr(name.rfind('/') + 1);
  const std::size_t dot = last.rfind('.');
  // No dot in the last component means deflate; a leading dot counts, so a name of just ".png" is
  // stored.
  if (dot == std::string_view::npos) return ZipMethod::deflate;
  // The extension is lower-cased first, so "PHOTO.JPG" is stored.
  return storedExtensions().count(text::lowerCase(last.substr(dot))) ? ZipMethod::stored : ZipMethod::deflate;
}

}  // namespace core
