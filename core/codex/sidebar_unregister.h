// Taking back what one registration in the Codex sidebar changed (registration::changes of
// sidebar_register.h), without undoing anything Codex or the user did since: only the rows and
// members the registration added go, each only while it still holds what was put there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/json.h"

namespace core {

struct unregisterRequest {
  std::string codexDir;
  Json changes;  // registration::changes as the import journaled them
  // The global state file as it was before the registration (the backup's copy); empty when
  // there was none.
  std::string stateBackup;
  // Rollouts the undo removed: the thread rows Codex made for them go too.
  std::vector<std::string> removedRollouts;
  std::chrono::milliseconds busyTimeout = std::chrono::seconds(10);
};

struct unregistration {
  std::vector<std::string> kept;  // what stayed because it changed since, one text each
  bool stateRestored = false;     // the global state file was put back whole from the backup
};

// Takes the registration back, in this order:
//  - in one transaction of the live state database: every thread link whose project is still
//    the one set goes back to its old value; every created project that no thread uses goes
//    with its roots and its idempotency key (a project in use stays, told in kept); the
//    thread rows of removedRollouts go. Any failure rolls it all back and is returned;
//  - the global state file: when it is still as the registration wrote it, the backup's copy
//    is written back whole (its ".bak" twin too when that still holds the registration's
//    text); when it is already the backup's copy, nothing; otherwise the added projects,
//    list items and members are taken out of the file as it is now. A failure to read or
//    write it is returned (the database changes stay taken back).
// Missing database or state file: nothing to take back there. A second run changes nothing.
Result<unregistration> unregisterCodexSidebar(const unregisterRequest& request, const Host& host);

}  // namespace core
