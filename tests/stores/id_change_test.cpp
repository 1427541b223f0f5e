/*
 * Checks that an idChangeWriter swaps every mention of an old id for a new one however the text is
 * split into writes, and that close adds a tail on a line of its own.
 */
#include "core/stores/id_change.h"

#include <gtest/gtest.h>

namespace {

// text written through the change in pieces of n bytes.
std::string changed(const std::string& text, std::size_t n, const core::textChange& change) {
  core::StringWriter out;
  core::idChangeWriter w(out, change);
  // The last piece may be shorter than n; substr clamps it.
  for (std::size_t at = 0; at < text.size(); at += n)
    EXPECT_TRUE(w.write(std::string_view(text).substr(at, n)));
  EXPECT_TRUE(w.close());
  return out.data();
}

TEST(IdChangeTest, EveryMentionWhereverThePiecesEnd) {
  // Fields are old id, new id and tail; "abcabcd" puts a false start just before a real mention,
  // and every piece size from 1 up ends a write inside a mention somewhere.
  const core::textChange change{"abcd", "WXYZ-1", ""};
  const std::string text = "{\"sessionId\":\"abcd\"}\nabcabcd abcdabcd abc\n";
  for (std::size_t n = 1; n <= text.size(); ++n) {
    EXPECT_EQ(changed(text, n, change), "{\"sessionId\":\"WXYZ-1\"}\nabcWXYZ-1 WXYZ-1WXYZ-1 abc\n") << n;
  }
}

TEST(IdChangeTest, TheTailOnALineOfItsOwn) {
  const core::textChange change{"id", "new", "{\"t\":1}\n"};
  const struct {
    const char* text;
    const char* want;
  } rows[] = {
      {"id\n", "new\n{\"t\":1}\n"},
      {"id", "new\n{\"t\":1}\n"},
      {"", "{\"t\":1}\n"},
  };
  // With pieces of one byte, the tail still begins on a new line: a newline is added only when the
  // text does not already end in one.
  for (const auto& r : rows) EXPECT_EQ(changed(r.text, 1, change), r.want) << r.text;
}

}  // namespace
