/*
 * Tests reading Claude's cleanup period in days from settings.json, and whether a timestamp is
 * still kept under that period.
 */
#include "core/claude/cleanup.h"

#include <gtest/gtest.h>

#include "core/base/time.h"
#include "support.h"

namespace {

// A missing file, an empty object, invalid JSON or a string value all give the default of 30. Zero
// is taken as is, and 1e300 is capped at 1000000.
TEST(ClaudeCleanup, PeriodFromSettings) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 30},  // no settings file
      {"{}", 30},
      {"not json", 30},
      {R"({"cleanupPeriodDays": "7"})", 30},
      {R"({"cleanupPeriodDays": 7})", 7},
      {R"({"cleanupPeriodDays": 99999})", 99999},
      {R"({"cleanupPeriodDays": 0})", 0},
      {R"({"cleanupPeriodDays": 1e300})", 1000000},
  };
  for (const auto& [settings, days] : cases) {
    testing_support::TempDir t;
    if (!settings.empty()) testing_support::writeFile(t / "settings.json", settings);
    EXPECT_EQ(core::claudeCleanupDays(core::PathStyle::posix(), t.path()), days) << settings;
  }
}

// Keeping is strict: a time exactly 30 days old is dropped, 29 days is kept, and a period of 0
// drops even a time equal to now.
TEST(ClaudeCleanup, KeepsOnlyTimesClaudeWouldKeep) {
  const std::int64_t day = 86400 * core::kNanosPerSecond;
  const std::int64_t now = 20000 * day;
  EXPECT_TRUE(core::keepsTime(now - 29 * day, now, 30));
  EXPECT_FALSE(core::keepsTime(now - 30 * day, now, 30));
  EXPECT_FALSE(core::keepsTime(now - 60 * day, now, 30));
  EXPECT_TRUE(core::keepsTime(now - 60 * day, now, 99999));
  EXPECT_FALSE(core::keepsTime(now, now, 0));  // 0 keeps nothing at all
}

}  // namespace
