/*
 * Checks that progressWriter throttles its callback by the host clock, and that toJson of a
 * JobResult writes every key.
 */
#include "core/base/progress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/jobs/job_result.h"
#include "support.h"

namespace {

// A report fires on the first add, when done reaches or passes the total, and otherwise only once
// strictly more than 80 ms have passed since the last report (clock.now counts nanoseconds). done
// goes 10, 20, 30, 40, 100, 105; the callback sees 10, 40, 100 and 105.
TEST(ProgressTest, ThrottlesButAlwaysReportsTheEnd) {
  core::FakeHost clock = testing_support::fakeHost("/h");
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  core::progressWriter w(100, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }, clock);
  w.add(10);                   // first call always fires
  clock.now += 40'000'000;
  w.add(10);                   // 40 ms later: quiet
  clock.now += 40'000'000;
  w.add(10);                   // exactly 80 ms after the last report: still quiet
  clock.now += 1;
  w.add(10);                   // just past 80 ms: fires
  w.add(60);                   // reaches the total: fires at once
  w.add(5);                    // beyond the total: fires too
  const std::vector<std::pair<std::int64_t, std::int64_t>> want = {{10, 100}, {40, 100}, {100, 100}, {105, 100}};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(w.done(), 105);

  // A null callback is allowed, and the count still advances.
  core::progressWriter silent(10, nullptr, clock);
  silent.add(10);
  EXPECT_EQ(silent.done(), 10);
}

// An unset list is written as null and a set one as an array, while unset numbers and strings come
// out as 0 and empty.
TEST(JobResultTest, WritesAllKeysWithEmptyListsAsNull) {
  core::JobResult r;
  r.Path = "/tmp/x.zip";
  r.SkippedFolders = {"/home/ana"};
  const core::Json j = core::toJson(r);
  EXPECT_EQ(j.size(), 26u);
  EXPECT_TRUE(j["createdDirs"].is_null());
  EXPECT_EQ(j["skippedFolders"], core::Json::array({"/home/ana"}));
  EXPECT_EQ(j["note"], "");
  EXPECT_EQ(j["bytes"], 0);
  EXPECT_EQ(j["skippedPacks"], 0);
  EXPECT_EQ(j["unreadable"], 0);
  EXPECT_EQ(j["skippedDeps"], 0);
  EXPECT_TRUE(j["tooLong"].is_null());
  EXPECT_TRUE(j["damaged"].is_null());
  EXPECT_EQ(j["forked"], 0);
}

}  // namespace
