/*
 * Tests for three title helpers. oneLine squeezes text onto one line and cuts it to 80 characters.
 * userText takes the first plain text from a message's content. claudeTranscriptTitle reads a
 * JSONL transcript and picks its title. Each test runs a table of inputs against expected outputs,
 * and the transcript tests write each case into a file in a TempDir before reading the title back.
 */
#include "core/claude/titles.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Runs of whitespace, U+00A0 and U+3000 included, become one space and the ends are trimmed. A
// text over 80 characters keeps its first 80 and gains "…". For example, 79 'a' plus " bc" is 82
// characters and ends as 79 'a', the space and "…".
TEST(TitlesTest, OneLineCollapsesAndCuts) {
  const std::string eighty(80, 'a');
  const struct {
    std::string in, want;
  } cases[] = {
      {"  hello \t\n world  ", "hello world"},
      {"a\u00a0b\u3000c", "a b c"},
      {" \n\t ", ""},
      {eighty, eighty},
      {eighty + "b", eighty + "…"},
      {std::string(79, 'a') + " bc", std::string(79, 'a') + " …"},
      {std::string(81, 'x') + "\xff", std::string(80, 'x') + "…"},
      {std::string(79, 'x') + "\xff" + "yz", std::string(79, 'x') + "\xef\xbf\xbd" + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::oneLine(c.in), c.want) << c.in;
  // Invalid bytes count one character each and become U+FFFD when cut.
  std::string replaced;
  for (int i = 0; i < 80; ++i) replaced += "\xef\xbf\xbd";
  // One hundred lone lead bytes count as one hundred characters, so 80 replacement characters stay
  // before the ellipsis.
  EXPECT_EQ(core::oneLine(std::string(100, '\xe6')), replaced + "…");
  EXPECT_EQ(core::oneLine(std::string(80, 'z') + "文"), std::string(80, 'z') + "…");
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "文";
  // The limit counts characters, not bytes: 80 three-byte characters (240 bytes) pass unchanged,
  // while 80 'z' plus one such character are cut.
  EXPECT_EQ(core::oneLine(cjk), cjk);
}

// Plain string content comes back whole. Tag-wrapped text, image parts, non-string text,
// tool_result parts, numbers and objects give nothing. In an array, the first text part that is
// not wrapped in a tag wins.
TEST(TitlesTest, UserTextTakesTheFirstPlainText) {
  auto parse = [](const char* s) { return *core::parseJson(s); };
  EXPECT_EQ(core::userText(parse(R"("fix the bug")")), "fix the bug");
  EXPECT_EQ(core::userText(parse(R"("<command-name>/clear</command-name>")")), "");
  EXPECT_EQ(core::userText(parse(R"([{"type":"text","text":"<ide_opened_file>x</ide_opened_file>"},)"
                                 R"({"type":"image"},{"type":"text","text":"plain"}])")),
            "plain");
  EXPECT_EQ(core::userText(parse(R"([{"type":"text","text":5},{"type":"tool_result","text":"no"}])")), "");
  EXPECT_EQ(core::userText(parse("42")), "");
  EXPECT_EQ(core::userText(parse(R"({"text":"x"})")), "");
}

// The cases give this order: the latest non-empty custom-title, then a summary, then the latest
// ai-title, then the first user message that is neither meta nor tag-wrapped. Lines that are not
// JSON or carry wrong member types add nothing.
TEST(TitlesTest, TranscriptTitlePrefersCustomTitleAndSummary) {
  TempDir t;
  const std::string user = R"({"type":"user","message":{"role":"user","content":"first question"}})";
  const std::string meta = R"({"type":"user","isMeta":true,"message":{"content":"meta text"}})";
  const struct {
    std::string lines, want;
  } cases[] = {
      {user + "\n{}\n" + R"({"type":"summary","summary":"The summary"})" + "\n", "The summary"},
      {user + "\n" + R"({"type":"custom-title","customTitle":"Named"})", "Named"},
      {meta + "\n" + user + "\n", "first question"},
      {user + "\n" + R"({"type":"ai-title","aiTitle":"Generated"})", "Generated"},
      {std::string(R"({"type":"ai-title","aiTitle":"Generated"})") + "\n" +
           R"({"type":"summary","summary":"S"})",
       "S"},
      {R"({"type":"user","message":{"content":"<x>"}})"
       "\n" +
           user,
       "first question"},
      // Wrong member types skip the line: a summary that is not a string is no summary.
      {R"({"type":"summary","summary":7})"
       "\n" +
           user,
       "first question"},
      {R"({"type":"user","isMeta":"yes","message":{"content":"skipped"}})"
       "\n" +
           user,
       "first question"},
      // Renamed twice, titled twice: the latest name is the one Claude Code shows, and a custom
      // name beats an earlier summary.
      {R"({"type":"custom-title","customTitle":"Old"})"
       "\n" +
           user + "\n" +
           R"({"type":"custom-title","customTitle":"New"})"
           "\n" +
           R"({"type":"custom-title","customTitle":""})",
       "New"},
      {R"({"type":"ai-title","aiTitle":"First guess"})"
       "\n" +
           user + "\n" + R"({"type":"ai-title","aiTitle":"Better guess"})",
       "Better guess"},
      {std::string(R"({"type":"summary","summary":"S"})") + "\n" +
           R"({"type":"custom-title","customTitle":"Named"})",
       "Named"},
      // A cut character costs that character, not the message.
      {"{\"type\":\"user\",\"message\":{\"content\":\"caf\xc3 ok\"}}\n", "caf\xef\xbf\xbd ok"},
      {R"({"type":"user","message":{"content":"emoji \udc00 cut"}})", "emoji \xef\xbf\xbd cut"},
      {"not json\n\x01\x02\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    writeFile(t / "s.jsonl", c.lines);
    EXPECT_EQ(core::claudeTranscriptTitle(t / "s.jsonl"), c.want) << c.lines;
  }
  // A transcript that does not exist gives an empty title rather than an error.
  EXPECT_EQ(core::claudeTranscriptTitle(t / "missing.jsonl"), "");
}

TEST(TitlesTest, TranscriptTitleReadsAtMost4000Lines) {
  TempDir t;
  std::string lines;
  // 4000 empty objects use up the read limit, so the custom title on the next line is never
  // reached.
  for (int i = 0; i < 4000; ++i) lines += "{}\n";
  writeFile(t / "late.jsonl", lines + R"({"customTitle":"too late"})"
                                      "\n");
  EXPECT_EQ(core::claudeTranscriptTitle(t / "late.jsonl"), "");
  // A line of several MiB is read whole.
  writeFile(t / "long.jsonl",
            R"({"type":"user","message":{"content":")" + std::string(5 << 20, 'q') + "\"}}\n");
  // 5 << 20 is 5,242,880 bytes, and all of them come back, so no 80-character cut is applied to a
  // transcript title.
  EXPECT_EQ(core::claudeTranscriptTitle(t / "long.jsonl").size(), static_cast<std::size_t>(5 << 20));
}

}  // namespace
