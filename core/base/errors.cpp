/*
 * Turns a failed system call's errno into an Error with a readable message and a kind callers can
 * test. Unlisted errno values default to io.
 */
#include "core/base/errors.h"

#include <cerrno>
#include <cstring>

namespace core {

Error Error::fromErrno(const std::string& op, const std::string& path, int err) {
  ErrorKind kind = ErrorKind::io;
  // The conditions test distinct values, so at most one of them sets the kind.
  if (err == ENOENT || err == ENOTDIR) kind = ErrorKind::not_found;
  if (err == EEXIST) kind = ErrorKind::exists;
  if (err == ENAMETOOLONG) kind = ErrorKind::name_too_long;
  if (err == EACCES || err == EPERM) kind = ErrorKind::denied;
  if (err == EROFS) kind = ErrorKind::read_only;
  if (err == ENOSPC || err == EDQUOT) kind = ErrorKind::no_space;
  std::string msg = op;
  // An empty path gives "op: message" with no extra space.
  if (!path.empty()) msg += " " + path;
  msg += ": ";
  msg += std::strerror(err);
  return Error(msg, kind);
}

}  // namespace core
