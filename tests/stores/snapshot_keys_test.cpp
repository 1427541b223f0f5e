// The names of the files that file-history snapshots and changes track take "/" separators, in a
// whole text and in a stream cut anywhere.
#include "core/stores/snapshot_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const struct {
  const char* name;
  std::string in, want;
} kCases[] = {
    {"names of the snapshot",
     R"({"snapshot":{"trackedFileBackups":{"src\\a.cs":{"backupFileName":"x\\y","v":[1,{"k\\l":2}]},"b\\c\\d.py":{}},"p":"e\\f"}})",
     R"({"snapshot":{"trackedFileBackups":{"src/a.cs":{"backupFileName":"x\\y","v":[1,{"k\\l":2}]},"b/c/d.py":{}},"p":"e\\f"}})"},
    {"other escapes in a name stay", R"({"trackedFileBackups":{"a\"b\\c\u00e9\n":{}}})",
     R"({"trackedFileBackups":{"a\"b/c\u00e9\n":{}}})"},
    {"a value at the first level stays", R"({"trackedFileBackups":{"a\\b":"c\\d"}})",
     R"({"trackedFileBackups":{"a/b":"c\\d"}})"},
    {"outside the snapshots", R"({"text":"C:\\Users\\a","trackedFileBackups":{}} "x\\y":{})",
     R"({"text":"C:\\Users\\a","trackedFileBackups":{}} "x\\y":{})"},
    {"a cut line ends the object", "{\"trackedFileBackups\":{\"a\\\\b\n\"c\\\\d\":{}}\n",
     "{\"trackedFileBackups\":{\"a/b\n\"c\\\\d\":{}}\n"},
    {"the file of a change",
     R"({"type":"file-history-delta","trackingPath":"src\\a.cs","backup":{"realParentDir":"C:\\p"}})",
     R"({"type":"file-history-delta","trackingPath":"src/a.cs","backup":{"realParentDir":"C:\\p"}})"},
    {"other escapes in the file of a change stay", R"({"trackingPath":"a\"b\\c\n","p":"e\\f"})",
     R"({"trackingPath":"a\"b/c\n","p":"e\\f"})"},
    {"every line", "{\"trackedFileBackups\":{\"a\\\\b\":{}}}\n{\"trackedFileBackups\":{\"c\\\\d\":{}}}\n",
     "{\"trackedFileBackups\":{\"a/b\":{}}}\n{\"trackedFileBackups\":{\"c/d\":{}}}\n"},
};

TEST(SnapshotKeysTest, NamesTakeSlashes) {
  for (const auto& c : kCases) EXPECT_EQ(core::slashSnapshotKeys(c.in), c.want) << c.name;
}

// Writes of every size give what one write gives: a mark or an escape cut by a write's end
// counts as whole.
TEST(SnapshotKeysTest, StreamCutAnywhere) {
  for (const auto& c : kCases) {
    for (std::size_t piece = 1; piece < c.in.size(); ++piece) {
      core::StringWriter out;
      core::snapshotKeysWriter keys(out);
      for (std::size_t at = 0; at < c.in.size(); at += piece)
        ASSERT_TRUE(keys.write(std::string_view(c.in).substr(at, piece)));
      ASSERT_TRUE(keys.finish());
      EXPECT_EQ(out.data(), c.want) << c.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
