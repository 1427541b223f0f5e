#include "core/claude/projects.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "core/base/json.h"
#include "core/base/text.h"

namespace core {

namespace {

constexpr std::size_t kMaxName = 200;

bool isAsciiAlnum(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string base36(std::uint64_t v) {
  constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kReadCap = std::size_t{32} << 20;
constexpr std::string_view kCwdKey = "\"cwd\":\"";

// The outcome of searching the bytes read so far for "cwd":"<value>".
struct cwdSearch {
  std::optional<std::string_view> value;  // the raw value, once one is complete
  std::size_t resume = 0;                 // where a search must start again once more bytes arrive
};

// The value is a run of bytes that are neither a quote nor a backslash, or a backslash and
// any one byte, up to a closing quote. So the first "cwd":" decides: its value either closes
// within the bytes read, or runs on to their end, and then no later one can close before it.
cwdSearch searchCwd(std::string_view buf) {
  const void* hit = memmem(buf.data(), buf.size(), kCwdKey.data(), kCwdKey.size());
  if (!hit) {
    // The last bytes may hold the beginning of the key.
    const std::size_t keep = kCwdKey.size() - 1;
    return {std::nullopt, buf.size() > keep ? buf.size() - keep : 0};
  }
  const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
  const std::size_t begin = start + kCwdKey.size();
  std::size_t i = begin;
  while (i < buf.size() && buf[i] != '"') i += buf[i] == '\\' ? 2 : 1;
  if (i >= buf.size()) return {std::nullopt, start};
  return {buf.substr(begin, i - begin), 0};
}

// The raw value decoded as the body of a JSON string, as leniently as a transcript line is.
// Empty when it does not decode.
std::string decodeJsonString(std::string_view raw) {
  const auto decoded = parseJsonLenient("\"" + std::string(raw) + "\"");
  if (!decoded || !decoded->is_string()) return "";
  return decoded->get_ref<const std::string&>();
}

// A working directory without a leading "\\?\".
std::string_view withoutLongPrefix(std::string_view cwd) {
  constexpr std::string_view longPrefix = "\\\\?\\";
  if (text::hasPrefix(cwd, longPrefix)) cwd.remove_prefix(longPrefix.size());
  return cwd;
}

bool namesFolder(std::string_view cwd, std::string_view folder) {
  return claudeProjectName(withoutLongPrefix(cwd)) == folder;
}

}  // namespace

std::string claudeProjectName(std::string_view path) {
  std::string name;
  name.reserve(path.size());
  // Java's String.hashCode over the UTF-16 code units, which is what Claude Code hashes.
  std::uint32_t hash = 0;
  const auto unit = [&hash](char32_t u) { hash = hash * 31 + static_cast<std::uint32_t>(u); };
  for (std::size_t i = 0; i < path.size();) {
    const text::CodePoint c = text::decodeAt(path, i);
    i += c.length;
    if (c.value >= 0x10000) {
      const char32_t v = c.value - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
      name += "--";
    } else {
      unit(c.value);
      name += isAsciiAlnum(c.value) ? static_cast<char>(c.value) : '-';
    }
  }
  if (name.size() <= kMaxName) return name;
  name.resize(kMaxName);
  const auto signedHash = static_cast<std::int32_t>(hash);
  const std::uint64_t magnitude = signedHash < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(signedHash)
                                                 : static_cast<std::uint64_t>(signedHash);
  return name + "-" + base36(magnitude);
}

std::string firstCwd(Reader& in) {
  // Left uninitialised: most transcripts fill only a small part of it.
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  std::string pending;  // bytes to be searched again together with the next chunk
  std::size_t total = 0;
  while (total < kReadCap) {
    const auto got = in.read(chunk.get(), kChunk);
    if (!got || *got == 0) break;
    total += *got;
    std::string_view buf(chunk.get(), *got);
    if (!pending.empty()) {
      pending.append(buf);
      buf = pending;
    }
    const cwdSearch found = searchCwd(buf);
    if (found.value) return decodeJsonString(*found.value);
    pending = std::string(buf.substr(found.resume));
  }
  return "";
}

std::string claudeCwds::of(const std::string& project, const std::string& session) const {
  if (const auto own = sessions.find(session); own != sessions.end()) return own->second;
  const auto chosen = projects.find(project);
  return chosen == projects.end() ? std::string() : chosen->second;
}

claudeCwds claudeProjectCwds(const FileMap& files, const claudeAppState& state) {
  struct transcript {
    claudeKeyParts parts;
    std::string id;
    const localFile* file;
    std::string cwd;  // its own first "cwd"
  };
  std::vector<transcript> transcripts;
  for (const auto& [key, file] : files) {
    claudeKeyParts parts = claudeSplit(key);
    if (!parts.found || parts.rest.find('/') != std::string::npos || !text::hasSuffix(parts.rest, ".jsonl")) {
      continue;
    }
    std::string id = parts.rest.substr(0, parts.rest.size() - std::string_view(".jsonl").size());
    transcripts.push_back({std::move(parts), std::move(id), &file, {}});
  }
  // In key order, so that a folder none of whose candidates matches its name gets the same
  // working directory on every run.
  std::sort(transcripts.begin(), transcripts.end(), [](const transcript& a, const transcript& b) {
    return std::tie(a.parts.project, a.parts.rest) < std::tie(b.parts.project, b.parts.rest);
  });

  cwdCandidates candidates;
  for (transcript& t : transcripts) {
    std::vector<std::string>& list = candidates[t.parts.project];
    if (const auto meta = state.live.find(t.id); meta != state.live.end() && !meta->second.Cwd.empty()) {
      list.push_back(meta->second.Cwd);
    }
    auto reader = FileReader::open(t.file->abs);
    if (!reader) continue;
    t.cwd = firstCwd(**reader);
    if (!t.cwd.empty()) list.push_back(t.cwd);
  }
  claudeCwds out{pickCwds(candidates), {}};
  for (const transcript& t : transcripts) {
    const auto chosen = out.projects.find(t.parts.project);
    if (chosen != out.projects.end() && withoutLongPrefix(t.cwd) != withoutLongPrefix(chosen->second) &&
        namesFolder(t.cwd, t.parts.project)) {
      out.sessions[t.id] = t.cwd;
    }
  }
  return out;
}

projectCwds pickCwds(const cwdCandidates& candidates) {
  projectCwds chosen;
  for (const auto& [folder, list] : candidates) {
    if (list.empty()) continue;
    const std::string* pick = &list.front();
    for (const std::string& cwd : list) {
      if (namesFolder(cwd, folder)) {
        pick = &cwd;
        break;
      }
    }
    chosen.emplace(folder, *pick);
  }
  return chosen;
}

}  // namespace core
