#include "core/base/line_relation.h"

#include <gtest/gtest.h>

namespace {

// A feed that writes text in pieces of n bytes, so lines cross the pieces.
core::copyFeed pieces(std::string text, std::size_t n) {
  return [text, n](core::Writer& out) -> core::Status {
    for (std::size_t at = 0; at < text.size(); at += n) {
      if (core::Status s = out.write(std::string_view(text).substr(at, n)); !s) return s;
    }
    return {};
  };
}

TEST(LineRelationTest, EachWayByLinesInOrder) {
  struct row {
    const char* first;
    const char* second;
    bool firstInSecond, secondInFirst;
  };
  const row rows[] = {
      {"a\nb\n", "a\nb\n", true, true},
      {"a\nb", "a\nb\n", true, true},  // a last line without its line feed is the same line
      {"a\n", "a\nb\n", true, false},
      {"a\nc\n", "a\nb\nc\n", true, false},  // lines added between
      {"a\nb\n", "a\nc\n", false, false},    // each went on its own way
      {"b\na\n", "a\nb\n", false, false},    // the same lines, another order
      {"", "a\n", true, false},
      {"", "", true, true},
      {"a\n", "ab\n", false, false},
      {"a\na\n", "a\n", false, true},
  };
  for (const row& r : rows) {
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
      SCOPED_TRACE(std::string(r.first) + " | " + r.second + " | " + std::to_string(n));
      auto got = core::relateLines(pieces(r.first, n), pieces(r.second, n), nullptr);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->firstInSecond, r.firstInSecond);
      EXPECT_EQ(got->secondInFirst, r.secondInFirst);
    }
  }
}

TEST(LineRelationTest, AFeedsErrorAndCancellationStopIt) {
  const core::copyFeed broken = [](core::Writer&) -> core::Status {
    return core::unexpected(core::Error("read failed", core::ErrorKind::io));
  };
  auto failed = core::relateLines(pieces("a\n", 1), broken, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "read failed");
  core::CancelToken cancel;
  cancel.cancel();
  auto stopped = core::relateLines(pieces("a\n", 1), pieces("a\n", 1), &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(core::ErrorKind::canceled));
}

}  // namespace
