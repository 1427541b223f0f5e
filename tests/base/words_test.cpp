// The language of messages, and the English table kept whole: every text the code passes to
// say() or sayf() has an entry, with the same values in the same order.
#include "core/base/words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "support.h"

namespace {

TEST(WordsTest, TheLanguageFollowsTheLocale) {
  using core::Language;
  // Only en alone, or en followed by '_' or '@', picks English. eng, C, POSIX, the empty locale
  // and any other language fall to Chinese.
  const std::pair<const char*, Language> cases[] = {
      {"en_US.UTF-8", Language::english}, {"en", Language::english},        {"en_GB", Language::english},
      {"en@quot", Language::english},     {"zh_CN.UTF-8", Language::chinese}, {"C", Language::chinese},
      {"C.UTF-8", Language::chinese},     {"POSIX", Language::chinese},       {"", Language::chinese},
      {"de_DE.UTF-8", Language::chinese}, {"eng", Language::chinese},
  };
  for (const auto& [locale, want] : cases) EXPECT_EQ(core::languageOfLocale(locale), want) << locale;

  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and with none set the answer is Chinese.
  // An empty LC_ALL lets LC_MESSAGES decide again.
  core::FakeHost host(core::PathStyle::posix());
  EXPECT_EQ(core::languageFromEnvironment(host), Language::chinese);
  host.vars["LANG"] = "en_US.UTF-8";
  EXPECT_EQ(core::languageFromEnvironment(host), Language::english);
  host.vars["LC_MESSAGES"] = "zh_CN.UTF-8";
  EXPECT_EQ(core::languageFromEnvironment(host), Language::chinese);
  host.vars["LC_ALL"] = "en_US.UTF-8";
  EXPECT_EQ(core::languageFromEnvironment(host), Language::english);
  host.vars["LC_ALL"] = "";  // set but empty counts as unset
  EXPECT_EQ(core::languageFromEnvironment(host), Language::chinese);
}

TEST(WordsTest, SayGivesTheChosenLanguage) {
  const std::string_view text = "没有写入权限";
  EXPECT_EQ(core::say(text, core::Language::chinese), text);
  EXPECT_EQ(core::say(text, core::Language::english), "no permission to write");
  // A text missing from the table comes back unchanged even in English.
  EXPECT_EQ(core::say("不在表里的话", core::Language::english), "不在表里的话");
  // setLanguage changes what the one-argument say uses. The test ends on Chinese, so that is the
  // global choice it leaves behind.
  core::setLanguage(core::Language::english);
  EXPECT_EQ(core::say(text), "no permission to write");
  core::setLanguage(core::Language::chinese);
  EXPECT_EQ(core::say(text), text);
}

// The "{...}" of a format string, in order.
std::vector<std::string> placeholders(std::string_view s) {
  std::vector<std::string> found;
  // A field is a brace pair with no brace inside it. Keeping them in order makes a swapped pair of
  // placeholders fail the comparison.
  static const std::regex field(R"(\{[^{}]*\})");
  const std::string text(s);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}


TEST(WordsTest, EveryEnglishEntryKeepsItsValuesAndIsEnglish) {
  std::set<std::string_view> seen;
  for (const core::WordEntry& e : core::englishWords()) {
    // Each Chinese key may appear only once. Its English must carry the same placeholders in the
    // same order, be non-empty and hold no Chinese.
    EXPECT_TRUE(seen.insert(e.chinese).second) << "twice in the table: " << e.chinese;
    EXPECT_EQ(placeholders(e.chinese), placeholders(e.english)) << e.chinese;
    EXPECT_FALSE(testing_support::hasChinese(e.english)) << e.english;
    EXPECT_FALSE(e.english.empty()) << e.chinese;
  }
}

// The string literals right after each "say(" or "sayf(" in a source file, adjacent literals
// joined as the compiler joins them.
std::vector<std::string> saidTexts(const std::string& source) {
  std::vector<std::string> texts;
  // The \b keeps names that merely end in say, such as essay, from matching. Only a call whose
  // first argument begins with a literal is seen.
  static const std::regex call(R"(\bsayf?\(\s*")");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    // The match ends at the opening quote, so i starts on it. Each pass of the outer loop reads
    // one literal and skips the whitespace after it, so a following quote continues the same text.
    std::size_t i = it->position() + it->length() - 1;
    std::string text;
    while (i < source.size() && source[i] == '"') {
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\') {
          text += source[i];
          continue;
        }
        const char c = source[++i];
        // Only \n and \t are translated; any other escaped character, such as a quote or a
        // backslash, is kept as itself.
        text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      }
      ++i;
      while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i]))) ++i;
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(WordsTest, EveryTextSaidHasAnEnglishEntry) {
  std::set<std::string_view> english;
  for (const core::WordEntry& e : core::englishWords()) english.insert(e.chinese);
  std::size_t said = 0;
  for (const char* folder : {"core", "cmd"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(FERRYLOG_SOURCE_DIR) + "/" + folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      // Files whose names start with words hold the table itself and are skipped.
      if (entry.path().filename().string().starts_with("words")) continue;
      std::ifstream in(entry.path());
      std::stringstream source;
      source << in.rdbuf();
      for (const std::string& text : saidTexts(source.str())) {
        ++said;
        EXPECT_TRUE(english.contains(text)) << entry.path().string() << ": no English for \"" << text << "\"";
      }
    }
  }
  // At least one said text must be found, so a wrong FERRYLOG_SOURCE_DIR cannot pass by scanning
  // nothing.
  EXPECT_GT(said, 0u);
}

}  // namespace
