/*
 * Finds the parent thread a rollout names in its first line. rolloutParent opens the file at path,
 * or else path + ".zst", and reads it through openRollout, which decompresses names ending ".zst".
 * firstLine then reads at most kRolloutHeadLimit bytes of it, and parentThreadId scans that text
 * for the key.
 */
#include "core/codex/rollout.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/base/zstd.h"

namespace core {

namespace {

// The first line of a stream, line feed included: at most limit bytes, all of it when the
// stream ends first. Nothing when the stream fails before the line is complete.
std::optional<std::string> firstLine(Reader& in, std::size_t limit) {
  std::string head(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    auto got = in.read(head.data() + have, limit - have);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    const void* nl = std::memchr(head.data() + have, '\n', *got);
    have += *got;
    if (nl) {
      // Bytes read past the line feed are dropped: a read of 100 bytes with the feed at index 40
      // leaves have = 41.
      have = static_cast<std::size_t>(static_cast<const char*>(nl) - head.data()) + 1;
      break;
    }
  }
  head.resize(have);
  return head;
}

bool isIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
}

// The first `"parent_thread_id":"<36 characters of 0-9, a-f, ->"` in text.
std::string parentThreadId(std::string_view text) {
  constexpr std::string_view key = R"("parent_thread_id":")";
  constexpr std::size_t idLen = 36;
  // The search restarts one byte past a match whose value is not a well-formed id, so a later
  // match is still found.
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::string_view rest = text.substr(at + key.size());
    // At least 37 bytes must follow the key, so that index 36 exists for the closing quote.
    if (rest.size() <= idLen || rest[idLen] != '"') continue;
    const std::string_view id = rest.substr(0, idLen);
    bool ok = true;
    for (char c : id) ok = ok && isIdChar(c);
    if (ok) return std::string(id);
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<Reader>> zstdDecoder(std::unique_ptr<Reader> inner) {
  auto decoder = ZstdDecoder::open(std::move(inner));
  if (!decoder) return unexpected(decoder.error());
  return std::unique_ptr<Reader>(std::move(*decoder));
}

Result<std::unique_ptr<Reader>> openRollout(std::string_view name, std::unique_ptr<Reader> inner) {
  if (text::hasSuffix(name, ".zst")) return zstdDecoder(std::move(inner));
  return inner;
}

std::string rolloutParent(const std::string& path) {
  std::string name = path;
  auto file = FileReader::open(name);
  if (!file) {
    // The name takes the suffix so that openRollout decompresses this file.
    name = path + ".zst";
    file = FileReader::open(name);
  }
  if (!file) return "";
  auto in = openRollout(name, std::move(*file));
  if (!in) return "";
  const auto head = firstLine(**in, kRolloutHeadLimit);
  return head ? parentThreadId(*head) : "";
}

}  // namespace core
