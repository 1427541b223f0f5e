// Whether the lines of one stream are in another in order, with the expected stream written in
// pieces of every size and the searched one read a few bytes at a time.
#include "core/base/line_containment.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

// Drives one lineContainment: the opener hands it the searched text through a TrickleReader, the
// expected text goes in through write() in slices of piece bytes, and finish() gives the counts.
// Every write must succeed. If finish fails, its message is shown and an empty containment is
// returned, so the caller's field checks fail too.
core::containment contained(const std::string& expected, const std::string& searched, std::size_t piece) {
  core::lineContainment lines(
      [&]() -> core::Result<std::unique_ptr<core::Reader>> {
        return std::unique_ptr<core::Reader>(std::make_unique<testing_support::TrickleReader>(searched, 3));
      },
      nullptr);
  // substr clips the last slice to what is left, so piece 1<<20 sends the whole text in one write,
  // and an empty expected text sends none at all.
  for (std::size_t at = 0; at < expected.size(); at += piece) {
    EXPECT_TRUE(lines.write(std::string_view(expected).substr(at, piece)));
  }
  auto found = lines.finish();
  EXPECT_TRUE(found) << found.error().message();
  return found ? *found : core::containment{};
}

TEST(LineContainmentTest, LinesInOrder) {
  std::string many;
  for (int i = 0; i < 30; ++i) many += "x" + std::to_string(i) + "\n";
  const struct {
    std::string name, expected, searched;
    std::int64_t lines, missing, firstMissing;
    bool counted;
  } cases[] = {
      {"the same", "a\nb\nc\n", "a\nb\nc\n", 3, 0, 0, true},
      {"lines added after and between", "a\nb\nc\n", "a\nnew\nb\nc\nd\n", 3, 0, 0, true},
      {"a last line without line feed, found with one", "a\nb", "a\nb\nmore\n", 2, 0, 0, true},
      {"nothing expected", "", "a\n", 0, 0, 0, true},
      {"a line removed: the lines after it are still found", "a\nb\nc\nd\n", "a\nc\nd\n", 4, 1, 2, true},
      {"a line changed", "a\nb\nc\n", "a\nb \nc\n", 3, 1, 2, true},
      {"out of order", "a\nb\n", "b\na\n", 2, 1, 2, true},
      {"repeated lines count each time", "a\na\na\n", "a\na\n", 3, 1, 3, true},
      {"an empty line is a line", "a\n\nb\n", "a\nb\n", 3, 1, 2, true},
      {"a line is not a prefix of a longer one", "ab\n", "abc\n", 1, 1, 1, true},
      {"nothing searched", "a\nb\n", "", 2, 2, 1, true},
      {"counting stops at the limit", many, "", 30, core::kMissingLineLimit, 1, false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      const core::containment found = contained(c.expected, c.searched, piece);
      EXPECT_EQ(found.lines, c.lines);
      EXPECT_EQ(found.missing, c.missing);
      EXPECT_EQ(found.firstMissing, c.firstMissing);
      EXPECT_EQ(found.counted, c.counted);
    }
  }
}

TEST(LineContainmentTest, ErrorsOfTheSearchedStream) {
  core::lineContainment unopened(
      []() -> core::Result<std::unique_ptr<core::Reader>> {
        return core::unexpected(core::Error("open: denied"));
      },
      nullptr);
  // The opener's error comes out of write(), so the searched stream is opened by the time the
  // first bytes arrive rather than in the constructor.
  EXPECT_FALSE(unopened.write("a\n"));

  core::CancelToken cancel;
  cancel.cancel();
  core::lineContainment canceled(
      []() -> core::Result<std::unique_ptr<core::Reader>> {
        return std::unique_ptr<core::Reader>(std::make_unique<core::StringReader>("a\n"));
      },
      &cancel);
  // A token canceled before any write makes the first write fail with ErrorKind::canceled, though
  // the stream itself would match.
  const core::Status s = canceled.write("a\n");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(core::ErrorKind::canceled));
}

}  // namespace
