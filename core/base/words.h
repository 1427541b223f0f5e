// The words people read: every message is written in Chinese in the code, and shown in the
// language the user's environment asks for. Each other language has one table that maps the
// Chinese text (a format string where it takes values) to its own.
#pragma once

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>

#include "core/base/host.h"

namespace core {

enum class Language { chinese, english };

// The language a locale name asks for: "en", "en_US.UTF-8" and the like are English; anything
// else, including "C", "POSIX" and an empty name, is Chinese.
Language languageOfLocale(std::string_view locale);
// The language of messages as the C library picks it: LC_ALL, then LC_MESSAGES, then LANG,
// the first one that is set and not empty.
Language languageFromEnvironment(const Host& host);
// The short name the page uses: "zh" or "en".
std::string_view languageCode(Language language);

// The language of this process's messages, Chinese until a program sets it at start.
void setLanguage(Language language);
Language language();

// `chinese` in this process's language: the text itself, or its entry in that language's table
// (the Chinese text where the table has none).
std::string_view say(std::string_view chinese);
std::string_view say(std::string_view chinese, Language language);

// say() of a format string ("{}" for each value, as fmt has it), formatted.
template <typename... Args>
std::string sayf(std::string_view chinese, const Args&... args) {
  return fmt::vformat(say(chinese), fmt::make_format_args(args...));
}

// Every entry of the English table, for the tests that keep it whole.
struct WordEntry {
  std::string_view chinese;
  std::string_view english;
};
std::span<const WordEntry> englishWords();

}  // namespace core
