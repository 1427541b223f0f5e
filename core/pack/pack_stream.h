// Streams the entries of a pack into a ZIP writer in name order while worker threads compress
// ahead: small entries whole, large ones in chunks that continue one Deflate stream, so that
// every core works whatever the mix of files. Memory stays bounded whatever the pack's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/local_file.h"
#include "core/base/progress.h"
#include "core/pack/zip_writer.h"

namespace core {

// One entry to write: its name and where its data comes from.
struct packEntry {
  std::string name;  // ends with "/" for a folder entry
  localFile file;    // abs empty: the data is `memory`
  std::string memory;
};

struct packStreamOptions {
  int workers = 2;                    // threads compressing ahead (at least 1)
  std::int64_t budget = 8 << 20;      // bytes of content taken up by workers and not yet written
  std::int64_t chunkAbove = 2 << 20;  // larger entries are compressed in chunks
  std::int64_t chunkSize = 1 << 20;   // at least 32 KiB, the reach of a Deflate back-reference
  const CancelToken* cancel = nullptr;
};

// Writes every entry, in the given order, with the method of its name and the time of its
// file. Each file is opened once and read through that one descriptor, so its entry holds one
// version of it even when the file is replaced while it is packed. A file that cannot be
// opened leaves an empty entry; a file is never copied beyond the size it had when it was
// listed. Every byte written is counted on progress. When the system cannot start as many
// workers as asked, the pack is written with those it could start, or on the calling thread.
//
// Returns an error when the archive cannot be written (the writer's error), when a file
// fails while it is read or cannot be compressed ("name: " and the cause), or when canceled.
Status writePackEntries(ZipWriter& writer, const std::vector<packEntry>& entries, progressWriter& progress,
                        const packStreamOptions& options = {});

}  // namespace core
