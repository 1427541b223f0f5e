// The words a Codex thread began with: what its list shows for a thread without a name.
#pragma once

#include <string>

#include "core/base/io.h"

namespace core {

// Within the first 4000 lines of the rollout read from in: the text of the first user message
// event (older rollouts: an "event_msg" of type "user_message"; newer: a completed item of type
// "UserMessage"); empty when none. Lines longer than kTranscriptLineLimit are passed over.
std::string codexFirstPrompt(Reader& in);

}  // namespace core
