// A conversation file that went on after a move: the app appended lines to what the move wrote
// and changed nothing of it. Undoing the move keeps those lines: they follow the old copy, their
// paths taken back from the new folder to the old one.
#pragma once

#include <string>

#include "core/base/crc.h"
#include "core/base/errors.h"
#include "core/stores/rewrite.h"

namespace core {

// Whether the regular file at path begins with exactly the bytes whose sum is landed and has
// more after them.
bool grownFrom(const std::string& path, const fileSum& landed);

// Writes dest anew (mode 0600, synced): the bytes of old, then the bytes grown has after the
// landed ones, through back (a stream of Zstandard frames when zst). Fails with kind invalid
// when grown is not what grownFrom says (it changed meanwhile, or the appended part is not
// whole frames); the system's error otherwise. dest is removed on failure.
Status writeGrownBack(const std::string& old, const std::string& grown, const fileSum& landed,
                      const lineRewriter& back, bool zst, const std::string& dest);

}  // namespace core
