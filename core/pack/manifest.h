// The pack: its manifest "ferrylog.json" (packInfo), the summary shown before an import
// (ReadPack), the proposed file name of a new pack and the compression method of an entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"
#include "core/pack/codex_place.h"
#include "core/pack/zip_reader.h"
#include "core/pack/zip_writer.h"

namespace core {

inline constexpr std::string_view kManifestName = "ferrylog.json";
inline constexpr std::int64_t kPackVersion = 2;
// How a time that is not there is written (1 January of year 1, UTC).
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// The manifest. Decoding leaves whatever it cannot read empty.
struct packInfo {
  std::int64_t Version = 0;
  std::string App;
  std::string Machine;
  std::string Created;  // RFC 3339 with the zone offset; empty when unknown
  std::int64_t Sessions = 0;
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
  std::string Home;
  std::map<std::string, std::string> Cwds;  // Claude project folder name -> working directory
  // Claude session id -> the working directory of its transcript, where it shares the project
  // folder with another working directory and is not the one Cwds names for the folder.
  std::map<std::string, std::string> SessionCwds;
  std::int64_t Removed = 0;
  std::map<std::string, codexPlace> CodexPlaces;  // thread id -> sidebar place
  std::vector<std::string> Workspaces;            // shortest first
  std::vector<std::string> SkippedFolders;        // ascending
};

// The manifest's bytes: compact JSON, keys in their fixed order, empty optional keys left
// out, followed by a line feed.
std::string encodePackInfo(const packInfo& info);
// Fields that are missing or of the wrong type stay empty. An error of kind invalid when the
// text is no JSON object (or nests deeper than kJsonDepthLimit).
Result<packInfo> decodePackInfo(std::string_view json);
// The manifest of an opened pack: the entry named exactly "ferrylog.json". An error of kind
// invalid, worded for the user, when there is none (not a pack of this program), it cannot be
// read, holds more than kManifestLimit bytes (limits.h) or no JSON object, or its version is
// newer than kPackVersion (a later release of the program wrote it). Older versions are read.
Result<packInfo> readPackInfo(const ZipReader& pack);

struct PackSummary {
  std::string App;
  std::string Machine;
  std::string System;   // the kind of computer it was made on (packSystem)
  std::string Created;  // kZeroTime when the pack has none
  std::int64_t Sessions = 0;
  std::int64_t Folders = 0;
  std::int64_t Outputs = 0;
  std::int64_t Bytes = 0;
};

OrderedJson packSummaryJson(const PackSummary& summary);
// The error of readPackInfo when the manifest is refused.
Result<PackSummary> summarizePack(const ZipReader& pack);
// Opens the pack, summarises it and closes it; "无法打开压缩包：%w" when it is not a
// readable ZIP archive, else the error of summarizePack.
Result<PackSummary> ReadPack(const std::string& path, const Host& host);

// "Claude-聊天记录-HOST-20250314-0930.zip" and the like, from the host's name and local time.
std::string DefaultExportName(std::string_view app, const Host& host);
// True when a file name (without folder) has the form DefaultExportName gives for "claude"
// or "codex", whatever the host name and time: most likely a pack this program wrote.
bool isDefaultExportName(std::string_view name);

// The 47 lower-cased extensions (dot included) of already-compressed contents.
const std::unordered_set<std::string_view>& storedExtensions();
// How an entry is written: the manifest deflated, folders and files with a stored extension
// stored, everything else deflated.
ZipMethod packEntryMethod(std::string_view name);

}  // namespace core
