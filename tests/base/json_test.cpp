#include "core/base/json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/limits.h"

namespace {

TEST(JsonTest, WriterEscapesAndSorts) {
  core::Json v = core::Json::object();
  v["zeta"] = 1;
  v["alpha"] = "<a href=\"x\">&</a>";
  v["line"] = "a\u2028b\u2029c\n\t\x01";
  v["list"] = core::Json::array({true, nullptr, -3, 2.5});
  EXPECT_EQ(core::writeJson(v),
            R"({"alpha":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","line":"a\u2028b\u2029c\n\t\u0001",)"
            R"("list":[true,null,-3,2.5],"zeta":1})");
}

TEST(JsonTest, InvalidUtf8BecomesReplacementCharacter) {
  core::Json v = std::string("ok\xff\xc3(\xe6\x96\x87");
  EXPECT_EQ(core::writeJson(v), "\"ok\\ufffd\\ufffd(文\"");
  EXPECT_EQ(core::jsonEscape("C:\\work\\项目"), "C:\\\\work\\\\项目");
}

TEST(JsonTest, OrderedAndIndentedOutput) {
  core::OrderedJson v;
  v["version"] = 2;
  v["app"] = "codex";
  v["empty"] = core::OrderedJson::object();
  EXPECT_EQ(core::writeJson(v), R"({"version":2,"app":"codex","empty":{}})");
  core::OrderedJson m;
  m["/old/a"] = "/new/a";
  m["/old/b"] = "/new/b";
  EXPECT_EQ(core::writeJsonIndented(m), "{\n  \"/old/a\": \"/new/a\",\n  \"/old/b\": \"/new/b\"\n}");
}

TEST(JsonTest, ParsingNeverThrows) {
  for (const char* bad : {"", "{", "{\"a\":}", "nul", "[1,2", "\xff\xfe", "{\"a\":\"\xff\"}"}) {
    EXPECT_FALSE(core::parseJson(bad)) << bad;
  }
  auto ok = core::parseJson(R"({"s":"x","b":true,"n":1.5,"i":7,"o":{},"a":[],"z":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*core::jsonString(*ok, "s"), "x");
  EXPECT_EQ(core::jsonString(*ok, "b"), nullptr);
  EXPECT_EQ(core::jsonBool(*ok, "b").value_or(false), true);
  EXPECT_EQ(core::jsonNumber(*ok, "n").value_or(0), 1.5);
  EXPECT_EQ(core::jsonInt(*ok, "i").value_or(0), 7);
  EXPECT_FALSE(core::jsonInt(*ok, "n"));
  EXPECT_NE(core::jsonObject(*ok, "o"), nullptr);
  EXPECT_NE(core::jsonArray(*ok, "a"), nullptr);
  EXPECT_TRUE(core::jsonAbsentOr(*ok, "z", core::Json::value_t::string));
  EXPECT_TRUE(core::jsonAbsentOr(*ok, "missing", core::Json::value_t::string));
  EXPECT_FALSE(core::jsonAbsentOr(*ok, "b", core::Json::value_t::string));
  // Accessors on a value that is not an object answer "absent".
  EXPECT_EQ(core::jsonString(core::Json::array(), "s"), nullptr);
}

// Transcript lines are read as the assistants read them: a cut character costs that character,
// not the line. Everything else stays strict.
TEST(JsonTest, LenientParsingReplacesWhatCannotBeDecoded) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string line, want;
  } cases[] = {
      {"{\"t\":\"a\xff\xfe b\"}", "a" + fffd + fffd + " b"},
      {R"({"t":"x\udc00y"})", "x" + fffd + "y"},
      {R"({"t":"x\ud83d"})", "x" + fffd},
      {R"({"t":"\ud83d\u0041"})", fffd + "A"},
      {R"({"t":"\udc00\ud83d"})", fffd + fffd},
      {R"({"t":"\\\udc00"})", "\\" + fffd},
      {"{\"t\":\"\xc3\" , \"u\":\"\\udfff\\\"\"}", fffd},
  };
  for (const auto& c : cases) {
    const auto v = core::parseJsonLenient(c.line);
    ASSERT_TRUE(v) << c.line;
    EXPECT_EQ(*core::jsonString(*v, "t"), c.want) << c.line;
    EXPECT_FALSE(core::parseJson(c.line)) << c.line;
  }
  // What decodes strictly comes out the same: a real pair is one character, and an escaped
  // backslash before "udc00" is plain text.
  for (const auto& [line, want] :
       {std::pair<std::string, std::string>{R"({"t":"\ud83d\ude80 ok"})", "\xf0\x9f\x9a\x80 ok"},
        {R"({"t":"\\udc00"})", "\\udc00"}}) {
    const auto v = core::parseJsonLenient(line);
    ASSERT_TRUE(v) << line;
    EXPECT_EQ(*core::jsonString(*v, "t"), want) << line;
  }
  for (const char* bad : {"", "{", R"({"t":"\udc00")", "\xff", R"(["\u12"])", R"({"a":"\ud800\u"})"}) {
    EXPECT_FALSE(core::parseJsonLenient(bad)) << bad;
  }
}

// Every reader stops at the depth limit: a text of nested brackets (a few hundred KB of "[")
// would otherwise take gigabytes, and the walkers over a value recurse per level. Brackets in
// strings are text, and a value that closes its levels may open as many again.
TEST(JsonTest, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](std::size_t levels, char open, char close) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += open == '{' ? "{\"k\":" : "[";
    s += "1";
    return s + std::string(levels, close);
  };
  const std::size_t limit = core::kJsonDepthLimit;
  const struct {
    std::string what, text;
    bool read;
  } cases[] = {
      {"arrays to the limit", nested(limit, '[', ']'), true},
      {"arrays over it", nested(limit + 1, '[', ']'), false},
      {"objects to the limit", nested(limit, '{', '}'), true},
      {"objects over it", nested(limit + 1, '{', '}'), false},
      {"brackets in a string", "[\"" + std::string(2 * limit, '[') + "\"]", true},
      {"levels closed and opened again", "[" + nested(limit - 1, '[', ']') + "," + nested(limit - 1, '[', ']') + "]",
       true},
      {"a million levels, never closed", std::string(1 << 20, '['), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::parseJson(c.text).has_value(), c.read) << c.what;
    EXPECT_EQ(core::parseOrderedJson(c.text).has_value(), c.read) << c.what;
    EXPECT_EQ(core::parseJsonLenient(c.text).has_value(), c.read) << c.what;
  }
}

}  // namespace
