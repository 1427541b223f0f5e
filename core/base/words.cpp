/*
 * Keeps the process's message language in an atomic and turns Chinese texts into English through a
 * lookup built once from englishWords(). say() returns the text unchanged for Chinese and falls
 * back to it when the English table has no entry.
 */
#include "core/base/words.h"

#include <atomic>
#include <unordered_map>

namespace core {
namespace {

// Relaxed order is enough because only this value is shared; no other data is published along with
// it.
std::atomic<Language> chosen{Language::chinese};

const std::unordered_map<std::string_view, std::string_view>& englishTable() {
  // Built on first use and never freed; as a function-local static, its first build runs once even
  // with several threads. Keys and values are views into the constant table. When a Chinese key
  // appears twice, emplace keeps the first.
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>;
    for (const WordEntry& e : englishWords()) map->emplace(e.chinese, e.english);
    return map;
  }();
  return *table;
}

}  // namespace

Language languageOfLocale(std::string_view locale) {
  // "en", "en_US", "en.UTF-8" and "en@x" are English; "eng" and "en-US" are not, because the third
  // character must be '_', '.' or '@'.
  const bool english = locale.substr(0, 2) == "en" && (locale.size() == 2 || locale[2] == '_' ||
                                                        locale[2] == '.' || locale[2] == '@');
  return english ? Language::english : Language::chinese;
}

Language languageFromEnvironment(const Host& host) {
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // A variable set to an empty string is skipped and the next one is tried; the first non-empty
    // one decides, even when it names a language other than English.
    if (const std::string value = host.env(name); !value.empty()) return languageOfLocale(value);
  }
  return Language::chinese;
}

std::string_view languageCode(Language language) { return language == Language::english ? "en" : "zh"; }

void setLanguage(Language language) { chosen.store(language, std::memory_order_relaxed); }

Language language() { return chosen.load(std::memory_order_relaxed); }

std::string_view say(std::string_view chinese, Language language) {
  if (language == Language::chinese) return chinese;
  const auto& table = englishTable();
  const auto found = table.find(chinese);
  return found == table.end() ? chinese : found->second;
}

std::string_view say(std::string_view chinese) { return say(chinese, language()); }

}  // namespace core
