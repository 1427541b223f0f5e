/*
 * Checks pathOfFileUri on the URI of a dropped file. Only local file URIs, with an empty host or
 * localhost and well-formed percent escapes, give a decoded path, and %2f decodes to a slash.
 * Other hosts, schemes, relative forms, truncated, invalid or NUL escapes, queries and fragments
 * all give nullopt.
 */
#include "cmd/ferrylog/file_uri.h"

#include <gtest/gtest.h>

namespace {

TEST(FileUriTest, PathOfADroppedFile) {
  const struct {
    const char* uri;
    std::optional<std::string> want;
  } cases[] = {
      {"file:///home/ana/pack.zip", "/home/ana/pack.zip"},
      {"file://localhost/home/ana/pack.zip", "/home/ana/pack.zip"},
      {"file:///home/ana/my%20packs/%E5%AE%B6.zip", "/home/ana/my packs/家.zip"},
      {"file:///a%2fb%25", "/a/b%"},
      {"file://otherhost/pack.zip", std::nullopt},
      {"https://example.com/pack.zip", std::nullopt},
      {"file:pack.zip", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a.zip?x=1", std::nullopt},
      {"file:///a.zip#top", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ferrylog::pathOfFileUri(c.uri), c.want) << c.uri;
}

}  // namespace
