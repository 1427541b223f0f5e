// LineReader: lines across buffer boundaries, the bound on what a line keeps, and read errors.
#include "core/base/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// One line as the reader gave it and whether it was cut to the limit; comparable so a whole run is
// checked at once.
struct Line {
  std::string text;
  bool truncated;
  bool operator==(const Line&) const = default;
};

// Cut lines print with a "cut:" mark so a failure shows which lines were truncated.
std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << (l.truncated ? "cut:" : "") << '"' << l.text << '"';
}

// truncated() is read right after each next, since it describes the line just returned.
std::vector<Line> readLines(core::Reader& in, std::size_t maxLine, std::size_t bufferSize) {
  core::LineReader lines(in, maxLine, bufferSize);
  std::vector<Line> out;
  std::string line;
  while (lines.next(line)) out.push_back({line, lines.truncated()});
  return out;
}

TEST(LineReaderTest, KeepsAtMostTheLimitOfEveryLine) {
  const std::string longLine = std::string(100, 'x') + "\n";
  const struct {
    const char* name;
    std::string data;
    std::vector<Line> want;
  } cases[] = {
      {"empty stream", "", {}},
      {"short lines", "a\nbc\n", {{"a\n", false}, {"bc\n", false}}},
      {"last line without line feed", "a\nbc", {{"a\n", false}, {"bc", false}}},
      {"blank lines", "\n\n", {{"\n", false}, {"\n", false}}},
      {"exactly the limit, line feed included", "1234567\nz\n", {{"1234567\n", false}, {"z\n", false}}},
      {"one byte over: the line feed is cut", "12345678\nz\n", {{"12345678", true}, {"z\n", false}}},
      {"far over, across many buffers",
       "a\n" + longLine + "b\n",
       {{"a\n", false}, {"xxxxxxxx", true}, {"b\n", false}}},
      {"long last line without line feed",
       "a\n" + std::string(50, 'y'),
       {{"a\n", false}, {"yyyyyyyy", true}}},
  };
  for (const auto& c : cases) {
    // Buffers of 1, 3 and 8 bytes split lines across reads at different offsets from the 8-byte
    // limit; 4096 holds each case whole.
    for (const std::size_t bufferSize : {1, 3, 8, 4096}) {
      core::StringReader in(c.data);
      // The limit counts the line feed: "1234567\n" is 8 bytes and fits, while "12345678\n" is 9,
      // so its first 8 bytes are kept and the rest up to and including the line feed is dropped.
      EXPECT_EQ(readLines(in, 8, bufferSize), c.want) << c.name << ", buffer " << bufferSize;
    }
  }
}

// Gives its pieces one read each, then fails.
class FailingReader final : public core::Reader {
 public:
  // Each piece is handed out by one read, then every later read fails.
  explicit FailingReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  core::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (next_ == pieces_.size()) return core::unexpected(core::Error("disk gone"));
    const std::string& p = pieces_[next_++];
    const std::size_t k = std::min(n, p.size());
    std::copy_n(p.data(), k, buf);
    return k;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

TEST(LineReaderTest, AReadErrorEndsTheStreamAfterTheLineSoFar) {
  // The error comes while "two and" still lacks a line feed; it is returned as a line anyway, then
  // next returns false and error() holds the cause.
  FailingReader in({"one\ntw", "o and"});
  core::LineReader lines(in, 1 << 20);
  std::string line;
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "one\n");
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "two and");
  EXPECT_FALSE(lines.next(line));
  ASSERT_TRUE(lines.error());
  EXPECT_EQ(lines.error()->message(), "disk gone");
}

// An endless stream of "[" that counts what it gave.
class EndlessReader final : public core::Reader {
 public:
  // Fills every buffer it is given, so only readAll's limit ends the reading.
  core::Result<std::size_t> read(char* buf, std::size_t n) override {
    std::fill_n(buf, n, '[');
    given += n;
    return n;
  }
  std::size_t given = 0;
};

TEST(ReadAllTest, AStreamOverTheLimitIsRefusedAfterLittleMoreThanIt) {
  // A limit of 0 checks that an empty stream is accepted and a single byte refused.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{100000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(limit);
    core::StringReader exact(std::string(limit, 'x'));
    auto whole = core::readAll(exact, limit);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->size(), limit);
    core::StringReader over(std::string(limit + 1, 'x'));
    EXPECT_FALSE(core::readAll(over, limit));
    EndlessReader endless;
    auto refused = core::readAll(endless, limit);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(core::ErrorKind::invalid));
    // Reading stops one byte past the limit, just enough to know the stream is too long.
    EXPECT_EQ(endless.given, limit + 1);
  }
}

}  // namespace
