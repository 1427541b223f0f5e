// The kinds of a failed system call's error.
#include "core/base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using core::ErrorKind;

// ENOTDIR counts as not_found and EDQUOT as no_space, so each pair reaches the user as one cause.
TEST(ErrorsTest, FromErrnoKindsTheCauseAUserCanActOn) {
  struct Case {
    int err;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {ENOENT, ErrorKind::not_found}, {ENOTDIR, ErrorKind::not_found},  {EEXIST, ErrorKind::exists},
      {ENAMETOOLONG, ErrorKind::name_too_long}, {EACCES, ErrorKind::denied}, {EPERM, ErrorKind::denied},
      {EROFS, ErrorKind::read_only}, {ENOSPC, ErrorKind::no_space},    {EDQUOT, ErrorKind::no_space},
      {EIO, ErrorKind::io},
  };
  for (const Case& c : cases) {
    const core::Error e = core::Error::fromErrno("open", "/x", c.err);
    EXPECT_EQ(e.kind(), c.kind) << e.message();
  }
  // The message is the operation, the path, a colon, then the system's text for the error.
  EXPECT_EQ(core::Error::fromErrno("open", "/x", EACCES).message(), "open /x: Permission denied");
}

}  // namespace
