// What a pack can carry of the files a scan found. Statistics, the conversation list and
// export all apply the same rule, so that what is counted and listed is what gets packed.
#pragma once

#include "core/base/local_file.h"

namespace core {

// Removes every entry that no pack can hold: anything that is no longer a regular file (a link,
// a pipe, a device) and every name that is not UTF-8 or holds a "\". An entry whose file has
// gone meanwhile stays, as any file that vanishes before it is written does.
void dropUnpackable(FileMap& files);

}  // namespace core
