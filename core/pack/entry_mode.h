// What the recorded Unix mode of a pack entry may decide on this computer. A mode from a pack
// is a hint, not an order: scripts stay runnable, everything else follows the user's umask,
// the owner can always read and write what was imported, and no entry becomes setuid,
// setgid, sticky or world-writable, or a link or a device.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "core/pack/zip_reader.h"

namespace core {

enum class entryKind { file, folder, special };

// A folder entry (its name ends in "/", or it is recorded as a folder), a regular file (what
// an entry without a recorded file type is), or special: recorded as a link, a device, a pipe
// or a socket, which import leaves out.
entryKind kindOf(const ZipEntry& entry);

// The mode to create a file with (the umask still applies): 0666 plus the recorded execute
// bits.
mode_t createMode(const ZipEntry& entry);

// The mode a created file must be given afterwards when the umask took the owner's read or
// write permission away; none (0) when the mode it got is fine.
mode_t ownerFix(mode_t got);

}  // namespace core
