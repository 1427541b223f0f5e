// Conversation titles: read from a Claude transcript and reduced to one short line.
#pragma once

#include <string>
#include <string_view>

#include "core/base/io.h"
#include "core/base/json.h"

namespace core {

// Title of a conversation without any.
inline constexpr std::string_view kUntitled = "（未命名对话）";

// Within the first 4000 lines: the latest custom title, else the first summary, else the latest
// title Claude Code generated ("ai-title" line), else the first plain user text; empty when
// none (or the file cannot be read). Lines are decoded leniently (a cut character becomes
// U+FFFD); lines longer than kTranscriptLineLimit are passed over.
std::string claudeTranscriptTitle(const std::string& path);
// The same, of a transcript read from in (a pack's entry).
std::string claudeTranscriptTitle(Reader& in);

// The first plain text of a decoded message content: a text not beginning with "<", or the
// first such "text" block of a list; empty otherwise.
std::string userText(const Json& content);

// White space collapsed to single blanks, trimmed, cut to 80 characters plus "…".
std::string oneLine(std::string_view text);

}  // namespace core
