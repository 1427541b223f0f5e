// The conversations a pack carries, as a user looks them over before importing it.
#pragma once

#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/pack/zip_reader.h"

namespace core {

struct packConversation {
  std::string id;
  std::string title;   // kUntitled when the transcript gives none
  std::string folder;  // the working folder on the computer it was made on; empty when unknown
};

// The top-level conversations of the pack (sub-agents' transcripts and threads left out), in
// the order of their entries: a Claude transcript's title as the list would show it; a Codex
// thread's name from the pack's session index, else the words it began with. Only the first
// lines of each transcript are read. Fails with the canceled error when stop is set.
Result<std::vector<packConversation>> packConversations(const ZipReader& pack, const CancelToken* stop);

}  // namespace core
